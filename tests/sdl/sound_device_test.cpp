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

// A reset's close and reopen of the stream, with the device held, keep the
// device open: the same device plays the new stream from its start, silent.
// Without the hold, or when the hold ends with nothing reopened, it closes.
TEST_F(SdlSoundTest, AHeldDeviceStaysOpenAcrossTheStreamsCloseAndReopen) {
    UseDiskAudio(ScratchDir() + "/out.raw", 6);
    OpenSoundStream(735);
    InitSound(44100, 735);
    ASSERT_EQ(SdlSoundHasDevice(), 1) << SDL_GetError();
    int opens = SdlSoundDeviceOpens();
    u32 locked = 0;
    u8* region = SdlSoundLock(0, 4 * Block, &locked);
    ASSERT_NE(region, nullptr);
    std::fill(region, region + locked, u8(0x55));
    SdlSoundUnlock(region, locked);

    SdlSoundKeepDevice(true);
    CloseSoundStream();
    OpenSoundStream(735);
    InitSound(44100, 735);
    SdlSoundKeepDevice(false);
    EXPECT_EQ(SdlSoundHasDevice(), 1);
    EXPECT_EQ(SdlSoundDeviceOpens(), opens);
    EXPECT_LT(SdlSoundPosition(), Block);
    region = SdlSoundLock(0, 4 * Block, &locked);
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(std::all_of(region, region + locked, [](u8 b) { return b == 0; }));
    SdlSoundUnlock(region, locked);

    CloseSoundStream();  // no hold: closed
    EXPECT_EQ(SdlSoundHasDevice(), 0);
    SdlSoundKeepDevice(true);
    OpenSoundStream(735);
    CloseSoundStream();
    SdlSoundKeepDevice(false);  // nothing reopened: the held device goes
    EXPECT_EQ(SdlSoundHasDevice(), 0);
    EXPECT_EQ(SdlSoundDeviceOpens(), opens + 1);
}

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
    // Before the first frame: a ramp from the device's silence (0x80) down to
    // the cleared buffer's level (0) in steps of at most one, then that level.
    ASSERT_GE(at - output.begin(), 2);
    EXPECT_EQ(output[0], 0x80);
    auto ramp = std::find_if(output.begin(), at, [](u8 b) { return b != 0x80; });
    auto level = std::find(output.begin(), at, 0);
    EXPECT_GE(level - ramp, 2 * 600);  // 15 ms of frames, both channels
    for (auto b = output.begin() + 2; b < level; ++b) EXPECT_LE(b[-2] - *b, 1) << b - output.begin();
    EXPECT_TRUE(std::all_of(level, at, [](u8 b) { return b == 0; }));
    // After the last frame, back to the device's silence the same way.
    ASSERT_TRUE(output.size() >= 2 && output[output.size() - 1] == 0x80);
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
