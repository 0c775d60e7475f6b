#pragma once
// The looping four-block output stream that paces sound by playback time.
#include "core/types.h"

extern int SoundOpen;     // 1 while the stream exists
extern u32 BlockBytes;    // one frame of sound: 2 bytes per sample
extern int NextBlock;     // 0..3, the block written next

constexpr int StreamBlocks = 4;
// Longest SyncSoundFrame waits on a play position that stays in the due block;
// a healthy device leaves any block within one block's time (about 17 ms).
constexpr u32 SyncWaitLimitMs = 500;

void OpenSoundStream(int samplesPerFrame);
void CloseSoundStream();
void PauseSound();
void ResumeSound();
void UpdateSoundStream();
// Writes the frame already in MixBuffer into the next block once that block has
// been played. Returns 1 when it had to wait (emulation ahead), else 0.
int SyncSoundFrame();
