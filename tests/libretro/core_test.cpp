// The libretro core as a front end meets it: dlopen'ed, driven through the
// libretro API only, and held against the headless runner frame by frame.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <libretro-common/libretro.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;

namespace {

// FrameSamples is 44100 / 60 = 735 stereo samples per frame, matching the timing the core reports.
constexpr int Width = 256, Height = 224, FrameSamples = 735;

// What the core handed to the front end, and what the front end answers.
struct FrontEnd {
    // Libretro callbacks are plain functions with no user pointer, so everything they see or
    // record lives in this one global.
    std::vector<u32> Picture;  // 0x00RRGGBB, the last frame's
    std::vector<int16_t> Samples;  // the last frame's, interleaved
    // BadAudioBatches counts batches that are not exactly one frame long, plus every single-sample
    // call.
    int VideoCalls = 0, AudioCalls = 0, BadAudioBatches = 0;
    // The bit order matches PadIds, PadText and the constants A-Right below.
    unsigned Pads[2] = {};     // bit b: button b in the order A B Select Start Up Down Left Right
    std::vector<std::string> Log;
    std::vector<retro_memory_descriptor> Memory;
    // Starts at 0RGB1555, so seeing XRGB8888 later proves the core asked for it.
    retro_pixel_format Format = RETRO_PIXEL_FORMAT_0RGB1555;
} Front;

constexpr unsigned PadIds[8] = {RETRO_DEVICE_ID_JOYPAD_A,     RETRO_DEVICE_ID_JOYPAD_B,
                                RETRO_DEVICE_ID_JOYPAD_SELECT, RETRO_DEVICE_ID_JOYPAD_START,
                                RETRO_DEVICE_ID_JOYPAD_UP,     RETRO_DEVICE_ID_JOYPAD_DOWN,
                                RETRO_DEVICE_ID_JOYPAD_LEFT,   RETRO_DEVICE_ID_JOYPAD_RIGHT};

// Messages longer than 1023 characters are cut. Each message is kept with its own trailing
// newline, and tests compare against that exact text.
void LogLine(retro_log_level, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Front.Log.push_back(line);
}

// Answers only the requests these tests need; any other command gets false, as if it were
// unsupported. The memory map is copied so that later checks can compare its pointers and ranges.
bool Environment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        static_cast<retro_log_callback*>(data)->log = LogLine;
        return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        Front.Format = *static_cast<const retro_pixel_format*>(data);
        return true;
    case RETRO_ENVIRONMENT_SET_MEMORY_MAPS: {
        const auto* map = static_cast<const retro_memory_map*>(data);
        Front.Memory.assign(map->descriptors, map->descriptors + map->num_descriptors);
        return true;
    }
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
    case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
        return true;
    default:
        return false;
    }
}

