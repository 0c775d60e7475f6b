#include "picture/renderer.h"

#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#define VARNOK_HAVE_SSSE3_PATH 1
#include <tmmintrin.h>
#endif

#include "core/memory.h"
#include "picture/colors.h"
#include "picture/ppu.h"

static_assert(std::endian::native == std::endian::little, "pixel words are stored little-endian");

#if defined(__x86_64__) || defined(__i386__)
bool RenderWithSsse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
#else
bool RenderWithSsse3 = false;
#endif


namespace {

constexpr u8 NoSpritePixel = 0xFF;

// Working storage of one line.
//
// BackgroundOpacityMask: the bits of the background pixels with a non-zero
// value, kept in drawing order so that a tile stores a single byte: byte n + 1
// holds tile n (bit 7 its leftmost pixel); bytes 0, 34 and 35 stay clear. Tile
// n starts at row offset 8 - fine X + 8n, so the bit of row offset R is found
// at position R + fine X: byte (R + fine X) >> 3, bit 7 - ((R + fine X) & 7).
u8 BackgroundOpacityMask[36];
// SpriteLineBuffer, in row offsets, with slack so that 8-pixel words fit whole.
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

// For each palette of a colour table and each byte of an interleaved word, the
// host values of its four pixels at bytes 0, 2, 4 and 6. Derived from the
// colour table and rebuilt for a palette whenever its four entries are found
// changed (palette writes, or a video output re-basing the table), so that
// 8 pixels cost two lookups instead of eight.
struct HalfPixelTable {
    u64 Pixels[4][256];
    u8 Source[16];
    bool Valid = false;

    void Refresh(const u8* table) {
        if (Valid && std::memcmp(table, Source, 16) == 0) return;
        for (int p = 0; p < 4; ++p) {
            const u8* colors = table + p * 4;
            if (Valid && std::memcmp(colors, Source + p * 4, 4) == 0) continue;
            std::memcpy(Source + p * 4, colors, 4);
            for (int i = 0; i < 256; ++i) {
                Pixels[p][i] = u64(colors[i >> 6]) | (u64(colors[(i >> 4) & 3]) << 16) |
                               (u64(colors[(i >> 2) & 3]) << 32) | (u64(colors[i & 3]) << 48);
            }
        }
        Valid = true;
    }
    // The 8 pixels of interleaved word w, byte k holding pattern pixel k.
    u64 Row(u32 palette, u32 w) const { return Pixels[palette][w >> 8] | (Pixels[palette][w & 0xFF] << 8); }
};

HalfPixelTable BackgroundHalves;
HalfPixelTable SpriteHalves;

inline u64 Load64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store64(u8* p, u64 v) { std::memcpy(p, &v, 8); }

// Bit i set when sprite i covers the line: top = Y + 1 <= line < top + height,
// that is line - height <= Y <= line - 1.
u64 SpritesOnLine(int line, int height) {
    if (line < 1) return 0;
    const int lowest = line - height > 0 ? line - height : 0;
    const int highest = line - 1;
#if defined(__SSE2__)
    // Sixteen Y bytes at a time, without a branch per sprite.
    const __m128i lo = _mm_set1_epi8(char(lowest));
    const __m128i hi = _mm_set1_epi8(char(highest));
    const __m128i yByte = _mm_set1_epi32(0xFF);
    u64 bits = 0;
    for (int group = 0; group < 4; ++group) {
        const u8* p = ppu.SpriteMemory + group * 64;
        __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), yByte);
        __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), yByte);
        __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), yByte);
        __m128i d = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), yByte);
        __m128i y = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        __m128i inside = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(y, lo), y), _mm_cmpeq_epi8(_mm_min_epu8(y, hi), y));
        bits |= u64(u32(_mm_movemask_epi8(inside))) << (group * 16);
    }
    return bits;
#else
    u64 bits = 0;
    for (int i = 0; i < 64; ++i) {
        int y = ppu.SpriteMemory[i * 4];
        bits |= u64(y >= lowest && y <= highest) << i;
    }
    return bits;
#endif
}

// Where the pattern row of sprite i (known to be on the line) lives.
struct SpriteRow {
    u32 Address;  // pattern address of the low plane byte
    u8 Attributes;
    u8 X;
};

inline SpriteRow SpriteRowOnLine(int i, int line, int height, u32 smallTable) {
    const u8* s = ppu.SpriteMemory + i * 4;
    u32 row = u32(line - s[0] - 1);
    u8 attributes = s[2];
    if (attributes & 0x80) row = u32(height - 1) - row;
    u32 tile = s[1];
    u32 table = smallTable;
    if (height == 16) {
        table = (tile & 1) ? 0x1000 : 0;
        tile = (tile & 0xFE) + (row >> 3);
        row &= 7;
    }
    return SpriteRow{table + tile * 16 + row, attributes, s[3]};
}

