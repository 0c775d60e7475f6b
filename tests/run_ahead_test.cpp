// Run-ahead in the headless runner: a press shows min(N, L) frames sooner, L
// being the game's own lag, and nothing else changes: the sound and the
// machine at the end are those of the run without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/headless_run.h"
#include "tests/support/images.h"

namespace {

// The first shown picture (frame-NNNNNN.png, counted from 1) that differs
// between two --png-every 1 directories; 0 when none does.
int FirstDifferingPicture(const std::string& a, const std::string& b, int frames) {
    for (int f = 1; f <= frames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06d.png", f);
        if (ReadWholeFile(a + name) != ReadWholeFile(b + name)) return f;
    }
    return 0;
}

struct Shown {
    int First = 0;  // first picture with the press, 0 when none
    std::vector<u8> Wav, Ram;
};

// Runs `image` with and without the press for run-ahead `n`; the battery save
// is removed before each run so that both start alike.
Shown RunPair(const std::string& dir, const std::string& image, const std::string& press, int n, int frames) {
    Shown s;
    std::string pictures[2];
    for (int pressed = 0; pressed < 2; ++pressed) {
        std::string tag = std::to_string(n) + (pressed ? "p" : "n");
        std::filesystem::remove(dir + "/game.sav");
        WriteScratchFile(dir + "/input" + tag, std::vector<u8>(press.begin(), press.end()));
        std::string script = pressed ? dir + "/input" + tag : dir + "/none";
        WriteScratchFile(dir + "/none", {'0', ' ', '-', '\n'});
        pictures[pressed] = dir + "/shown" + tag;
        RunResult r = RunHeadless(dir, "run " + image + " --frames " + std::to_string(frames) + " --input " + script +
                                           " --run-ahead " + std::to_string(n) + " --png-every 1 " + pictures[pressed] +
                                           " --wav " + dir + "/" + tag + ".wav --dump-ram " + dir + "/" + tag + ".ram");
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        if (pressed) {
            s.Wav = ReadWholeFile(dir + "/" + tag + ".wav");
            s.Ram = ReadWholeFile(dir + "/" + tag + ".ram");
        }
    }
    s.First = FirstDifferingPicture(pictures[0], pictures[1], frames);
    return s;
}

// A program whose picture follows the A button two frames late: the NMI that
// starts each frame reads the pad into a three-deep delay line and sets the
// backdrop colour from its far end, which that frame's picture shows. L = 2,
// so run-ahead 1, 2 and 3 fall short of it, meet it and go past it.
std::vector<u8> DelayedBackdropImage() {
    TestImage image(1, 1);
    image.SetProgram({0xA9, 0x80, 0x8D, 0x00, 0x20,    // LDA #$80; STA $2000 (NMI on)
                      0xA9, 0x08, 0x8D, 0x01, 0x20,    // LDA #$08; STA $2001 (background on)
                      0x4C, 0x0A, 0x80});              // JMP *
    image.SetProgram({0xA9, 0x01, 0x8D, 0x16, 0x40,    // strobe the pads
                      0xA9, 0x00, 0x8D, 0x16, 0x40,
                      0xAD, 0x16, 0x40, 0x29, 0x01,    // LDA $4016; AND #1: A
                      0xA6, 0x11, 0x86, 0x12,          // $12 = $11
                      0xA6, 0x10, 0x86, 0x11,          // $11 = $10
                      0x85, 0x10,                      // $10 = A
                      0xA9, 0x3F, 0x8D, 0x06, 0x20,    // palette address 0x3F00
                      0xA9, 0x00, 0x8D, 0x06, 0x20,
                      0xA5, 0x12, 0xF0, 0x05,          // LDA $12; BEQ dark
                      0xA9, 0x16, 0x4C, 0x2E, 0x90,    // LDA #$16 (red); JMP write
                      0xA9, 0x0F,                      // dark: LDA #$0F (black)
                      0x8D, 0x07, 0x20,                // write: STA $2007
                      0xA9, 0x00, 0x8D, 0x06, 0x20, 0x8D, 0x06, 0x20,  // address back to 0
                      0x40},                           // RTI
                     0x9000);
    image.SetVector(0xFFFC, 0x8000);
    image.SetVector(0xFFFA, 0x9000);
    return image.Bytes();
}

// The press is held from frame 20 (counted from 0): the picture after that
// frame is frame-000021.png, the earliest that could show it.
constexpr int PressFrame = 20;
constexpr int Frames = 40;

void CheckRunAhead(const std::string& dir, const std::string& image, const std::string& button, int lag) {
    const std::string press = std::to_string(PressFrame) + " " + button + "\n";
    Shown without = RunPair(dir, image, press, 0, Frames);
    ASSERT_EQ(without.First, PressFrame + 1 + lag) << "the image's own lag";
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("run-ahead " + std::to_string(n));
        Shown with = RunPair(dir, image, press, n, Frames);
        EXPECT_EQ(without.First - with.First, std::min(n, lag));
        // Sound and the machine are exactly those of the run without run-ahead.
        EXPECT_FALSE(with.Wav.empty());
        EXPECT_TRUE(with.Wav == without.Wav) << "the WAV differs";
        EXPECT_TRUE(with.Ram == without.Ram) << "the RAM differs";
    }
}

TEST(RunAhead, ShowsThePressSoonerByTheLagAtMost) {
    std::string dir = ScratchDir();
    {
        SCOPED_TRACE("the demo cartridge, Right: L = 1");
        std::filesystem::copy_file(std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes", dir + "/game.nes");
        CheckRunAhead(dir, dir + "/game.nes", "Right", 1);
    }
    {
        SCOPED_TRACE("the backdrop two frames late: L = 2");
        std::string other = ScratchDir();
        WriteScratchFile(other + "/game.nes", DelayedBackdropImage());
        CheckRunAhead(other, other + "/game.nes", "A", 2);
    }
}

TEST(RunAhead, RefusesACountBeyondThree) {
    std::string dir = ScratchDir();
    std::string path = WriteScratchFile(dir + "/game.nes", TestImage(1, 1).Bytes());
    for (const char* bad : {"4", "-1", "x"}) {
        RunResult r = RunHeadless(dir, "run " + path + " --frames 2 --run-ahead " + bad);
        EXPECT_EQ(r.ExitCode, 2) << bad;
        EXPECT_NE(r.Err.find("--run-ahead"), std::string::npos) << r.Err;
    }
}

}  // namespace
