#include "sound/apu.h"

// Placeholder until the sound unit lands.
void ApuWrite(u32, u8) {}
void DecodeDmcSample() {}
