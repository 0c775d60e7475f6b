#pragma once
// One scanline at a time into FrameBuffer.
#include "core/types.h"

constexpr int FrameRowBytes = 272;      // 8 margin + 256 visible + 8 margin
constexpr int FrameRows = 224;          // scanlines 8-231
constexpr int FrameBufferBytes = FrameRowBytes * FrameRows;  // 0xEE00

// Whether the background is drawn with the SSSE3 byte shuffle: set at start-up
// when the processor has it; tests switch it to compare with the portable way.
extern bool RenderWithSsse3;

int RenderScanline(int line);
int SpriteZeroLineTest(int line);
int ReplayPatternFetches(int line);
