// VARNOK as a libretro core: the libretro API on one side, the console adapter
// (host/libretro/console.h) on the other.
#include <libretro-common/libretro.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARNOK_HAVE_AVX2_PATH 1  // and the AVX-512 one
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/libretro/console.h"

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "unknown"
#endif

namespace {

// The front end's callbacks as the retro_set_* functions hand them over. The calls below test each
// for null, except the describing calls, which run only after retro_load_game has seen Environment
// set.
retro_environment_t Environment;
retro_video_refresh_t VideoRefresh;
retro_audio_sample_batch_t AudioBatch;
retro_input_poll_t InputPoll;
retro_input_state_t InputState;
retro_log_printf_t LogPrintf;

// The XRGB8888 picture handed to VideoRefresh: PictureHeight rows of PictureWidth pixels, a pitch
// of 256 × 4 = 1024 bytes.
std::uint32_t Picture[console::PictureWidth * console::PictureHeight];
// One frame of interleaved signed 16-bit stereo: 735 pairs, since 735 × 60 = 44100 samples a
// second.
std::int16_t Samples[2 * console::SamplesPerFrame];
// 0x00RRGGBB of every possible byte value, filled from ColorRgb in retro_init. The portable path
// indexes it with the whole colour number.
std::uint32_t Palette[256];
// The colour numbers behind Picture: only what changed since the last frame
// is converted again, which keeps the conversion a small part of a frame.
std::uint8_t Shown[console::PictureWidth * console::PictureHeight];
// False until the first ConvertPicture. While false, every row and chunk is converted whatever
// Shown holds, because out holds nothing yet.
bool ShownValid = false;
// The palette's red, green and blue bytes of colours 0-63, for byte shuffles.
alignas(16) std::uint8_t Channel[3][64];

// One row: only its chunks whose colour numbers changed since Shown.
void ConvertRowPortably(const std::uint8_t* row, std::uint8_t* shown, std::uint32_t* out) {
    // Eight colour numbers are compared as one 64-bit word. memcpy keeps these loads free of
    // alignment and aliasing rules, and 256 is a whole number of chunks.
    for (int x = 0; x < console::PictureWidth; x += 8) {
        std::uint64_t now, before;
        std::memcpy(&now, row + x, 8);
        std::memcpy(&before, shown + x, 8);
        // An unchanged chunk keeps the pixels already in out.
        if (now == before && ShownValid) continue;
        std::memcpy(shown + x, &now, 8);
        for (int k = 0; k < 8; ++k) out[x + k] = Palette[row[x + k]];
    }
}

#ifdef VARNOK_HAVE_AVX2_PATH
// 32 pixels at a time: each channel byte from four 16-entry shuffles chosen
// by bits 4 and 5 of the colour number, then interleaved into XRGB.
__attribute__((target("avx2"))) void ConvertRowAvx2(const std::uint8_t* row, std::uint8_t* shown, std::uint32_t* out) {
    // Four 16-entry pieces of each channel's 64-byte table, each repeated in both 128-bit halves,
    // because vpshufb looks up only within a half.
    __m256i table[3][4];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k)
            table[c][k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(Channel[c] + 16 * k)));
    // low6 clears bits 6 and 7, so bit 7 of an index is never set and vpshufb never zeroes a byte.
    // The shuffle itself uses bits 0-3.
    const __m256i low6 = _mm256_set1_epi8(63), zero = _mm256_setzero_si256();
    for (int x = 0; x < console::PictureWidth; x += 32) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shown + x));
        // movemask gives -1 only when all 32 comparison bytes are 0xFF, that is, every colour
        // number matches what was last converted.
        if (ShownValid && _mm256_movemask_epi8(_mm256_cmpeq_epi8(now, before)) == -1) continue;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(shown + x), now);
        const __m256i v = _mm256_and_si256(now, low6);
        // pblendvb looks at bit 7: bit 4 and bit 5 of each byte moved there.
        const __m256i bit4 = _mm256_slli_epi16(v, 3), bit5 = _mm256_slli_epi16(v, 2);
        __m256i bytes[3];
        for (int c = 0; c < 3; ++c) {
            // Bit 4 picks entries 16-31 over 0-15 and 48-63 over 32-47; bit 5 then picks the upper
            // pair. For colour 42 (bit 5 set, bit 4 clear) this yields table[c][2] at 42 & 15 =
            // 10, which is Channel[c][42].
            const __m256i low = _mm256_blendv_epi8(_mm256_shuffle_epi8(table[c][0], v),
                                                   _mm256_shuffle_epi8(table[c][1], v), bit4);
            const __m256i high = _mm256_blendv_epi8(_mm256_shuffle_epi8(table[c][2], v),
                                                    _mm256_shuffle_epi8(table[c][3], v), bit4);
            bytes[c] = _mm256_blendv_epi8(low, high, bit5);
        }
        // Blue, green, red, 0; the unpacks work within each 16-pixel half.
        const __m256i bgLow = _mm256_unpacklo_epi8(bytes[2], bytes[1]);
        const __m256i bgHigh = _mm256_unpackhi_epi8(bytes[2], bytes[1]);
        const __m256i rLow = _mm256_unpacklo_epi8(bytes[0], zero), rHigh = _mm256_unpackhi_epi8(bytes[0], zero);
        // p0 holds pixels 0-3 in its low half and 16-19 in its high half, p1 4-7 and 20-23, p2
        // 8-11 and 24-27, p3 12-15 and 28-31, each pixel as bytes B, G, R, 0.
        const __m256i p0 = _mm256_unpacklo_epi16(bgLow, rLow), p1 = _mm256_unpackhi_epi16(bgLow, rLow);
        const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, rHigh), p3 = _mm256_unpackhi_epi16(bgHigh, rHigh);
        auto* o = reinterpret_cast<__m256i*>(out + x);
        // 0x20 joins the two low halves and 0x31 the two high ones, so the four stores write
        // pixels 0-7, 8-15, 16-23 and 24-31 in order.
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
}

