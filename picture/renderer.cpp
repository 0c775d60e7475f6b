#include "picture/renderer.h"

#include <array>
#include <bit>
#include <cstring>

#include "cartridge/mapper.h"
#include "core/memory.h"
#include "picture/colors.h"
#include "picture/ppu.h"

static_assert(std::endian::native == std::endian::little, "pixel words are stored little-endian");

u8* FrameBuffer = nullptr;

using u64 = std::uint64_t;

namespace {

constexpr u8 NoSpritePixel = 0xFF;

// Working storage of one line, in row-offset coordinates. Both carry a little
// slack past the row so that 8-pixel words can be read and written whole.
u8 BackgroundOpacityMask[40];
u8 SpriteLineBuffer[FrameRowBytes + 8];

// The two plane bytes interleaved: the high byte holds the values of pixels
// 0, 2, 4, 6 and the low byte those of pixels 1, 3, 5, 7, two bits each.
inline u32 InterleavePlanes(u32 low, u32 high) {
    u32 h = high << 1;
    return (((((h ^ low) & 0xAA) ^ h) << 7) | (h & 0xAAA) | (low & 0x55)) & 0xFFFF;
}

// Entry i is the complement of i with its bit order turned around: it turns the
// background mask of a horizontally flipped sprite into pattern order.
constexpr std::array<u8, 256> ReversedComplement = [] {
    std::array<u8, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
        t[i] = u8(~r);
    }
    return t;
}();

// Byte masks of 8 pixels: PixelsOfBits has 0xFF in byte k where bit 7 - k is
// set (screen order), PixelsOfBitsReversed where bit k is set (flipped order).
constexpr std::array<u64, 256> PixelsOfBits = [] {
    std::array<u64, 256> t{};
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 8; ++k)
            if (i & (0x80 >> k)) t[i] |= u64(0xFF) << (8 * k);
    return t;
}();

constexpr std::array<u64, 256> PixelsOfBitsReversed = [] {
    std::array<u64, 256> t{};
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 8; ++k)
            if (i & (1 << k)) t[i] |= u64(0xFF) << (8 * k);
    return t;
}();

// For each background palette and each half of an interleaved word, the host
// values of its four pixels at bytes 0, 2, 4 and 6. It is derived from
// BackgroundColorTable and rebuilt for a palette whenever its four entries are
// found changed, so a tile costs two lookups instead of eight.
u64 BackgroundHalfPixels[4][256];
u8 BackgroundHalfSource[16];
bool BackgroundHalfValid = false;

void RefreshBackgroundHalves() {
    for (int p = 0; p < 4; ++p) {
        const u8* colors = BackgroundColorTable + p * 4;
        if (BackgroundHalfValid && std::memcmp(colors, BackgroundHalfSource + p * 4, 4) == 0) continue;
        std::memcpy(BackgroundHalfSource + p * 4, colors, 4);
        for (int i = 0; i < 256; ++i) {
            BackgroundHalfPixels[p][i] = u64(colors[i >> 6]) | (u64(colors[(i >> 4) & 3]) << 16) |
                                         (u64(colors[(i >> 2) & 3]) << 32) | (u64(colors[i & 3]) << 48);
        }
    }
    BackgroundHalfValid = true;
}

// The 8 host values of a sprite's pattern row in pattern order (byte k = pixel k).
inline u64 SpritePixels(u32 w, const u8* colors) {
    return u64(colors[w >> 14]) | (u64(colors[(w >> 6) & 3]) << 8) | (u64(colors[(w >> 12) & 3]) << 16) |
           (u64(colors[(w >> 4) & 3]) << 24) | (u64(colors[(w >> 10) & 3]) << 32) |
           (u64(colors[(w >> 2) & 3]) << 40) | (u64(colors[(w >> 8) & 3]) << 48) |
           (u64(colors[w & 3]) << 56);
}

inline u64 Load64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store64(u8* p, u64 v) { std::memcpy(p, &v, 8); }

// Where a sprite's pattern row on this line lives, or false when it is not on it.
struct SpriteRow {
    u32 Address;  // pattern address of the low plane byte
    u8 Attributes;
    u8 X;
};

