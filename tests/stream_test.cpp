#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/sdl/sound_clock.h"
#include "sound/stream.h"
#include "sound/synth.h"
#include "tests/support/fake_host.h"

namespace {

constexpr u32 Block = 1470;
constexpr u32 BufferSize = 4 * Block;

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { ResetFakeHost(); }
    void TearDown() override {
        CloseSoundStream();
        FreeMixBuffer();
    }
    // Opens the stream the way loading a cartridge does.
    void Open() {
        OpenSoundStream(735);
        InitSound(44100, 735);
    }
    // Puts a frame into MixBuffer that no other frame shares.
    std::vector<u8> Frame(u8 seed) {
        std::vector<u8> bytes(Block);
        for (u32 i = 0; i < Block; ++i) bytes[i] = u8(seed + i * 7);
        std::copy(bytes.begin(), bytes.end(), stream.MixBuffer);
        return bytes;
    }
    std::vector<u8> BlockContents(int block) {
        auto at = FakeHost.SoundBuffer.begin() + block * Block;
        return std::vector<u8>(at, at + Block);
    }
};

TEST_F(StreamTest, OpeningClearsTheBufferAndPlaysFromBlockZero) {
    Open();
    EXPECT_EQ(stream.SoundOpen, 1);
    EXPECT_EQ(stream.BlockBytes, Block);
    EXPECT_EQ(stream.NextBlock, 0);
    EXPECT_TRUE(FakeHost.Playing);
    ASSERT_EQ(FakeHost.SoundBuffer.size(), BufferSize);
    // The fake device hands out a buffer full of 0xAA.
    EXPECT_TRUE(std::all_of(FakeHost.SoundBuffer.begin(), FakeHost.SoundBuffer.end(), [](u8 b) { return b == 0; }));
}

TEST_F(StreamTest, UpdateWritesOnlyOnceThePlayPositionLeftTheNextBlock) {
    struct Case {
        int next;
        u32 position;
        bool writes;
    };
    const Case cases[] = {
        {0, 0, false},    {0, 1469, false}, {0, 1470, true},  {1, 1470, false}, {1, 2939, false},
        {1, 2940, true},  {2, 0, true},     {3, 4409, true},  {3, 4410, false}, {3, 5879, false},
    };
    Open();
    for (const Case& c : cases) {
        stream.NextBlock = c.next;
        FakeHost.SoundPosition = c.position;
        int locks = FakeHost.Locks;
        UpdateSoundStream();
        EXPECT_EQ(FakeHost.Locks - locks, c.writes ? 1 : 0) << "block " << c.next << " at " << c.position;
        EXPECT_EQ(stream.NextBlock, c.writes ? (c.next + 1) & 3 : c.next) << "block " << c.next << " at " << c.position;
    }
}

TEST_F(StreamTest, SyncWritesAtOnceWhenTheBlockIsFree) {
    Open();
    int reads = 0;
    FakeHost.SoundPositionFn = [&] { return ++reads, Block; };
    std::vector<u8> frame = Frame(3);
    EXPECT_EQ(SyncSoundFrame(), 0);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(BlockContents(0), frame);
    EXPECT_EQ(stream.NextBlock, 1);
}

TEST_F(StreamTest, SyncPollsUntilTheBlockIsPlayedAndSaysItWaited) {
    Open();
    int reads = 0;
    // Playback is in block 0 for five reads, then moves into block 1.
    FakeHost.SoundPositionFn = [&] { return ++reads <= 5 ? 100u * reads : Block + 10; };
    std::vector<u8> frame = Frame(9);
    EXPECT_EQ(SyncSoundFrame(), 1);
    EXPECT_EQ(reads, 6);
    EXPECT_EQ(BlockContents(0), frame);
    EXPECT_EQ(stream.NextBlock, 1);
}

// Waiting for a whole block, the thread sleeps through most of it (the host
// wakes a millisecond before each moment asked for) and looks at the play
// position a few times, not in a busy loop.
TEST_F(StreamTest, SyncSleepsThroughTheWaitAndLooksAFewTimes) {
    Open();
    u32 now = 1000, looks = 0;
    FakeHost.ClockFn = [&] {
        if (FakeHost.IdleUntil > now + 1) now = FakeHost.IdleUntil - 1;
        if (++looks % 100 == 0) ++now;  // a busy loop takes time too
        return now;
    };
    int reads = 0;
    // Real-time playback from block 0's start at 1000 ms: 88.2 bytes a millisecond.
    FakeHost.SoundPositionFn = [&] { return ++reads, u32((now - 1000) * 882 / 10) % (StreamBlocks * Block); };
    std::vector<u8> frame = Frame(4);
    EXPECT_EQ(SyncSoundFrame(), 1);
    EXPECT_GE(now - 1000, 16u);  // block 0 (16.7 ms) has played
    EXPECT_LE(now - 1000, 19u);  // and not much later
    EXPECT_LE(reads, 10);
    EXPECT_GE(FakeHost.Idles, 2);
    EXPECT_EQ(BlockContents(0), frame);
}

TEST_F(StreamTest, SyncGivesUpOnAPlayPositionThatNeverMoves) {
    Open();
    u32 now = 5000;
    FakeHost.ClockFn = [&] { return now++; };  // a millisecond per look at the clock
    FakeHost.SoundPosition = 7;
    std::vector<u8> frame = Frame(1);
    EXPECT_EQ(SyncSoundFrame(), 1);
    EXPECT_GE(now - 5000, SyncWaitLimitMs);
    EXPECT_LE(now - 5000, SyncWaitLimitMs + 2);
    EXPECT_EQ(BlockContents(0), frame);
    EXPECT_EQ(stream.NextBlock, 1);
}

