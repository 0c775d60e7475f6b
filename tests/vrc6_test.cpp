/*
 * Checks the VRC6 expansion sound through the SoundTest fixture. Vrc6 and Apu write registers,
 * Render returns that many output bytes, and the tests inspect those bytes or the channel fields
 * in apu. Output runs at 44100 samples a second, so 735 samples make one 60 Hz frame. Cases that
 * share a test call ResetSound first so that no channel or scale setting carries over.
 */
#include <algorithm>
#include <map>
#include <string>

#include "tests/support/sound_fixture.h"
#include "sound/apu.h"

namespace {

using Vrc6Test = SoundTest;

// One gate test: its register writes in order, and whether a frame of output may hold any non-zero
// byte.
struct GateCase {
    std::string Name;
    std::vector<std::pair<u32, u8>> Writes;
    bool Sounds;
};

// Only bit 7 differs between the sounding and the mode-bit cases (0x7F against 0xFF), and the high
// bit of $x002 is the enable, so the order of the writes is part of each case.
TEST_F(Vrc6Test, ModeAndEnableBitsGateThePulses) {
    const GateCase cases[] = {
        {"enabled, mode clear", {{0x9002, 0x80}, {0x9001, 253}, {0x9000, 0x7F}}, true},
        {"mode bit set", {{0x9002, 0x80}, {0x9001, 253}, {0x9000, 0xFF}}, false},
        {"enable bit clear", {{0x9000, 0x7F}, {0x9001, 253}, {0x9002, 0x00}}, false},
        {"enabled after the mode bit", {{0x9000, 0xFF}, {0x9001, 253}, {0x9002, 0x80}}, false},
        {"mode bit cleared again", {{0x9002, 0x80}, {0x9001, 253}, {0x9000, 0xFF}, {0x9000, 0x7F}}, true},
        {"pulse 2 enabled", {{0xA002, 0x80}, {0xA001, 253}, {0xA000, 0x7F}}, true},
        {"pulse 2 mode bit set", {{0xA002, 0x80}, {0xA001, 253}, {0xA000, 0xFF}}, false},
        {"pulse 2 enable bit clear", {{0xA000, 0x7F}, {0xA001, 253}, {0xA002, 0x00}}, false},
    };
    for (const auto& c : cases) {
        ResetSound();
        for (auto [address, value] : c.Writes) Vrc6(address, value);
        const std::vector<u8> s = Render(735);
        EXPECT_EQ(AnyNonZero(s), c.Sounds) << c.Name;
        if (c.Sounds) {   // either gate bit silences the channel at once
            // The first write's address picks the channel: below $A000 is pulse 1 at $9000,
            // otherwise pulse 2 at $A000.
            const bool first = c.Writes[0].first < 0xA000;
            Vrc6(first ? 0x9000 : 0xA000, 0xFF);
            EXPECT_TRUE(AllZero(Render(735))) << c.Name;
        }
    }
}

// Pulse 1 period 253, pulse 2 period 500, saw period 253, all sounding.
void StartAllThree() {
    // Pulse 2's period is 0x1 from $A002's low nibble and 0xF4, so 0x1F4 = 500, while the saw's
    // rate 42 goes in $B000.
    Vrc6(0x9002, 0x80); Vrc6(0x9001, 253); Vrc6(0x9000, 0x3F);
    Vrc6(0xA002, 0x81); Vrc6(0xA001, 0xF4); Vrc6(0xA000, 0x3F);
    Vrc6(0xB000, 42); Vrc6(0xB001, 253); Vrc6(0xB002, 0x80);
}

TEST_F(Vrc6Test, FrequencyScaleRegister) {
    // A divisor of 0 marks a value that is expected to halt the channels rather than scale them.
    struct Case { u8 Value; int Divisor; } cases[] = {{0x00, 1}, {0x02, 16}, {0x04, 256}, {0x01, 0}, {0x06, 0}};
    for (const auto& c : cases) {
        ResetSound();
        StartAllThree();
        Render(40);   // the saw is inside a cycle now
        // Checked mid-cycle so that the halting cases can show the saw finishing its cycle after
        // the pulses stop.
        ASSERT_LT(apu.Saw.StepCount, 7);
        Vrc6(0x9003, c.Value);
        if (c.Divisor) {
            // The expected steps use integer division, so 145954 / 16 = 9122 (not 9122.125).
            EXPECT_EQ(apu.Vrc6Pulse1.Step, 145954 / c.Divisor) << int(c.Value);
            EXPECT_EQ(apu.Vrc6Pulse2.Step, 289291 / c.Divisor) << int(c.Value);
            EXPECT_EQ(apu.Saw.Step, 258565 / c.Divisor) << int(c.Value);
            Vrc6(0x9001, 253);   // a new period is scaled at once
            EXPECT_EQ(apu.Vrc6Pulse1.Step, 145954 / c.Divisor) << int(c.Value);
            // Only the second frame (from sample 735) is checked, which leaves the first frame for
            // the change to settle.
            EXPECT_TRUE(AnyNonZero(Render(2 * 735), 735)) << int(c.Value);
        } else {
            // Pulses stop at once, the saw at the end of its cycle (88 samples).
            const std::vector<u8> s = Render(2 * 735);
            EXPECT_TRUE(AnyNonZero(s, 0, 10)) << int(c.Value);
            EXPECT_TRUE(AllZero(s, 90)) << int(c.Value);
            EXPECT_EQ(apu.Vrc6Pulse1.StepCount, 14);
            EXPECT_EQ(apu.Saw.StepCount, 7);
            EXPECT_EQ(apu.Saw.TableIndex, 0);
        }
    }
}

// The frequency comes from the span between the first and last upward crossing of threshold. With
// crossings at 100, 917 and 1734 this is 44100 * 2 / 1634 ≈ 54. Fewer than three crossings give 0.
double RisingEdgesPerSecond(const std::vector<u8>& s, u8 threshold) {
    std::vector<size_t> rises;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < threshold && s[i] >= threshold) rises.push_back(i);
    if (rises.size() < 3) return 0;
    return 44100.0 * double(rises.size() - 1) / double(rises.back() - rises.front());
}

