#include "picture/renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#define VARNOK_HAVE_SSSE3_PATH 1
#include <immintrin.h>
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
bool RenderWithAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#else
bool RenderWithSsse3 = false;
bool RenderWithAvx2 = false;
#endif

bool RenderWithCache = true;


namespace {

constexpr u8 NoSpritePixel = 0xFF;

// Working storage of one line.
//
// BackgroundOpacityMask: the bits of the background pixels with a non-zero
// value, kept in drawing order so that a tile stores a single byte: byte n + 1
// holds tile n (bit 7 its leftmost pixel); bytes 0, 34 and 35 stay clear. Tile
// n starts at row offset 8 - fine X + 8n, so the bit of row offset R is found
// at position R + fine X: byte (R + fine X) >> 3, bit 7 - ((R + fine X) & 7).
// Bytes past 35 are slack for the cached background's whole-word copies.
u8 BackgroundOpacityMask[72];
constexpr size_t OpacityBytes = 36;
// SpriteLineBuffer, in row offsets, with slack so that 8-pixel words fit whole:
// seventeen 16-offset chunks from offset 8. It is empty (NoSpritePixel) between
// lines: a line empties again only the chunks its sprites touched.
constexpr int SpriteChunks = 17;
struct SpriteLine {
    u8 Bytes[8 + 16 * SpriteChunks];
    constexpr SpriteLine() : Bytes() {
        for (u8& b : Bytes) b = NoSpritePixel;
    }
};
static_assert(sizeof(SpriteLine::Bytes) == FrameRowBytes + 8);
SpriteLine SpriteLineStore;
u8* const SpriteLineBuffer = SpriteLineStore.Bytes;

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
    // Inside pattern memory whatever the row: a listed sprite is always on the line.
    return SpriteRow{(table + tile * 16 + row) & 0x1FFF, attributes, s[3]};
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


// ---- The background cache ----
//
// A plane is one name table (1 KiB of video memory: 32 x 32 tiles, rows 30
// and 31 being the attribute bytes read as tiles) decoded with the four
// pattern banks of one background half: a colour index (palette * 4 + pixel
// value) per pixel, 256 x 256, and the opacity byte of each tile row. Tiles
// are decoded when a line first needs them and kept until the name byte or
// attribute behind them, or their pattern row, is written (PictureMemoryWritten).
// A plane is keyed by the memory it reads, so bank switches and arrangements
// pick another plane (or decode a new one) without news. The colour indices
// are mapped through the live colour table at every line, so palette writes
// and re-based tables cost nothing here.
constexpr int PlaneSlots = 8;
constexpr int PlaneSide = 256;

struct Plane {
    uintptr_t Names = 0;                 // the name table's first byte
    uintptr_t Banks[4] = {};             // the background half's pattern banks
    bool Live = false;
    bool AnyDirty = false;
    u32 LastUse = 0;
    u32 Valid[32] = {};                  // per tile row, bit c: tile c decoded
    u64 DirtyTiles[4] = {};              // pattern tiles written since the last use
    u8 Pixels[PlaneSide][PlaneSide];     // by pixel row, colour index per pixel
    // By pixel row, low | high plane of each tile: row y at y * 32, with one
    // row of slack so that 32 bytes can be read from any tile.
    u8 Opacity[(PlaneSide + 1) * 32];
};

Plane Planes[PlaneSlots];
u32 PlaneClock = 0;
bool AnyPlaneLive = false;
// Moves on whenever a plane is dropped, re-keyed or has tiles to sweep, so
// that the planes found for the last line (LastPlanes) are known still good.
u32 PlaneEpoch = 1;

struct PlanePair {
    const u8* Names[2] = {};
    const u8* Banks[4] = {};
    Plane* Found[2] = {};
    u32 Epoch = 0;
};
PlanePair LastPlanes;

inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A written pattern tile shows wherever the name table names it: the tiles
// naming it are found once, when the plane is next used.
void SweepDirtyTiles(Plane& p) {
    const u8* names = reinterpret_cast<const u8*>(p.Names);
    for (u32 r = 0; r < 32; ++r) {
        u32 stale = 0;
        for (u32 c = 0; c < 32; ++c) {
            const u32 t = names[r * 32 + c];
            stale |= u32((p.DirtyTiles[t >> 6] >> (t & 63)) & 1) << c;
        }
        p.Valid[r] &= ~stale;
    }
    for (u64& d : p.DirtyTiles) d = 0;
    p.AnyDirty = false;
}

Plane& PlaneFor(const u8* names, u8* const* banks) {
    const uintptr_t n = Address(names);
    const uintptr_t b0 = Address(banks[0]), b1 = Address(banks[1]), b2 = Address(banks[2]), b3 = Address(banks[3]);
    Plane* found = nullptr;
    Plane* oldest = &Planes[0];
    for (Plane& p : Planes) {
        if (p.Live && p.Names == n && p.Banks[0] == b0 && p.Banks[1] == b1 && p.Banks[2] == b2 && p.Banks[3] == b3) {
            found = &p;
            break;
        }
        if (!p.Live || (oldest->Live && p.LastUse < oldest->LastUse)) oldest = &p;
    }
    if (!found) {
        found = oldest;
        found->Names = n;
        found->Banks[0] = b0, found->Banks[1] = b1, found->Banks[2] = b2, found->Banks[3] = b3;
        found->Live = true;
        found->AnyDirty = false;
        for (u32& v : found->Valid) v = 0;
        for (u64& d : found->DirtyTiles) d = 0;
        AnyPlaneLive = true;
        ++PlaneEpoch;
    }
    if (found->AnyDirty) SweepDirtyTiles(*found);
    found->LastUse = ++PlaneClock;
    return *found;
}

// Decodes the tiles of tile row r named by the bits of `missing`.
[[gnu::noinline]] void DecodeTiles(Plane& p, u32 r, u32 missing) {
    p.Valid[r] |= missing;
    const u8* names = reinterpret_cast<const u8*>(p.Names);
    const u32 attributeShift = (r & 2) << 1;
    while (missing) {
        const u32 c = u32(std::countr_zero(missing));
        missing &= missing - 1;
        const u32 t = names[r * 32 + c];
        const u32 palette = (names[0x3C0 + (r >> 2) * 8 + (c >> 2)] >> (attributeShift + (c & 2))) & 3;
        const u64 paletteBytes = u64(palette << 2) * 0x0101010101010101ull;
        const u8* rows = reinterpret_cast<const u8*>(p.Banks[t >> 6]) + (t & 63) * 16;
        for (u32 y = 0; y < 8; ++y) {
            const u32 low = rows[y], high = rows[y + 8];
            const u64 pixels = (PixelsOfBits[low] & 0x0101010101010101ull) |
                               (PixelsOfBits[high] & 0x0202020202020202ull) | paletteBytes;
            Store64(&p.Pixels[r * 8 + y][c * 8], pixels);
            p.Opacity[(r * 8 + y) * 32 + c] = u8(low | high);
        }
    }
}

// The host pixels of n colour indices (n a multiple of 8).
void MapColorsPortable(u8* out, const u8* in, u32 n, const u8* table) {
    for (u32 i = 0; i < n; ++i) out[i] = table[in[i] & 15];
}

#if defined(VARNOK_HAVE_SSSE3_PATH)
[[gnu::target("ssse3")]] void MapColorsSsse3(u8* out, const u8* in, u32 n, const u8* table) {
    const __m128i colors = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
    u32 i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(colors, x));
    }
    if (i < n) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(colors, x));
    }
}

