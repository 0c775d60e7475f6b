// The malformed images in tests/images/malformed (also the fuzzers' seeds) and
// the few cases that cannot be checked in, as the user meets them in the
// headless runner: one exact line on stderr, nothing on stdout, exit code 3.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/headless_run.h"

namespace fs = std::filesystem;

namespace {

const std::string MalformedDir = std::string(VARNOK_SOURCE_DIR) + "/tests/images/malformed/";


TEST(MalformedImages, EachIsRefusedWithItsOwnLine) {
    struct Case {
        const char* file;
        const char* message;  // after "varnok-headless: PATH: "
    } cases[] = {
        {"empty.nes", "file is too short to be a cartridge image (0 bytes)"},
        {"truncated-header.nes", "file is shorter than its header (10 of 16 bytes)"},
        {"wrong-signature.nes", "not a cartridge image (no \"NES\" signature)"},
        {"no-prg.nes", "header announces no PRG ROM (0 banks)"},
        {"prg-255-banks.nes", "file is shorter than its header announces: the PRG ROM has 1000 of 4177920 bytes"},
        {"trainer-missing.nes", "file is shorter than its header announces: the trainer has 300 of 512 bytes"},
        {"truncated-prg.nes", "file is shorter than its header announces: the PRG ROM has 5000 of 16384 bytes"},
        {"truncated-chr.nes", "file is shorter than its header announces: the CHR ROM has 10 of 8192 bytes"},
        {"mapper-4.nes", "mapper 4 is not supported (only mappers 0 and 24 are)"},
        {"a-directory.nes", "is a directory, not a cartridge image"},
        {"missing.nes", "cannot open the file (No such file or directory)"},
    };
    std::string dir = ScratchDir();
    fs::create_directories(dir + "/a-directory.nes");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir + "/" + c.file;
        if (fs::exists(MalformedDir + c.file)) fs::copy_file(MalformedDir + c.file, path);
        std::string expected = "varnok-headless: " + path + ": " + c.message + "\n";
        RunResult r = RunProgram(dir, "run " + path + " --frames 5", HeadlessProgram());
        EXPECT_EQ(r.ExitCode, 3);
        EXPECT_EQ(r.Err, expected);
        EXPECT_EQ(r.Out, "");
        // The trace command loads the same way.
        r = RunProgram(dir, "trace " + path + " --count 5", HeadlessProgram());
        EXPECT_EQ(r.ExitCode, 3);
        EXPECT_EQ(r.Err, expected);
    }
    // Every checked-in malformed image is in the table above, except the one that runs.
    for (const auto& e : fs::directory_iterator(MalformedDir)) {
        std::string name = e.path().filename().string();
        bool listed = name == "vrc6-chr-ram.nes";
        for (const Case& c : cases) listed = listed || name == c.file;
        EXPECT_TRUE(listed) << name << " has no expected message";
    }
}

TEST(MalformedImages, FileWithoutReadPermission) {
    std::string dir = ScratchDir();
    std::string path = WriteScratchFile(dir + "/locked.nes", TestImage(1, 1).Bytes());
    fs::permissions(path, fs::perms::none);
    std::string program = HeadlessProgram(), prefix;
    if (geteuid() == 0) {
        // Root reads anything: run as nobody, from a copy it can reach.
        if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root without setpriv";
        for (fs::path p = dir; p != fs::temp_directory_path() && p.has_relative_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_all, fs::perm_options::add);
        program = dir + "/varnok-headless";
        fs::copy_file(HeadlessProgram(), program);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    RunResult r = RunProgram(dir, "run " + path + " --frames 5", program, prefix);
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Err, "varnok-headless: " + path + ": cannot open the file (Permission denied)\n");
    EXPECT_EQ(r.Out, "");
}

// Mapper 24 without CHR ROM is valid: the program fills the pattern RAM
// (0x0000-0x00FF with 0..255) and draws from it.
TEST(MalformedImages, Mapper24WithoutChrRomRuns) {
    std::string dir = ScratchDir();
    std::string path = dir + "/vrc6-chr-ram.nes";
    fs::copy_file(MalformedDir + "vrc6-chr-ram.nes", path);
    RunResult r = RunProgram(dir, "run " + path + " --frames 10 --dump-vram " + dir + "/vram.bin", HeadlessProgram());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.rfind("frames=10 ", 0), 0u) << r.Out;
    std::vector<u8> vram = ReadWholeFile(dir + "/vram.bin");
    ASSERT_EQ(vram.size(), 0x4000u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(vram[i], i) << "pattern byte " << i;
}

}  // namespace