TEST_F(Vrc6Test, ScaleTwoSoundsSixteenTimesHigher) {
    // High nibble 8 of $9002 with $9001 = 0 gives period 0x800.
    Vrc6(0x9002, 0x88);   // period 0x800
    Vrc6(0x9001, 0x00);
    Vrc6(0x9000, 0x7F);
    const double normal = RisingEdgesPerSecond(Render(44100), 15);
    ResetSound();
    Vrc6(0x9003, 0x02);
    Vrc6(0x9002, 0x88);
    Vrc6(0x9001, 0x00);
    Vrc6(0x9000, 0x7F);
    const double high = RisingEdgesPerSecond(Render(44100), 15);
    EXPECT_NEAR(normal, 54.0, 0.5);
    // The ratio matches the divisor of 16 that FrequencyScaleRegister expects for scale value
    // 0x02.
    EXPECT_NEAR(high / normal, 16.0, 0.1);
}

// Returns the lengths of the runs of value that are whole. A run at the very start is skipped and
// one that reaches the end is dropped. For {5,5,0,5,5,5,0,5} and value 5 this gives {3}.
std::vector<size_t> RunsOf(const std::vector<u8>& s, u8 value) {
    std::vector<size_t> runs;
    size_t i = 0;
    while (i < s.size() && s[i] == value) ++i;   // a run cut by the start is not whole
    while (i < s.size()) {
        while (i < s.size() && s[i] != value) ++i;
        size_t start = i;
        while (i < s.size() && s[i] == value) ++i;
        if (i < s.size() && i > start) runs.push_back(i - start);
    }
    return runs;
}

TEST_F(Vrc6Test, DutySevenVolumeFifteenIsEightZerosAndSixSixties) {
    // Duty 7 and volume 15 come from $9000 = 0x7F.
    Vrc6(0x9002, 0x8F);   // period 4095: 116.7 samples per step
    Vrc6(0x9001, 0xFF);
    Vrc6(0x9000, 0x7F);
    // 14 steps of 116.7 samples make about 1634 samples a cycle, so this renders five cycles.
    const std::vector<u8> s = Render(5 * 1634);
    // The mix halves each channel, so channel value 60 shows as 30.
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 30);   // channel value 60
    const auto highs = RunsOf(s, 30), lows = RunsOf(s, 0);
    ASSERT_GE(highs.size(), 3u);
    ASSERT_GE(lows.size(), 3u);
    for (size_t n : highs) EXPECT_NEAR(double(n), 6 * 116.67, 2.0);
    for (size_t n : lows) EXPECT_NEAR(double(n), 8 * 116.67, 2.0);
    for (u8 v : s) EXPECT_TRUE(v == 0 || v == 30 || v < 30);
}