[[gnu::target("avx2")]] void MapColorsAvx2(u8* out, const u8* in, u32 n, const u8* table) {
    const __m128i colors16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
    const __m256i colors = _mm256_broadcastsi128_si256(colors16);
    u32 i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(colors, x));
    }
    if (i + 16 <= n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(colors16, x));
        i += 16;
    }
    if (i < n) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(colors16, x));
    }
}
#endif

using MapColorsFunc = void (*)(u8*, const u8*, u32, const u8*);

// The same 33 tiles as DrawBackground, from the planes of the name table and
// its horizontal neighbour.
void DrawBackgroundCached(u8* row, MapColorsFunc mapColors) {
    const u32 v = ppu.VramAddress;
    const u32 fineY = (v >> 12) & 7;
    const u32 coarseX = v & 31;
    const u32 coarseY = (v >> 5) & 31;
    const u32 table = (v >> 10) & 3;
    const int fineX = ppu.FineXScroll & 7;
    u8* const* banks = ppu.PatternBanks + (BackgroundPatternBase() >> 10);

    PlanePair& last = LastPlanes;
    const u8* const names[2] = {ppu.NameTableSlots[table], ppu.NameTableSlots[table ^ 1]};
    if (last.Epoch != PlaneEpoch || last.Names[0] != names[0] || last.Names[1] != names[1] ||
        last.Banks[0] != banks[0] || last.Banks[1] != banks[1] || last.Banks[2] != banks[2] ||
        last.Banks[3] != banks[3]) {
        // The first plane is the newest in use, so finding the second never drops it.
        last.Found[0] = &PlaneFor(names[0], banks);
        last.Found[1] = &PlaneFor(names[1], banks);
        last.Names[0] = names[0], last.Names[1] = names[1];
        for (int k = 0; k < 4; ++k) last.Banks[k] = banks[k];
        last.Epoch = PlaneEpoch;
    }
    Plane& first = *last.Found[0];
    Plane& second = *last.Found[1];
    const u32 firstTiles = 32 - coarseX;
    const u32 firstMissing = (~0u << coarseX) & ~first.Valid[coarseY];
    if (firstMissing) DecodeTiles(first, coarseY, firstMissing);
    const u32 secondMissing = (coarseX == 31 ? ~0u : (2u << coarseX) - 1) & ~second.Valid[coarseY];
    if (secondMissing) DecodeTiles(second, coarseY, secondMissing);

    const u32 y = coarseY * 8 + fineY;
    u8* out = row + 8 - fineX;
    mapColors(out, &first.Pixels[y][coarseX * 8], firstTiles * 8, ppu.BackgroundColorTable);
    mapColors(out + firstTiles * 8, second.Pixels[y], (coarseX + 1) * 8, ppu.BackgroundColorTable);
    // 32 bytes each, the second copy over the first's excess; what lies past
    // the 33 tiles is cleared again.
    std::memcpy(BackgroundOpacityMask + 1, &first.Opacity[y * 32 + coarseX], 32);
    std::memcpy(BackgroundOpacityMask + 1 + firstTiles, &second.Opacity[y * 32], 32);
    BackgroundOpacityMask[34] = 0;
    BackgroundOpacityMask[35] = 0;
}

