#pragma once
// Channel synthesis and mixing, one frame of samples at a time.
#include "core/types.h"
#include "sound/stream.h"


void InitSound(int sampleRate, int samplesPerFrame);
// Renders `count` samples into MixBuffer; first == 0 starts at its beginning.
void RenderSamples(int first, int count);
void FreeMixBuffer();
