// The platform-free colour logic of the video output: host pixels per depth,
// re-basing of the colour tables, the copy into surfaces, the canvas placement.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/desktop/palette.h"
#include "picture/colors.h"
#include "picture/ppu.h"
#include "picture/renderer.h"

namespace {

// Saves the global video state that SetColors-style calls change (pixel masks, PaletteBase,
// ColorBaseState and the 64 console colours) and restores it after each test, so no test depends
// on the order tests run in. SetUp also zeroes the base and the state, so each test's first
// SetupColors call starts from neither the 8-bit state (1) nor the 16-bit state (2) that the tests
// check.
class VideoColors : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = {DisplayPixelMasks, PaletteBase, ColorBaseState};
        std::memcpy(savedColors_, ConsoleColorRgb, sizeof savedColors_);
        ColorBaseState = 0;
        PaletteBase = 0;
    }
    void TearDown() override {
        DisplayPixelMasks = saved_.Masks;
        PaletteBase = saved_.Base;
        ColorBaseState = saved_.State;
        std::memcpy(ConsoleColorRgb, savedColors_, sizeof savedColors_);
        // SetupColors at depth 8 with static colours shifts this map by the palette base, so it is
        // reset to the identity here.
        for (int c = 0; c < 64; ++c) HostColorMap[c] = u8(c);
        // The rebasing test leaves host indices in both picture-unit tables, so both tables are
        // cleared for the next test.
        std::memset(ppu.BackgroundColorTable, 0, 16);
        std::memset(ppu.SpriteColorTable, 0, 16);
    }
    struct Saved {
        PixelMasks Masks;
        int Base;
        int State;
    } saved_{};
    ConsoleColor savedColors_[64];
};

TEST_F(VideoColors, HostPixelsFollowTheChannelMasks) {
    DisplayPixelMasks = Masks565;
    EXPECT_EQ(MakeHostPixel(255, 255, 255), 0xFFFFu);
    // With 5-6-5 masks, (39, 27, 143) packs as (4 << 11) + (6 << 5) + 17 = 0x20D1.
    EXPECT_EQ(MakeHostPixel(0, 0, 0), 0u);
    // ((R >> 3) << 11) + ((G >> 2) << 5) + (B >> 3)
    EXPECT_EQ(MakeHostPixel(39, 27, 143), (39u >> 3 << 11) + (27u >> 2 << 5) + (143u >> 3));
    // 8-8-8 keeps each channel whole: (39, 27, 143) becomes 0x271B8F.
    DisplayPixelMasks = Masks888;
    EXPECT_EQ(MakeHostPixel(39, 27, 143), (39u << 16) + (27u << 8) + 143u);
    // 5-5-5 with the masks where a 15-bit display keeps them.
    DisplayPixelMasks = {0x7C00, 0x03E0, 0x001F, 0};
    // Full red fills 0x7C00 and full blue fills 0x001F, giving 0x7C1F. This shows the shifts come
    // from the masks, not from a fixed 5-6-5 layout.
    EXPECT_EQ(MakeHostPixel(255, 0, 255), 0x7C1Fu);
}

// Above depth 8 there is no palette to share, so the map stays the identity and HostPixels16 is
// indexed directly by console colour.
TEST_F(VideoColors, SixteenBitTableTurnsWhiteToFFFFAndBlackToZero) {
    DisplayPixelMasks = Masks565;
    SetupColors(16, 0, nullptr);
    EXPECT_EQ(HostPixels16[0x20], 0xFFFF);
    EXPECT_EQ(HostPixels16[0x30], 0xFFFF);
    EXPECT_EQ(HostPixels16[0x0D], 0);
    for (int c = 0; c < 64; ++c) EXPECT_EQ(HostColorMap[c], c);
    EXPECT_EQ(ColorBaseState, 2);
}

