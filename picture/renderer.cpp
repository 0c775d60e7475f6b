#include "picture/renderer.h"

// Placeholder until the renderer lands.
u8* FrameBuffer = nullptr;

int RenderScanline(int) { return 0; }
int SpriteZeroLineTest(int) { return 0; }
int ReplayPatternFetches(int) { return 0; }
