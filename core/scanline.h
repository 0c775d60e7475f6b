#pragma once
// The end-of-scanline work that ties a frame together.
#include "core/types.h"

extern int CurrentScanline;   // 0..261
extern int DrawFrame;         // 1: this frame is drawn and presented
extern int FrameSkipMode;     // 0..5, see the Frame Skip menu
extern int FrameSkipCounter;
extern u32 LastFrameTime;
extern int ForcedIrqMode;     // game patch selector, 0 = none

int EndScanline();
// What line 240 does after the pump, and the line's end; returns the request
// code. For a machine restored from a snapshot, which stands inside that pump.
int FinishFrameEnd();
