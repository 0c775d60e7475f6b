// `varnok-headless test` on our own result-protocol images (tests/cartridges):
// one passes, one fails with result 3 and a message, one never reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/headless_run.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;

namespace {

std::string TestCartridge(const std::string& name) {
    return std::string(VARNOK_BINARY_DIR) + "/test-cartridges/" + name + ".nes";
}

TEST(TestRunner, OutcomesAndExitCodes) {
    struct Case {
        std::string Args;
        int Exit;
        std::string Out;  // the whole of stdout
    } cases[] = {
        {TestCartridge("report_pass"), 0, "report_pass.nes: result 0: All 256 calls counted\n"},
        {TestCartridge("report_fail"), 1, "report_fail.nes: result 3: Sprite 0 hit came too late / Failed #3\n"},
        {TestCartridge("report_hang") + " --timeout 90", 124, "report_hang.nes: timed out after 90 frames (still running)\n"},
        // A label from the debug file beside the image, and a bare address.
        {TestCartridge("report_hang") + " --until-pc spin --timeout 90", 0, "report_hang.nes: reached spin ($C046) at frame 2\n"},
        {TestCartridge("report_pass") + " --until-pc '$C074'", 0, "report_pass.nes: reached $C074 ($C074) at frame 2\n"},
        // The result comes before a place the program never reaches.
        {TestCartridge("report_fail") + " --until-pc '$FFF0'", 1, "report_fail.nes: result 3: Sprite 0 hit came too late / Failed #3\n"},
        {TestCartridge("report_pass") + " --until-pc nowhere", 2, ""},
        {TestCartridge("report_pass") + " --timeout 0", 2, ""},
        {TestCartridge("report_pass") + " --expect-png /nonexistent.png", 2, ""},
        {TestCartridge("report_pass") + " --symbols /nonexistent.dbg", 2, ""},
        {"", 2, ""},
        {"/nonexistent.nes", 3, ""},
    };
    std::string dir = ScratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        RunResult r = RunHeadless(dir, "test " + c.Args);
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Err;
        EXPECT_EQ(r.Out, c.Out);
        if (c.Exit == 2 || c.Exit == 3) {
            EXPECT_NE(r.Err, "");
        }
    }
}

TEST(TestRunner, ComparesTheFinalPicture) {
    std::string dir = ScratchDir();
    // The demo's picture at frame 40, made by `run`; then compared at frame 40
    // (the demo never reports: the timeout ends it) and against frame 90.
    std::string demo = std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes";
    fs::copy_file(demo, dir + "/demo.nes");
    fs::copy_file(std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.dbg", dir + "/demo.dbg");
    // The demo counts power-ons in battery RAM: every run starts without a save.
    auto run = [&](const std::string& args) {
        fs::remove(dir + "/demo.sav");
        return RunHeadless(dir, args);
    };
    RunResult made = run("run " + dir + "/demo.nes --frames 40 --png " + dir + "/at40.png");
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
    RunResult other = run( "run " + dir + "/demo.nes --frames 90 --png " + dir + "/at90.png");
    ASSERT_EQ(other.ExitCode, 0) << other.Err;
    RunResult same = run( "test " + dir + "/demo.nes --timeout 40 --expect-png " + dir + "/at40.png");
    EXPECT_EQ(same.ExitCode, 124);
    EXPECT_NE(same.Out.find("demo.nes: picture matches " + dir + "/at40.png\n"), std::string::npos) << same.Out;
    RunResult differs = run( "test " + dir + "/demo.nes --timeout 40 --expect-png " + dir + "/at90.png");
    EXPECT_EQ(differs.ExitCode, 124);
    EXPECT_NE(differs.Out.find("picture differs from " + dir + "/at90.png in "), std::string::npos) << differs.Out;
    // A passing image whose picture differs fails.
    RunResult pass = RunHeadless(dir, "test " + TestCartridge("report_pass") + " --expect-png " + dir + "/at40.png");
    EXPECT_EQ(pass.ExitCode, 1);
}

}  // namespace