// Sprite numbers from 63 down to 0.
inline int NextSprite(u64& on) {
    int i = 63 - std::countl_zero(on);
    on &= ~(u64(1) << i);
    return i;
}

inline u8 Control() { return mem.CpuMemory[PpuControlAddress]; }
inline u32 BackgroundPatternBase() { return (Control() & ControlBackgroundTable) ? 0x1000 : 0; }
inline int SpriteHeight() { return (Control() & ControlTallSprites) ? 16 : 8; }
inline u32 SmallSpriteTable() { return (Control() & ControlSpriteTable) ? 0x1000 : 0; }

// Draws 33 tiles from P - FineXScroll, the first 32 - coarse X from the current
// name table and the rest from its horizontal neighbour, and fills the opacity mask.
template <bool WithHook>
void DrawBackground(u8* row) {
    const u32 v = ppu.VramAddress;
    const u32 fineY = (v >> 12) & 7;
    const u32 coarseX = v & 31;
    const u32 coarseY = (v >> 5) & 31;
    const u32 table = (v >> 10) & 3;
    const u32 base = BackgroundPatternBase() + fineY;
    const u32 attributeShift = (coarseY & 2) << 1;
    const int fineX = ppu.FineXScroll & 7;

    u8* out = row + 8 - fineX;
    u8* mask = BackgroundOpacityMask + 1;

    const u8* names = ppu.NameTableSlots[table];
    const u8* tiles = nullptr;
    const u8* attributes = nullptr;
    auto colorsOf = [&](u32 c) {
        return BackgroundHalves.Pixels[(attributes[c >> 2] >> (attributeShift + (c & 2))) & 3];
    };
    auto draw = [&](u32 c, const u64* colors) {
        u32 a = base + u32(tiles[c]) * 16;
        const u8* page = ppu.PatternBanks[a >> 10];
        u32 low = page[a & 0x3FF];
        u32 high = page[(a & 0x3FF) + 8];
        if constexpr (WithHook) {
            ppu.PatternFetchHook(a);
            ppu.PatternFetchHook(a + 8);
        }
        u32 w = InterleavePlanes(low, high);
        Store64(out, colors[w >> 8] | (colors[w & 0xFF] << 8));
        out += 8;
        *mask++ = u8(low | high);
    };
    u32 c = coarseX;
    for (int part = 0; part < 2; ++part) {
        tiles = names + coarseY * 32;
        attributes = names + 0x3C0 + (coarseY >> 2) * 8;
        const u32 end = part == 0 ? 32 : coarseX + 1;
        // Columns 2k and 2k + 1 share their palette.
        if ((c & 1) && c < end) {
            draw(c, colorsOf(c));
            ++c;
        }
        for (; c + 1 < end; c += 2) {
            const u64* colors = colorsOf(c);
            draw(c, colors);
            draw(c + 1, colors);
        }
        if (c < end) draw(c, colorsOf(c));
        c = 0;
        names = ppu.NameTableSlots[table ^ 1];
    }
}

#if defined(VARNOK_HAVE_SSSE3_PATH)
// The same background with a byte shuffle: the 16-entry colour table sits in
// one register, and the pixels of two tiles of one palette are looked up at
// once. The x86-64 baseline has no byte shuffle, so this is chosen at start-up
// when the processor has one (RenderScanline). Without the fetch hook only.
#define SSSE3_INLINE [[gnu::target("ssse3"), gnu::always_inline]] inline

// One plane byte of two tiles spread to one byte per pixel: 0xFF where the
// pixel's bit is set.
SSSE3_INLINE __m128i SpreadPlanes(u32 first, u32 second) {
    const __m128 a = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&PixelsOfBits[first])));
    return _mm_castps_si128(_mm_loadh_pi(a, reinterpret_cast<const __m64*>(&PixelsOfBits[second])));
}

// The host pixels of two tiles from their plane bytes; palette has the palette
// number times 4 in every byte.
SSSE3_INLINE __m128i TilePairPixels(__m128i colors, u32 low0, u32 low1, u32 high0, u32 high1, __m128i palette) {
    const __m128i low = SpreadPlanes(low0, low1);
    const __m128i high = SpreadPlanes(high0, high1);
    // (high & 2) minus low (0 or -1): the pixel value 0..3.
    const __m128i value = _mm_sub_epi8(_mm_and_si128(high, _mm_set1_epi8(2)), low);
    return _mm_shuffle_epi8(colors, _mm_or_si128(value, palette));
}

