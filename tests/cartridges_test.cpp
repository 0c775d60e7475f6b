// The two bundled cartridges, run by the headless runner as a user would run them:
// their pictures against checked-in references, the demo's robot under scripted input,
// its power-on counter in battery RAM, and their sound.
//
// The references in tests/reference were made with
//   varnok-headless run build/cartridges/NAME.nes --frames N --png tests/reference/NAME-N.png
// from a directory without a save file, and looked at before they were checked in. A change
// to the cartridges or to the machine that moves a pixel shows up here; look at the
// picture the failing test leaves in its scratch directory before replacing a reference.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/headless_run.h"

namespace fs = std::filesystem;

namespace {

std::string Cartridge(const std::string& name) {
    return std::string(VARNOK_BINARY_DIR) + "/cartridges/" + name + ".nes";
}

std::string Reference(const std::string& name) { return std::string(VARNOK_SOURCE_DIR) + "/tests/reference/" + name; }

// Copies the built cartridge into dir, so that its save file lands there.
std::string CopyCartridge(const std::string& dir, const std::string& name) {
    std::string to = dir + "/" + name + ".nes";
    fs::copy_file(Cartridge(name), to, fs::copy_options::overwrite_existing);
    return to;
}

void WriteText(const std::string& path, const std::string& text) {
    WriteScratchFile(path, std::vector<u8>(text.begin(), text.end()));
}

std::string Stderr(const std::string& dir) {
    std::vector<u8> b = ReadWholeFile(dir + "/stderr.txt");
    return std::string(b.begin(), b.end());
}

struct Picture {
    int width = 0, height = 0;
    std::vector<u8> rgb;
};

Picture DecodePng(const std::string& path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        p.rgb.clear();
        return p;
    }
    p.width = int(image.width);
    p.height = int(image.height);
    return p;
}

