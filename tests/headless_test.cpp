// The headless runner as a user meets it: a good image runs its frames and
// writes its save (refused images: tests/malformed_test.cpp).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/images.h"

namespace {

struct RunResult {
    int exitCode;
    std::string out, err;
};

std::string ReadText(const std::string& path) {
    std::vector<u8> b = ReadWholeFile(path);
    return std::string(b.begin(), b.end());
}

RunResult RunHeadless(const std::string& dir, const std::string& args) {
    std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    std::string command = std::string(VARNOK_BINARY_DIR) + "/varnok-headless " + args + " >" + out + " 2>" + err;
    int status = std::system(command.c_str());
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
    return r;
}

TEST(Headless, RunsFramesDumpsRamAndWritesTheSave) {
    std::string dir = ScratchDir();
    TestImage image(1, 1, 0x02);  // battery
    // LDA #$42; STA $6000; INC $10 (once per frame through the NMI); loop forever.
    image.SetProgram({0xA9, 0x42, 0x8D, 0x00, 0x60, 0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x0A, 0x80});
    image.SetProgram({0xE6, 0x10, 0x40}, 0x9000);  // NMI: INC $10; RTI
    image.SetVector(0xFFFC, 0x8000);
    image.SetVector(0xFFFA, 0x9000);
    std::string path = WriteScratchFile(dir + "/game.nes", image.Bytes());
    RunResult r = RunHeadless(dir, "run " + path + " --frames 30 --dump-ram " + dir + "/ram.bin");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("frames=30 seconds=", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" fps="), std::string::npos);
    std::vector<u8> ram = ReadWholeFile(dir + "/ram.bin");
    ASSERT_EQ(ram.size(), 0x8000u);
    EXPECT_EQ(ram[0x6000], 0x42);
    EXPECT_EQ(ram[0x4015], 0x40);
    // NMIs at line 241 of frames 1-29; the run ends at line 240 of frame 30.
    EXPECT_EQ(ram[0x10], 29);
    std::vector<u8> save = ReadWholeFile(dir + "/game.sav");
    ASSERT_EQ(save.size(), 8192u);
    EXPECT_EQ(save[0], 0x42);
}

}  // namespace