// ---- The sprites on each line ----
//
// Bit i of SpriteLines[line] is set when sprite i covers the line, listed
// once for the sprite memory and sprite height in force and kept until either
// changes (PictureSpritesWritten, or the height found different).
constexpr int ListedLines = 240;
u64 SpriteLines[ListedLines];
bool SpriteListValid = false;
int SpriteListHeight = 0;

u64 ListedSpritesOnLine(int line, int height) {
    if (!SpriteListValid || SpriteListHeight != height) {
        std::memset(SpriteLines, 0, sizeof SpriteLines);
        for (int i = 0; i < 64; ++i) {
            const int top = ppu.SpriteMemory[i * 4] + 1;
            const int end = std::min(top + height, ListedLines);
            for (int l = top; l < end; ++l) SpriteLines[l] |= u64(1) << i;
        }
        SpriteListValid = true;
        SpriteListHeight = height;
    }
    return SpriteLines[line];
}

// Sprites 63 down to 0 into SpriteLineBuffer; returns the sprite-0 hit.
template <bool WithHook, bool Listed>
int DrawSprites(int line, u32& chunks) {
    int hit = 0;
    const int height = SpriteHeight();
    const u32 smallTable = SmallSpriteTable();
    const u32 fineX = u32(ppu.FineXScroll) & 7;
    u64 on = Listed ? ListedSpritesOnLine(line, height) : SpritesOnLine(line, height);
    if (on == 0) return 0;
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
        chunks |= (1u << ((offset - 8) >> 4)) | (1u << ((offset - 1) >> 4));
    }
    return hit;
}

// Copies the sprite pixels of offsets 8..263 into the row, in 16-offset
// chunks from offset 8: only the chunks the sprites touched (bit k of
// `chunks`, chunk 16 being the right margin, never copied) can hold anything
// but 0xFF.
void CopySpritePixels(u8* row, u32 chunks) {
    // Chunk 16 is never copied, only emptied.
    if (chunks & (1u << 16)) std::memset(SpriteLineBuffer + 8 + 16 * 16, NoSpritePixel, 16);
    for (chunks &= 0xFFFF; chunks; chunks &= chunks - 1) {
        const u32 chunk = u32(std::countr_zero(chunks));
        u8* out = row + 8 + chunk * 16;
        u8* in = SpriteLineBuffer + 8 + chunk * 16;
#if defined(__SSE2__)
        const __m128i sprite = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i empty = _mm_cmpeq_epi8(sprite, _mm_set1_epi8(char(NoSpritePixel)));
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_and_si128(empty, old), _mm_andnot_si128(empty, sprite)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(in), _mm_set1_epi8(char(NoSpritePixel)));
#else
        for (int k = 0; k < 16; ++k) out[k] = in[k] != NoSpritePixel ? in[k] : out[k];
        std::memset(in, NoSpritePixel, 16);
#endif
    }
}