void ExpectSamePicture(const std::string& actualPath, const std::string& referencePath) {
    Picture actual = DecodePng(actualPath), reference = DecodePng(referencePath);
    ASSERT_FALSE(reference.rgb.empty()) << "cannot read " << referencePath;
    ASSERT_FALSE(actual.rgb.empty()) << "cannot read " << actualPath;
    ASSERT_EQ(actual.width, 256);
    ASSERT_EQ(actual.height, 224);
    ASSERT_EQ(reference.width, 256);
    ASSERT_EQ(reference.height, 224);
    int differing = 0, first = -1;
    for (size_t i = 0; i < actual.rgb.size(); i += 3) {
        if (actual.rgb[i] != reference.rgb[i] || actual.rgb[i + 1] != reference.rgb[i + 1] ||
            actual.rgb[i + 2] != reference.rgb[i + 2]) {
            if (first < 0) first = int(i / 3);
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0) << differing << " pixels differ, the first at x " << first % 256 << ", y "
                            << first / 256 << "; the picture is " << actualPath;
}

// 64-bit FNV-1a, for the checked-in sound checksums.
uint64_t Fnv1a(const std::vector<u8>& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (u8 b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Left-channel bytes of one frame of a headless WAV (735 stereo pairs per frame).
std::vector<u8> FrameSamples(const std::vector<u8>& wav, long frame) {
    std::vector<u8> out;
    size_t at = 44 + size_t(frame) * 1470;
    for (size_t i = 0; i < 1470 && at + i < wav.size(); i += 2) out.push_back(wav[at + i]);
    return out;
}

TEST(BundledCartridges, PicturesMatchTheirReferences) {
    // demo-270: the status bar with the star (8x8 sprites, flipped), the title in its
    //   cycling colour and "POWER-ONS 0001"; below the split the four bands, gulls, the
    //   robot over the forest, a balloon half behind a cloud and one behind a peak.
    // vrc6demo-120: banks 0/1 at $8000/$A000 and 0 at $C000 with their texts, the bent
    //   middle band, the bottom in the second font under the horizontal arrangement with
    //   the sound meters.
    // vrc6demo-300: later banks and texts, the bottom on the other table with the
    //   pinwheels and stripes of pattern pages 8-11.
    struct Case {
        const char* cartridge;
        int frames;
        const char* reference;
    } cases[] = {
        {"demo", 270, "demo-270.png"},
        {"vrc6demo", 120, "vrc6demo-120.png"},
        {"vrc6demo", 300, "vrc6demo-300.png"},
    };
    std::string scratch = ScratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        std::string dir = scratch + "/" + c.reference;
        fs::create_directories(dir);
        std::string image = CopyCartridge(dir, c.cartridge);
        std::string png = dir + "/" + c.reference;
        ASSERT_EQ(RunHeadless(dir, "run " + image + " --frames " + std::to_string(c.frames) + " --png " + png).ExitCode, 0)
            << Stderr(dir);
        ExpectSamePicture(png, Reference(c.reference));
    }
}

TEST(BundledCartridges, DemoRobotFollowsTheDpad) {
    std::string dir = ScratchDir();
    std::string image = CopyCartridge(dir, "demo");
    std::string script = dir + "/moves.txt";
    WriteText(script,
              "# thirty frames right, thirty up, then B turns the robot over\n"
              "0 -\n30 Right\n60 Up\n90 -\n100 B\n101 -\n");
    ASSERT_EQ(RunHeadless(dir, "run " + image + " --frames 150 --png " + dir + "/still.png --dump-ram " + dir + "/still.bin").ExitCode,
              0)
        << Stderr(dir);
    fs::remove(dir + "/demo.sav");
    ASSERT_EQ(RunHeadless(dir, "run " + image + " --frames 150 --input " + script + " --png " + dir + "/moved.png --dump-ram " +
                           dir + "/moved.bin").ExitCode,
              0)
        << Stderr(dir);

    // The robot is sprites 5 and 6 of the sprite records at $0200: Y, tile, attributes, X.
    std::vector<u8> still = ReadWholeFile(dir + "/still.bin"), moved = ReadWholeFile(dir + "/moved.bin");
    ASSERT_EQ(still.size(), 0x8000u);
    ASSERT_EQ(moved.size(), 0x8000u);
    EXPECT_EQ(still[0x217], 116);
    EXPECT_EQ(still[0x214], 150);
    EXPECT_EQ(moved[0x217], 116 + 60);  // two pixels a frame
    EXPECT_EQ(moved[0x214], 150 - 60);
    EXPECT_EQ(moved[0x21B], moved[0x217] + 8);
    EXPECT_EQ(still[0x216] & 0x80, 0);  // B: vertical flip
    EXPECT_EQ(moved[0x216] & 0x80, 0x80);

    // In the picture: the robot's black outline (console colour 0x0F, black appears
    // nowhere else below the status bar) has left the forest and is 60 pixels right and up.
    Picture a = DecodePng(dir + "/still.png"), b = DecodePng(dir + "/moved.png");
    ASSERT_EQ(a.rgb.size(), 256u * 224 * 3);
    ASSERT_EQ(b.rgb.size(), a.rgb.size());
    auto blackIn = [](const Picture& p, int x0, int line0) {
        int n = 0;
        for (int y = line0; y < line0 + 16; ++y)
            for (int x = x0; x < x0 + 16; ++x) {
                const u8* px = &p.rgb[size_t((y - 8) * 256 + x) * 3];
                n += px[0] == 0 && px[1] == 0 && px[2] == 0;
            }
        return n;
    };
    EXPECT_GT(blackIn(a, 116, 151), 20);
    EXPECT_EQ(blackIn(a, 176, 91), 0);
    EXPECT_EQ(blackIn(b, 116, 151), 0);
    EXPECT_EQ(blackIn(b, 176, 91), blackIn(a, 116, 151));  // the same robot, upside down
}

TEST(BundledCartridges, DemoCountsPowerOnsInBatteryRam) {
    // Battery RAM: "VRNK", four decimal digits, then 0x5A plus the eight bytes before it.
    auto save = [](const char* digits, int checksumError) {
        std::vector<u8> ram(8192, 0);
        const char* magic = "VRNK";
        u8 sum = 0x5A;
        for (int i = 0; i < 4; ++i) {
            ram[i] = u8(magic[i]);
            ram[4 + i] = u8(digits[i] - '0');
        }
        for (int i = 0; i < 8; ++i) sum = u8(sum + ram[i]);
        ram[8] = u8(sum + checksumError);
        return ram;
    };
    struct Case {
        const char* name;
        std::vector<u8> before;  // empty: no save file
        const char* shown;
    } cases[] = {
        {"first power-on", {}, "0001"},
        {"kept count", save("0041", 0), "0042"},
        {"carry", save("0999", 0), "1000"},
        {"wraps", save("9999", 0), "0000"},
        {"damaged checksum", save("0041", 1), "0001"},
    };
    std::string scratch = ScratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = scratch + "/" + std::to_string(&c - cases);
        fs::create_directories(dir);
        std::string image = CopyCartridge(dir, "demo");
        if (!c.before.empty()) WriteScratchFile(dir + "/demo.sav", c.before);
        ASSERT_EQ(RunHeadless(dir, "run " + image + " --frames 10 --dump-vram " + dir + "/vram.bin").ExitCode, 0) << Stderr(dir);
        std::vector<u8> after = ReadWholeFile(dir + "/demo.sav");
        ASSERT_EQ(after.size(), 8192u);
        std::string digits;
        for (int i = 0; i < 4; ++i) digits += char('0' + after[4 + i]);
        EXPECT_EQ(digits, c.shown);
        EXPECT_EQ(std::string(after.begin(), after.begin() + 4), "VRNK");
        // On screen: name table row 3, columns 27-30, as text tiles.
        std::vector<u8> vram = ReadWholeFile(dir + "/vram.bin");
        ASSERT_EQ(vram.size(), 0x4000u);
        EXPECT_EQ(std::string(vram.begin() + 0x2000 + 3 * 32 + 27, vram.begin() + 0x2000 + 3 * 32 + 31), c.shown);
    }
    // And across a restart: the second run counts on from the first one's save.
    std::string dir = scratch + "/restart";
    fs::create_directories(dir);
    std::string image = CopyCartridge(dir, "demo");
    ASSERT_EQ(RunHeadless(dir, "run " + image + " --frames 5").ExitCode, 0) << Stderr(dir);
    ASSERT_EQ(RunHeadless(dir, "run " + image + " --frames 5 --dump-ram " + dir + "/ram.bin").ExitCode, 0) << Stderr(dir);
    std::vector<u8> ram = ReadWholeFile(dir + "/ram.bin");
    ASSERT_EQ(ram.size(), 0x8000u);
    EXPECT_EQ(ram[0x6004] * 1000 + ram[0x6005] * 100 + ram[0x6006] * 10 + ram[0x6007], 2);
}

TEST(BundledCartridges, SoundIsTheCheckedInTune) {
    // 300 frames of each cartridge. The checksums are of the whole file, taken from runs
    // whose lead notes were checked against the score by frequency analysis; a change to
    // the sound unit, the frame driver or the tunes changes them.
    struct Case {
        const char* cartridge;
        uint64_t checksum;
    } cases[] = {
        {"demo", 0x039FA64C67D0ED04ull},
        {"vrc6demo", 0x5B438870E0E56362ull},
    };
    const long frames = 300;
    std::string scratch = ScratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cartridge);
        std::string dir = scratch + "/" + c.cartridge;
        fs::create_directories(dir);
        std::string image = CopyCartridge(dir, c.cartridge);
        ASSERT_EQ(RunHeadless(dir, "run " + image + " --frames " + std::to_string(frames) + " --wav " + dir + "/out.wav").ExitCode, 0)
            << Stderr(dir);
        std::vector<u8> wav = ReadWholeFile(dir + "/out.wav");
        ASSERT_EQ(wav.size(), 44u + 1470u * frames);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
        EXPECT_EQ(Fnv1a(wav), c.checksum) << std::hex << "checksum 0x" << Fnv1a(wav);
        // Not silent: after the first frame, most samples are above zero and they spread.
        long loud = 0;
        int low = 255, high = 0;
        for (size_t i = 44 + 1470; i < wav.size(); ++i) {
            loud += wav[i] != 0;
            low = std::min(low, int(wav[i]));
            high = std::max(high, int(wav[i]));
        }
        EXPECT_GT(loud, long(wav.size() - 44) / 2);
        EXPECT_GE(high - low, 60);
    }
}

