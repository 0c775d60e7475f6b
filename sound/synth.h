#pragma once
// Channel synthesis and mixing, one frame of samples at a time.
#include "core/types.h"

extern u8* MixBuffer;        // 2 bytes (left, right) per sample
extern int MixWritePosition;

void InitSound(int sampleRate, int samplesPerFrame);
void RenderSamples(int first, int count);
void FreeMixBuffer();
