#include "sound/synth.h"

#include <cstring>

// Placeholder until synthesis lands: silence.
u8* MixBuffer = nullptr;
int MixWritePosition = 0;
static int FrameSamples = 0;

void InitSound(int, int samplesPerFrame) {
    delete[] MixBuffer;
    FrameSamples = samplesPerFrame;
    MixBuffer = new u8[2 * samplesPerFrame]();
}
void RenderSamples(int first, int count) {
    if (first == 0) MixWritePosition = 0;
    if (MixBuffer && count <= FrameSamples) std::memset(MixBuffer, 0, 2 * count);
}
void FreeMixBuffer() {
    delete[] MixBuffer;
    MixBuffer = nullptr;
}
