#pragma once
// Mapper set-up, the mapper hooks, and mapper 0.
#include "core/types.h"

using MapperHook = int (*)();
using PatternFetchFunc = void (*)(u32 ppuAddress);

extern MapperHook ScanlineHook;   // non-zero requests an IRQ
extern MapperHook FrameHook;
extern PatternFetchFunc PatternFetchHook;  // null when not installed

int NullHook();
void IgnoreWrite(u32 address, u8 value);
void SetupMapper();
