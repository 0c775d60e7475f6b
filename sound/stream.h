#pragma once
// The looping four-block output stream that paces sound by playback time.
#include "core/types.h"

extern int SoundOpen;
extern u32 BlockBytes;
extern int NextBlock;

void OpenSoundStream(int samplesPerFrame);
void CloseSoundStream();
void PauseSound();
void ResumeSound();
void UpdateSoundStream();
int SyncSoundFrame();