// How the background is drawn: without the cache, tile by tile (portable or
// SSSE3), or from the cache with its colours mapped portably, by SSSE3 or AVX2.
enum class Path { Portable, Ssse3, CachedPortable, CachedSsse3, CachedAvx2 };

template <bool WithHook, Path P>
int Render(int line) {
    constexpr bool Cached = P == Path::CachedPortable || P == Path::CachedSsse3 || P == Path::CachedAvx2;
    PictureRowsWritten[line - 8] = 1;
    u8* row = ppu.FrameBuffer + (line - 8) * FrameRowBytes;
    u8* visible = row + 8;
    const u8 mask = mem.CpuMemory[PpuMaskAddress];
    std::memset(BackgroundOpacityMask, 0, OpacityBytes);
    u64 leftEdge;
    const u64 black = u64(HostColorMap[0x0F]) * 0x0101010101010101ull;

    if (mask & MaskShowBackground) {
        if constexpr (P == Path::CachedPortable) {
            DrawBackgroundCached(row, MapColorsPortable);
        }
#if defined(VARNOK_HAVE_SSSE3_PATH)
        else if constexpr (P == Path::CachedSsse3) {
            DrawBackgroundCached(row, MapColorsSsse3);
        } else if constexpr (P == Path::CachedAvx2) {
            DrawBackgroundCached(row, MapColorsAvx2);
        } else if constexpr (P == Path::Ssse3 && !WithHook) {
            DrawBackgroundSsse3(row);
        }
#endif
        else {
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
        u32 chunks = 0;
        hit = DrawSprites<WithHook, Cached>(line, chunks);
        if (chunks) CopySpritePixels(row, chunks);
        if (!(mask & MaskSpritesLeftColumn)) Store64(visible, leftEdge);
    }
    return hit;
}

// ---- Lines drawn again only when what they show changed ----
//
// Everything a stored line is drawn from, as it stood when the line was last
// drawn: when it is all the same, the row in FrameBuffer already holds that
// drawing (nothing else writes a row but a restore or a start, which forget the
// lines) and the sprite-0 hit is the one kept. Memory contents come in as
// counts of the write paths' news; sprite memory, which games copy in whole
// every frame, by its contents.
struct LineInputs {
    // What changes from frame to frame in a moving picture, kept for every drawing.
    u16 Vram = 0;
    u8 FineX = 0;
    bool Whole = false;  // whether the rest below is that of the last drawing too
    u64 VideoWrites = 0;  // video memory written through the data port, or everything forgotten
    u64 SpriteVersion = 0;  // sprite memory contents
    // The rest, kept once a line is drawn twice with the same above.
    u8 Control = 0, Mask = 0, Black = 0, Backdrop = 0;
    const u8* Banks[8] = {};
    const u8* Slots[4] = {};
    u64 Colors[4] = {};  // the background and sprite colour tables
};

// A line drawn without the caches has no inputs kept: never the same.
LineInputs DrawnLines[FrameRows];
u8 DrawnHits[FrameRows];
u64 VideoWrites = 1;  // 0 in DrawnLines: never drawn
u64 SpriteWrites = 1, SpriteWritesSeen = 0, SpriteVersion = 0;
u8 SpritesSeen[256];

[[gnu::noinline]] void CompareSprites() {
    SpriteWritesSeen = SpriteWrites;
    if (std::memcmp(SpritesSeen, ppu.SpriteMemory, 256) != 0) {
        std::memcpy(SpritesSeen, ppu.SpriteMemory, 256);
        ++SpriteVersion;
    }
}

inline u64 CurrentSpriteVersion() {
    if (SpriteWritesSeen != SpriteWrites) [[unlikely]] CompareSprites();
    return SpriteVersion;
}

// A line that must be drawn, as every line of a scrolling picture must, costs a
// few compares and stores; the rest is compared and kept only for lines that
// stay the same.
template <Path P>
int RenderUnlessSame(int line) {
    LineInputs& d = DrawnLines[line - 8];
    const u64 sprites = CurrentSpriteVersion();
    if (d.Vram == ppu.VramAddress && d.FineX == u8(ppu.FineXScroll) && d.VideoWrites == VideoWrites &&
        d.SpriteVersion == sprites) {
        const u8 control = Control(), mask = mem.CpuMemory[PpuMaskAddress];
        const u8 black = HostColorMap[0x0F], backdrop = HostColorMap[ppu.VideoMemory[0x3F00] & 0x3F];
        u64 colors[4];
        std::memcpy(colors, ppu.BackgroundColorTable, 16);
        std::memcpy(colors + 2, ppu.SpriteColorTable, 16);
        u64 differ = u64(!d.Whole) | u64(d.Control != control) | u64(d.Mask != mask) | u64(d.Black != black) |
                     u64(d.Backdrop != backdrop);
        for (int k = 0; k < 8; ++k) differ |= u64(d.Banks[k] != ppu.PatternBanks[k]);
        for (int k = 0; k < 4; ++k) differ |= u64(d.Slots[k] != ppu.NameTableSlots[k]) | (d.Colors[k] ^ colors[k]);
        if (!differ) return DrawnHits[line - 8];
        d.Control = control, d.Mask = mask, d.Black = black, d.Backdrop = backdrop;
        for (int k = 0; k < 8; ++k) d.Banks[k] = ppu.PatternBanks[k];
        for (int k = 0; k < 4; ++k) d.Slots[k] = ppu.NameTableSlots[k], d.Colors[k] = colors[k];
        d.Whole = true;
    } else {
        d.Vram = ppu.VramAddress;
        d.FineX = u8(ppu.FineXScroll);
        d.VideoWrites = VideoWrites;
        d.SpriteVersion = sprites;
        d.Whole = false;
    }
    return DrawnHits[line - 8] = u8(Render<false, P>(line));
}

}  // namespace

