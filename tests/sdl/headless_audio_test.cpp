// The headless runner's --audio: real-time playback through the SDL device,
// paced by it, while the WAV capture stays one rendered frame per frame.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/sdl/beep_image.h"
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

RunResult RunHeadless(const std::string& dir, const std::string& env, const std::string& args) {
    std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    std::string command = env + " " + VARNOK_BINARY_DIR + "/varnok-headless " + args + " >" + out + " 2>" + err;
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
}

double ReportedSeconds(const std::string& out) {
    size_t at = out.rfind("seconds=");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 8);
}

TEST(HeadlessAudio, PlaysTheCapturedFramesThroughTheDevice) {
    std::string dir = ScratchDir();
    std::string image = WriteScratchFile(dir + "/beep.nes", BeepingImage());
    std::string env = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + dir + "/out.raw SDL_DISKAUDIODELAY=15";
    RunResult r = RunHeadless(dir, env, "run " + image + " --frames 20 --audio --wav " + dir + "/out.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("frames=20 "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("sound is off"), std::string::npos) << r.err;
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
    RunResult r = RunHeadless(dir, "SDL_AUDIODRIVER=no-such-driver", "run " + image + " --frames 30 --audio");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("sound is off"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("sound is off"), r.err.rfind("sound is off")) << r.err;
    // 30 frames of 1/60 s; far slower would mean waiting on a stuck position.
    double seconds = ReportedSeconds(r.out);
    EXPECT_GT(seconds, 0.4) << r.out;
    EXPECT_LT(seconds, 3.0) << r.out;
}

TEST(HeadlessAudio, TakesNoFrameSkipMode) {
    std::string dir = ScratchDir();
    std::string image = WriteScratchFile(dir + "/beep.nes", BeepingImage());
    RunResult r = RunHeadless(dir, "", "run " + image + " --frames 2 --audio --frame-skip 3");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--frame-skip"), std::string::npos) << r.err;
}

}  // namespace