TEST_F(StreamTest, SteadyPlaybackGetsEveryFrameInOrder) {
    Open();
    // Playback moves 300 bytes per look; each frame waits for its block.
    u32 played = 0;
    FakeHost.SoundPositionFn = [&] { return (played += 300) % BufferSize; };
    std::vector<std::vector<u8>> frames;
    for (int f = 0; f < 10; ++f) {
        frames.push_back(Frame(u8(f * 31)));
        SyncSoundFrame();
        // The block just written is never the one playing.
        u32 playing = (played % BufferSize) / Block;
        EXPECT_NE(int(playing), (stream.NextBlock + 3) & 3) << "frame " << f;
    }
    for (int f = 6; f < 10; ++f) EXPECT_EQ(BlockContents(f & 3), frames[f]) << "frame " << f;
}

TEST_F(StreamTest, NothingHappensWhileClosed) {
    FakeHost.SoundBuffer.assign(BufferSize, 0x55);
    InitSound(44100, 735);
    FakeHost.SoundPositionFn = [] {
        ADD_FAILURE() << "position read while closed";
        return 0u;
    };
    PauseSound();
    ResumeSound();
    EXPECT_FALSE(FakeHost.Playing);
    UpdateSoundStream();
    SyncSoundFrame();
    CloseSoundStream();
    EXPECT_EQ(FakeHost.Locks, 0);
    EXPECT_EQ(FakeHost.SoundBuffer, std::vector<u8>(BufferSize, 0x55));
    EXPECT_NE(stream.MixBuffer, nullptr);
    EXPECT_EQ(stream.SoundOpen, 0);
}

TEST_F(StreamTest, PauseStopsAndResumeRestartsWhileOpen) {
    Open();
    PauseSound();
    EXPECT_FALSE(FakeHost.Playing);
    ResumeSound();
    EXPECT_TRUE(FakeHost.Playing);
    CloseSoundStream();
    EXPECT_FALSE(FakeHost.Playing);
    ResumeSound();
    EXPECT_FALSE(FakeHost.Playing);
}

TEST_F(StreamTest, ClosingReleasesEverything) {
    Open();
    CloseSoundStream();
    EXPECT_EQ(stream.SoundOpen, 0);
    EXPECT_FALSE(FakeHost.Playing);
    EXPECT_TRUE(FakeHost.SoundBuffer.empty());
    EXPECT_EQ(stream.MixBuffer, nullptr);
}

TEST_F(StreamTest, ResetClearsTheBufferAndStartsAgainAtBlockZero) {
    Open();
    FakeHost.SoundPosition = 3000;
    Frame(0x80);
    SyncSoundFrame();
    SyncSoundFrame();
    ASSERT_EQ(stream.NextBlock, 2);
    ASSERT_NE(BlockContents(0), std::vector<u8>(Block, 0));
    // What a machine reset does to the stream.
    CloseSoundStream();
    Open();
    EXPECT_EQ(stream.NextBlock, 0);
    EXPECT_TRUE(FakeHost.Playing);
    EXPECT_EQ(FakeHost.SoundBuffer, std::vector<u8>(BufferSize, 0));
    FakeHost.SoundPosition = Block;
    std::vector<u8> frame = Frame(0x40);
    EXPECT_EQ(SyncSoundFrame(), 0);
    EXPECT_EQ(BlockContents(0), frame);
}

TEST_F(StreamTest, AMissingDeviceOrAFailedLockDoesNoHarm) {
    FakeHost.SoundAvailable = false;
    Open();
    EXPECT_EQ(stream.SoundOpen, 1);
    PauseSound();
    ResumeSound();
    UpdateSoundStream();
    EXPECT_EQ(SyncSoundFrame(), 1);  // nothing to pace by: draw the frame
    EXPECT_FALSE(FakeHost.Playing);
    EXPECT_EQ(FakeHost.Locks, 0);
    CloseSoundStream();
    EXPECT_EQ(stream.SoundOpen, 0);

    // A device whose locks fail: the stream moves on, losing those frames.
    FakeHost.SoundAvailable = true;
    Open();
    FakeHost.SoundBuffer.resize(Block);  // only block 0 can still be locked
    FakeHost.SoundPosition = 5000;
    Frame(1);
    UpdateSoundStream();
    SyncSoundFrame();
    SyncSoundFrame();
    EXPECT_EQ(stream.NextBlock, 3);
    EXPECT_EQ(FakeHost.Locks, 2);  // the whole-buffer clear and block 0
}

TEST(SoundClockTest, AdvancesWithTimeAndStandsStillWhileStopped) {
    SoundClock clock;
    clock.Reset(BufferSize);
    EXPECT_EQ(clock.Position(1000), 0u);  // not playing yet
    clock.Play(1000);
    struct Sample {
        std::uint64_t micros;
        u32 position;
    };
    // 88200 bytes a second: 10 ms is 882 bytes; one frame (1/60 s) reaches block 1.
    for (Sample s : {Sample{1000, 0}, Sample{11000, 882}, Sample{1000 + 16667, 1470},
                     Sample{1000 + 70000, 6174 - 5880}})
        EXPECT_EQ(clock.Position(s.micros), s.position) << s.micros;
    clock.Stop(21000);
    EXPECT_EQ(clock.Position(21000), 1764u);
    EXPECT_EQ(clock.Position(5000000), 1764u);
    clock.Play(5000000);
    clock.Play(5005000);  // already playing: no restart
    EXPECT_EQ(clock.Position(5010000), 1764u + 882u);
}

}  // namespace
