/*
 * Tests the scanline renderer through the PictureMachine fixture. Each test fills pattern,
 * name-table and palette bytes, sets sprites, the control and mask bytes and the scroll in
 * ppu.VramAddress and ppu.FineXScroll, then calls RenderScanline for one line and checks that
 * row's bytes. Visible x is stored at row offset 8 + x, so there are 8 margin bytes before the
 * picture and more after it. RenderScanline's return value is the sprite-zero hit. The last test
 * compares random scenes, drawn both directly and from the cache, with ReferenceRender, a
 * pixel-at-a-time model of the same rules.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/picture_machine.h"
#include "picture/ppu.h"

namespace {

using M = PictureMachine;

constexpr u8 Untouched = 0xEE;   // prefill of rows, so margins can be checked
// Written to 0x3F00 in SetUp, so it shows wherever a background value is 0 or the background is
// off.
constexpr u8 Backdrop = 0x01;
// Fill for a hidden left column; ReferenceRender uses HostColorMap[0x0F] for it.
constexpr u8 Black = 0x0F;

// Host values equal console colours here (identity map), so every expected
// pixel below is a console colour.
class RendererTest : public ::testing::Test {
protected:
    M m{MirroringOneScreen};  // four separate tables

    // Palettes 0-3 serve the background and 4-7 the sprites, so sprite palette p uses SetPalette(4
    // + p); for example sprite attribute 0x01 with pixel value 2 shows 0x35.
    void SetUp() override {
        std::fill(m.Frame.begin(), m.Frame.end(), Untouched);
        PpuDataWrite(0x3F00, Backdrop);
        M::SetPalette(0, 0x11, 0x12, 0x13);
        M::SetPalette(1, 0x21, 0x22, 0x23);
        M::SetPalette(2, 0x31, 0x32, 0x33);
        M::SetPalette(3, 0x14, 0x15, 0x16);
        M::SetPalette(4, 0x24, 0x25, 0x26);
        M::SetPalette(5, 0x34, 0x35, 0x36);
        M::SetPalette(6, 0x17, 0x18, 0x19);
        M::SetPalette(7, 0x27, 0x28, 0x29);
    }
    // Every tile of a name table (slot offset) is `tile`; every attribute `attribute`.
    void FillTable(u32 table, u8 tile, u8 attribute) {
        // table is an offset into Video such as 0x2000: 0x3C0 tile bytes, then the 0x40 attribute
        // bytes.
        std::memset(m.Video.data() + table, tile, 0x3C0);
        std::memset(m.Video.data() + table + 0x3C0, attribute, 0x40);
    }
    // from is a visible x, so the 8-byte left margin is skipped.
    std::vector<u8> Visible(int line, int from = 0, int count = 256) {
        const u8* row = m.Row(line) + 8 + from;
        return std::vector<u8>(row, row + count);
    }
};

std::vector<u8> Repeat(u8 value, int count) { return std::vector<u8>(count, value); }

// Mask 0x0A turns the background on and shows its left column. With fine X 3, tile 0 starts at
// offset 8 - 3 = 5, so offsets 0-4 stay Untouched. Tile 32 comes from the next table (palette 1)
// at offsets 261-268, giving 0x23, 0x23, 0x22, 0x22, 0x21, 0x21 and two backdrops, and 269-271
// stay Untouched.
TEST_F(RendererTest, FineX3TakesTheAdjacentTableAndFillsBothMargins) {
    m.SetPatternAllRows(0, 1, {1, 2, 3, 0, 1, 2, 3, 1});
    m.SetPatternAllRows(0, 2, {3, 3, 2, 2, 1, 1, 0, 0});
    FillTable(0x2000, 1, 0x00);  // palette 0
    FillTable(0x2400, 2, 0x55);  // palette 1
    m.SetMask(0x0A);
    ppu.VramAddress = 0;
    ppu.FineXScroll = 3;
    EXPECT_EQ(RenderScanline(8), 0);
    const u8* row = m.Row(8);
    const std::vector<u8> left(row, row + 13);
    EXPECT_EQ(left, (std::vector<u8>{Untouched, Untouched, Untouched, Untouched, Untouched, 0x11, 0x12,
                                     0x13, Backdrop, 0x11, 0x12, 0x13, 0x11}));
    const std::vector<u8> right(row + 256, row + 272);
    EXPECT_EQ(right, (std::vector<u8>{Backdrop, 0x11, 0x12, 0x13, 0x11, 0x23, 0x23, 0x22, 0x22, 0x21,
                                      0x21, Backdrop, Backdrop, Untouched, Untouched, Untouched}));
}

TEST_F(RendererTest, FineX0PutsThe33rdTileInTheRightMargin) {
    m.SetPatternAllRows(0, 1, {1, 1, 1, 1, 1, 1, 1, 1});
    m.SetPatternAllRows(0, 2, {2, 2, 2, 2, 2, 2, 2, 2});
    FillTable(0x2800, 1, 0x00);
    FillTable(0x2C00, 2, 0x00);
    m.SetMask(0x0A);
    ppu.VramAddress = 0x0800 | 5;  // table 2, coarse X 5: 27 tiles from table 2, 6 from table 3
    ppu.FineXScroll = 0;
    // Fine X 0 puts tile 0 at offset 8 and the 33rd tile at 264-271, filling the right margin.
    // Table 2 supplies columns 5-31, 27 tiles, and the remaining 6 wrap into table 3.
    RenderScanline(100);
    const u8* row = m.Row(100);
    EXPECT_EQ(std::vector<u8>(row, row + 8), Repeat(Untouched, 8));
    EXPECT_EQ(std::vector<u8>(row + 8, row + 8 + 27 * 8), Repeat(0x11, 27 * 8));
    EXPECT_EQ(std::vector<u8>(row + 8 + 27 * 8, row + 272), Repeat(0x12, 272 - 8 - 27 * 8));
}

TEST_F(RendererTest, TileRowsAttributesAndPatternTable) {
    // Tile 7 differs between the two pattern tables and between rows 2 and 3.
    m.SetPatternRow(0x1000, 7, 2, {1, 1, 1, 1, 1, 1, 1, 1});
    m.SetPatternRow(0x1000, 7, 3, {2, 2, 2, 2, 2, 2, 2, 2});
    m.SetPatternRow(0x0000, 7, 3, {3, 3, 3, 3, 3, 3, 3, 3});
    FillTable(0x2000, 0, 0);
    // Coarse Y 6: attribute row 1 (0x3C8..), bottom half of the 4×4-tile area.
    for (int c = 0; c < 32; ++c) m.Video[0x2000 + 6 * 32 + c] = 7;
    m.Video[0x23C8] = 0xE4;  // bottom-left palette 2, bottom-right palette 3
    m.Video[0x23C9] = 0x1B;  // bottom-left 1, bottom-right 0
    m.SetControl(0x10);
    m.SetMask(0x0A);
    // Control 0x10 selects the 0x1000 pattern table, and fine Y 3 picks row 3 of tile 7, value 2.
    // Bottom half uses the high nibble: 0xE4 gives 0xE, so palette 2 for tiles 0-1 and palette 3
    // for tiles 2-3, that is 0x32 and 0x15. 0x1B gives 0x1, so palettes 1 and 0, that is 0x22 and
    // 0x12.
    ppu.VramAddress = u16((3 << 12) | (6 << 5));
    RenderScanline(50);
    const u8 expected[4] = {0x32, 0x15, 0x22, 0x12};  // columns 0-1, 2-3, 4-5, 6-7
    for (int c = 0; c < 8; ++c) EXPECT_EQ(Visible(50, c * 8, 8), Repeat(expected[c / 2], 8)) << c;
}

TEST_F(RendererTest, SpritesBelowThePictureAreNeverDrawn) {
    m.SetPatternAllRows(0, 3, {1, 1, 1, 1, 1, 1, 1, 1});
    m.SetMask(0x16);  // background off: backdrop everywhere
    m.SetSprite(0, 255, 3, 0, 10);
    m.SetSprite(1, 231, 3, 0, 30);
    m.SetSprite(2, 230, 3, 0, 50);  // control: starts at 231, the last stored line
    for (int line = 8; line <= 231; ++line) {
        RenderScanline(line);
        EXPECT_EQ(Visible(line, 10, 8), Repeat(Backdrop, 8)) << line;
        EXPECT_EQ(Visible(line, 30, 8), Repeat(Backdrop, 8)) << line;
    }
    EXPECT_EQ(Visible(231, 50, 8), Repeat(0x24, 8));
    for (int line = 0; line < 240; ++line) EXPECT_EQ(SpriteZeroLineTest(line), 0) << line;
    m.SetSprite(0, 231, 3, 0, 10);
    EXPECT_EQ(SpriteZeroLineTest(232), 1);
}

// The low plane byte of each pattern row is an identifier; with the high
// plane clear, a sprite row reads back as that byte.
u8 ReadSpriteRow(const u8* pixels, u8 color) {
    // Bit 7 - k is set when pixel k has the given colour, which rebuilds the low plane byte of the
    // fetched row.
    u8 id = 0;
    for (int k = 0; k < 8; ++k) id |= u8((pixels[k] == color) << (7 - k));
    return id;
}

TEST_F(RendererTest, TallSpriteTilePairAndFlips) {
    auto setRow = [&](u32 table, u32 tile, u32 row, u8 id) {
        m.Video[table + tile * 16 + row] = id;
        m.Video[table + tile * 16 + row + 8] = 0;
    };
    for (u8 r = 0; r < 8; ++r) {
        setRow(0x1000, 0x12, r, u8(0x10 + r));
        setRow(0x1000, 0x13, r, u8(0x20 + r));
        setRow(0x0000, 0x12, r, u8(0xF0 + r));  // the wrong table
        setRow(0x0000, 0x13, r, u8(0xE0 + r));
    }
    m.SetControl(0x28);  // 8×16; the 8×8 table bit must not matter
    m.SetMask(0x16);
    m.SetSprite(0, 19, 0x13, 0x00, 40);
    m.SetSprite(1, 19, 0x13, 0x80, 100);  // vertical flip
    m.SetSprite(2, 19, 0x13, 0xC0, 160);  // both flips
    auto reverse = [](u8 b) {
        u8 r = 0;
        for (int k = 0; k < 8; ++k) r |= u8(((b >> k) & 1) << (7 - k));
        return r;
    };
    for (int r = 0; r < 16; ++r) {
        int line = 20 + r;
        RenderScanline(line);
        u8 plain = r < 8 ? u8(0x10 + r) : u8(0x20 + r - 8);
        u8 flipped = r < 8 ? u8(0x20 + 7 - r) : u8(0x10 + 15 - r);
        EXPECT_EQ(ReadSpriteRow(m.Row(line) + 8 + 40, 0x24), plain) << r;
        EXPECT_EQ(ReadSpriteRow(m.Row(line) + 8 + 100, 0x24), flipped) << r;
        EXPECT_EQ(ReadSpriteRow(m.Row(line) + 8 + 160, 0x24), reverse(flipped)) << r;
    }
    RenderScanline(36);
    EXPECT_EQ(Visible(36), Repeat(Backdrop, 256));
}

TEST_F(RendererTest, SpriteAtX250ShowsSixPixels) {
    m.SetPatternAllRows(0, 3, {1, 2, 3, 1, 2, 3, 1, 2});
    m.SetMask(0x16);
    // X 250 puts pixels 0-7 at offsets 258-265. Only the six up to visible x 255 appear (palette
    // 1: 0x34, 0x35, 0x36 repeated), and no sprite pixel is written into the right margin.
    m.SetSprite(4, 59, 3, 0x01, 250);
    RenderScanline(60);
    const u8* row = m.Row(60);
    EXPECT_EQ(std::vector<u8>(row + 257, row + 272),
              (std::vector<u8>{Backdrop, 0x34, 0x35, 0x36, 0x34, 0x35, 0x36, Untouched, Untouched,
                               Untouched, Untouched, Untouched, Untouched, Untouched, Untouched}));
}

TEST_F(RendererTest, BehindSpriteHidesFrontSpritesBelowIt) {
    // Background: the left half of every tile opaque.
    m.SetPatternAllRows(0, 1, {1, 1, 1, 1, 0, 0, 0, 0});
    FillTable(0x2000, 1, 0);
    m.SetPatternAllRows(0, 5, {2, 2, 2, 2, 2, 2, 2, 2});
    m.SetPatternAllRows(0, 6, {3, 0, 3, 0, 3, 0, 3, 0});
    m.SetPatternAllRows(0, 7, {3, 3, 3, 0, 0, 0, 0, 0});
    // Mask 0x1E turns the background and sprites on with both left columns shown. Background tile
    // 1 is opaque where x % 8 < 4, so x 16-19 and 24-25 are opaque and 20-23 are transparent.
    m.SetMask(0x1E);
    struct Case {
        u8 tile, attributes, x;
        std::vector<u8> expected;  // visible x 16..25
    };
    const Case cases[] = {
        // x 16-17 front sprite 5 alone; 18-19 hidden by background; 21, 23 transparent.
        {6, 0x22, 18, {0x25, 0x25, 0x11, 0x11, 0x19, Backdrop, 0x19, Backdrop, 0x11, 0x11}},
        // Flipped at x 17: pixels 0-2 land at x 24, 23, 22; x 24 has background.
        {7, 0x62, 17, {0x25, 0x11, 0x11, 0x11, Backdrop, Backdrop, 0x19, 0x19, 0x11, 0x11}},
    };
    // Sprite 3 has the lower number, so it decides every pixel it covers. Because it is behind,
    // even its transparent pixels (x 21 and 23 in the first case) clear sprite 5 there rather than
    // letting it show.
    for (const Case& c : cases) {
        m.SetSprite(5, 99, 5, 0x00, 16);
        m.SetSprite(3, 99, c.tile, c.attributes, c.x);
        RenderScanline(100);
        EXPECT_EQ(Visible(100, 16, 10), c.expected) << int(c.attributes);
    }
    // In front, sprite 3's transparent pixels let sprite 5 through.
    m.SetSprite(3, 99, 6, 0x02, 18);
    RenderScanline(100);
    EXPECT_EQ(Visible(100, 16, 10),
              (std::vector<u8>{0x25, 0x25, 0x19, 0x25, 0x19, 0x25, 0x19, 0x25, 0x19, 0x11}));
}

TEST_F(RendererTest, LowerNumberedSpriteWinsAndThereIsNoLimit) {
    m.SetPatternAllRows(0, 3, {1, 1, 1, 1, 1, 1, 1, 1});
    m.SetMask(0x16);
    for (int i = 10; i < 22; ++i) m.SetSprite(i, 70, 3, u8(i & 3), u8((i - 10) * 20));
    m.SetSprite(1, 70, 3, 0x01, 4);  // overlaps sprite 10 at x 4..7
    RenderScanline(71);
    for (int i = 11; i < 22; ++i) {
        EXPECT_EQ(Visible(71, (i - 10) * 20, 8), Repeat(ppu.SpriteColorTable[(i & 3) * 4 + 1], 8)) << i;
    }
    // Sprite 1 covers x 4-11 over sprite 10's x 0-7. Only x 0-3 keep sprite 10, and x 4-11 show
    // sprite 1's 0x34.
    EXPECT_EQ(Visible(71, 0, 4), Repeat(ppu.SpriteColorTable[(10 & 3) * 4 + 1], 4));
    EXPECT_EQ(Visible(71, 4, 8), Repeat(0x34, 8));
}

TEST_F(RendererTest, SpriteZeroHit) {
    m.SetPatternAllRows(0, 1, {1, 1, 1, 1, 1, 1, 1, 1});
    m.SetPatternAllRows(0, 3, {1, 1, 1, 1, 1, 1, 1, 1});
    m.SetPatternRow(0, 3, 2, {0, 0, 0, 0, 0, 0, 0, 0});
    m.SetPatternAllRows(0, 4, {0, 0, 0, 0, 0, 0, 0, 3});
    FillTable(0x2000, 1, 0);
    struct Case {
        const char* what;
        u8 mask, y, tile, attributes, x;
        int line, hit;
    };
    const Case cases[] = {
        {"behind an opaque background", 0x1E, 49, 3, 0x20, 100, 50, 1},
        {"background off", 0x16, 49, 3, 0x00, 100, 50, 1},
        {"transparent row", 0x1E, 49, 3, 0x00, 100, 52, 0},
        {"next row opaque again", 0x1E, 49, 3, 0x00, 100, 53, 1},
        {"only pixel in the right margin", 0x1E, 49, 4, 0x00, 255, 50, 1},
        {"hidden left column", 0x18, 49, 3, 0x00, 0, 50, 1},
        {"line above the sprite", 0x1E, 49, 3, 0x00, 100, 49, 0},
        {"sprites off", 0x0E, 49, 3, 0x00, 100, 50, 0},
    };
    for (const Case& c : cases) {
        m.SetMask(c.mask);
        m.SetSprite(0, c.y, c.tile, c.attributes, c.x);
        m.SetSprite(1, u8(c.line - 1), 3, 0x00, 30);  // another sprite on the line never counts
        // Sprite 1 sits on every case's line at x 30, so only sprite 0 may produce the hit.
        EXPECT_EQ(RenderScanline(c.line), c.hit) << c.what;
    }
    // Sprite 0 behind the background is reported but not seen.
    m.SetMask(0x1E);
    m.SetSprite(0, 49, 3, 0x20, 100);
    RenderScanline(50);
    EXPECT_EQ(Visible(50, 100, 8), Repeat(0x11, 8));
}

TEST_F(RendererTest, SpriteZeroLineTestLooksOnlyAtY) {
    m.SetSprite(0, 20, 0, 0, 0);  // tile 0 is blank
    m.SetMask(0x10);
    for (int line = 0; line < 240; ++line) EXPECT_EQ(SpriteZeroLineTest(line), line == 21 ? 1 : 0) << line;
    m.SetControl(0x20);
    EXPECT_EQ(SpriteZeroLineTest(30), 0);  // height is not considered
    m.SetMask(0x0E);
    EXPECT_EQ(SpriteZeroLineTest(21), 0);
}

TEST_F(RendererTest, LeftColumnRules) {
    m.SetPatternAllRows(0, 1, {1, 1, 1, 1, 1, 1, 1, 1});
    m.SetPatternAllRows(0, 3, {2, 2, 2, 2, 2, 2, 2, 2});
    FillTable(0x2000, 1, 0);
    struct Case {
        u8 mask;
        u8 attributes;
        std::vector<u8> expected;  // visible x 0..15; the sprite covers x 4..11
    };
    const u8 S = 0x25, B = 0x11, K = Black, D = Backdrop;
    const Case cases[] = {
        {0x18, 0x00, {K, K, K, K, K, K, K, K, S, S, S, S, B, B, B, B}},
        {0x1A, 0x00, {B, B, B, B, B, B, B, B, S, S, S, S, B, B, B, B}},
        {0x1C, 0x00, {K, K, K, K, S, S, S, S, S, S, S, S, B, B, B, B}},
        // The black left column keeps its background opacity for sprites behind it.
        {0x1C, 0x20, {K, K, K, K, K, K, K, K, B, B, B, B, B, B, B, B}},
        {0x08, 0x00, {K, K, K, K, K, K, K, K, B, B, B, B, B, B, B, B}},
        // Background off.
        {0x10, 0x00, {K, K, K, K, K, K, K, K, S, S, S, S, D, D, D, D}},
        {0x14, 0x00, {D, D, D, D, S, S, S, S, S, S, S, S, D, D, D, D}},
        {0x00, 0x00, {D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D}},
        {0x16, 0x20, {D, D, D, D, S, S, S, S, S, S, S, S, D, D, D, D}},
    };
    m.SetSprite(7, 149, 3, 0x00, 4);
    for (const Case& c : cases) {
        m.SetMask(c.mask);
        m.Sprites[7 * 4 + 2] = c.attributes;
        std::fill(m.Frame.begin(), m.Frame.end(), Untouched);
        RenderScanline(150);
        EXPECT_EQ(Visible(150, 0, 16), c.expected) << std::hex << int(c.mask) << " " << int(c.attributes);
        // With the background off, every visible pixel the sprite does not cover is backdrop, and
        // the first and last margin bytes keep the Untouched prefill.
        if (!(c.mask & 0x08)) {
            EXPECT_EQ(Visible(150, 16, 240), Repeat(D, 240));
            EXPECT_EQ(m.Row(150)[0], Untouched);  // margins are left alone
            EXPECT_EQ(m.Row(150)[271], Untouched);
        }
    }
}

TEST_F(RendererTest, ColourChangesShowOnTheNextLine) {
    m.SetPatternAllRows(0, 1, {0, 1, 2, 3, 0, 1, 2, 3});
    FillTable(0x2000, 1, 0xFF);  // palette 3
    m.SetMask(0x0A);
    RenderScanline(8);
    EXPECT_EQ(Visible(8, 0, 4), (std::vector<u8>{Backdrop, 0x14, 0x15, 0x16}));
    // 0x3F0E is palette 3 value 2. The write to 0x3F10 changes value-0 pixels, shown at x 0.
    PpuDataWrite(0x3F0E, 0x2C);
    PpuDataWrite(0x3F10, 0x30);
    RenderScanline(9);
    EXPECT_EQ(Visible(9, 0, 4), (std::vector<u8>{0x30, 0x14, 0x2C, 0x16}));
    // A re-based table (as a video output does) is seen too.
    for (u8& v : ppu.BackgroundColorTable) v = u8(v + 0x40);
    RenderScanline(10);
    EXPECT_EQ(Visible(10, 0, 4), (std::vector<u8>{0x70, 0x54, 0x6C, 0x56}));
}

// The hook receives only an address, so the addresses are collected in this global list.
std::vector<u32> Fetches;
void RecordFetch(u32 a) { Fetches.push_back(a); }

TEST_F(RendererTest, PatternFetchHookSeesEveryFetchInDrawingOrder) {
    for (int c = 0; c < 32; ++c) {
        m.Video[0x2000 + 2 * 32 + c] = u8(0x80 + c);
        m.Video[0x2400 + 2 * 32 + c] = u8(0x40 + c);
    }
    for (std::size_t i = 0; i < 0x2000; ++i) m.Video[i] = u8(i * 7 + (i >> 8));
    m.SetControl(0x18);  // background 0x1000, 8×8 sprites 0x1000
    m.SetMask(0x1E);
    // Fine Y 3, coarse Y 2, table 1, coarse X 30: tiles 0-1 come from table 1 columns 30-31, and
    // tiles 2-32 from table 0 columns 0-30.
    ppu.VramAddress = u16((3 << 12) | (2 << 5) | 0x0400 | 30);
    ppu.FineXScroll = 5;
    m.SetSprite(7, 69, 0x21, 0x80, 10);  // vertical flip: row 7 - 4
    m.SetSprite(2, 69, 0x22, 0x00, 20);
    m.SetSprite(9, 80, 0x23, 0x00, 20);  // not on the line
    std::vector<u32> expected;
    for (int n = 0; n < 33; ++n) {
        u32 tile = n < 2 ? 0x40 + 30 + n : 0x80 + n - 2;
        expected.push_back(0x1000 + tile * 16 + 3);
        expected.push_back(0x1000 + tile * 16 + 11);
    }
    // Sprite fetches follow the background's, highest sprite number first: sprite 7 (flipped, row
    // 7 - 4 = 3), then sprite 2 (row 4); sprite 9 is skipped.
    for (u32 a : {0x1000u + 0x21 * 16 + 3, 0x1000u + 0x22 * 16 + 4}) {
        expected.push_back(a);
        expected.push_back(a + 8);
    }

    RenderScanline(74);
    const std::vector<u8> plain(m.Row(74), m.Row(74) + FrameRowBytes);
    const int plainHit = RenderScanline(74);
    ppu.PatternFetchHook = RecordFetch;
    Fetches.clear();
    std::fill(m.Frame.begin(), m.Frame.end(), Untouched);
    // Recording fetches must not change the hit or the drawn row.
    EXPECT_EQ(RenderScanline(74), plainHit);
    EXPECT_EQ(Fetches, expected);
    EXPECT_EQ(std::vector<u8>(m.Row(74), m.Row(74) + FrameRowBytes), plain);

    Fetches.clear();
    std::fill(m.Frame.begin(), m.Frame.end(), Untouched);
    m.SetSprite(0, 73, 0x21, 0, 0);
    // Sprite 0 at Y 73 adds its row-0 fetch at the end. The replay returns 0 here and leaves the
    // row Untouched.
    EXPECT_EQ(ReplayPatternFetches(74), 0);
    expected.insert(expected.end(), {0x1000u + 0x21 * 16, 0x1000u + 0x21 * 16 + 8});
    EXPECT_EQ(Fetches, expected);
    EXPECT_EQ(m.Row(74)[100], Untouched);
}

// A pixel-at-a-time rendering of the same line, written from the per-bit rules.
int ReferenceRender(int line, u8* row) {
    const u8 control = mem.CpuMemory[0x2000], mask = mem.CpuMemory[0x2001];
    // Set per row offset only where a background pixel value is non-zero; behind-priority sprites
    // test it.
    bool opaqueBackground[FrameRowBytes] = {};
    // Holds the first 8 visible bytes after the background step, restored at the end when sprites
    // are hidden in the left column.
    u8 left[8];
    u8* p = row + 8;
    if (mask & 0x08) {
        const u32 v = ppu.VramAddress;
        const u32 fineY = v >> 12 & 7, coarseX = v & 31, coarseY = v >> 5 & 31, table = v >> 10 & 3;
        // Tile 0 starts at offset 8 - fine X, so 33 tiles cover the 256 pixels at any fine X, the
        // last reaching into the right margin.
        int position = 8 - ppu.FineXScroll;
        for (u32 n = 0; n < 33; ++n, position += 8) {
            u32 c = coarseX + n;
            // Columns past 31 wrap into the adjacent table: coarse X 30, n = 2 gives column 0 of
            // table ^ 1.
            const u8* names = ppu.NameTableSlots[c < 32 ? table : table ^ 1];
            c &= 31;
            u32 a = ((control & 0x10) ? 0x1000 : 0) + names[coarseY * 32 + c] * 16u + fineY;
            // Pattern memory is read through 0x400-byte banks, a >> 10 picking the bank. The high
            // plane lies 8 bytes after the low one.
            u8 low = ppu.PatternBanks[a >> 10][a & 0x3FF], high = ppu.PatternBanks[(a + 8) >> 10][(a + 8) & 0x3FF];
            // One attribute byte covers 4×4 tiles. Bit 1 of coarse Y selects the high nibble
            // (bottom half), and bit 1 of the column selects the next two bits (right half).
            u8 attribute = names[0x3C0 + (coarseY >> 2) * 8 + (c >> 2)];
            if (coarseY & 2) attribute >>= 4;
            if (c & 2) attribute >>= 2;
            for (int k = 0; k < 8; ++k) {
                int value = ((low >> (7 - k)) & 1) + 2 * ((high >> (7 - k)) & 1);
                row[position + k] = ppu.BackgroundColorTable[(attribute & 3) * 4 + value];
                opaqueBackground[position + k] = value != 0;
            }
        }
        // The black fill comes after the opacity is recorded, so behind sprites still treat the
        // hidden column as opaque.
        if (!(mask & 0x02)) std::memset(p, HostColorMap[0x0F], 8);
        std::memcpy(left, p, 8);
    } else {
        // Background off: the visible row is the backdrop and the margins are left alone. Sprites
        // hidden in the left column reveal black there.
        std::memset(p, HostColorMap[ppu.VideoMemory[0x3F00]], 256);
        std::memset(left, HostColorMap[0x0F], 8);
    }
    int hit = 0;
    if (mask & 0x10) {
        u8 buffer[FrameRowBytes];
        std::memset(buffer, 0xFF, sizeof buffer);
        const int height = (control & 0x20) ? 16 : 8;
        // Drawn from 63 down to 0, so a lower-numbered sprite overwrites a higher one.
        for (int i = 63; i >= 0; --i) {
            const u8* s = ppu.SpriteMemory + i * 4;
            int top = s[0] + 1;
            if (line < top || line >= top + height) continue;
            int r = line - top;
            if (s[2] & 0x80) r = height - 1 - r;
            u32 tile = s[1], table = (control & 0x08) ? 0x1000 : 0;
            // Tall sprites take the table from tile bit 0. The even tile supplies rows 0-7 and the
            // next tile rows 8-15.
            if (height == 16) {
                table = (tile & 1) ? 0x1000 : 0;
                tile &= 0xFE;
                if (r >= 8) {
                    tile += 1;
                    r -= 8;
                }
            }
            u32 a = table + tile * 16 + u32(r);
            u8 low = ppu.PatternBanks[a >> 10][a & 0x3FF], high = ppu.PatternBanks[(a + 8) >> 10][(a + 8) & 0x3FF];
            // The hit counts any opaque pixel in the fetched row, wherever it lands and whatever
            // its priority.
            if (i == 0 && (low | high)) hit = 1;
            for (int k = 0; k < 8; ++k) {
                // Offset 8 + x + k places pixel k; a horizontal flip uses 15 - k, so pixel 0 lands
                // at x + 7.
                int offset = (s[2] & 0x40) ? s[3] + 15 - k : s[3] + 8 + k;
                int value = ((low >> (7 - k)) & 1) + 2 * ((high >> (7 - k)) & 1);
                bool drawn = value != 0 && !((s[2] & 0x20) && opaqueBackground[offset]);
                if (drawn) {
                    buffer[offset] = ppu.SpriteColorTable[(s[2] & 3) * 4 + value];
                } else if (s[2] & 0x20) {
                    buffer[offset] = 0xFF;
                }
            }
        }
        // Only offsets 8-263 are copied, so sprite pixels past x 255 never reach the margin.
        for (int offset = 8; offset < 264; ++offset)
            if (buffer[offset] != 0xFF) row[offset] = buffer[offset];
        if (!(mask & 0x04)) std::memcpy(p, left, 8);
    }
    return hit;
}

TEST_F(RendererTest, MatchesAPixelAtATimeRenderingOfRandomScenes) {
    std::mt19937 random(1234);
    auto byte = [&] { return u8(random()); };
    std::vector<u8> otherBank(0x400);
    for (int scene = 0; scene < 1500; ++scene) {
        SCOPED_TRACE(scene);
        for (std::size_t i = 0; i < 0x3000; ++i) m.Video[i] = byte();
        for (u8& b : otherBank) b = byte();
        for (int n = 0; n < 8; ++n) ppu.PatternBanks[n] = m.Video.data() + n * 0x400;
        ppu.PatternBanks[random() & 7] = otherBank.data();
        // All five name-table arrangements are exercised, and a random mask turns background and
        // sprites on and off.
        switch (random() % 5) {
        case 0: MirrorHorizontal(); break;
        case 1: MirrorVertical(); break;
        case 2: MirrorSingleLow(); break;
        case 3: MirrorSingleHigh(); break;
        default: SetupNameTables(); break;
        }
        for (u32 a = 0x3F00; a < 0x3F20; ++a) {
            if (random() % 4 == 0) PpuDataWrite(a, byte());
        }
        const int line = 8 + int(random() % 224);
        for (int i = 0; i < 64; ++i) {
            // Most sprites near the line, so that many overlap it.
            u8 y = random() % 4 ? u8(line - 1 - int(random() % 17)) : byte();
            m.SetSprite(i, y, byte(), byte(), byte());
        }
        m.SetControl(byte());
        m.SetMask(byte());
        ppu.VramAddress = u16(random() & 0x7FFF);
        ppu.FineXScroll = int(random() % 8);

        std::vector<u8> before(FrameRowBytes);
        for (u8& b : before) b = byte();
        // The row starts as random bytes, so bytes the renderer must not write are checked as
        // well.
        std::vector<u8> expected = before;
        const int expectedHit = ReferenceRender(line, expected.data());
        // Drawn directly, then from caches that start empty.
        for (bool cached : {false, true}) {
            RenderWithCache = cached;
            // Caches are emptied first, so the cached drawing builds everything from this scene.
            ForgetPictureCaches();
            std::memcpy(m.Row(line), before.data(), FrameRowBytes);
            ASSERT_EQ(RenderScanline(line), expectedHit) << "cached " << cached;
            ASSERT_EQ(std::vector<u8>(m.Row(line), m.Row(line) + FrameRowBytes), expected)
                << "cached " << cached << " control " << int(m.Cpu[0x2000]) << " mask " << int(m.Cpu[0x2001])
                << " v " << ppu.VramAddress << " fine X " << ppu.FineXScroll;
        }
    }
}

}  // namespace
