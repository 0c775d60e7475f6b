// The headless runner's --audio: real-time playback through the SDL device,
// paced by it, while the WAV capture stays one rendered frame per frame.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/sdl/beep_image.h"
#include "tests/support/images.h"
#include "tests/support/headless_run.h"

namespace {

double ReportedSeconds(const std::string& out) {
    size_t at = out.rfind("seconds=");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 8);
}

TEST(HeadlessAudio, PlaysTheCapturedFramesThroughTheDevice) {
    std::string dir = ScratchDir();
    std::string image = WriteScratchFile(dir + "/beep.nes", BeepingImage());
    std::string env = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + dir + "/out.raw SDL_DISKAUDIODELAY=15";
    RunResult r = RunHeadless(dir, "run " + image + " --frames 20 --audio --wav " + dir + "/out.wav", env + " ");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("frames=20 "), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err.find("sound is off"), std::string::npos) << r.Err;
    std::vector<u8> wav = ReadWholeFile(dir + "/out.wav");
    ASSERT_EQ(wav.size(), 44u + 20 * 1470);
    // The device stops with the run, so the last frames may not have been
    // played yet; the first sixteen were (four blocks are queued at most).
    // When the run falls behind the device, the stream slips in freshly
    // rendered blocks of its own between them, so each frame is looked for
    // whole and in order rather than as one unbroken run.
    std::vector<u8> output = ReadWholeFile(dir + "/out.raw");
    auto from = output.begin();
    for (int frame = 0; frame < 16; ++frame) {
        auto first = wav.begin() + 44 + frame * 1470;
        auto found = std::search(from, output.end(), first, first + 1470);
        ASSERT_NE(found, output.end()) << "frame " << frame << " is not in the " << output.size()
                                       << " bytes played after the frames before it";
        from = found + 1470;
    }
}

TEST(HeadlessAudio, WithoutADeviceTheClockKeepsTheRunAtSixtyFrames) {
    std::string dir = ScratchDir();
    std::string image = WriteScratchFile(dir + "/beep.nes", BeepingImage());
    RunResult r = RunHeadless(dir, "run " + image + " --frames 30 --audio", "SDL_AUDIODRIVER=no-such-driver ");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Err.find("sound is off"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("sound is off"), r.Err.rfind("sound is off")) << r.Err;
    // 30 frames of 1/60 s; far slower would mean waiting on a stuck position.
    double seconds = ReportedSeconds(r.Out);
    EXPECT_GT(seconds, 0.4) << r.Out;
    EXPECT_LT(seconds, 3.0) << r.Out;
}

TEST(HeadlessAudio, TakesNoFrameSkipMode) {
    std::string dir = ScratchDir();
    std::string image = WriteScratchFile(dir + "/beep.nes", BeepingImage());
    RunResult r = RunHeadless(dir, "run " + image + " --frames 2 --audio --frame-skip 3");
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("--frame-skip"), std::string::npos) << r.Err;
}

}  // namespace
