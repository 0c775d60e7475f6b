#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/sdl/devices.h"
#include "host/sdl/internal.h"
#include "sound/stream.h"
#include "sound/synth.h"
#include "tests/sdl/sdl_host.h"
#include "tests/support/images.h"

namespace {

constexpr u32 Block = 1470;

class SdlSoundTest : public ::testing::Test {
protected:
    void TearDown() override {
        CloseSoundStream();
        FreeMixBuffer();
        SdlSoundRelease();
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("SDL_AUDIODRIVER");
    }
};

// Frames written through the stream reach the device's output byte for byte,
// in order, each exactly once after the other. The disk driver is slowed
// (about a third of real speed) so the writer is never late.
TEST_F(SdlSoundTest, DiskDeviceCapturesEveryFrameWrittenThroughTheStream) {
    std::string capture = ScratchDir() + "/out.raw";
    UseDiskAudio(capture, 15);
    OpenSoundStream(735);
    InitSound(44100, 735);
    ASSERT_EQ(SdlSoundHasDevice(), 1) << SDL_GetError();
    std::vector<u8> written;
    const int frames = 12;
    int waits = 0;
    for (int f = 0; f < frames; ++f) {
        // Rendered sound first (silent until something plays), then bytes no
        // other frame has, so order and placement show.
        RenderSamples(0, 735);
        for (u32 i = 0; i < Block; i += 2) {
            stream.MixBuffer[i] = u8(1 + f * 13 + i / 2 % 200);
            stream.MixBuffer[i + 1] = u8(255 - f);
        }
        written.insert(written.end(), stream.MixBuffer, stream.MixBuffer + Block);
        waits += SyncSoundFrame();
    }
    EXPECT_GT(waits, frames / 2);  // ahead of a slowed device, it mostly waits
    // Let the last frame play: it sits at most four blocks ahead of playback.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    u32 travelled = 0, previous = SdlSoundPosition();
    while (travelled < 5 * Block && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        u32 now = SdlSoundPosition();
        travelled += (now + 4 * Block - previous) % (4 * Block);
        previous = now;
    }
    CloseSoundStream();
    SdlSoundRelease();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // flushes and closes the capture file

    std::vector<u8> output = ReadWholeFile(capture);
    ASSERT_GE(output.size(), written.size());
    auto at = std::search(output.begin(), output.end(), written.begin(), written.end());
    EXPECT_NE(at, output.end()) << "the frames do not appear one after the other in " << output.size()
                                << " captured bytes";
    // Before the first frame: SDL's own silence (0x80) for as long as the device
    // was open but not yet playing, then the cleared buffer.
    auto played = std::find_if(output.begin(), at, [](u8 b) { return b != 0x80; });
    EXPECT_EQ((played - output.begin()) % 512, 0);
    EXPECT_TRUE(std::all_of(played, at, [](u8 b) { return b == 0; }));
}

TEST_F(SdlSoundTest, StoppedDeviceKeepsItsPosition) {
    UseDiskAudio(ScratchDir() + "/out.raw", 2);
    ASSERT_EQ(SdlSoundCreate(4 * Block), 1);
    ASSERT_EQ(SdlSoundHasDevice(), 1);
    EXPECT_EQ(SdlSoundPosition(), 0u);
    SdlSoundPlay();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (SdlSoundPosition() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SdlSoundStop();
    u32 stopped = SdlSoundPosition();
    EXPECT_NE(stopped, 0u);
    EXPECT_EQ(stopped % 512, 0u);  // the device takes 256 stereo samples per callback
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(SdlSoundPosition(), stopped);
}

TEST_F(SdlSoundTest, LocksStayInsideTheBuffer) {
    UseDiskAudio(ScratchDir() + "/out.raw", 2);
    ASSERT_EQ(SdlSoundCreate(4 * Block), 1);
    u32 locked = 77;
    EXPECT_EQ(SdlSoundLock(3 * Block, Block + 1, &locked), nullptr);
    EXPECT_EQ(locked, 0u);
    EXPECT_EQ(SdlSoundLock(0xFFFFFFFFu, 2, &locked), nullptr);
    SdlSoundUnlock(nullptr, 0);  // after a failed lock: harmless
    u8* region = SdlSoundLock(3 * Block, Block, &locked);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(locked, Block);
    EXPECT_EQ(SdlSoundLock(0, 1, &locked), nullptr);  // one lock at a time
    SdlSoundUnlock(region, Block);
    SdlSoundRelease();
    EXPECT_EQ(SdlSoundLock(0, 1, &locked), nullptr);
    EXPECT_EQ(SdlSoundPosition(), 0u);
}

// A device that fails while playing (the disk driver cannot write to
// /dev/full) hands the position over to the clock, which carries on from there.
TEST_F(SdlSoundTest, ALostDeviceHandsOverToTheClock) {
    UseDiskAudio("/dev/full", 2);
    ASSERT_EQ(SdlSoundCreate(4 * Block), 1);
    ASSERT_EQ(SdlSoundHasDevice(), 1);
    bool toldBefore = SdlSoundOffReported();
    testing::internal::CaptureStderr();
    SdlSoundPlay();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (SdlSoundHasDevice() && std::chrono::steady_clock::now() < deadline) SdlSoundPosition();
    std::string told = testing::internal::GetCapturedStderr();
    ASSERT_EQ(SdlSoundHasDevice(), 0);
    EXPECT_EQ(SdlSoundOffReported(), 1);
    if (!toldBefore) {
        EXPECT_NE(told.find("sound is off: the audio device was lost"), std::string::npos) << told;
    }
    u32 first = SdlSoundPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(SdlSoundPosition(), first);
}

// No device: the buffer plays on the clock, the user hears why once, and the
// sound-paced loop neither stalls nor races.
TEST_F(SdlSoundTest, WithoutADeviceTheClockStandsIn) {
    SdlSoundRelease();
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    bool toldBefore = SdlSoundOffReported();
    testing::internal::CaptureStderr();
    OpenSoundStream(735);
    InitSound(44100, 735);
    CloseSoundStream();
    OpenSoundStream(735);
    InitSound(44100, 735);
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SdlSoundHasDevice(), 0);
    EXPECT_EQ(SdlSoundOffReported(), 1);
    if (!toldBefore) {
        EXPECT_NE(told.find("sound is off"), std::string::npos) << told;
        EXPECT_EQ(told.find("sound is off"), told.rfind("sound is off")) << "told more than once: " << told;
    }

    // Ten synchronised frames take about ten blocks of playing time (1/6 s).
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 10; ++f) {
        RenderSamples(0, 735);
        SyncSoundFrame();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 0.09);
    EXPECT_LT(seconds, 2.0);

    PauseSound();
    u32 paused = SdlSoundPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(SdlSoundPosition(), paused);
    ResumeSound();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(SdlSoundPosition(), paused);
}

}  // namespace
