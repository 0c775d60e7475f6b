#pragma once
// One scanline at a time into FrameBuffer.
#include "core/types.h"

constexpr int FrameRowBytes = 272;      // 8 margin + 256 visible + 8 margin
constexpr int FrameRows = 224;          // scanlines 8-231
constexpr int FrameBufferBytes = FrameRowBytes * FrameRows;  // 0xEE00

// Whether the background is drawn with the SSSE3 byte shuffle: set at start-up
// when the processor has it; tests switch it to compare with the portable way.
extern bool RenderWithSsse3;
// Whether the cached background is mapped to host colours 32 bytes at a time
// (AVX2): set at start-up when the processor has it, like RenderWithSsse3.
extern bool RenderWithAvx2;

// Whether lines are drawn from the caches: the background decoded once per
// tile into planes of colour indices, the sprites on each line listed once per
// change of sprite memory. The caches follow the memories through the write
// paths below, so a test that writes the memories directly switches them off
// (or calls ForgetPictureCaches after its writes).
extern bool RenderWithCache;

// The write paths' news for the caches: count bytes from `at` (video memory,
// or whatever a pattern bank points at) were written; sprite memory was written; everything may have changed (a
// load, reset, power-on or restored state). Bank switches and name-table
// arrangements need no news: the caches are keyed by the memory they read.
void PictureMemoryWritten(const u8* at, u32 count = 1);
// Set for each row of FrameBuffer the picture unit draws; every row is set
// when the rows are replaced wholesale (a start or a restored state, which
// forget the caches). A front end that converts the picture clears them as it
// goes: a row left clear holds what it held when it was converted.
extern u8 PictureRowsWritten[FrameRows];
void PictureSpritesWritten();
void ForgetPictureCaches();

int RenderScanline(int line);
int SpriteZeroLineTest(int line);
int ReplayPatternFetches(int line);
