/*
 * Turns the 64 console colours into what the display needs. At depth 8 SetupColors fills palette
 * entries and HostColorMap. At other depths it fills HostPixels16 and HostPixels32 with values
 * built from DisplayPixelMasks. ColorBaseState records whether the picture unit's colour tables
 * currently include PaletteBase, so each change of mode shifts them once in the matching
 * direction. CopyFrameToSurface then reads FrameBuffer colour indices through those tables.
 * PlaceWhole finds the largest whole scale for the canvas or the picture.
 */
#include "host/desktop/palette.h"

#include <cstring>

#include "picture/colors.h"
#include "picture/ppu.h"
#include "picture/renderer.h"

int PaletteBase = 0;
int ColorBaseState = 0;
u16 HostPixels16[64] = {};
u32 HostPixels32[64] = {};
PixelMasks DisplayPixelMasks = Masks888;

namespace {

struct ChannelLayout {
    int Shift;
    int Width;
};

// The shift counts the zero bits below the mask and the width counts the run of ones above them.
// For example, 0x07E0 gives shift 5 and width 6.
ChannelLayout Layout(u32 mask) {
    ChannelLayout l{0, 0};
    if (!mask) return l;
    while (!(mask & 1)) mask >>= 1, ++l.Shift;
    while (mask & 1) mask >>= 1, ++l.Width;
    return l;
}

u32 Channel(u8 value, u32 mask) {
    ChannelLayout l = Layout(mask);
    if (l.Width == 0) return 0;
    int drop = 8 - l.Width;
    // A channel narrower than 8 bits keeps the top bits. For example, 200 into 0x07E0 drops 2 bits
    // to give 50, which is then shifted up by 5. A channel wider than 8 bits is shifted up
    // instead.
    u32 v = drop >= 0 ? u32(value) >> drop : u32(value) << -drop;
    return v << l.Shift;
}

// Moves every colour-table entry by `delta` palette indices, so that each keeps
// naming the same console colour after HostColorMap moved.
void ShiftColorTables(int delta) {
    for (u8& v : ppu.BackgroundColorTable) v = u8(v + delta);
    for (u8& v : ppu.SpriteColorTable) v = u8(v + delta);
}

}  // namespace

u32 MakeHostPixel(u8 red, u8 green, u8 blue) {
    return Channel(red, DisplayPixelMasks.Red) + Channel(green, DisplayPixelMasks.Green) +
           Channel(blue, DisplayPixelMasks.Blue) + DisplayPixelMasks.Fixed;
}

void SetupColors(int bitsPerPixel, int staticColors, PaletteEntry palette[256]) {
    // Reset to identity on every call, so only the kept-static-colours case below moves indices.
    for (int c = 0; c < 64; ++c) HostColorMap[c] = u8(c);
    if (bitsPerPixel == 8) {
        if (staticColors > 0) {
            // The system keeps half of its static colours at the bottom of the
            // palette and half at the top: the console colours go just above.
            int base = staticColors / 2;
            for (int i = 0; i < base; ++i) palette[i].Flags = 0;
            for (int c = 0; c < 64; ++c) {
                ConsoleColorRgb[c].Flags = PaletteNoCollapse;
                const ConsoleColor& k = ConsoleColorRgb[c];
                palette[base + c] = {k.Red, k.Green, k.Blue, k.Flags};
                HostColorMap[c] = u8(c + base);
            }
            PaletteBase = base;
            // The tables are shifted only on a change of state: from state 2 (or 0 only when it
            // was never shifted) they gain base. The u8 wrap undoes the shift when it is later
            // subtracted.
            if (ColorBaseState == 2) ShiftColorTables(base);
            ColorBaseState = 1;
        } else {
            // No static colours: the identity map, console colours at 0-63.
            for (int c = 0; c < 64; ++c) {
                const ConsoleColor& k = ConsoleColorRgb[c];
                palette[c] = {k.Red, k.Green, k.Blue, 0};
            }
            if (ColorBaseState == 1) ShiftColorTables(-PaletteBase);
            ColorBaseState = 2;
        }
        return;
    }
    for (int c = 0; c < 64; ++c) {
        const ConsoleColor& k = ConsoleColorRgb[c];
        u32 pixel = MakeHostPixel(k.Red, k.Green, k.Blue);
        HostPixels16[c] = u16(pixel);
        HostPixels32[c] = pixel;
    }
    // Leaving the offset layout: the colour tables drop the PaletteBase they were given at depth
    // 8.
    if (ColorBaseState == 1) ShiftColorTables(-PaletteBase);
    ColorBaseState = 2;
}

