#pragma once
// The VRC6 board's two pulse channels and sawtooth.
#include "core/types.h"

void Vrc6SoundWrite(int reg, u8 value);