[[gnu::target("ssse3")]] void DrawBackgroundSsse3(u8* row) {
    const u32 v = ppu.VramAddress;
    const u32 fineY = (v >> 12) & 7;
    const u32 coarseX = v & 31;
    const u32 coarseY = (v >> 5) & 31;
    const u32 table = (v >> 10) & 3;
    const u32 attributeShift = (coarseY & 2) << 1;
    const int fineX = ppu.FineXScroll & 7;

    // Pattern row fineY of tile t is at rows[t >> 6] + (t & 63) * 16.
    const u8* rows[4];
    const u32 firstBank = BackgroundPatternBase() >> 10;
    for (u32 k = 0; k < 4; ++k) rows[k] = ppu.PatternBanks[firstBank + k] + fineY;
    const __m128i colors = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu.BackgroundColorTable));
    __m128i palettes[4];
    for (int p = 0; p < 4; ++p) palettes[p] = _mm_set1_epi8(char(p << 2));

    u8* out = row + 8 - fineX;
    u8* mask = BackgroundOpacityMask + 1;
    const u8* names = ppu.NameTableSlots[table];
    u32 c = coarseX;
    for (int part = 0; part < 2; ++part) {
        const u8* tiles = names + coarseY * 32;
        const u8* attributes = names + 0x3C0 + (coarseY >> 2) * 8;
        const u32 end = part == 0 ? 32 : coarseX + 1;
        // Columns 2k and 2k + 1 share their palette; a column without its
        // partner is drawn as a pair whose second half is not stored.
        while (c < end) {
            const __m128i palette = palettes[(attributes[c >> 2] >> (attributeShift + (c & 2))) & 3];
            const u32 t0 = tiles[c];
            const u8* a0 = rows[t0 >> 6] + ((t0 & 63) << 4);
            const u32 low0 = a0[0], high0 = a0[8];
            *mask++ = u8(low0 | high0);
            if ((c & 1) || c + 1 == end) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), TilePairPixels(colors, low0, 0, high0, 0, palette));
                out += 8;
                ++c;
                continue;
            }
            const u32 t1 = tiles[c + 1];
            const u8* a1 = rows[t1 >> 6] + ((t1 & 63) << 4);
            const u32 low1 = a1[0], high1 = a1[8];
            *mask++ = u8(low1 | high1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             TilePairPixels(colors, low0, low1, high0, high1, palette));
            out += 16;
            c += 2;
        }
        c = 0;
        names = ppu.NameTableSlots[table ^ 1];
    }
}

#undef SSSE3_INLINE
#endif

// Sprites 63 down to 0 into SpriteLineBuffer; returns the sprite-0 hit.
template <bool WithHook>
int DrawSprites(int line, u32& lowest, u32& highest) {
    int hit = 0;
    const int height = SpriteHeight();
    const u32 smallTable = SmallSpriteTable();
    const u32 fineX = u32(ppu.FineXScroll) & 7;
    u64 on = SpritesOnLine(line, height);
    // The buffer is filled only when a sprite is on the line: otherwise it
    // would stay empty and nothing would be copied from it.
    if (on == 0) return 0;
    std::memset(SpriteLineBuffer, NoSpritePixel, sizeof SpriteLineBuffer);
    SpriteHalves.Refresh(ppu.SpriteColorTable);
    while (on) {
        const int i = NextSprite(on);
        const SpriteRow s = SpriteRowOnLine(i, line, height, smallTable);
        const u8* page = ppu.PatternBanks[s.Address >> 10];
        u32 low = page[s.Address & 0x3FF];
        u32 high = page[(s.Address & 0x3FF) + 8];
        if constexpr (WithHook) {
            ppu.PatternFetchHook(s.Address);
            ppu.PatternFetchHook(s.Address + 8);
        }
        u32 opaque = low | high;
        if (i == 0 && opaque != 0) hit = 1;

        // Selections rather than branches: flips and priorities vary from sprite to sprite.
        const bool flipped = s.Attributes & 0x40;
        const bool behind = s.Attributes & 0x20;
        const u32 offset = u32(s.X) + 8;
        const u32 position = offset + fineX;
        const u32 pair = (u32(BackgroundOpacityMask[position >> 3]) << 8) | BackgroundOpacityMask[(position >> 3) + 1];
        const u32 covered = ((pair << (position & 7)) >> 8) & 0xFF;
        const u32 uncovered = flipped ? ReversedComplement[covered] : (~covered & 0xFF);
        opaque &= behind ? uncovered : 0xFF;
        u64 pixels = SpriteHalves.Row(s.Attributes & 3, InterleavePlanes(low, high));
        pixels = flipped ? __builtin_bswap64(pixels) : pixels;
        const u64 keep = (flipped ? PixelsOfBitsReversed : PixelsOfBits)[opaque];
        u8* dst = SpriteLineBuffer + offset;
        // A sprite behind the background claims all 8 offsets: what it does not
        // draw is emptied, hiding the higher-numbered sprites there.
        const u64 old = Load64(dst) | (behind ? ~u64(0) : 0);
        Store64(dst, (pixels & keep) | (old & ~keep));
        if (offset < lowest) lowest = offset;
        if (offset + 8 > highest) highest = offset + 8;
    }
    return hit;
}