inline bool SpriteOnLine(int i, int line, int height, u32 smallTable, SpriteRow& out) {
    const u8* s = SpriteMemory + i * 4;
    u32 row = u32(line - s[0] - 1);
    if (row >= u32(height)) return false;
    u8 attributes = s[2];
    if (attributes & 0x80) row = u32(height - 1) - row;
    u32 tile = s[1];
    u32 table = smallTable;
    if (height == 16) {
        table = (tile & 1) ? 0x1000 : 0;
        tile = (tile & 0xFE) + (row >> 3);
        row &= 7;
    }
    out.Address = table + tile * 16 + row;
    out.Attributes = attributes;
    out.X = s[3];
    return true;
}

inline u32 BackgroundPatternBase() { return (CpuMemory[0x2000] & 0x10) ? 0x1000 : 0; }
inline int SpriteHeight() { return (CpuMemory[0x2000] & 0x20) ? 16 : 8; }
inline u32 SmallSpriteTable() { return (CpuMemory[0x2000] & 0x08) ? 0x1000 : 0; }

// Draws 33 tiles from P - FineXScroll and fills the opacity mask.
template <bool WithHook>
void DrawBackground(u8* row) {
    const u32 v = VramAddress;
    const u32 fineY = (v >> 12) & 7;
    const u32 coarseX = v & 31;
    const u32 coarseY = (v >> 5) & 31;
    const u32 table = (v >> 10) & 3;
    const u32 base = BackgroundPatternBase() + fineY;
    const u32 attributeShift = (coarseY & 2) << 1;
    const int fineX = FineXScroll & 7;

    u8* out = row + 8 - fineX;
    // Tile t's 8 mask bits start at offset 8 - fine X + 8t: byte t (+1 when
    // fine X is 0), shifted right by (8 - fine X) & 7.
    u8* mask = BackgroundOpacityMask + (fineX == 0 ? 1 : 0);
    const u32 maskShift = u32(8 - fineX) & 7;

    u32 c = coarseX;
    const u8* names = NameTableSlots[table];
    for (int part = 0; part < 2; ++part) {
        const u8* tiles = names + coarseY * 32;
        const u8* attributes = names + 0x3C0 + (coarseY >> 2) * 8;
        const u32 end = part == 0 ? 32 : coarseX + 1;
        for (; c < end; ++c) {
            u32 a = base + u32(tiles[c]) * 16;
            const u8* page = PatternBanks[a >> 10];
            u32 low = page[a & 0x3FF];
            u32 high = page[(a & 0x3FF) + 8];
            if constexpr (WithHook) {
                PatternFetchHook(a);
                PatternFetchHook(a + 8);
            }
            u32 palette = (attributes[c >> 2] >> (attributeShift + (c & 2))) & 3;
            u32 w = InterleavePlanes(low, high);
            const u64* halves = BackgroundHalfPixels[palette];
            Store64(out, halves[w >> 8] | (halves[w & 0xFF] << 8));
            out += 8;
            u32 opaque = low | high;
            mask[0] |= u8(opaque >> maskShift);
            mask[1] = u8(opaque << (8 - maskShift));
            ++mask;
        }
        c = 0;
        names = NameTableSlots[table ^ 1];
    }
}

