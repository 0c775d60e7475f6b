#pragma once
// Channel synthesis and mixing, one frame of samples at a time.
#include "core/types.h"

extern u8* MixBuffer;        // 2 bytes (left, right) per sample
extern int MixWritePosition; // byte offset of the next write

void InitSound(int sampleRate, int samplesPerFrame);
// Renders `count` samples into MixBuffer; first == 0 starts at its beginning.
void RenderSamples(int first, int count);
void FreeMixBuffer();
