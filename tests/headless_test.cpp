// The headless runner as a user meets it: bad images are refused with one
// line and exit code 3; a good one runs its frames and writes its save.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/images.h"

namespace fs = std::filesystem;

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

int CountLines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(Headless, MalformedImagesAreRefusedWithOneLine) {
    std::string dir = ScratchDir();
    std::vector<u8> good = TestImage(1, 1).Bytes();
    auto cut = [&](size_t n) { return std::vector<u8>(good.begin(), good.begin() + long(n)); };
    auto patched = [&](size_t at, u8 value) {
        std::vector<u8> b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        const char* says;
    } cases[] = {
        {"empty.nes", {}, "too short"},
        {"header.nes", cut(12), "shorter than its header"},
        {"signature.nes", patched(0, 'M'), "signature"},
        {"no-prg.nes", patched(4, 0), "no PRG ROM"},
        {"many-prg.nes", patched(4, 255), "PRG ROM has 24576 of 4177920 bytes"},
        {"trainer.nes", patched(6, 0x04), "CHR ROM has 7680 of 8192"},  // the trainer takes 512 bytes of the rest
        {"short-prg.nes", cut(16 + 5000), "PRG ROM has 5000"},
        {"short-chr.nes", cut(16 + 16384 + 10), "CHR ROM has 10"},
        {"mapper8.nes", patched(6, 0x80) /* with byte 7 below */, "mapper 8 is not supported"},
    };
    cases[8].bytes[7] = 0x44;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = WriteScratchFile(dir + "/" + c.name, c.bytes);
        RunResult r = RunHeadless(dir, "run " + path + " --frames 5");
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    for (const char* name : {"missing.nes", "a-directory"}) {
        SCOPED_TRACE(name);
        std::string path = dir + "/" + name;
        if (std::string(name) == "a-directory") fs::create_directories(path);
        RunResult r = RunHeadless(dir, "run " + path + " --frames 5");
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    }
    RunResult r = RunHeadless(dir, "trace " + dir + "/signature.nes --count 5");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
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