// Rows start every pitch bytes, which may be more than four times the width. Only the low 24 bits
// of each pixel are kept, so pictures compare equal to the 0x00RRGGBB values ReadPng builds. A
// failed size ASSERT only leaves this callback.
void Video(const void* data, unsigned width, unsigned height, size_t pitch) {
    ++Front.VideoCalls;
    ASSERT_EQ(width, unsigned(Width));
    ASSERT_EQ(height, unsigned(Height));
    Front.Picture.resize(size_t(Width) * Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            Front.Picture[size_t(y) * Width + x] =
                static_cast<const u32*>(static_cast<const void*>(static_cast<const u8*>(data) + y * pitch))[x] &
                0xFFFFFF;
}

// frames counts stereo pairs, so 2 * frames values are copied; each call replaces the previous
// frame's samples. Returning frames reports that all of them were taken.
size_t AudioBatch(const int16_t* data, size_t frames) {
    ++Front.AudioCalls;
    if (frames != size_t(FrameSamples)) ++Front.BadAudioBatches;
    Front.Samples.assign(data, data + 2 * frames);
    return frames;
}

void AudioSample(int16_t, int16_t) { ++Front.BadAudioBatches; }
void InputPoll() {}
// Only joypads on ports 0 and 1 answer; the id is looked up in PadIds to find which bit of Pads to
// return.
int16_t InputState(unsigned port, unsigned device, unsigned, unsigned id) {
    if (port > 1 || device != RETRO_DEVICE_JOYPAD) return 0;
    for (int b = 0; b < 8; ++b)
        if (PadIds[b] == id) return (Front.Pads[port] >> b) & 1;
    return 0;
}

// The core's entry points, from the shared object.
struct Core {
    void* Handle = nullptr;
// Each pointer takes the exact type of the libretro.h declaration, so a dlsym result is cast to
// the right signature.
#define VARNOK_ENTRY(name) decltype(&::name) name = nullptr;
    VARNOK_ENTRY(retro_set_environment)
    VARNOK_ENTRY(retro_set_video_refresh)
    VARNOK_ENTRY(retro_set_audio_sample)
    VARNOK_ENTRY(retro_set_audio_sample_batch)
    VARNOK_ENTRY(retro_set_input_poll)
    VARNOK_ENTRY(retro_set_input_state)
    VARNOK_ENTRY(retro_init)
    VARNOK_ENTRY(retro_deinit)
    VARNOK_ENTRY(retro_api_version)
    VARNOK_ENTRY(retro_get_system_info)
    VARNOK_ENTRY(retro_get_system_av_info)
    VARNOK_ENTRY(retro_reset)
    VARNOK_ENTRY(retro_run)
    VARNOK_ENTRY(retro_serialize_size)
    VARNOK_ENTRY(retro_serialize)
    VARNOK_ENTRY(retro_unserialize)
    VARNOK_ENTRY(retro_load_game)
    VARNOK_ENTRY(retro_unload_game)
    VARNOK_ENTRY(retro_get_memory_data)
    VARNOK_ENTRY(retro_get_memory_size)
#undef VARNOK_ENTRY

    bool Open(std::string* error) {
        // RTLD_NOW resolves every symbol while opening, so an unresolved symbol in the library
        // fails here rather than partway through a test.
        const std::string path = std::string(VARNOK_BINARY_DIR) + "/varnok_libretro.so";
        Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Handle) {
            *error = dlerror();
            return false;
        }
        bool ok = true;
        // A missing symbol does not stop the search: every missing name is added to the error,
        // then Open returns false.
        auto find = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(Handle, name));
            if (!entry) *error += std::string(" missing ") + name, ok = false;
        };
#define VARNOK_FIND(name) find(name, #name);
        VARNOK_FIND(retro_set_environment) VARNOK_FIND(retro_set_video_refresh) VARNOK_FIND(retro_set_audio_sample)
        VARNOK_FIND(retro_set_audio_sample_batch) VARNOK_FIND(retro_set_input_poll) VARNOK_FIND(retro_set_input_state)
        VARNOK_FIND(retro_init) VARNOK_FIND(retro_deinit) VARNOK_FIND(retro_api_version)
        VARNOK_FIND(retro_get_system_info) VARNOK_FIND(retro_get_system_av_info) VARNOK_FIND(retro_reset)
        VARNOK_FIND(retro_run) VARNOK_FIND(retro_serialize_size) VARNOK_FIND(retro_serialize)
        VARNOK_FIND(retro_unserialize) VARNOK_FIND(retro_load_game) VARNOK_FIND(retro_unload_game)
        VARNOK_FIND(retro_get_memory_data) VARNOK_FIND(retro_get_memory_size)
