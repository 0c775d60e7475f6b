#pragma once
// The end-of-scanline work that ties a frame together.
#include "core/types.h"

// The line whose end finishes a frame (pump, present, pacing): snapshots stand here.
constexpr int FrameEndLine = 240;

int EndScanline();
// What line 240 does after the pump, and the line's end; returns the request
// code. For a machine restored from a snapshot, which stands inside that pump.
int FinishFrameEnd();
