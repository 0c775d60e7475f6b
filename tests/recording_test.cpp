// Recordings of the headless runner, decoded back with FFmpeg's own tools:
// the lossless one holds exactly the runner's pictures and sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/headless_run.h"
#include "tests/support/images.h"

namespace {

// A zero status from std::system means the shell's command -v found both tools.
bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0; }

// "codec|width|height|frames" of the picture, then "codec|rate" of the sound.
std::string Probe(const std::string& dir, const std::string& file) {
    // Runs ffprobe twice, on the first video stream and then on the first audio stream, and joins
    // the key-less csv lines. -count_frames makes ffprobe decode the video so that it can report
    // nb_read_frames.
    std::string out;
    for (const char* ask : {"-select_streams v:0 -count_frames -show_entries stream=codec_name,width,height,nb_read_frames",
                            "-select_streams a:0 -show_entries stream=codec_name,sample_rate"}) {
        RunResult r = RunProgram(dir, std::string("-v error ") + ask + " -of csv=p=0 '" + file + "'", "ffprobe");
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        out += r.Out;
    }
    return out;
}

// Each test gets a scratch directory holding a copy of the demo cartridge and an input script; the
// tests are skipped when the tools are missing.
class Recording : public ::testing::Test {
protected:
    std::string Dir, Image;
    void SetUp() override {
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/setup installs them)";
        Dir = ScratchDir();
        Image = WriteScratchFile(Dir + "/demo.nes", ReadWholeFile(std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes"));
        // The script holds the two lines "60 Right+A" and "200 -".
        WriteScratchFile(Dir + "/input", {'6', '0', ' ', 'R', 'i', 'g', 'h', 't', '+', 'A', '\n', '2', '0', '0', ' ', '-', '\n'});
    }
};

// Runs 600 frames and also saves every frame as a PNG. The clip must decode to 600 frames of
// 256x224 FFV1 video, with FLAC sound at 44100 Hz.
TEST_F(Recording, TenLosslessSecondsAreTheRunnersPicturesAndSound) {
    RunResult r = RunHeadless(Dir, "run " + Image + " --frames 600 --input " + Dir + "/input --video " + Dir +
                                       "/clip.mkv --wav " + Dir + "/clip.wav --png-every 1 " + Dir + "/shown");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Probe(Dir, Dir + "/clip.mkv"), "ffv1,256,224,600\nflac,44100\n");
    // The sound decoded to the runner's format: the WAV's data, byte for byte.
    r = RunProgram(Dir, "-v error -i " + Dir + "/clip.mkv -map 0:a -f u8 -ac 2 -ar 44100 " + Dir + "/sound.raw",
                   "ffmpeg");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<u8> wav = ReadWholeFile(Dir + "/clip.wav");
    ASSERT_GT(wav.size(), 44u);
    // The first 44 bytes of the WAV are skipped as its header. The rest must equal the clip's
    // sound decoded as unsigned 8-bit stereo at 44100 Hz.
    EXPECT_TRUE(ReadWholeFile(Dir + "/sound.raw") == std::vector<u8>(wav.begin() + 44, wav.end()));
    // Every picture, as RGB, against the runner's 600 PNGs.
    r = RunProgram(Dir, "-v error -i " + Dir + "/clip.mkv -map 0:v -f rawvideo -pix_fmt rgb24 " + Dir + "/video.rgb",
                   "ffmpeg");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The runner numbers its PNGs from 1, so the image-sequence reader is told to start there.
    r = RunProgram(Dir, "-v error -start_number 1 -i " + Dir + "/shown/frame-%06d.png -f rawvideo -pix_fmt rgb24 " +
                            Dir + "/pictures.rgb", "ffmpeg");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<u8> video = ReadWholeFile(Dir + "/video.rgb"), pictures = ReadWholeFile(Dir + "/pictures.rgb");
    // 600 frames of 256 x 224 pixels at 3 bytes each.
    EXPECT_EQ(video.size(), size_t(600) * 256 * 224 * 3);
    EXPECT_TRUE(video == pictures);
}

// A .mp4 path gives H.264 video and AAC sound. A path inside a missing directory makes the runner
// exit with 4 and print one error line that starts with its name and the path, and it creates no
// directory.
TEST_F(Recording, Mp4IsH264AndAacAndABadPathIsOneLine) {
    RunResult r = RunHeadless(Dir, "run " + Image + " --frames 120 --video " + Dir + "/clip.mp4");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(Probe(Dir, Dir + "/clip.mp4"), "h264,256,224,120\naac,44100\n");
    r = RunHeadless(Dir, "run " + Image + " --frames 2 --video " + Dir + "/missing/clip.mkv");
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_EQ(r.Err.rfind("varnok-headless: " + Dir + "/missing/clip.mkv: cannot create the file", 0), 0u) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(Dir + "/missing"));
}

}  // namespace