TEST_F(VideoColors, TwentyStaticColoursPutTheConsoleColoursAtTen) {
    PaletteEntry palette[256];
    // A grey ramp with flag 0x80 makes any entry that SetupColors leaves alone easy to spot.
    for (int i = 0; i < 256; ++i) palette[i] = {u8(i), u8(i), u8(i), 0x80};  // the "system" palette
    SetupColors(8, 20, palette);
    // Here 20 static colours give a base of 10, so the 64 console colours occupy entries 10 to 73
    // and entries 74 to 255 stay as given.
    EXPECT_EQ(PaletteBase, 10);
    EXPECT_EQ(ColorBaseState, 1);
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(HostColorMap[c], c + 10);
        const PaletteEntry& e = palette[c + 10];
        EXPECT_EQ(e.Red, ConsoleColorRgb[c].Red);
        EXPECT_EQ(e.Green, ConsoleColorRgb[c].Green);
        EXPECT_EQ(e.Blue, ConsoleColorRgb[c].Blue);
        EXPECT_EQ(e.Flags, PaletteNoCollapse);
    }
    // The lower static colours lose their flags; the upper ones stay as the system had them.
    EXPECT_EQ(palette[9].Flags, 0);
    EXPECT_EQ(palette[9].Red, 9);
    EXPECT_EQ(palette[74].Red, 74);
    EXPECT_EQ(palette[255].Flags, 0x80);
    // Black at depth 8 is a palette index holding black.
    const PaletteEntry& black = palette[BlackPixel(8)];
    EXPECT_EQ(black.Red + black.Green + black.Blue, 0);
}

// At 8 bits the tables hold host indices (console + base). Going to 16 bits subtracts the base,
// and coming back adds it. For example, console 0x21 is stored as 0x2B, then 0x21, then 0x2B
// again.
TEST_F(VideoColors, ColourTablesAreRebasedBothWays) {
    PaletteEntry palette[256] = {};
    SetupColors(8, 20, palette);
    // The game's palette writes, as the picture unit stores them.
    const u8 console[16] = {0x0F, 0x01, 0x21, 0x30, 0x0F, 0x16, 0x27, 0x18,
                            0x0F, 0x2A, 0x1A, 0x0A, 0x0F, 0x00, 0x10, 0x3C};
    for (int i = 0; i < 16; ++i) {
        ppu.BackgroundColorTable[i] = HostColorMap[console[i]];
        // The sprite table is filled in reverse, so a mix-up between the two tables would fail.
        ppu.SpriteColorTable[i] = HostColorMap[console[15 - i]];
    }
    DisplayPixelMasks = Masks565;
    SetupColors(16, 20, palette);  // 8-bit window -> 16-bit full screen
    EXPECT_EQ(ColorBaseState, 2);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ppu.BackgroundColorTable[i], console[i]) << i;
        EXPECT_EQ(ppu.SpriteColorTable[i], console[15 - i]) << i;
    }
    SetupColors(8, 20, palette);  // and back
    EXPECT_EQ(ColorBaseState, 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ppu.BackgroundColorTable[i], console[i] + 10) << i;
        EXPECT_EQ(ppu.SpriteColorTable[i], console[15 - i] + 10) << i;
    }
    // A second 8-bit set-up must not add the base twice.
    SetupColors(8, 20, palette);
    // console[1] is 0x01, so the stored index must be 0x0B, not 0x15.
    EXPECT_EQ(ppu.BackgroundColorTable[1], console[1] + 10);
}

TEST_F(VideoColors, WithoutStaticColoursThePaletteIsTheIdentity) {
    PaletteEntry palette[256] = {};
    SetupColors(8, 0, palette);
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(HostColorMap[c], c);
        EXPECT_EQ(palette[c].Green, ConsoleColorRgb[c].Green);
    }
    // With a zero base, entries 64 to 255 keep the zeros they were initialised with.
    EXPECT_EQ(palette[64].Red + palette[255].Blue, 0);
    // Colour 0 is grey here, so the borders take a black console colour.
    const PaletteEntry& black = palette[BlackPixel(8)];
    EXPECT_EQ(black.Red + black.Green + black.Blue, 0);
}

// Each row of FrameRowBytes bytes carries 256 picture bytes starting at byte 8, with value (r + x)
// % 64. For example, row 3, column 70 holds 9.
std::vector<u8> PatternFrame() {
    std::vector<u8> frame(FrameBufferBytes, 0x3F);  // the margins must never show
    for (int r = 0; r < FrameRows; ++r)
        for (int x = 0; x < 256; ++x) frame[r * FrameRowBytes + 8 + x] = u8((r + x) % 64);
    return frame;
}

