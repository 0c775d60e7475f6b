/*
 * Checks the sound unit through register writes alone: each test calls Apu(address, value), then
 * reads the shared apu state, Status(), or the decoded entries in Dmc.DmcBuffer. Table-driven
 * tests call ResetSound before every case, so no case sees state a previous one left. Sample bytes
 * are placed with Poke before the 0x4015 enable, because decoding happens during that write and
 * later memory changes go unseen until the next enable.
 */
#include <functional>
#include <string>

#include "tests/support/sound_fixture.h"
#include "sound/apu.h"

namespace {

using ApuTest = SoundTest;

// One write sequence, applied in order, and a lambda reading the single field it should set;
// Expected values are taken as given, not derived here.
struct RegisterCase {
    std::string Name;
    std::vector<std::pair<u32, u8>> Writes;
    std::function<i32()> Field;
    i32 Expected;
};

TEST_F(ApuTest, RegisterWritesGiveTheirFieldValues) {
    const RegisterCase cases[] = {
        {"sweep enabled with period field 0", {{0x4001, 0x80}}, [] { return apu.Pulse1.SweepPeriod; }, 344},
        {"sweep period field 7", {{0x4001, 0x70}}, [] { return apu.Pulse1.SweepPeriod; }, 2411},
        {"sweep period field 0, disabled", {{0x4005, 0x08}}, [] { return apu.Pulse2.SweepPeriod; }, 0},
        {"sweep negate bit", {{0x4005, 0x08}}, [] { return apu.Pulse2.SweepNegate; }, 1},
        {"sweep negate clear", {{0x4005, 0x07}}, [] { return apu.Pulse2.SweepNegate; }, 0},
        {"linear 0x00 zeroes the counter", {{0x4008, 0x00}}, [] { return apu.Triangle.LinearCounter; }, 0},
        {"linear 0xFF loads the counter", {{0x4008, 0xFF}}, [] { return apu.Triangle.LinearCounter; }, 23368},
        {"linear 0x7F only sets the reload", {{0x4008, 0x7F}}, [] { return apu.Triangle.LinearCounter; }, 5},
        {"linear 0x7F reload", {{0x4008, 0x7F}}, [] { return apu.Triangle.LinearReload; }, 23368},
        {"pulse period 253", {{0x4002, 253}, {0x4003, 0x00}}, [] { return apu.Pulse1.Step; }, 255420},
        {"pulse period high bits", {{0x4006, 0x34}, {0x4007, 0x05}}, [] { return apu.Pulse2.TimerPeriod; }, 0x534},
        {"length index 31", {{0x4002, 1}, {0x4003, 0xF8}}, [] { return apu.Pulse1.LengthCounter; }, 11026},
        {"length index 1", {{0x4002, 1}, {0x4003, 0x08}}, [] { return apu.Pulse1.LengthCounter; }, 92610},
        {"triangle period 253", {{0x400A, 253}}, [] { return apu.Triangle.Step; }, 17028},
        {"noise period index 15", {{0x400E, 0x0F}}, [] { return apu.Noise.Step; }, 868430},
        {"noise 0x400F rereads the period", {{0x400E, 0x85}, {0x400F, 0x00}}, [] { return apu.Noise.PeriodValue; }, 6},
        {"DMC slowest rate", {{0x4010, 0x00}}, [] { return apu.Dmc.Step; }, 215965},
        {"DMC fastest rate", {{0x4010, 0x0F}}, [] { return apu.Dmc.Step; }, 27249},
        {"DMC loop bit", {{0x4010, 0x4F}}, [] { return apu.Dmc.Loop ? 1 : 0; }, 1},
        {"DMC address", {{0x4012, 0x01}}, [] { return apu.Dmc.SampleAddress; }, 0xC040},
        {"DMC length is 16 x value", {{0x4013, 0xFF}}, [] { return apu.Dmc.SampleLength; }, 4080},
    };
    for (const auto& c : cases) {
        ResetSound();
        // Preset after the reset so each linear-counter case shows its effect: 0x00 zeroes it,
        // 0xFF loads it, and 0x7F leaves the 5 in place while only LinearReload changes.
        apu.Triangle.LinearCounter = 5;
        for (auto [address, value] : c.Writes) Apu(address, value);
        EXPECT_EQ(c.Field(), c.Expected) << c.Name;
        // Only each case's last write is checked in the shadow, indexed by the address's low byte,
        // so a write to 0x4003 lands in slot 0x03.
        EXPECT_EQ(apu.ApuRegisterShadow[c.Writes.back().first & 0xFF], c.Writes.back().second) << c.Name;
    }
}

// A control write restarts the envelope only once its counter has reached 0: the counter becomes
// 15 and the divider 0; at counter 7 both stay as set.
TEST_F(ApuTest, EnvelopeResetOnControlWrite) {
    Apu(0x4000, 0x20);   // halt: envelope parked at 0
    EXPECT_EQ(apu.Pulse1.EnvelopeCounter, 0);
    apu.Pulse1.EnvelopeDivider = 99;
    Apu(0x4000, 0x00);   // finished envelope restarts
    EXPECT_EQ(apu.Pulse1.EnvelopeCounter, 15);
    EXPECT_EQ(apu.Pulse1.EnvelopeDivider, 0);
    apu.Pulse1.EnvelopeCounter = 7;
    apu.Pulse1.EnvelopeDivider = 99;
    Apu(0x4000, 0x00);   // a running envelope is left alone
    EXPECT_EQ(apu.Pulse1.EnvelopeCounter, 7);
    EXPECT_EQ(apu.Pulse1.EnvelopeDivider, 99);
}

// The halted 0x4004 write finishes the envelope first; 0x4007 then rewinds the duty position and
// reloads the counter, yet a later 0x4007 write leaves a divider of 77 alone. Halt holds the
// masked bit 0x20, not 1.
TEST_F(ApuTest, LengthLoadRestartsDutyAndEnvelopeButNotItsDivider) {
    apu.Pulse2.DutyPosition = 5;
    apu.Pulse2.EnvelopeCounter = 3;
    apu.Pulse2.EnvelopeDivider = 77;
    Apu(0x4004, 0x20);
    Apu(0x4006, 0x10);
    Apu(0x4007, 0x00);
    EXPECT_EQ(apu.Pulse2.DutyPosition, 0);
    EXPECT_EQ(apu.Pulse2.EnvelopeCounter, 15);
    EXPECT_EQ(apu.Pulse2.EnvelopeDivider, 0);    // cleared by the halted 0x4004, not by 0x4007
    EXPECT_EQ(apu.Pulse2.Halt, 0x20);
    apu.Pulse2.EnvelopeDivider = 77;
    Apu(0x4007, 0x00);
    EXPECT_EQ(apu.Pulse2.EnvelopeDivider, 77);
}

// Each length load sets its status bit, enabled or not; 0x4015 clears it.
TEST_F(ApuTest, LengthLoadsSetStatusBitsUntilDisabled) {
    // Each channel's period-low register, its length register, and the status bit a length load
    // sets.
    struct Case { u32 Timer, Length; u8 Bit; } cases[] = {
        {0x4002, 0x4003, 0x01}, {0x4006, 0x4007, 0x02}, {0x400A, 0x400B, 0x04}, {0x400E, 0x400F, 0x08},
    };
    for (const auto& c : cases) {
        ResetSound();
        Apu(c.Timer, 0x40);
        Apu(c.Length, 0x08);
        // 0x40 is the bit a reset leaves in Status; the channel bit appears although 0x4015 never
        // enabled the channel.
        EXPECT_EQ(Status(), 0x40 | c.Bit) << std::hex << c.Length;
        Render(735);   // disabled: the renderer silences it but leaves the bit
        EXPECT_EQ(Status(), 0x40 | c.Bit) << std::hex << c.Length;
        Apu(0x4015, 0x00);
        EXPECT_EQ(Status(), 0x40) << std::hex << c.Length;
    }
}

// With period 0 the length load gives no Step and a zero LengthCounter, the earlier 0x20 halt
// reads back as 0, and status bit 0x01 is set all the same.
TEST_F(ApuTest, ZeroTimerPeriodSilencesButStillSetsTheStatusBit) {
    Apu(0x4000, 0x20);
    Apu(0x4002, 0x00);
    Apu(0x4003, 0x00);
    EXPECT_EQ(apu.Pulse1.Step, 0);
    EXPECT_EQ(apu.Pulse1.LengthCounter, 0);
    EXPECT_EQ(apu.Pulse1.Halt, 0);
    EXPECT_EQ(Status() & 0x01, 0x01);
}

TEST_F(ApuTest, StatusWriteClearsEndFlagAndKeepsBits5And6) {
    // Every bit is set beforehand, so the 0x60 left after the write shows bits 5 and 6 survive
    // while the others clear.
    Memory[0x4015] = 0xFF;
    Apu(0x4015, 0x00);
    EXPECT_EQ(Status(), 0x60);
    Apu(0x4015, 0x0F);   // enabling sets no bit: only length loads do
    EXPECT_EQ(Status(), 0x60);
    EXPECT_TRUE(apu.Pulse1.Enabled && apu.Pulse2.Enabled && apu.Triangle.Enabled && apu.Noise.Enabled);
}

struct DecodeCase {
    std::string Name;
    std::vector<u8> Bytes;       // the sample's first bytes
    std::vector<int> LastRow;    // decoded entries of the last of them
};

// Each byte decodes to 8 entries that, in these single-byte rows, move by 5 per bit: 0x00 falls
// from 37 to 2 and 0xFF climbs from 47 to 82. The multi-byte cases check the level's limits, e.g.
// two 0x00 bytes end in a row of zeros.
TEST_F(ApuTest, DmcDecodingRows) {
    const DecodeCase cases[] = {
        {"row 0x00", {0x00}, {37, 32, 27, 22, 17, 12, 7, 2}},
        {"row 0x01", {0x01}, {47, 42, 37, 32, 27, 22, 17, 12}},
        {"row 0x55", {0x55}, {47, 42, 47, 42, 47, 42, 47, 42}},
        {"row 0xFF", {0xFF}, {47, 52, 57, 62, 67, 72, 77, 82}},
        {"0xFF at level 120 clamps at 127", {0xFF, 0xFF}, {85, 85, 85, 85, 85, 85, 85, 85}},
        {"next byte starts from 127", {0xFF, 0xFF, 0x00}, {80, 75, 70, 65, 60, 55, 50, 45}},
        {"no running clamp within a byte", {0xFF, 0x01}, {85, 82, 77, 72, 67, 62, 57, 52}},
        {"clamp at -128", {0x00, 0x00}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        ResetSound();
        Poke(0xC040, c.Bytes);
        // 0x4012 = 1 points at 0xC040 and 0x4013 = 1 asks for 16 bytes, as the register table
        // shows; the enable decodes at once, so DmcBuffer is read with no Render.
        Apu(0x4012, 0x01);
        Apu(0x4013, 0x01);
        Apu(0x4015, 0x10);
        // For three bytes, base is 16: entries 16-23 belong to the third byte.
        const int base = 8 * (static_cast<int>(c.Bytes.size()) - 1);
        std::vector<int> row(apu.Dmc.DmcBuffer + base, apu.Dmc.DmcBuffer + base + 8);
        EXPECT_EQ(row, c.LastRow) << c.Name;
        EXPECT_EQ(Status(), 0x40 | 0x10) << c.Name;
    }
}

// A zero length decodes nothing, shown by the 0xAB left in entry 0, and renders silence, yet
// status bit 0x10 stays set through 735 samples.
TEST_F(ApuTest, DmcLengthZeroDecodesNothingAndStaysSilent) {
    apu.Dmc.DmcBuffer[0] = 0xAB;
    Apu(0x4010, 0x0F);
    Apu(0x4013, 0x00);
    Apu(0x4015, 0x10);
    EXPECT_EQ(apu.Dmc.DmcBuffer[0], 0xAB);
    EXPECT_EQ(Status() & 0x10, 0x10);
    EXPECT_TRUE(AllZero(Render(735)));
    EXPECT_EQ(Status() & 0x10, 0x10);
}

// 0x4012 = 0xFF starts at 0xFFC0 and 0x4013 = 5 asks for 80 bytes, so byte 64 is read from 0x0000
// after the address wraps; its entries at 8 * 64 match the 0xFF row.
TEST_F(ApuTest, SampleAddressesPastFfffWrapToZero) {
    Poke(0xFFC0, std::vector<u8>(64, 0x55));   // level stays at 0
    Memory[0x0000] = 0xFF;                     // work RAM, reached after the wrap
    Apu(0x4012, 0xFF);
    Apu(0x4013, 0x05);                         // 80 bytes: 0xFFC0-0x1000F
    Apu(0x4015, 0x10);
    std::vector<int> row(apu.Dmc.DmcBuffer + 8 * 64, apu.Dmc.DmcBuffer + 8 * 64 + 8);
    EXPECT_EQ(row, (std::vector<int>{47, 52, 57, 62, 67, 72, 77, 82}));
}

// A re-decode keeps Position, and only a 0x4015 write reads memory again.
TEST_F(ApuTest, RedecodeKeepsPositionAndReadsOnlyOnEnable) {
    // After one enable and 50 samples the position is recorded; rewriting memory and 0x4013 alone
    // changes no entry, then a second enable re-reads 32 bytes of 0xFF while Position keeps its
    // value.
    Poke(0xC000, std::vector<u8>(16, 0x55));
    Apu(0x4010, 0x4F);   // loop, fastest rate
    Apu(0x4012, 0x00);
    Apu(0x4013, 0x01);
    Apu(0x4015, 0x10);
    Render(50);
    const i32 position = apu.Dmc.Position;
    ASSERT_GT(position, 0);
    EXPECT_EQ(apu.Dmc.DmcBuffer[0], 47);

    Poke(0xC000, std::vector<u8>(32, 0xFF));
    Apu(0x4013, 0x02);   // no effect on the decoded data yet
    EXPECT_EQ(apu.Dmc.DmcBuffer[0], 47);
    EXPECT_EQ(apu.Dmc.DmcBuffer[1], 42);

    Apu(0x4015, 0x10);
    EXPECT_EQ(apu.Dmc.Position, position);
    EXPECT_EQ(apu.Dmc.DmcBuffer[0], 47);
    // Entry 1 now rises to 52 instead of falling to 42, so the new bytes were decoded.
    EXPECT_EQ(apu.Dmc.DmcBuffer[1], 52);
    EXPECT_EQ(apu.Dmc.DmcBuffer[8 * 31 + 7], 85);   // 32 bytes now, the last clamped high
}

}  // namespace
