#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/cpu.h"
#include "machine/frame.h"
#include "host/sdl/devices.h"
#include "host/sdl/internal.h"
#include "sound/stream.h"
#include "tests/sdl/beep_image.h"
#include "tests/sdl/sdl_host.h"
#include "tests/support/frame_loop.h"
#include "tests/support/images.h"

namespace {

class SdlMachineSoundTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
        SdlTestHost = SdlTestHostState{};
        SdlSoundRelease();
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("SDL_AUDIODRIVER");
    }

    // Runs the image for some frames in the sound-paced mode against a slowed
    // disk device, lets the last block play and returns what the stream wrote
    // (rendered frames only) and what the device played.
    void PacedRun(const std::string& dir, const std::string& image, int frames, int delayMs,
                  std::vector<u8>* written, std::vector<u8>* played) {
        std::string capture = dir + "/out.raw";
        UseDiskAudio(capture, delayMs);
        ASSERT_EQ(LoadCartridge(image.c_str()), 0) << CartridgeLoadError();
        ASSERT_EQ(SdlSoundHasDevice(), 1);
        SdlTestHost.RecordWrites = true;  // the buffer was cleared during the load
        SdlTestHost.FramesWanted = frames;
        pacing.FrameSkipMode = 0;
        frame.DrawFrame = 1;
        RunMachine();
        ASSERT_EQ(SdlTestHost.FramesDone, frames);
        *written = SdlTestHost.Written;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        u32 travelled = 0, previous = SdlSoundPosition();
        while (travelled < 5 * stream.BlockBytes && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            u32 now = SdlSoundPosition();
            travelled += (now + 4 * stream.BlockBytes - previous) % (4 * stream.BlockBytes);
            previous = now;
        }
        CloseCartridge();  // closes the device and with it the file
        *played = ReadWholeFile(capture);
    }
    // Every written block is in the output whole and in order. A loaded machine
    // may fall behind the device for a moment, which then replays an old block
    // between two new ones, so the blocks are looked for one by one.
    static ::testing::AssertionResult PlayedInOrder(const std::vector<u8>& written, const std::vector<u8>& played) {
        auto from = played.begin();
        for (size_t at = 0; at + stream.BlockBytes <= written.size(); at += stream.BlockBytes) {
            auto block = written.begin() + long(at);
            auto found = std::search(from, played.end(), block, block + stream.BlockBytes);
            if (found == played.end())
                return ::testing::AssertionFailure() << "block " << at / stream.BlockBytes << " of " << written.size() / stream.BlockBytes
                                                     << " is not in the " << played.size() << " bytes played after the blocks before it";
            from = found + stream.BlockBytes;
        }
        return ::testing::AssertionSuccess();
    }
    static bool Silent(std::vector<u8>::const_iterator block) {
        return std::count(block, block + stream.BlockBytes, *block) == long(stream.BlockBytes);
    }
};

// Every block the stream wrote is in the device's output, byte for byte and in order.
TEST_F(SdlMachineSoundTest, PacedRunPlaysEveryRenderedFrame) {
    std::vector<u8> written, played;
    std::string dir = ScratchDir();
    ASSERT_NO_FATAL_FAILURE(PacedRun(dir, WriteScratchFile(dir + "/beep.nes", BeepingImage()), 12, 15, &written, &played));
    EXPECT_EQ(written.size() % stream.BlockBytes, 0u);
    EXPECT_GE(written.size(), 12 * stream.BlockBytes);
    for (size_t at = 0; at + stream.BlockBytes <= written.size(); at += stream.BlockBytes)
        EXPECT_FALSE(Silent(written.begin() + long(at))) << "block " << at / stream.BlockBytes;
    EXPECT_TRUE(PlayedInOrder(written, played));
}

TEST_F(SdlMachineSoundTest, DemoCartridgeIsPlayedAsRendered) {
    std::string demo = std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes";
    if (!std::filesystem::exists(demo)) GTEST_SKIP() << demo << " is not built";
    std::vector<u8> written, played;
    ASSERT_NO_FATAL_FAILURE(PacedRun(ScratchDir(), demo, 60, 10, &written, &played));
    EXPECT_GE(written.size(), 60 * stream.BlockBytes);
    bool sound = false;
    for (size_t at = 0; at + stream.BlockBytes <= written.size(); at += stream.BlockBytes)
        sound = sound || !Silent(written.begin() + long(at));
    EXPECT_TRUE(sound) << "the demo made no sound in its first second";
    EXPECT_TRUE(PlayedInOrder(written, played));
}

// Pausing, continuing and a menu (which stops and resumes the stream) hold
// the level instead of dropping to the device's silence, and the device opens
// and closes with ramps: the output never steps further than the music does.
TEST_F(SdlMachineSoundTest, PauseMenuOpenAndCloseMakeNoStepLargerThanTheMusic) {
    std::string demo = std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes";
    if (!std::filesystem::exists(demo)) GTEST_SKIP() << demo << " is not built";
    std::string capture = ScratchDir() + "/out.raw";
    UseDiskAudio(capture, 15);
    ASSERT_EQ(LoadCartridge(demo.c_str()), 0) << CartridgeLoadError();
    ASSERT_EQ(SdlSoundHasDevice(), 1);
    SdlTestHost.RecordWrites = true;
    SdlTestHost.FramesWanted = 90;
    // The pause (F3 ... F4) and the menu both stop the stream for a while and
    // resume it; in between the device keeps calling.
    SdlTestHost.OnFrameEnd = [](long frame) {
        if (frame == 30 || frame == 60) {
            PauseSound();
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            ResumeSound();
        }
    };
    pacing.FrameSkipMode = 0;
    frame.DrawFrame = 1;
    RunMachine();
    ASSERT_EQ(SdlTestHost.FramesDone, 90);
    // Quitting stops the stream before closing it: nothing writes any more.
    PauseSound();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CloseCartridge();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // flushes the capture file
    std::vector<u8> played = ReadWholeFile(capture);
    const std::vector<u8>& written = SdlTestHost.Written;
    auto largestStep = [](const std::vector<u8>& bytes) {
        int largest = 0;
        for (size_t i = 2; i < bytes.size(); ++i) largest = std::max(largest, std::abs(bytes[i] - bytes[i - 2]));
        return largest;
    };
    int music = largestStep(written);
    ASSERT_GT(music, 0) << "the demo made no sound";
    ASSERT_GT(played.size(), written.size());
    EXPECT_EQ(played.front(), 0x80);  // opened from the device's silence
    EXPECT_EQ(played.back(), 0x80);   // and closed back to it
    EXPECT_LE(largestStep(played), music);
    // Byte for byte otherwise: each stop splits at most the block it fell in
    // (the last four blocks written may not have been played before the stop).
    int split = 0;
    auto from = played.begin();
    for (size_t at = 0; at + 5 * stream.BlockBytes <= written.size(); at += stream.BlockBytes) {
        auto block = written.begin() + long(at);
        auto found = std::search(from, played.end(), block, block + stream.BlockBytes);
        if (found == played.end()) ++split;
        else from = found + stream.BlockBytes;
    }
    EXPECT_LE(split, 2);
}

}  // namespace
