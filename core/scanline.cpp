#include "core/scanline.h"

#include "core/host.h"

// Placeholder frame driver: counts lines; the full one replaces it.
int CurrentScanline = 0;
int DrawFrame = 1;
int FrameSkipMode = 1;
int FrameSkipCounter = 0;
u32 LastFrameTime = 0;
int ForcedIrqMode = 0;

int EndScanline() {
    int line = CurrentScanline;
    if (line == 240) {
        PresentFrame();
        if (!PumpMessages()) return 3;
        PollJoysticks();
        line = CurrentScanline;
    }
    CurrentScanline = line + 1 == 262 ? 0 : line + 1;
    return 0;
}