#undef VARNOK_FIND
        if (!ok) return false;
        // All callbacks are set before retro_init, so the core has the front end's answers from
        // its first call.
        retro_set_environment(Environment);
        retro_set_video_refresh(Video);
        retro_set_audio_sample(AudioSample);
        retro_set_audio_sample_batch(AudioBatch);
        retro_set_input_poll(InputPoll);
        retro_set_input_state(InputState);
        retro_init();
        return true;
    }
    // Clearing Handle makes a second Close do nothing; tests that close and reopen the library
    // still meet TearDown's Close.
    void Close() {
        if (!Handle) return;
        retro_deinit();
        dlclose(Handle);
        Handle = nullptr;
    }
    // Loads an image as RetroArch does for a core that wants no full path.
    bool Load(const std::string& path, const std::vector<u8>& bytes) {
        Front.Log.clear();
        retro_game_info game{path.c_str(), bytes.data(), bytes.size(), nullptr};
        return retro_load_game(&game);
    }
    // Gives an empty vector when nothing is loaded (size 0) or the core refuses, so tests can
    // compare states directly.
    std::vector<u8> Serialize() {
        std::vector<u8> state(retro_serialize_size());
        if (state.empty() || !retro_serialize(state.data(), state.size())) state.clear();
        return state;
    }
};

class CoreTest : public ::testing::Test {
protected:
    Core C;
    std::string Dir;
    // Front is global, so it is reset before the library is opened for each test.
    void SetUp() override {
        Front = FrontEnd{};
        Dir = ScratchDir();
        std::string error;
        ASSERT_TRUE(C.Open(&error)) << error;
    }
    void TearDown() override {
        C.Close();
    }
};

// ---- the headless runner's output ----

