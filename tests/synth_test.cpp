#include <algorithm>
#include <string>

#include "sound/box_filter.h"
#include "tests/support/sound_fixture.h"
#include "sound/stream.h"
#include "sound/apu.h"

namespace {

using SynthTest = SoundTest;

std::vector<u8> Join(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

u8 MaxIn(const std::vector<u8>& v, size_t from, size_t to) {
    return *std::max_element(v.begin() + from, v.begin() + std::min(to, v.size()));
}

// Duty 2, halt, constant volume 15, period 253: the 442 Hz example note.
void StartPulse1Note() {
    ApuWrite(0x15, 0x01);
    ApuWrite(0x00, 0xBF);
    ApuWrite(0x02, 253);
    ApuWrite(0x03, 0x00);
}

TEST_F(SynthTest, SilenceIsZeroBytes) {
    EXPECT_TRUE(AllZero(Render(2 * 735)));
    Apu(0x4015, 0x1F);   // enabled but never given a note
    EXPECT_TRUE(AllZero(Render(2 * 735)));
    EXPECT_TRUE(std::all_of(stream.MixBuffer, stream.MixBuffer + 1470, [](u8 b) { return b == 0; }));
}

TEST_F(SynthTest, PulseExampleNoteIs442HzBetween0And30) {
    StartPulse1Note();
    const std::vector<u8> s = Render(44100);
    int low = 0, high = 0;
    std::vector<size_t> rises;
    for (size_t i = 0; i < s.size(); ++i) {
        ASSERT_LE(s[i], 30) << i;
        low += s[i] == 0;
        high += s[i] == 30;
        if (i > 0 && i + 1 < s.size() && s[i] != 0 && s[i] != 30) {
            // An averaged edge sits between a low and a high stretch.
            EXPECT_EQ(std::min(s[i - 1], s[i + 1]), 0) << i;
            EXPECT_EQ(std::max(s[i - 1], s[i + 1]), 30) << i;
        }
        if (i > 0 && s[i - 1] < 15 && s[i] >= 15) rises.push_back(i);
    }
    EXPECT_GT(44100 - low - high, 400);   // about two edges per cycle
    EXPECT_NEAR(double(high) / low, 1.0, 0.05);
    ASSERT_GT(rises.size(), 400u);
    const double period = double(rises.back() - rises.front()) / double(rises.size() - 1);
    EXPECT_NEAR(44100.0 / period, 442.0, 0.5);
    EXPECT_EQ(Status() & 0x01, 0x01);
}

TEST_F(SynthTest, HaltKeepsAPulseSoundingAtLengthZero) {
    for (bool halt : {true, false}) {
        ResetSound();
        Apu(0x4015, 0x01);
        Apu(0x4000, 0x9F);   // no halt, constant volume 15
        Apu(0x4002, 253);
        Apu(0x4003, 0x18);   // length index 3: 736 samples
        const std::vector<u8> note = Render(900);
        EXPECT_TRUE(AnyNonZero(note, 636, 736));
        EXPECT_TRUE(AllZero(note, 736));
        EXPECT_EQ(Status() & 0x01, 0);
        Apu(0x4000, halt ? 0xBF : 0x9F);
        const std::vector<u8> after = Render(735);
        EXPECT_EQ(apu.Pulse1.LengthCounter, 0);
        if (halt) {
            EXPECT_EQ(MaxIn(after, 0, 735), 30);
        } else {
            EXPECT_TRUE(AllZero(after));
        }
    }
}

TEST_F(SynthTest, EnvelopePeriodZeroEndsTheNoteAfter2580Samples) {
    Apu(0x4015, 0x01);
    Apu(0x4000, 0x80);   // duty 2, envelope period 0, no halt
    Apu(0x4002, 253);
    Apu(0x4003, 0x08);   // length 92610: only the envelope can end it
    const std::vector<u8> s = Render(4000);
    EXPECT_EQ(MaxIn(s, 0, 172), 30);        // volume 15
    EXPECT_EQ(MaxIn(s, 2408, 2579), 2);     // volume 1 in the last stretch
    EXPECT_TRUE(AllZero(s, 2579));          // sample 2580 onwards
    EXPECT_EQ(apu.Pulse1.LengthCounter, 0);
    EXPECT_EQ(Status() & 0x01, 0x01);
}

TEST_F(SynthTest, HaltedEnvelopeLoops) {
    Apu(0x4015, 0x01);
    Apu(0x4000, 0xA0);   // duty 2, envelope period 0, halt: the envelope loops
    Apu(0x4002, 253);
    Apu(0x4003, 0x08);
    const std::vector<u8> s = Render(4000);
    EXPECT_EQ(MaxIn(s, 0, 172), 30);
    EXPECT_EQ(MaxIn(s, 2408, 2579), 2);
    EXPECT_EQ(MaxIn(s, 2580, 2580 + 172), 30);   // back at 15
}

struct SweepCase {
    int Period;
    u8 Sweep;           // 0x4001
    size_t MuteAt;      // first silent sample
    int PeriodAfter;    // TimerPeriod kept by the muting update
};

TEST_F(SynthTest, SweepOutOfRangeMutesUntilTheNextTimerWrite) {
    const SweepCase cases[] = {
        {1354, 0x81, 343, 1354},   // 1354 + 677 = 2031
        {1353, 0x81, 687, 2029},   // 2029, then 3043
        {32, 0x89, 343, 32},       // 32 - 16 = 16
        {34, 0x89, 687, 17},       // 17, then 9
    };
    for (const auto& c : cases) {
        ResetSound();
        Apu(0x4015, 0x01);
        Apu(0x4000, 0x3F);   // duty 0 (mostly high), halt, constant volume 15
        Apu(0x4001, c.Sweep);   // enabled, period field 0: an update every 344 samples
        Apu(0x4002, c.Period & 0xFF);
        Apu(0x4003, c.Period >> 8);
        const std::vector<u8> s = Render(3 * 344);
        EXPECT_TRUE(AnyNonZero(s, c.MuteAt - 150, c.MuteAt)) << c.Period;
        EXPECT_TRUE(AllZero(s, c.MuteAt)) << c.Period;
        EXPECT_EQ(apu.Pulse1.SweepValid, 0) << c.Period;
        EXPECT_EQ(apu.Pulse1.TimerPeriod, c.PeriodAfter) << c.Period;
        // The last sample held an update, so the next is 344 samples away.
        Apu(0x4002, apu.Pulse1.TimerPeriod & 0xFF);
        const std::vector<u8> again = Render(344 + 300);
        EXPECT_TRUE(AnyNonZero(again, 0, 343)) << c.Period;
        EXPECT_TRUE(AllZero(again, 343)) << c.Period;
    }
}

struct TriangleStopCase {
    std::string Name;
    u8 Linear;                                   // 0x4008
    int Before;                                  // samples rendered before the stop
    std::vector<std::pair<u32, u8>> Stop;
    u8 StatusAfter;                              // bit 2 follows the length counter only
};

// However the note is stopped mid-cycle, the 240-step cycle runs to its end.
TEST_F(SynthTest, StoppedTriangleFinishesItsCycle) {
    const TriangleStopCase cases[] = {
        {"disabled", 0xFF, 1000, {{0x4015, 0x00}}, 0x00},
        {"period set to 0", 0xFF, 1000, {{0x400B, 0x00}, {0x400A, 0x00}}, 0x00},
        {"linear counter runs out", 0x01, 183, {}, 0x04},   // 184 samples, one left
    };
    for (const auto& c : cases) {
        ResetSound();
        Apu(0x4015, 0x04);
        Apu(0x4008, c.Linear);
        Apu(0x400A, 0xE8);
        Apu(0x400B, 0x03);   // period 1000: about 795 samples per 240 steps
        Render(c.Before);
        for (auto [address, value] : c.Stop) Apu(address, value);
        const i32 stepsLeft = 240 - apu.Triangle.StepCount;
        ASSERT_GT(stepsLeft, 120) << c.Name;   // the peak is still ahead
        ASSERT_LT(stepsLeft, 240) << c.Name;
        // The 240th step begins inside this sample; after it the channel is silent.
        const long long t = (long long)apu.Triangle.Phase + (long long)(stepsLeft - 1) * apu.Triangle.LatchedStep;
        const size_t last = size_t((t + 20479) / 20480 - 1);

        const std::vector<u8> s = Render(1500);
        EXPECT_EQ(MaxIn(s, 0, last), 60) << c.Name;
        EXPECT_TRUE(AnyNonZero(s, last - 20, last + 1)) << c.Name;
        EXPECT_LE(MaxIn(s, last - 20, last + 1), 5) << c.Name;   // ends near the bottom
        EXPECT_TRUE(AllZero(s, last + 1)) << c.Name;
        EXPECT_EQ(apu.Triangle.TableIndex, 0) << c.Name;
        EXPECT_EQ(apu.Triangle.StepCount, 240) << c.Name;
        EXPECT_EQ(Status() & 0x04, c.StatusAfter) << c.Name;
    }
}

TEST_F(SynthTest, NoiseGeneratorPeriods) {
    struct Case { u8 Mode; bool Short; size_t Period; } cases[] = {{0x05, false, 7665}, {0x85, true, 63}};
    for (const auto& c : cases) {
        ResetSound();
        Apu(0x4015, 0x08);
        Apu(0x400C, 0x3F);
        Apu(0x400E, c.Mode);   // period 6: at most one generator step per sample
        Apu(0x400F, 0x00);
        i32& reg = c.Short ? apu.Noise.ShortShiftRegister : apu.Noise.LongShiftRegister;
        const i32 other = c.Short ? apu.Noise.LongShiftRegister : apu.Noise.ShortShiftRegister;
        std::vector<i32> seq{reg};
        bool sounded = false;
        while (seq.size() < 2 * c.Period + 2) {
            RenderSamples(0, 1);
            sounded = sounded || stream.MixBuffer[0] != 0;
            if (reg != seq.back()) seq.push_back(reg);
        }
        size_t repeat = 1;
        while (seq[repeat] != seq[0]) ++repeat;
        EXPECT_EQ(repeat, c.Period);
        for (size_t k = 0; k + c.Period < seq.size(); ++k) ASSERT_EQ(seq[k], seq[k + c.Period]) << k;
        EXPECT_EQ(c.Short ? apu.Noise.LongShiftRegister : apu.Noise.ShortShiftRegister, other);
        EXPECT_TRUE(sounded);
    }
}

TEST_F(SynthTest, NoiseAmplitudeFollowsThePeriodIndex) {
    struct Case { u8 Period; u8 Loudest; } cases[] = {{0x00, 15}, {0x02, 22}, {0x05, 30}, {0x0F, 30}};
    for (const auto& c : cases) {
        ResetSound();
        Apu(0x4015, 0x08);
        Apu(0x400C, 0x3F);   // halt, constant volume 15
        Apu(0x400E, c.Period);
        Apu(0x400F, 0x00);
        const std::vector<u8> s = Render(8 * 735);
        EXPECT_EQ(MaxIn(s, 0, s.size()), c.Loudest) << int(c.Period);
    }
}

TEST_F(SynthTest, DmcPlaysItsDecodedLevels) {
    Poke(0xC000, std::vector<u8>(16, 0xFF));   // a ramp to 127, then 127 held
    Apu(0x4010, 0x0F);
    Apu(0x4012, 0x00);
    Apu(0x4013, 0x01);
    Apu(0x4015, 0x10);
    const std::vector<u8> s = Render(735);
    for (size_t i = 1; i < 11; ++i) EXPECT_GE(s[i], s[i - 1]) << i;
    EXPECT_GE(s[0], 23);
    // Entry k ends k x 27249 units in, so entry 127 ends inside sample 168.
    for (size_t i = 11; i < 169; ++i) ASSERT_EQ(s[i], 42) << i;   // entry 85
    EXPECT_TRUE(AllZero(s, 169));
}

struct DmcEndCase {
    u8 Control;          // 0x4010
    bool EndFlag;        // status bit 7 afterwards
    bool StillPlaying;
};

TEST_F(SynthTest, DmcEndWithAndWithoutLoop) {
    const DmcEndCase cases[] = {
        {0x8F, true, false}, {0x0F, false, false}, {0xCF, false, true}, {0x4F, false, true},
    };
    for (const auto& c : cases) {
        ResetSound();
        Poke(0xC000, std::vector<u8>(16, 0x55));
        Apu(0x4010, c.Control);
        Apu(0x4012, 0x00);
        Apu(0x4013, 0x01);   // 128 entries at 27249 units: about 170 samples
        Apu(0x4015, 0x10);
        const std::vector<u8> s = Render(735);
        EXPECT_EQ(MaxIn(s, 0, 170), 23) << int(c.Control);
        EXPECT_EQ(Status() & 0x10, 0) << int(c.Control);   // cleared at every end
        EXPECT_EQ(Status() & 0x80, c.EndFlag ? 0x80 : 0) << int(c.Control);
        EXPECT_EQ(apu.Dmc.Enabled != 0, c.StillPlaying) << int(c.Control);
        if (c.StillPlaying) {
            EXPECT_TRUE(AnyNonZero(s, 700, 735));
        } else {
            EXPECT_TRUE(AllZero(s, 172));
        }
        Render(735);
        EXPECT_EQ(Status() & 0x80, c.EndFlag ? 0x80 : 0) << "the end flag stays";
        Apu(0x4015, 0x00);
        EXPECT_EQ(Status() & 0x80, 0);
    }
}

TEST_F(SynthTest, DmcDisableStopsAtOnceAndRewinds) {
    Poke(0xC000, std::vector<u8>(16, 0x55));
    Apu(0x4010, 0x4F);
    Apu(0x4012, 0x00);
    Apu(0x4013, 0x01);
    Apu(0x4015, 0x10);
    Render(50);
    ASSERT_GT(apu.Dmc.Position, 0);
    Apu(0x4015, 0x00);
    EXPECT_EQ(apu.Dmc.Position, 0);
    EXPECT_EQ(Status() & 0x10, 0);
    EXPECT_TRUE(AllZero(Render(735)));
}

// 0x4010 never written: the DMC has no rate and must neither sound nor stall.
TEST_F(SynthTest, DmcWithoutARateIsSilentAndDoesNotStall) {
    Poke(0xC000, std::vector<u8>(16, 0x55));
    Apu(0x4012, 0x00);
    Apu(0x4013, 0x01);
    Apu(0x4015, 0x10);
    EXPECT_TRUE(AllZero(Render(2 * 735)));
    EXPECT_EQ(apu.Dmc.Position, 0);
    EXPECT_EQ(Status() & 0x10, 0x10);
    Apu(0x4010, 0x0F);
    EXPECT_TRUE(AnyNonZero(Render(735)));
}

TEST_F(SynthTest, NewPulseFrequencyAfterEightDutySteps) {
    StartPulse1Note();
    const std::vector<u8> unchanged = Render(300);

    ResetSound();
    StartPulse1Note();
    std::vector<u8> changed = Render(30);
    Apu(0x4002, 100);
    changed = Join(changed, Render(58));
    EXPECT_EQ(apu.Pulse1.LatchedStep, 255420);   // sample 87 is still in the first eight steps
    changed = Join(changed, Render(1));
    EXPECT_EQ(apu.Pulse1.LatchedStep, 100980);
    changed = Join(changed, Render(211));

    EXPECT_TRUE(std::equal(unchanged.begin(), unchanged.begin() + 100, changed.begin()));
    EXPECT_FALSE(std::equal(unchanged.begin() + 100, unchanged.begin() + 200, changed.begin() + 100));
}

// Channels are rendered one after another over a block of samples; the result
// must be what rendering every channel sample by sample gives.
TEST_F(SynthTest, WholeFrameEqualsSampleBySample) {
    auto start = [&] {
        ResetSound();
        Poke(0xC000, {0x00, 0xFF, 0x55, 0x0F, 0xF0, 0x33, 0xCC, 0x01});
        Apu(0x4015, 0x1F);
        Apu(0x4000, 0x84); Apu(0x4001, 0xA2); Apu(0x4002, 0x80); Apu(0x4003, 0x41);   // envelope, sweep up
        Apu(0x4004, 0x5F); Apu(0x4006, 0x20); Apu(0x4007, 0x00);                      // constant, length
        Apu(0x4008, 0x20); Apu(0x400A, 0x30); Apu(0x400B, 0x08);                      // linear counter
        Apu(0x400C, 0x05); Apu(0x400E, 0x03); Apu(0x400F, 0x10);                      // noise envelope
        Apu(0x4010, 0x8D); Apu(0x4012, 0x00); Apu(0x4013, 0x01); Apu(0x4015, 0x1F);                      // DMC, end flag
        Vrc6(0x9002, 0x81); Vrc6(0x9001, 0x40); Vrc6(0x9000, 0x3A);
        Vrc6(0xA002, 0x80); Vrc6(0xA001, 0x90); Vrc6(0xA000, 0x5F);
        Vrc6(0xB000, 0x2A); Vrc6(0xB001, 0x70); Vrc6(0xB002, 0x80);
    };
    start();
    std::vector<u8> whole = Render(735);
    whole = Join(whole, Render(735));
    const u8 status = Status();
    start();
    std::vector<u8> single;
    for (int i = 0; i < 2 * 735; ++i) single = Join(single, Render(1));
    EXPECT_EQ(whole, single);
    EXPECT_EQ(Status(), status);
    EXPECT_TRUE(AnyNonZero(whole));
}

}  // namespace

namespace {

// The box filter walked one step at a time, as the arithmetic is defined.
template <int Length>
i32 StepByStep(const i32 (&w)[Length], i32& index, i32& phase, i32& stepCount, i32 step, i32 factor) {
    if (phase > 20480) {
        phase -= 20480;
        return w[index] * factor;
    }
    i32 acc = w[index] * phase;
    index = (index + 1) % Length;
    ++stepCount;
    phase += step;
    while (phase <= 20480) {
        acc += w[index] * step;
        index = (index + 1) % Length;
        ++stepCount;
        phase += step;
    }
    acc += w[index] * (step - phase + 20480);
    phase -= 20480;
    return acc * factor / 20480;
}

TEST(BoxFilter, SkippingWholeStepsGivesTheStepByStepResult) {
    CyclicWave<7> saw;
    const i32 sawValues[7] = {4, 3, 4, 3, 2, 1, 0};
    std::copy(sawValues, sawValues + 7, saw.Value);
    saw.Sum();
    for (i32 step : {1, 2, 3, 67, 1009, 9333, 20479, 20480, 20481, 255420, 4300800}) {
        i32 indexA = 3, phaseA = 0, countA = 0;
        i32 indexB = 3, phaseB = 0, countB = 0;
        for (int n = 0; n < 300; ++n) {
            const i32 a = BoxFilterSample(saw, indexA, phaseA, countA, step, 63);
            const i32 b = StepByStep(sawValues, indexB, phaseB, countB, step, 63);
            ASSERT_EQ(a, b) << "step " << step << " sample " << n;
            ASSERT_EQ(indexA, indexB);
            ASSERT_EQ(phaseA, phaseB);
            ASSERT_EQ(countA, countB);
        }
    }
}

}  // namespace