// Copies the sprite pixels of offsets 8..263 into the row. Only the stretch
// [lowest, highest) that the sprites touched can hold anything but 0xFF, and
// the margins are never written; this works in 16-offset chunks from offset 8.
void CopySpritePixels(u8* row, u32 lowest, u32 highest) {
    const u32 first = lowest < 8 ? 0 : (lowest - 8) / 16;
    u32 last = (highest - 8 + 15) / 16;
    if (last > 16) last = 16;
    for (u32 chunk = first; chunk < last; ++chunk) {
        u8* out = row + 8 + chunk * 16;
        const u8* in = SpriteLineBuffer + 8 + chunk * 16;
#if defined(__SSE2__)
        const __m128i sprite = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i empty = _mm_cmpeq_epi8(sprite, _mm_set1_epi8(char(NoSpritePixel)));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_and_si128(empty, old), _mm_andnot_si128(empty, sprite)));
#else
        for (int k = 0; k < 16; ++k) out[k] = in[k] != NoSpritePixel ? in[k] : out[k];
#endif
    }
}

template <bool WithHook, bool Ssse3>
int Render(int line) {
    u8* row = ppu.FrameBuffer + (line - 8) * FrameRowBytes;
    u8* visible = row + 8;
    const u8 mask = mem.CpuMemory[PpuMaskAddress];
    std::memset(BackgroundOpacityMask, 0, sizeof BackgroundOpacityMask);
    u64 leftEdge;
    const u64 black = u64(HostColorMap[0x0F]) * 0x0101010101010101ull;

    if (mask & MaskShowBackground) {
#if defined(VARNOK_HAVE_SSSE3_PATH)
        if constexpr (Ssse3 && !WithHook) {
            DrawBackgroundSsse3(row);
        } else
#endif
        {
            BackgroundHalves.Refresh(ppu.BackgroundColorTable);
            DrawBackground<WithHook>(row);
        }
        if (!(mask & MaskBackgroundLeftColumn)) Store64(visible, black);
        leftEdge = Load64(visible);
    } else {
        std::memset(visible, HostColorMap[ppu.VideoMemory[0x3F00] & 0x3F], 256);
        leftEdge = black;
    }

    int hit = 0;
    if (mask & MaskShowSprites) {
        u32 lowest = FrameRowBytes, highest = 0;
        hit = DrawSprites<WithHook>(line, lowest, highest);
        if (lowest < highest) CopySpritePixels(row, lowest, highest);
        if (!(mask & MaskSpritesLeftColumn)) Store64(visible, leftEdge);
    }
    return hit;
}

}  // namespace

int RenderScanline(int line) {
    if (line < 8 || line > 231) return 0;  // only these lines are stored
    if (ppu.PatternFetchHook) return Render<true, false>(line);
#if defined(VARNOK_HAVE_SSSE3_PATH)
    if (RenderWithSsse3) return Render<false, true>(line);
#endif
    return Render<false, false>(line);
}

int SpriteZeroLineTest(int line) {
    return (mem.CpuMemory[PpuMaskAddress] & MaskShowSprites) && line == ppu.SpriteMemory[0] + 1 ? 1 : 0;
}

int ReplayPatternFetches(int line) {
    PatternFetchFunc hook = ppu.PatternFetchHook;
    if (!hook) return 0;
    const u8 mask = mem.CpuMemory[PpuMaskAddress];
    if (mask & MaskShowBackground) {
        const u32 v = ppu.VramAddress;
        const u32 base = BackgroundPatternBase() + ((v >> 12) & 7);
        const u32 coarseX = v & 31;
        const u32 coarseY = (v >> 5) & 31;
        const u32 table = (v >> 10) & 3;
        for (u32 n = 0; n < 33; ++n) {
            u32 c = (coarseX + n) & 31;
            const u8* names = ppu.NameTableSlots[coarseX + n < 32 ? table : table ^ 1];
            u32 a = base + u32(names[coarseY * 32 + c]) * 16;
            hook(a);
            hook(a + 8);
        }
    }
    if (mask & MaskShowSprites) {
        const int height = SpriteHeight();
        const u32 smallTable = SmallSpriteTable();
        for (u64 on = SpritesOnLine(line, height); on;) {
            const SpriteRow s = SpriteRowOnLine(NextSprite(on), line, height, smallTable);
            hook(s.Address);
            hook(s.Address + 8);
        }
    }
    return 0;
}