int RenderScanline(int line) {
    if (line < 8 || line > 231) return 0;  // only these lines are stored
    if (!RenderWithCache || ppu.PatternFetchHook) {
        DrawnLines[line - 8].VideoWrites = 0;
        DrawnLines[line - 8].Whole = false;
    }
    // A board that watches pattern fetches sees every one: no cache.
    if (ppu.PatternFetchHook) return Render<true, Path::Portable>(line);
    if (RenderWithCache) {
#if defined(VARNOK_HAVE_SSSE3_PATH)
        if (RenderWithAvx2) return RenderUnlessSame<Path::CachedAvx2>(line);
        if (RenderWithSsse3) return RenderUnlessSame<Path::CachedSsse3>(line);
#endif
        return RenderUnlessSame<Path::CachedPortable>(line);
    }
#if defined(VARNOK_HAVE_SSSE3_PATH)
    if (RenderWithSsse3) return Render<false, Path::Ssse3>(line);
#endif
    return Render<false, Path::Portable>(line);
}

void PictureMemoryWritten(const u8* written, u32 count) {
    ++VideoWrites;
    if (!AnyPlaneLive) return;
    for (u32 k = 0; k < count; ++k) {
        const uintptr_t at = Address(written) + k;
        for (Plane& p : Planes) {
            if (!p.Live) continue;
            const uintptr_t n = at - p.Names;
            if (n < 0x400) {
                // The byte is a tile of row n >> 5 (rows 30 and 31 read the
                // attributes as tiles); an attribute byte also colours 4 x 4 tiles.
                p.Valid[n >> 5] &= ~(1u << (n & 31));
                if (n >= 0x3C0) {
                    const u32 a = u32(n) - 0x3C0;
                    const u32 top = (a >> 3) * 4, columns = 0xFu << ((a & 7) * 4);
                    for (u32 r = top; r < top + 4 && r < 32; ++r) p.Valid[r] &= ~columns;
                }
            }
            for (u32 b = 0; b < 4; ++b) {
                const uintptr_t d = at - p.Banks[b];
                if (d < 0x400) {
                    const u32 t = b * 64 + u32(d >> 4);
                    p.DirtyTiles[t >> 6] |= u64(1) << (t & 63);
                    p.AnyDirty = true;
                    ++PlaneEpoch;
                }
            }
        }
    }
}

void PictureSpritesWritten() {
    SpriteListValid = false;
    ++SpriteWrites;
}

u8 PictureRowsWritten[FrameRows];

void ForgetPictureCaches() {
    std::memset(PictureRowsWritten, 1, sizeof PictureRowsWritten);
    for (Plane& p : Planes) p.Live = false;
    AnyPlaneLive = false;
    ++PlaneEpoch;
    SpriteListValid = false;
    ++VideoWrites;
    ++SpriteWrites;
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