// The zero-masking forms with every lane kept are the plain vpermb and
// vshufi64x2; GCC 12's plain forms warn of an undefined operand in some builds.
template <int Order>
__attribute__((target("avx512f"))) inline __m512i Lanes(__m512i a, __m512i b) {
    // Order is the vshufi64x2 immediate. Its two low 2-bit fields pick lanes of a for result lanes
    // 0 and 1, and its two high fields pick lanes of b for lanes 2 and 3.
    return _mm512_maskz_shuffle_i64x2(__mmask8(0xFF), a, b, Order);
}

// 64 pixels at a time: vpermb looks each channel byte up in a 64-entry table
// at once (it reads the low 6 bits of the colour number), then the bytes are
// interleaved into XRGB within each 128-bit lane and the lanes put in order.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertRowAvx512(const std::uint8_t* row,
                                                                              std::uint8_t* shown,
                                                                              std::uint32_t* out) {
    const __m512i red = _mm512_loadu_si512(Channel[0]), green = _mm512_loadu_si512(Channel[1]),
                  blue = _mm512_loadu_si512(Channel[2]), zero = _mm512_setzero_si512();
    for (int x = 0; x < console::PictureWidth; x += 64) {
        const __m512i now = _mm512_loadu_si512(row + x);
        // cmpneq sets one mask bit per differing byte, so 0 means all 64 colour numbers match
        // Shown.
        if (ShownValid && _mm512_cmpneq_epi8_mask(now, _mm512_loadu_si512(shown + x)) == 0) continue;
        _mm512_storeu_si512(shown + x, now);
        // vpermb ignores bits 6 and 7 of each index byte, so a colour number above 63 reads the
        // entry of its low 6 bits.
        const __m512i r = _mm512_maskz_permutexvar_epi8(~__mmask64(0), now, red),
                      g = _mm512_maskz_permutexvar_epi8(~__mmask64(0), now, green),
                      b = _mm512_maskz_permutexvar_epi8(~__mmask64(0), now, blue);
        const __m512i bgLow = _mm512_unpacklo_epi8(b, g), bgHigh = _mm512_unpackhi_epi8(b, g);
        const __m512i rLow = _mm512_unpacklo_epi8(r, zero), rHigh = _mm512_unpackhi_epi8(r, zero);
        // Lane k of p0..p3 holds pixels 16k..16k+3, +4..7, +8..11, +12..15.
        const __m512i p0 = _mm512_unpacklo_epi16(bgLow, rLow), p1 = _mm512_unpackhi_epi16(bgLow, rLow);
        const __m512i p2 = _mm512_unpacklo_epi16(bgHigh, rHigh), p3 = _mm512_unpackhi_epi16(bgHigh, rHigh);
        // _MM_SHUFFLE(1,0,1,0) takes lanes 0 and 1 of each operand: lanes01 holds pixels 0-3,
        // 16-19, 4-7, 20-23, and lanes23 holds 8-11, 24-27, 12-15, 28-31. The High forms take
        // lanes 2 and 3, which hold pixels 32-63.
        const __m512i lanes01 = Lanes<_MM_SHUFFLE(1, 0, 1, 0)>(p0, p1);
        const __m512i lanes23 = Lanes<_MM_SHUFFLE(1, 0, 1, 0)>(p2, p3);
        const __m512i lanes01High = Lanes<_MM_SHUFFLE(3, 2, 3, 2)>(p0, p1);
        const __m512i lanes23High = Lanes<_MM_SHUFFLE(3, 2, 3, 2)>(p2, p3);
        std::uint32_t* o = out + x;
        // (2,0,2,0) takes lanes 0 and 2 of each operand, giving pixels 0-3, 4-7, 8-11, 12-15.
        // (3,1,3,1) takes lanes 1 and 3, giving 16-31.
        _mm512_storeu_si512(o, Lanes<_MM_SHUFFLE(2, 0, 2, 0)>(lanes01, lanes23));
        _mm512_storeu_si512(o + 16, Lanes<_MM_SHUFFLE(3, 1, 3, 1)>(lanes01, lanes23));
        _mm512_storeu_si512(o + 32, Lanes<_MM_SHUFFLE(2, 0, 2, 0)>(lanes01High, lanes23High));
        _mm512_storeu_si512(o + 48, Lanes<_MM_SHUFFLE(3, 1, 3, 1)>(lanes01High, lanes23High));
    }
}