u32 BlackPixel(int bitsPerPixel) {
    // 0x0F is one of the console's blacks; at depth 8 its index is black
    // whether or not static colours push the console colours up.
    if (bitsPerPixel == 8) return HostColorMap[0x0F];
    return MakeHostPixel(0, 0, 0);
}

void CopyFrameToSurface(const u8* frame, u8* surface, long pitch, int bitsPerPixel, int fullScreen) {
    // Each row is read from 8 bytes in, and only PictureWidth bytes are taken from there.
    const u8* src = frame + 8;
    switch (bitsPerPixel) {
    case 8: {
        // Centres the 256x224 picture on the 320x240 canvas: (320 - 256) / 2 = 32 columns and (240
        // - 224) / 2 = 8 rows. At depth 16 the 32 columns are 64 bytes.
        u8* dst = surface + (fullScreen ? 8 * pitch + 32 : 0);
        for (int r = 0; r < PictureHeight; ++r, src += FrameRowBytes, dst += pitch)
            std::memcpy(dst, src, PictureWidth);
        break;
    }
    case 16: {
        u8* dst = surface + (fullScreen ? 8 * pitch + 64 : 0);
        for (int r = 0; r < PictureHeight; ++r, src += FrameRowBytes, dst += pitch) {
            u16* d = reinterpret_cast<u16*>(dst);
            // The & 63 keeps every index inside the 64-entry tables.
            for (int x = 0; x < PictureWidth; ++x) d[x] = HostPixels16[src[x] & 63];
        }
        break;
    }
    case 24: {
        u8* dst = surface;
        for (int r = 0; r < PictureHeight; ++r, src += FrameRowBytes, dst += pitch) {
            u8* d = dst;
            for (int x = 0; x < PictureWidth; ++x, d += 3) {
                u32 p = HostPixels32[src[x] & 63];
                // The low byte of the pixel value is written first.
                d[0] = u8(p);
                d[1] = u8(p >> 8);
                d[2] = u8(p >> 16);
            }
        }
        break;
    }
    case 32: {
        u8* dst = surface;
        for (int r = 0; r < PictureHeight; ++r, src += FrameRowBytes, dst += pitch) {
            u32* d = reinterpret_cast<u32*>(dst);
            for (int x = 0; x < PictureWidth; ++x) d[x] = HostPixels32[src[x] & 63];
        }
        break;
    }
    default:
        break;
    }
}

namespace {

// For example, the 320x240 canvas on a 1920x1080 screen gives sx 6 and sy 4, so scale 4. That is
// 1280x960 at (320, 60). An area smaller than the picture yields all zeros.
CanvasPlacement PlaceWhole(int width, int height, int areaWidth, int areaHeight) {
    int sx = areaWidth / width;
    int sy = areaHeight / height;
    int s = sx < sy ? sx : sy;
    if (s < 1) return {0, 0, 0, 0, 0};
    int w = width * s, h = height * s;
    return {s, (areaWidth - w) / 2, (areaHeight - h) / 2, w, h};
}

}  // namespace

CanvasPlacement PlaceCanvas(int screenWidth, int screenHeight) {
    return PlaceWhole(CanvasWidth, CanvasHeight, screenWidth, screenHeight);
}

PicturePlacement PlacePicture(int areaWidth, int areaHeight) {
    return PlaceWhole(PictureWidth, PictureHeight, areaWidth, areaHeight);
}