// With 1 as the last argument, the 256×224 picture is centred in 320×240, at column 32 and row 8.
// Every other byte must keep its 0xEE fill.
TEST_F(VideoColors, FullScreenSurfacesTakeThePictureAtColumn32Row8) {
    std::vector<u8> frame = PatternFrame();
    struct Case {
        int Bits;
        long Pitch;
    } cases[] = {{8, 320}, {16, 640}};
    DisplayPixelMasks = Masks565;
    SetupColors(16, 0, nullptr);
    for (const Case& c : cases) {
        std::vector<u8> surface(size_t(c.Pitch) * 240, 0xEE);
        CopyFrameToSurface(frame.data(), surface.data(), c.Pitch, c.Bits, 1);
        int bytes = c.Bits / 8;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const u8* p = &surface[size_t(y) * c.Pitch + size_t(x) * bytes];
                bool inside = x >= 32 && x < 288 && y >= 8 && y < 232;
                // 16-bit pixels are read low byte first.
                u32 got = bytes == 1 ? p[0] : u32(p[0] | p[1] << 8);
                u32 want = bytes == 1 ? 0xEE : 0xEEEE;
                if (inside) {
                    // For example, x = 40, y = 10 is picture column 8, row 2, so the expected
                    // value is (2 + 8) % 64 = 10.
                    u8 v = u8((y - 8 + x - 32) % 64);
                    want = bytes == 1 ? v : HostPixels16[v];
                }
                ASSERT_EQ(got, want) << c.Bits << " bits at " << x << "," << y;
            }
    }
}

// With 0 as the last argument, picture row r starts at the surface's row r, column 0. 256 pixels ×
// 3 bytes fill exactly 768 bytes, so a copy that wrote a fourth byte for the last pixel would hit
// a guard byte.
TEST_F(VideoColors, TwentyFourBitRowsStopAtTheirLastByte) {
    DisplayPixelMasks = Masks888;
    SetupColors(24, 0, nullptr);
    std::vector<u8> frame = PatternFrame();
    const long pitch = 768 + 4;  // four guard bytes after each row
    std::vector<u8> surface(size_t(pitch) * 224, 0xEE);
    CopyFrameToSurface(frame.data(), surface.data(), pitch, 24, 0);
    for (int r = 0; r < 224; ++r) {
        const u8* row = &surface[size_t(r) * pitch];
        for (int g = 768; g < pitch; ++g) ASSERT_EQ(row[g], 0xEE) << "row " << r;
        u32 last = HostPixels32[(r + 255) % 64];
        // Byte 765 is bits 0–7 and byte 767 is bits 16–23 of the last pixel's HostPixels32 value.
        // For row 1 that pixel is (1 + 255) % 64 = 0.
        EXPECT_EQ(row[765], u8(last));
        EXPECT_EQ(row[767], u8(last >> 16));
    }
}

// The scale is the smaller of W/320 and H/240. For 800×600 that is 2, giving 640×480 at (80, 60).
// For 1920×1080 it is min(6, 4) = 4, giving 1280×960 at (320, 60). A 300-wide screen fits no whole
// scale, so every field is 0.
TEST_F(VideoColors, CanvasTakesTheLargestWholeScaleCentred) {
    struct Case {
        int W, H;
        CanvasPlacement Want;
    } cases[] = {
        {1280, 1024, {4, 0, 32, 1280, 960}},
        {800, 600, {2, 80, 60, 640, 480}},
        {1920, 1080, {4, 320, 60, 1280, 960}},
        {320, 240, {1, 0, 0, 320, 240}},
        {300, 240, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CanvasPlacement p = PlaceCanvas(c.W, c.H);
        EXPECT_EQ(p.Scale, c.Want.Scale) << c.W << "x" << c.H;
        EXPECT_EQ(p.X, c.Want.X) << c.W << "x" << c.H;
        EXPECT_EQ(p.Y, c.Want.Y) << c.W << "x" << c.H;
        EXPECT_EQ(p.Width, c.Want.Width) << c.W << "x" << c.H;
        EXPECT_EQ(p.Height, c.Want.Height) << c.W << "x" << c.H;
    }
}

}  // namespace