enum class Conversion { Portable, Avx2, Avx512 };
// Indexed by the Conversion value, which both the name match below and the load message rely on.
constexpr const char* ConversionNames[] = {"portable", "avx2", "avx512"};

// The widest the processor has; VARNOK_CORE_CONVERSION may ask for a narrower
// one (the tests run each), never for one the processor lacks.
Conversion ChooseConversion() {
    // Sets up the processor data that the supports queries read.
    __builtin_cpu_init();
    Conversion best = Conversion::Portable;
    if (__builtin_cpu_supports("avx2")) best = Conversion::Avx2;
    // The 64-pixel path uses AVX-512F, BW and VBMI instructions, so all three are required.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        best = Conversion::Avx512;
    // Only names up to the best path are matched. On a processor with AVX2 alone, "avx512" or an
    // unknown name leaves Avx2.
    if (const char* asked = std::getenv("VARNOK_CORE_CONVERSION"))
        for (int k = 0; k <= int(best); ++k)
            if (std::strcmp(asked, ConversionNames[k]) == 0) return Conversion(k);
    return best;
}
#else
enum class Conversion { Portable };
constexpr const char* ConversionNames[] = {"portable"};
Conversion ChooseConversion() { return Conversion::Portable; }
#endif

// Set by retro_init; until then it is Portable.
Conversion ConversionPath = Conversion::Portable;

void ConvertPicture() {
    using RowFunc = void (*)(const std::uint8_t*, std::uint8_t*, std::uint32_t*);
    RowFunc convert = ConvertRowPortably;
#ifdef VARNOK_HAVE_AVX2_PATH
    if (ConversionPath == Conversion::Avx512) convert = ConvertRowAvx512;
    if (ConversionPath == Conversion::Avx2) convert = ConvertRowAvx2;
#endif
    for (int y = 0; y < console::PictureHeight; ++y) {
        // A row the console has not drawn since it was converted is as it was.
        if (ShownValid && !console::PictureRowChanged(y)) continue;
        convert(console::TakePictureRow(y), Shown + y * console::PictureWidth, Picture + y * console::PictureWidth);
    }
    ShownValid = true;
}

void Log(retro_log_level level, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // A message longer than 1023 characters is cut short; vsnprintf still ends it with a zero.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Without the front end's log interface, messages go to stderr.
    if (LogPrintf)
        LogPrintf(level, "[VARNOK] %s\n", line);
    else
        std::fprintf(stderr, "[VARNOK] %s\n", line);
}