// Rate 63 is the loudest the saw's six rate bits allow.
void StartLoudSaw() {
    Vrc6(0xB000, 63);
    Vrc6(0xB001, 0xFF);
    Vrc6(0xB002, 0x8F);   // period 4095: 210 samples per step
}

TEST_F(Vrc6Test, SawRate63Reaches201AndTheMixClipsAt255) {
    StartLoudSaw();
    // Seven steps of 210 samples make 1470, so this renders four whole saw cycles.
    const std::vector<u8> saw = Render(4 * 1470);
    std::map<u8, int> counts;
    for (u8 v : saw) ++counts[v];
    // Steps 4, 3, 2, 1, 0 x 63 x 4 / 5 = 201, 151, 100, 50, 0, halved by the mix.
    for (u8 v : {100, 75, 50, 25, 0}) EXPECT_GT(counts[v], 150) << int(v);
    // The highest byte seen is 100, so the saw alone never reaches the clip.
    EXPECT_EQ(counts.rbegin()->first, 100);

    ResetSound();
    StartLoudSaw();
    // Enables pulse 1, pulse 2 and the triangle, then loads all three along with both VRC6 pulses
    // on top of the same saw.
    Apu(0x4015, 0x07);
    Apu(0x4000, 0x3F); Apu(0x4002, 253); Apu(0x4003, 0x00);
    Apu(0x4004, 0x3F); Apu(0x4006, 200); Apu(0x4007, 0x00);
    Apu(0x4008, 0xFF); Apu(0x400A, 100); Apu(0x400B, 0x00);
    Vrc6(0x9002, 0x80); Vrc6(0x9001, 120); Vrc6(0x9000, 0x0F);
    Vrc6(0xA002, 0x80); Vrc6(0xA001, 170); Vrc6(0xA000, 0x0F);
    const std::vector<u8> all = Render(4 * 1470);
    int clipped = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_GE(all[i], saw[i]) << i;   // adding channels never lowers the output
        clipped += all[i] == 255;
    }
    // At least one sample has to hit the 255 limit, so that the clip is exercised.
    EXPECT_GT(clipped, 0);
}

// A console without VRC6 (or one reset into a mapper-0 cartridge) mixes in nothing.
TEST_F(Vrc6Test, VrcChannelsAbsentAfterInitSound) {
    auto consoleTune = [&] {
        // Sixteen 0x3C bytes at $C000 are the DMC sample: $4012 = 0 makes the DMC fetch from
        // $C000.
        Poke(0xC000, std::vector<u8>(16, 0x3C));
        Apu(0x4015, 0x1F);
        Apu(0x4000, 0xBF); Apu(0x4002, 253); Apu(0x4003, 0x00);
        Apu(0x4008, 0xFF); Apu(0x400A, 0x80); Apu(0x400B, 0x01);
        Apu(0x400C, 0x3A); Apu(0x400E, 0x04); Apu(0x400F, 0x00);
        Apu(0x4010, 0x4E); Apu(0x4012, 0x00); Apu(0x4013, 0x01); Apu(0x4015, 0x1F);
        return Render(2 * 735);
    };
    // Renders first, so that the console-only run starts from the same point as the VRC6 run
    // below.
    Render(100);
    const std::vector<u8> plain = consoleTune();
    EXPECT_TRUE(AnyNonZero(plain));

    ResetSound();
    StartAllThree();
    Render(100);
    ASSERT_TRUE(AnyNonZero(Render(100)));
    // A fresh InitSound has to drop the VRC6 channels, so the console tune must match the plain
    // run byte for byte.
    InitSound(44100, 735);
    EXPECT_EQ(consoleTune(), plain);
}

}  // namespace
