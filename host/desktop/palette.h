#pragma once
// The platform-free half of the video output: console colours turned into host
// pixel values for each display depth, the re-basing of the picture unit's
// colour tables when palette indices move, the copy of FrameBuffer into a
// locked surface, and the placement of the full-screen canvas.
#include "core/types.h"

// First palette index of the console colours while static colours are kept.
extern int PaletteBase;
// 0 before any set-up; 1 while HostColorMap and the colour tables include
// PaletteBase; 2 while they do not.
extern int ColorBaseState;
extern u16 HostPixels16[64];
extern u32 HostPixels32[64];

// Channel masks of the current display format; the platform layer sets them
// before a colour set-up at depths 16, 24 and 32. `Fixed` holds bits the
// format wants set in every pixel (Qt's 32-bit pixels carry 0xFF on top).
struct PixelMasks {
    u32 Red;
    u32 Green;
    u32 Blue;
    u32 Fixed;
};
extern PixelMasks DisplayPixelMasks;
constexpr PixelMasks Masks565 = {0xF800, 0x07E0, 0x001F, 0};
constexpr PixelMasks Masks888 = {0xFF0000, 0x00FF00, 0x0000FF, 0};

// A pixel in the DisplayPixelMasks format.
u32 MakeHostPixel(u8 red, u8 green, u8 blue);

struct PaletteEntry {
    u8 Red;
    u8 Green;
    u8 Blue;
    u8 Flags;
};
constexpr u8 PaletteNoCollapse = 0x04;

// The colour half of a mode change. At depth 8, `palette` comes in holding the
// system palette and leaves holding the 256 entries to show; `staticColors`
// is how many colours the system keeps for itself (0: none, the console
// colours take indices 0-63). At other depths the pixel tables are filled.
void SetupColors(int bitsPerPixel, int staticColors, PaletteEntry palette[256]);

// The value the surface clears of a mode use: black at every depth.
u32 BlackPixel(int bitsPerPixel);

// Copies the 224 visible rows of `frame` into a locked surface whose rows are
// `pitch` bytes apart. Full-screen surfaces are 320x240 and take the picture
// at column 32, row 8 (depths 8 and 16 only).
void CopyFrameToSurface(const u8* frame, u8* surface, long pitch, int bitsPerPixel, int fullScreen);

// Where the 320x240 full-screen canvas goes on a screen: the largest whole
// scale that fits, centred. Scale 0 when the screen is too small.
struct CanvasPlacement {
    int Scale;
    int X;
    int Y;
    int Width;
    int Height;
};
CanvasPlacement PlaceCanvas(int screenWidth, int screenHeight);

// Where the 256x224 picture goes in a window's client area: the largest whole
// scale that fits, centred. Scale 0 when the area is smaller than the picture.
using PicturePlacement = CanvasPlacement;
PicturePlacement PlacePicture(int areaWidth, int areaHeight);

constexpr int CanvasWidth = 320;
constexpr int CanvasHeight = 240;
constexpr int PictureWidth = 256;
constexpr int PictureHeight = 224;