// RetroPad buttons in the order of the adapter's pad bits.
constexpr unsigned PadIds[8] = {
    RETRO_DEVICE_ID_JOYPAD_A,  RETRO_DEVICE_ID_JOYPAD_B,    RETRO_DEVICE_ID_JOYPAD_SELECT,
    RETRO_DEVICE_ID_JOYPAD_START, RETRO_DEVICE_ID_JOYPAD_UP, RETRO_DEVICE_ID_JOYPAD_DOWN,
    RETRO_DEVICE_ID_JOYPAD_LEFT, RETRO_DEVICE_ID_JOYPAD_RIGHT,
};
// Labels the front end shows for each button, in PadIds order.
constexpr const char* PadNames[8] = {"A", "B", "Select", "Start", "Up", "Down", "Left", "Right"};

void DescribeInput() {
    // Two ports of eight buttons, followed by a zeroed entry that ends the list.
    retro_input_descriptor descriptors[2 * 8 + 1] = {};
    for (unsigned port = 0; port < 2; ++port)
        for (unsigned b = 0; b < 8; ++b) descriptors[port * 8 + b] = {port, RETRO_DEVICE_JOYPAD, 0, PadIds[b], PadNames[b]};
    Environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, descriptors);
}

// Work RAM at 0x0000 with its mirrors up to 0x1FFF, cartridge RAM at 0x6000.
void DescribeMemory() {
    retro_memory_descriptor descriptors[2] = {};
    descriptors[0].flags = RETRO_MEMDESC_SYSTEM_RAM;
    descriptors[0].ptr = console::WorkRam();
    descriptors[0].start = 0x0000;
    // An address belongs to a descriptor when its bits under select equal start. With select
    // 0xE000 and start 0, this claims 0x0000-0x1FFF, through which the 0x800 bytes repeat four
    // times.
    descriptors[0].select = 0xE000;
    descriptors[0].len = console::WorkRamBytes;
    descriptors[0].addrspace = "CPU";
    // Marked as save RAM only with a battery; the range is described either way.
    descriptors[1].flags = console::HasBatteryRam() ? RETRO_MEMDESC_SAVE_RAM : 0;
    descriptors[1].ptr = console::CartridgeRam();
    descriptors[1].start = console::CartridgeRamAddress;
    // 0x6000 & 0xE000 = 0x6000, so this covers 0x6000-0x7FFF, exactly CartridgeRamBytes.
    descriptors[1].select = 0xE000;
    descriptors[1].len = console::CartridgeRamBytes;
    descriptors[1].addrspace = "CPU";
    retro_memory_map map = {descriptors, 2};
    Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);
}

}  // namespace

RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }

RETRO_API void retro_set_environment(retro_environment_t cb) {
    Environment = cb;
    bool noGame = false;
    // The core cannot start without an image.
    cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &noGame);
}
RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb) { VideoRefresh = cb; }
// Sound goes out only through the batch callback.
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb) { AudioBatch = cb; }
RETRO_API void retro_set_input_poll(retro_input_poll_t cb) { InputPoll = cb; }
RETRO_API void retro_set_input_state(retro_input_state_t cb) { InputState = cb; }

RETRO_API void retro_init(void) {
    retro_log_callback logging{};
    // LogPrintf stays null unless Environment exists and grants the interface.
    LogPrintf = Environment && Environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging) ? logging.log : nullptr;
    for (unsigned v = 0; v < 256; ++v) Palette[v] = console::ColorRgb(std::uint8_t(v));
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 64; ++v) Channel[c][v] = std::uint8_t(Palette[v] >> (16 - 8 * c));
    // Forces every row to be converted on the next frame.
    ShownValid = false;
    ConversionPath = ChooseConversion();
}

RETRO_API void retro_deinit(void) {
    if (console::ImageLoaded()) console::UnloadImage();
    LogPrintf = nullptr;
}

RETRO_API void retro_get_system_info(retro_system_info* info) {
    std::memset(info, 0, sizeof *info);
    info->library_name = "VARNOK";
    info->library_version = VARNOK_VERSION;
    // With need_fullpath false, the front end reads the file and passes its bytes in game->data.
    info->valid_extensions = "nes";
    info->need_fullpath = false;
    info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
    std::memset(info, 0, sizeof *info);
    info->geometry.base_width = info->geometry.max_width = console::PictureWidth;
    info->geometry.base_height = info->geometry.max_height = console::PictureHeight;
    // The console's pixels are 8:7, wider than tall.
    info->geometry.aspect_ratio = float(console::PictureWidth * 8.0 / 7.0 / console::PictureHeight);
    info->timing.fps = console::FramesPerSecond;
    info->timing.sample_rate = console::SampleRate;
}

// Both ports are always read as RetroPads.
RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