TEST(BundledCartridges, DemoButtonsPlayTheSampleAndStopTheTune) {
    std::string dir = ScratchDir();
    std::string image = CopyCartridge(dir, "demo");
    auto run = [&](const std::string& name, const char* script) {
        std::string args = "run " + image + " --frames 160 --wav " + dir + "/" + name + ".wav";
        if (script) {
            std::string path = dir + "/" + name + ".txt";
            WriteText(path, script);
            args += " --input " + path;
        }
        fs::remove(dir + "/demo.sav");
        EXPECT_EQ(RunHeadless(dir, args).ExitCode, 0) << Stderr(dir);
        return ReadWholeFile(dir + "/" + name + ".wav");
    };
    std::vector<u8> plain = run("plain", nullptr);
    std::vector<u8> zap = run("zap", "0 -\n100 A\n101 -\n");
    std::vector<u8> stop = run("stop", "0 -\n100 Start\n101 -\n");
    ASSERT_EQ(plain.size(), 44u + 1470u * 160);
    ASSERT_EQ(zap.size(), plain.size());
    ASSERT_EQ(stop.size(), plain.size());

    // A starts the sample: nothing changes before the press, the frames after it differ.
    long firstZap = -1, firstStop = -1;
    for (long f = 0; f < 160 && (firstZap < 0 || firstStop < 0); ++f) {
        if (firstZap < 0 && FrameSamples(zap, f) != FrameSamples(plain, f)) firstZap = f;
        if (firstStop < 0 && FrameSamples(stop, f) != FrameSamples(plain, f)) firstStop = f;
    }
    EXPECT_GE(firstZap, 100);
    EXPECT_LE(firstZap, 102);
    int changed = 0;
    for (long f = firstZap; f < firstZap + 6; ++f) {
        std::vector<u8> a = FrameSamples(zap, f), b = FrameSamples(plain, f);
        for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
    }
    EXPECT_GT(changed, 6 * 735 / 2);

    // Start silences the tune: from the frame after the change, every sample is 0.
    EXPECT_GE(firstStop, 100);
    EXPECT_LE(firstStop, 102);
    for (long f = firstStop + 1; f < 160; ++f) {
        std::vector<u8> s = FrameSamples(stop, f);
        ASSERT_EQ(std::count(s.begin(), s.end(), 0), long(s.size())) << "frame " << f;
    }
}

}  // namespace
