#pragma once
// The sound unit's registers 0x4000-0x4015 and DMC sample decoding.
#include "core/types.h"

void ApuWrite(u32 reg, u8 value);
void DecodeDmcSample();
