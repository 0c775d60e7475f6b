#pragma once
// The console's 64 colours and the FrameBuffer value each one is stored as.
#include "core/types.h"

struct ConsoleColor {
    u8 Red;
    u8 Green;
    u8 Blue;
    u8 Flags;  // palette flag byte, used by 8-bit palettes
};

extern ConsoleColor ConsoleColorRgb[64];
extern u8 HostColorMap[64];
