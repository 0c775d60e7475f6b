// The headless runner as a user meets it: a good image runs its frames and
// writes its save (refused images: tests/malformed_test.cpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/headless_run.h"

namespace {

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
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.rfind("frames=30 seconds=", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find(" fps="), std::string::npos);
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

// An image named like its own save runs without a battery save: one line says
// so, and the image is the same afterwards, byte for byte.
TEST(Headless, AnImageNamedLikeItsSaveIsLeftWhole) {
    std::string dir = ScratchDir();
    TestImage image(1, 1, 0x02);
    image.SetProgram({0xA9, 0x42, 0x8D, 0x00, 0x60, 0x4C, 0x05, 0x80});  // STA $6000; loop
    std::string path = WriteScratchFile(dir + "/x.sav", image.Bytes());
    RunResult r = RunHeadless(dir, "run " + path + " --frames 5");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "varnok-headless: " + path + ": battery save is off for this session: its save file " + path +
                         " is the image itself\n");
    EXPECT_EQ(ReadWholeFile(path), image.Bytes());
}

TEST(Headless, PngEveryCreatesItsDirectory) {
    std::string dir = ScratchDir();
    std::string path = WriteScratchFile(dir + "/game.nes", TestImage(1, 1).Bytes());
    std::string pictures = dir + "/new/deeper";
    RunResult r = RunHeadless(dir, "run " + path + " --frames 4 --png-every 2 " + pictures);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(std::filesystem::is_regular_file(pictures + "/frame-000002.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(pictures + "/frame-000004.png"));
    // A directory that cannot be made is refused before the run.
    WriteScratchFile(dir + "/file", {1});
    r = RunHeadless(dir, "run " + path + " --frames 4 --png-every 2 " + dir + "/file/sub");
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_NE(r.Err.find(dir + "/file/sub: cannot create the directory"), std::string::npos) << r.Err;
}

// Killed without warning a few seconds after the game changed its save RAM,
// the runner has already written the save.
TEST(Headless, AKilledRunHasAlreadyWrittenTheSave) {
    std::string dir = ScratchDir();
    std::string demo = std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes";
    std::vector<u8> bytes = ReadWholeFile(demo);
    ASSERT_FALSE(bytes.empty());
    // What a clean run leaves: the demo counts its first power-on.
    std::string clean = WriteScratchFile(dir + "/clean.nes", bytes);
    ASSERT_EQ(RunHeadless(dir, "run " + clean + " --frames 30").ExitCode, 0);
    std::vector<u8> expected = ReadWholeFile(dir + "/clean.sav");
    ASSERT_EQ(expected.size(), 8192u);

    std::string image = WriteScratchFile(dir + "/demo.nes", bytes);
    std::string save = dir + "/demo.sav";
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string runner = std::string(VARNOK_BINARY_DIR) + "/varnok-headless";
        // Runs on until it is killed.
        execl(runner.c_str(), runner.c_str(), "run", image.c_str(), "--frames", "1000000000",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Written about two seconds after the counter changed; wait for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadWholeFile(save) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended by itself before it was killed";
    EXPECT_EQ(ReadWholeFile(save), expected);
}

}  // namespace