RETRO_API bool retro_load_game(const retro_game_info* game) {
    if (!game) return false;
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    // ConvertPicture only produces XRGB8888, so a front end that refuses that format gets no game.
    if (!Environment || !Environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        Log(RETRO_LOG_ERROR, "the front end does not take XRGB8888 pictures");
        return false;
    }
    // The name serves only in messages, so a missing path becomes empty.
    const std::string name = game->path ? game->path : "";
    std::string error;
    // A null data pointer goes in with size 0, so the adapter never gets a size without bytes.
    if (!console::LoadImageFromBytes(static_cast<const std::uint8_t*>(game->data), game->data ? game->size : 0, name,
                                     &error)) {
        Log(RETRO_LOG_ERROR, "%s", error.c_str());
        return false;
    }
    // Described only after a successful load, because DescribeMemory hands out the loaded image's
    // memory and battery flag.
    DescribeInput();
    DescribeMemory();
    if (LogPrintf) Log(RETRO_LOG_INFO, "picture conversion: %s", ConversionNames[int(ConversionPath)]);
    return true;
}

// Subsystem loads are not offered.
RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) { return false; }

RETRO_API void retro_unload_game(void) { console::UnloadImage(); }

RETRO_API unsigned retro_get_region(void) { return RETRO_REGION_NTSC; }

RETRO_API void retro_reset(void) { console::ResetConsole(); }

RETRO_API void retro_run(void) {
    // Without an image, no picture or sound is sent.
    if (!console::ImageLoaded()) return;
    // Polled first so that InputState reports this frame's buttons.
    if (InputPoll) InputPoll();
    for (unsigned port = 0; port < 2; ++port) {
        // Bit b is set when PadIds[b] is held, matching console::PadBit: A is bit 0, Right bit 7.
        unsigned mask = 0;
        if (InputState)
            for (unsigned b = 0; b < 8; ++b)
                if (InputState(port, RETRO_DEVICE_JOYPAD, 0, PadIds[b])) mask |= 1u << b;
        console::SetPadButtons(int(port), mask);
    }
    // The buttons are set first because they apply to the frame this runs.
    console::RunOneFrame();

    // After RunOneFrame, the rows are this frame's.
    ConvertPicture();
    // The pitch is in bytes: 256 pixels × 4.
    if (VideoRefresh)
        VideoRefresh(Picture, console::PictureWidth, console::PictureHeight, console::PictureWidth * sizeof Picture[0]);

    // Unsigned 8-bit whose silence is 0 becomes signed 16-bit whose silence is
    // 0: the same waveform, scaled, with no offset that would click on pause.
    const std::uint8_t* in = console::FrameSamples();
    // For example, 0 stays 0 and 255 becomes 32640, which fits in int16.
    for (int k = 0; k < 2 * console::SamplesPerFrame; ++k) Samples[k] = std::int16_t(in[k] << 7);
    // The count is in stereo pairs, not single samples.
    if (AudioBatch) AudioBatch(Samples, console::SamplesPerFrame);
}

RETRO_API size_t retro_serialize_size(void) { return console::SnapshotSize(); }

RETRO_API bool retro_serialize(void* data, size_t size) {
    // A null buffer fails before the adapter is asked.
    return data && console::SaveSnapshot(static_cast<std::uint8_t*>(data), size);
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
    std::string fault;
    if (console::RestoreSnapshot(static_cast<const std::uint8_t*>(data), size, &fault)) return true;
    Log(RETRO_LOG_ERROR, "state refused: %s", fault.c_str());
    return false;
}

RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

RETRO_API void* retro_get_memory_data(unsigned id) {
    switch (id) {
    // Without a battery, no save RAM is offered, so the front end keeps no save file.
    case RETRO_MEMORY_SAVE_RAM: return console::HasBatteryRam() ? console::CartridgeRam() : nullptr;
    case RETRO_MEMORY_SYSTEM_RAM: return console::WorkRam();
    default: return nullptr;
    }
}

RETRO_API size_t retro_get_memory_size(unsigned id) {
    switch (id) {
    case RETRO_MEMORY_SAVE_RAM: return console::HasBatteryRam() ? console::CartridgeRamBytes : 0;
    // Work RAM counts as present only while an image is loaded.
    case RETRO_MEMORY_SYSTEM_RAM: return console::ImageLoaded() ? console::WorkRamBytes : 0;
    default: return 0;
    }
}