std::vector<u32> ReadPng(const std::string& path) {
    // Uses libpng's simplified reader. It gives an empty vector if the file will not open, is not
    // 256x224, or fails to decode, and packs each RGB triple as 0x00RRGGBB, like Video.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<u8> rgb(PNG_IMAGE_SIZE(image));
    if (image.width != unsigned(Width) || image.height != unsigned(Height) ||
        !png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    std::vector<u32> out(size_t(Width) * Height);
    for (size_t k = 0; k < out.size(); ++k) out[k] = (u32(rgb[3 * k]) << 16) | (u32(rgb[3 * k + 1]) << 8) | rgb[3 * k + 2];
    return out;
}

// The scripted input, for the runner's --input file and for the core's pads.
struct InputChange {
    long Frame;
    unsigned Pad1, Pad2;
};
// Bit b matches PadIds[b], so a mask goes straight into Front.Pads.
constexpr unsigned A = 1, B = 2, Select = 4, Start = 8, Up = 16, Down = 32, Left = 64, Right = 128;
// Frames rise from 0, as ParseInputScript requires, and one table drives both the runner's file
// and the core's pads.
const InputChange Script[] = {
    {0, 0, 0},           {90, Start, 0},      {95, 0, 0},          {110, A | Right, B}, {150, Left, 0},
    {170, 0, Up},        {230, 0, 0},         {300, B | Down, A},  {340, Select, 0},   {345, 0, 0},
    {420, Up | A, Start}, {480, 0, 0},        {520, Right | B, 0}, {560, 0, 0},
};

// For example, A | Right (0x81) gives "A+Right", and 0 gives "-".
std::string PadText(unsigned mask) {
    static const char* const names[8] = {"A", "B", "Select", "Start", "Up", "Down", "Left", "Right"};
    std::string text;
    for (int b = 0; b < 8; ++b)
        if (mask & (1u << b)) text += (text.empty() ? "" : "+") + std::string(names[b]);
    return text.empty() ? "-" : text;
}

// For example, {110, A | Right, B} becomes the line "110 A+Right B".
std::string ScriptText() {
    std::string text;
    for (const InputChange& c : Script)
        text += std::to_string(c.Frame) + " " + PadText(c.Pad1) + " " + PadText(c.Pad2) + "\n";
    return text;
}

// Sets the pads for the frame about to run (frames from 0), as the runner does.
void ApplyScript(long frame) {
    for (const InputChange& c : Script)
        if (c.Frame <= frame) Front.Pads[0] = c.Pad1, Front.Pads[1] = c.Pad2;
}

struct Cartridge {
    const char* Name;
    const char* Bundled;  // under the build directory, or
    int Mapper;           // a random program for this mapper
    unsigned Seed;
};
// gtest prints a parameter through this, so failures name the cartridge.
void PrintTo(const Cartridge& c, std::ostream* os) { *os << c.Name; }
const Cartridge Cartridges[] = {
    {"demo", "/cartridges/demo.nes", 0, 0},
    {"vrc6demo", "/cartridges/vrc6demo.nes", 24, 0},
    {"random0", nullptr, 0, 7},
    {"random24", nullptr, 24, 19},
};

std::vector<u8> ImageBytes(const Cartridge& c) {
    if (c.Bundled) return ReadWholeFile(std::string(VARNOK_BINARY_DIR) + c.Bundled);
    return RandomProgramImage(c.Mapper, c.Seed).Bytes();
}

class CoreAgainstRunner : public CoreTest, public ::testing::WithParamInterface<Cartridge> {};

// The runner writes one PNG per frame and an 8-bit stereo WAV file. Its size is 44 + 600 * 2 * 735
// = 882044 bytes, header included. The core then runs the same 600 frames with the same pads. Only
// the first mismatch of each kind is reported, to keep the output short.
TEST_P(CoreAgainstRunner, PicturesAndSamplesOf600FramesWithInputEqualTheHeadlessRunners) {
    constexpr long Frames = 600;
    const std::vector<u8> bytes = ImageBytes(GetParam());
    ASSERT_FALSE(bytes.empty());
    const std::string image = WriteScratchFile(Dir + "/" + GetParam().Name + ".nes", bytes);
    const std::string script = WriteScratchFile(Dir + "/input.txt", [] {
        std::string t = ScriptText();
        return std::vector<u8>(t.begin(), t.end());
    }());
    RunResult run = RunHeadless(Dir, "run " + image + " --frames " + std::to_string(Frames) + " --input " + script +
                                         " --png-every 1 " + Dir + "/frames --wav " + Dir + "/sound.wav");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<u8> wav = ReadWholeFile(Dir + "/sound.wav");
    ASSERT_EQ(wav.size(), 44 + size_t(Frames) * 2 * FrameSamples);

    ASSERT_TRUE(C.Load(image, bytes));
    ASSERT_EQ(Front.Format, RETRO_PIXEL_FORMAT_XRGB8888);
    int pictureMismatches = 0, soundMismatches = 0;
    for (long frame = 0; frame < Frames; ++frame) {
        ApplyScript(frame);
        C.retro_run();
        char name[64];
        // PNGs are numbered from 1, so frame 0's picture is frame-000001.png.
        std::snprintf(name, sizeof name, "/frames/frame-%06ld.png", frame + 1);
        const std::vector<u32> expected = ReadPng(Dir + name);
        ASSERT_FALSE(expected.empty()) << name;
        if (Front.Picture != expected && pictureMismatches++ == 0) ADD_FAILURE() << "picture differs at frame " << frame + 1;
        // Each 8-bit sample (silence 0) is the 16-bit sample shifted right by 7.
        const u8* sound = wav.data() + 44 + size_t(frame) * 2 * FrameSamples;
        bool same = Front.Samples.size() == size_t(2 * FrameSamples);
        // For example, a byte of 2 must match a sample of 256, and 255 gives 32640, which still
        // fits in int16.
        for (size_t k = 0; same && k < Front.Samples.size(); ++k) same = Front.Samples[k] == int16_t(sound[k] << 7);
        if (!same && soundMismatches++ == 0) ADD_FAILURE() << "sound differs at frame " << frame + 1;
    }
    EXPECT_EQ(pictureMismatches, 0);
    EXPECT_EQ(soundMismatches, 0);
    // Exactly one picture and one full-frame batch per retro_run.
    EXPECT_EQ(Front.VideoCalls, Frames);
    EXPECT_EQ(Front.AudioCalls, Frames);
    EXPECT_EQ(Front.BadAudioBatches, 0);
}

// A state taken at a frame end (and at the load), then M frames, then the
// state back and the same M frames: the same pictures, samples and state.
TEST_P(CoreAgainstRunner, StatesAreDeterministicAtTheLoadAndAtAFrameEnd) {
    // Trace: a state is taken right after the load, 90 frames run, the state goes back and the
    // same 90 frames run again. Then frames 90-136 run up to 137 and the same is repeated there.
    // Each replay must give the same pictures and samples, the same final state, and the same
    // state size.
    constexpr long M = 90;
    const std::vector<u8> bytes = ImageBytes(GetParam());
    ASSERT_TRUE(C.Load(std::string(GetParam().Name) + ".nes", bytes));
    const size_t size = C.retro_serialize_size();
    ASSERT_GT(size, 0u);
    long frame = 0;
    for (long n : {0L, 137L}) {
        SCOPED_TRACE("state at frame " + std::to_string(n));
        for (; frame < n; ++frame) ApplyScript(frame), C.retro_run();
        const std::vector<u8> state = C.Serialize();
        ASSERT_EQ(state.size(), size);
        std::vector<std::vector<u32>> pictures;
        std::vector<std::vector<int16_t>> sounds;
        for (long k = 0; k < M; ++k) {
            ApplyScript(n + k);
            C.retro_run();
            pictures.push_back(Front.Picture);
            sounds.push_back(Front.Samples);
        }
        const std::vector<u8> after = C.Serialize();
        ASSERT_TRUE(C.retro_unserialize(state.data(), state.size()));
        // Restoring a state and saving it again gives it back byte for byte.
        EXPECT_EQ(C.Serialize(), state);
        for (long k = 0; k < M; ++k) {
            ApplyScript(n + k);
            C.retro_run();
            ASSERT_EQ(Front.Picture, pictures[size_t(k)]) << "frame " << n + k + 1;
            ASSERT_EQ(Front.Samples, sounds[size_t(k)]) << "frame " << n + k + 1;
        }
        EXPECT_EQ(C.Serialize(), after);
        EXPECT_EQ(C.retro_serialize_size(), size);
        frame = n + M;
    }
}

INSTANTIATE_TEST_SUITE_P(Cartridges, CoreAgainstRunner, ::testing::ValuesIn(Cartridges),
                         [](const auto& info) { return std::string(info.param.Name); });

// Every way the core turns colour numbers into XRGB that this processor has
// gives the portable way's pictures, frame by frame: on a cartridge where part
// of each picture changes (the unchanged part is skipped) and on a scene that
// scrolls every pixel.
TEST_F(CoreTest, EveryPictureConversionGivesThePortablePictures) {
    // The library is closed and reopened with the variable set for each path. A path counts only
    // if its log line names it; the others are skipped. Pictures are cleared before that check, so
    // a skipped path never keeps the first image's pictures when the second image is compared.
    constexpr long Frames = 240;
    struct Path {
        const char* Name;
        std::vector<std::vector<u32>> Pictures;
    } paths[] = {{"portable", {}}, {"avx2", {}}, {"avx512", {}}};
    for (const char* image : {"/cartridges/demo.nes", "/cartridges/scenes/scroll.nes"}) {
        SCOPED_TRACE(image);
        const std::vector<u8> bytes = ReadWholeFile(std::string(VARNOK_BINARY_DIR) + image);
        ASSERT_FALSE(bytes.empty());
        int ran = 0;
        for (Path& path : paths) {
            setenv("VARNOK_CORE_CONVERSION", path.Name, 1);
            C.Close();
            std::string error;
            ASSERT_TRUE(C.Open(&error)) << error;
            ASSERT_TRUE(C.Load("image.nes", bytes));
            // A path the processor lacks falls back to a narrower one: not compared.
            const std::string chosen = std::string("[VARNOK] picture conversion: ") + path.Name + "\n";
            path.Pictures.clear();
            if (std::find(Front.Log.begin(), Front.Log.end(), chosen) == Front.Log.end()) continue;
            ++ran;
            for (long frame = 0; frame < Frames; ++frame) {
                ApplyScript(frame);
                C.retro_run();
                path.Pictures.push_back(Front.Picture);
            }
        }
        // Unset here so later tests get the core's default choice.
        unsetenv("VARNOK_CORE_CONVERSION");
        ASSERT_GE(ran, 1);
        ASSERT_EQ(paths[0].Pictures.size(), size_t(Frames)) << "the portable path did not run";
        for (const Path& path : paths) {
            if (path.Pictures.empty()) {
                std::printf("  %s: not on this processor\n", path.Name);
                continue;
            }
            for (long frame = 0; frame < Frames; ++frame)
                ASSERT_EQ(path.Pictures[size_t(frame)], paths[0].Pictures[size_t(frame)])
                    << path.Name << ", frame " << frame + 1;
        }
    }
}

// Damaged states are refused and leave the machine as it was.
TEST_F(CoreTest, DamagedStatesAreRefusedWithTheMachineUnchanged) {
    // good is taken at frame 40 and before at frame 65; a refused state must leave the machine at
    // before, not at good. otherImage is a valid state, but from another cartridge.
    const std::vector<u8> demo = ReadWholeFile(std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes");
    const std::vector<u8> vrc6 = ReadWholeFile(std::string(VARNOK_BINARY_DIR) + "/cartridges/vrc6demo.nes");
    ASSERT_TRUE(C.Load("vrc6demo.nes", vrc6));
    for (int k = 0; k < 30; ++k) C.retro_run();
    const std::vector<u8> otherImage = C.Serialize();
    C.retro_unload_game();

    ASSERT_TRUE(C.Load("demo.nes", demo));
    for (int k = 0; k < 40; ++k) C.retro_run();
    const std::vector<u8> good = C.Serialize();
    ASSERT_FALSE(good.empty());
    for (int k = 0; k < 25; ++k) C.retro_run();
    const std::vector<u8> before = C.Serialize();

    // A fixed seed gives the same garbage on every run.
    std::mt19937 random(5);
    std::vector<u8> garbage(good.size());
    for (u8& b : garbage) b = u8(random());
    std::vector<u8> flipped = good;
    // Flips bit 4 of the middle byte, keeping the size right.
    flipped[flipped.size() / 2] ^= 0x10;
    std::vector<u8> badKind = good;
    struct Case {
        const char* What;
        std::vector<u8> Bytes;
    } cases[] = {
        {"garbage", garbage},
        {"truncated by one byte", std::vector<u8>(good.begin(), good.end() - 1)},
        {"only the first half", std::vector<u8>(good.begin(), good.begin() + long(good.size() / 2))},
        {"empty", {}},
        {"one byte changed", flipped},
        {"all zero", std::vector<u8>(good.size(), 0)},
        {"another cartridge's state", otherImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Front.Log.clear();
        // Each refusal must log exactly one line containing "state refused: ".
        EXPECT_FALSE(C.retro_unserialize(c.Bytes.data(), c.Bytes.size()));
        EXPECT_EQ(C.Serialize(), before);
        ASSERT_EQ(Front.Log.size(), 1u);
        EXPECT_NE(Front.Log[0].find("state refused: "), std::string::npos) << Front.Log[0];
    }
    EXPECT_FALSE(C.retro_unserialize(nullptr, good.size()));
    EXPECT_EQ(C.Serialize(), before);
    // The machine still runs on as it would have.
    C.retro_run();
    const std::vector<u32> next = Front.Picture;
    ASSERT_TRUE(C.retro_unserialize(before.data(), before.size()));
    C.retro_run();
    EXPECT_EQ(Front.Picture, next);
}

// Refused images: the one line the headless runner prints, through the log
// interface, and false.
TEST_F(CoreTest, RefusedImagesGiveTheProgramsReason) {
    // Header byte 4 is zeroed in noPrgBytes. shortPrg declares two 16 KiB banks but holds only
    // 20000 bytes after the header.
    TestImage mapper1(1, 1, 0x10);
    TestImage noPrg(1, 1);
    std::vector<u8> noPrgBytes = noPrg.Bytes();
    noPrgBytes[4] = 0;
    std::vector<u8> shortPrg = TestImage(2, 1).Bytes();
    shortPrg.resize(16 + 20000);
    struct Case {
        const char* Name;
        std::vector<u8> Bytes;
    } cases[] = {
        {"mapper1.nes", mapper1.Bytes()},
        {"noprg.nes", noPrgBytes},
        {"short.nes", shortPrg},
        {"text.nes", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!'}},
        {"tiny.nes", {'N', 'E'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = WriteScratchFile(Dir + "/" + c.Name, c.Bytes);
        // The runner refuses each image with exit code 3. The reason is its first stderr line
        // without the prefix, and the core must log that reason as exactly one message, with
        // "[VARNOK] " before it.
        RunResult run = RunHeadless(Dir, "run " + path + " --frames 1");
        ASSERT_EQ(run.ExitCode, 3) << run.Err;
        const std::string prefix = "varnok-headless: ";
        ASSERT_EQ(run.Err.rfind(prefix, 0), 0u) << run.Err;
        const std::string reason = run.Err.substr(prefix.size(), run.Err.find('\n') - prefix.size());
        EXPECT_FALSE(C.Load(path, c.Bytes));
        ASSERT_EQ(Front.Log.size(), 1u);
        EXPECT_EQ(Front.Log[0], "[VARNOK] " + reason + "\n");
        // Nothing is loaded: running, saving and memory give nothing.
        C.retro_run();
        EXPECT_EQ(C.retro_serialize_size(), 0u);
        EXPECT_EQ(C.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
    }
    EXPECT_EQ(Front.VideoCalls, 0);
    retro_game_info none{"none.nes", nullptr, 0, nullptr};
    EXPECT_FALSE(C.retro_load_game(&none));
}

// What the front end is told about the core and the game.
TEST_F(CoreTest, DescribesItselfThePictureTheSoundAndTheMemory) {
    retro_system_info info{};
    C.retro_get_system_info(&info);
    EXPECT_STREQ(info.library_name, "VARNOK");
    EXPECT_STREQ(info.valid_extensions, "nes");
    EXPECT_FALSE(info.need_fullpath);
    EXPECT_EQ(C.retro_api_version(), unsigned(RETRO_API_VERSION));

    const std::vector<u8> demo = ReadWholeFile(std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes");
    const std::string demoPath = WriteScratchFile(Dir + "/demo.nes", demo);
    ASSERT_TRUE(C.Load(demoPath, demo));
    retro_system_av_info av{};
    C.retro_get_system_av_info(&av);
    EXPECT_EQ(av.geometry.base_width, 256u);
    EXPECT_EQ(av.geometry.base_height, 224u);
    // 256 * 8 / 7 = 292.57 wide over 224 high, about 1.3061.
    EXPECT_NEAR(av.geometry.aspect_ratio, 256.0 * 8 / 7 / 224, 1e-4);
    EXPECT_EQ(av.timing.fps, 60.0);
    EXPECT_EQ(av.timing.sample_rate, 44100.0);

    // Work RAM, and the demo's battery RAM (it counts power-ons at 0x6000 on).
    auto* ram = static_cast<u8*>(C.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    auto* battery = static_cast<u8*>(C.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM));
    ASSERT_NE(ram, nullptr);
    ASSERT_NE(battery, nullptr);
    EXPECT_EQ(C.retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 2048u);
    EXPECT_EQ(C.retro_get_memory_size(RETRO_MEMORY_SAVE_RAM), 8192u);
    // The two descriptors must point at the same buffers that retro_get_memory_data returns, so a
    // front end writing through either one reaches the same RAM.
    ASSERT_EQ(Front.Memory.size(), 2u);
    EXPECT_EQ(Front.Memory[0].ptr, ram);
    EXPECT_EQ(Front.Memory[0].start, 0x0000u);
    EXPECT_EQ(Front.Memory[0].len, 0x800u);
    EXPECT_TRUE(Front.Memory[0].flags & RETRO_MEMDESC_SYSTEM_RAM);
    EXPECT_EQ(Front.Memory[1].ptr, battery);
    EXPECT_EQ(Front.Memory[1].start, 0x6000u);
    EXPECT_EQ(Front.Memory[1].len, 0x2000u);
    EXPECT_TRUE(Front.Memory[1].flags & RETRO_MEMDESC_SAVE_RAM);

    // The front end puts its save file back after the load; a game's reset keeps it.
    std::vector<u8> saved(8192);
    for (size_t k = 0; k < saved.size(); ++k) saved[k] = u8(k * 7 + 1);
    std::memcpy(battery, saved.data(), saved.size());
    for (int k = 0; k < 5; ++k) C.retro_run();
    std::vector<u8> running(battery, battery + 8192);
    C.retro_reset();
    EXPECT_EQ(std::vector<u8>(battery, battery + 8192), running);
    EXPECT_EQ(C.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM), battery);
    // Between a reset and the next frame there is no state to save.
    std::vector<u8> state(C.retro_serialize_size());
    EXPECT_FALSE(C.retro_serialize(state.data(), state.size()));
    C.retro_run();
    EXPECT_TRUE(C.retro_serialize(state.data(), state.size()));
    C.retro_unload_game();
    // The front end writes the battery save: the core wrote none of its own.
    EXPECT_FALSE(fs::exists(Dir + "/demo.sav"));

    // A cartridge without a battery has no save RAM for the front end.
    ASSERT_TRUE(C.Load("random0.nes", RandomProgramImage(0, 3).Bytes()));
    EXPECT_EQ(C.retro_get_memory_data(RETRO_MEMORY_SAVE_RAM), nullptr);
    EXPECT_EQ(C.retro_get_memory_size(RETRO_MEMORY_SAVE_RAM), 0u);
    ASSERT_EQ(Front.Memory.size(), 2u);
    EXPECT_FALSE(Front.Memory[1].flags & RETRO_MEMDESC_SAVE_RAM);
}

// Loads and unloads, and the whole library opened and closed: under the
// sanitizer build nothing may leak or be touched after it is freed.
TEST_F(CoreTest, LoadsAndUnloadsAHundredTimes) {
    // Three images in turn, 100 loads. At n = 24, 49, 74 and 99 the library is closed and
    // reopened. The picture after three frames must equal the one from that image's first load,
    // and odd loads also check that a state can be taken.
    const std::vector<u8> images[] = {
        ReadWholeFile(std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes"),
        ReadWholeFile(std::string(VARNOK_BINARY_DIR) + "/cartridges/vrc6demo.nes"),
        RandomProgramImage(24, 4).Bytes(),
    };
    std::vector<u32> firstPicture[3];
    for (int n = 0; n < 100; ++n) {
        const int which = n % 3;
        if (n % 25 == 24) {
            // Now and then the whole library goes and comes back.
            C.Close();
            std::string error;
            ASSERT_TRUE(C.Open(&error)) << error;
        }
        ASSERT_TRUE(C.Load("image.nes", images[which])) << "load " << n;
        for (int k = 0; k < 3; ++k) C.retro_run();
        // Every load starts the same machine.
        if (n < 3) firstPicture[which] = Front.Picture;
        else ASSERT_EQ(Front.Picture, firstPicture[which]) << "load " << n;
        if (n % 2) {
            std::vector<u8> state = C.Serialize();
            ASSERT_FALSE(state.empty());
        }
        C.retro_unload_game();
    }
}

}  // namespace