// Sprites 63 down to 0 into SpriteLineBuffer; returns the sprite-0 hit.
template <bool WithHook>
int DrawSprites(int line, u32& lowest, u32& highest) {
    int hit = 0;
    const int height = SpriteHeight();
    const u32 smallTable = SmallSpriteTable();
    for (int i = 63; i >= 0; --i) {
        SpriteRow s;
        if (!SpriteOnLine(i, line, height, smallTable, s)) continue;
        const u8* page = PatternBanks[s.Address >> 10];
        u32 low = page[s.Address & 0x3FF];
        u32 high = page[(s.Address & 0x3FF) + 8];
        if constexpr (WithHook) {
            PatternFetchHook(s.Address);
            PatternFetchHook(s.Address + 8);
        }
        u32 opaque = low | high;
        if (i == 0 && opaque != 0) hit = 1;

        const bool flipped = s.Attributes & 0x40;
        const bool behind = s.Attributes & 0x20;
        const u32 offset = u32(s.X) + 8;
        if (behind) {
            u32 pair = (u32(BackgroundOpacityMask[offset >> 3]) << 8) | BackgroundOpacityMask[(offset >> 3) + 1];
            u32 covered = ((pair << (offset & 7)) >> 8) & 0xFF;
            opaque &= flipped ? ReversedComplement[covered] : u8(~covered);
        }
        u64 pixels = SpritePixels(InterleavePlanes(low, high), SpriteColorTable + (s.Attributes & 3) * 4);
        u64 keep;
        if (flipped) {
            pixels = __builtin_bswap64(pixels);
            keep = PixelsOfBitsReversed[opaque];
        } else {
            keep = PixelsOfBits[opaque];
        }
        u8* dst = SpriteLineBuffer + offset;
        // A sprite behind the background claims all 8 offsets: what it does not
        // draw is emptied, hiding the higher-numbered sprites there.
        u64 old = behind ? ~u64(0) : Load64(dst);
        Store64(dst, (pixels & keep) | (old & ~keep));
        if (offset < lowest) lowest = offset;
        if (offset + 8 > highest) highest = offset + 8;
    }
    return hit;
}

template <bool WithHook>
int Render(int line) {
    u8* row = FrameBuffer + (line - 8) * FrameRowBytes;
    u8* visible = row + 8;
    const u8 mask = CpuMemory[0x2001];
    std::memset(BackgroundOpacityMask, 0, sizeof BackgroundOpacityMask);
    u64 leftEdge;
    const u64 black = u64(HostColorMap[0x0F]) * 0x0101010101010101ull;

    if (mask & 0x08) {
        RefreshBackgroundHalves();
        DrawBackground<WithHook>(row);
        if (!(mask & 0x02)) Store64(visible, black);
        leftEdge = Load64(visible);
    } else {
        std::memset(visible, HostColorMap[VideoMemory[0x3F00] & 0x3F], 256);
        leftEdge = black;
    }

    int hit = 0;
    if (mask & 0x10) {
        std::memset(SpriteLineBuffer, NoSpritePixel, sizeof SpriteLineBuffer);
        u32 lowest = FrameRowBytes, highest = 0;
        hit = DrawSprites<WithHook>(line, lowest, highest);
        if (lowest < highest) {
            // Only the stretch the sprites touched can hold anything but 0xFF.
            if (lowest < 8) lowest = 8;
            if (highest > 264) highest = 264;
            for (u32 x = lowest; x < highest; ++x) {
                u8 s = SpriteLineBuffer[x];
                row[x] = s != NoSpritePixel ? s : row[x];
            }
        }
        if (!(mask & 0x04)) Store64(visible, leftEdge);
    }
    return hit;
}

}  // namespace

int RenderScanline(int line) {
    return PatternFetchHook ? Render<true>(line) : Render<false>(line);
}

int SpriteZeroLineTest(int line) {
    return (CpuMemory[0x2001] & 0x10) && line == SpriteMemory[0] + 1 ? 1 : 0;
}

int ReplayPatternFetches(int line) {
    PatternFetchFunc hook = PatternFetchHook;
    if (!hook) return 0;
    const u8 mask = CpuMemory[0x2001];
    if (mask & 0x08) {
        const u32 v = VramAddress;
        const u32 base = BackgroundPatternBase() + ((v >> 12) & 7);
        const u32 coarseX = v & 31;
        const u32 coarseY = (v >> 5) & 31;
        const u32 table = (v >> 10) & 3;
        for (u32 n = 0; n < 33; ++n) {
            u32 c = (coarseX + n) & 31;
            const u8* names = NameTableSlots[coarseX + n < 32 ? table : table ^ 1];
            u32 a = base + u32(names[coarseY * 32 + c]) * 16;
            hook(a);
            hook(a + 8);
        }
    }
    if (mask & 0x10) {
        const int height = SpriteHeight();
        const u32 smallTable = SmallSpriteTable();
        for (int i = 63; i >= 0; --i) {
            SpriteRow s;
            if (!SpriteOnLine(i, line, height, smallTable, s)) continue;
            hook(s.Address);
            hook(s.Address + 8);
        }
    }
    return 0;
}
