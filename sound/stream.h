#pragma once
// The looping four-block output stream that paces sound by playback time.
#include "core/types.h"

// The output format: 8-bit stereo, one frame of sound is SamplesPerFrame
// samples at OutputSampleRate (60 frames a second), one block of the stream.
constexpr int OutputSampleRate = 44100;
constexpr int SamplesPerFrame = 735;
constexpr u32 FrameBlockBytes = 2 * SamplesPerFrame;
constexpr int StreamBlocks = 4;

// The output stream and the frame of samples waiting for it. It follows the
// sound device, not the emulated machine: a saved state leaves it alone.
struct SoundStreamState {
    int SoundOpen = 0;        // 1 while the stream exists
    u32 BlockBytes = FrameBlockBytes;  // one frame of sound: 2 bytes per sample
    int NextBlock = 0;        // 0..3, the block written next
    // Whether the host gave us a buffer; the stream may be open without one,
    // and then nothing touches the device.
    bool HaveBuffer = false;
    u8* MixBuffer = nullptr;   // 2 bytes (left, right) per sample
    int MixWritePosition = 0;  // byte offset of the next write
    int MixBufferBytes = 0;
};
extern SoundStreamState stream;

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
