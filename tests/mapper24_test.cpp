/*
 * Checks the mapper-24 board by writing and reading through CpuWrite, CpuRead and
 * Mapper24ScanlineStep on a machine assembled from the fixture's own vectors, then looking at the
 * PRG windows, pattern banks, name-table slots, sound writes and IRQ lines it leaves. SetUp builds
 * 8 PRG and 8 CHR banks before every test, and a test may call Build again to start over. cpu,
 * mem, ppu, cart, vrc6 and frame are state outside the fixture, so TearDown detaches the buffers
 * and restores the sound hook before the vectors are freed.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cartridge/cartridge.h"
#include "cartridge/mapper.h"
#include "cartridge/mapper24.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "picture/ppu.h"
#include "sound/vrc6.h"
#include "tests/support/fake_host.h"

namespace {

// A mapper-24 machine built by hand: every PRG byte holds the number of its
// 8 KiB page and every CHR byte the number of its 1 KiB page, so a window or
// bank shows which page it is on.
class Mapper24Test : public ::testing::Test {
protected:
    CpuRegisterRecord Registers{};
    // Backing stores that cpu, mem and ppu point into; TearDown nulls those pointers because these
    // vectors die with the fixture.
    std::vector<u8> Cpu = std::vector<u8>(0x10000, 0);
    std::vector<u8> Video = std::vector<u8>(0x4000, 0);
    std::vector<u8> Sprites = std::vector<u8>(256, 0);
    std::vector<u8> Prg, Chr;

    // ResetFakeHost runs first so no host-side record from an earlier test leaks in; Build(8, 8)
    // gives 16 PRG pages of 8 KiB and 64 CHR pages of 1 KiB.
    void SetUp() override {
        ResetFakeHost();
        Build(8, 8);
    }

    // The sound hook goes back to Vrc6SoundWrite because one test swaps in a lambda; the PowerOn
    // resets leave memory and picture state as a fresh machine would have them.
    void TearDown() override {
        Mapper24SoundWrite = Vrc6SoundWrite;
        cpu.CpuRegisters = nullptr;
        mem.CpuMemory = nullptr;
        ppu.VideoMemory = nullptr;
        ppu.SpriteMemory = nullptr;
        cart = CartridgeState{};
        ResetMemoryState(MachineStart::PowerOn);
        ResetPictureState(MachineStart::PowerOn);
    }

    // Example: Build(8, 8) makes Prg 0x20000 bytes with byte i holding i / 0x2000 (pages 0..15)
    // and Chr 0x10000 bytes holding i / 0x400 (pages 0..63). All pointers are set before the Load
    // resets, since those resets map windows and banks onto these buffers.
    void Build(int prgBanks, int chrBanks) {
        Prg.assign(size_t(prgBanks) * 0x4000, 0);
        for (size_t i = 0; i < Prg.size(); ++i) Prg[i] = u8(i / 0x2000);
        Chr.assign(size_t(chrBanks) * 0x2000, 0);
        for (size_t i = 0; i < Chr.size(); ++i) Chr[i] = u8(i / 0x400);
        cart.CartridgeInfo = {};
        cart.CartridgeInfo.MapperNumber = 24;
        cart.CartridgeInfo.PrgBanks = prgBanks;
        cart.CartridgeInfo.ChrBanks = chrBanks;
        cart.CartridgeInfo.PrgSize = int(Prg.size());
        cart.CartridgeInfo.ChrSize = int(Chr.size());
        cart.CartridgeInfo.Mirroring = 1;
        Registers = CpuRegisterRecord{};
        cpu.CpuRegisters = &Registers;
        mem.CpuMemory = Cpu.data();
        ppu.VideoMemory = Video.data();
        ppu.SpriteMemory = Sprites.data();
        cart.PrgRom = Prg.data();
        // With no CHR banks ChrRom starts null; the load reset then points it at VideoMemory, as
        // WithoutChrRomBanksSelectPatternRamPages checks.
        cart.ChrRom = chrBanks ? Chr.data() : nullptr;
        cart.Board = &Mapper24Board;
        ppu.ChrRom = cart.ChrRom;
        ppu.HeaderMirroring = cart.CartridgeInfo.Mirroring;
        // What a load does once the buffers exist.
        ResetMemoryState(MachineStart::Load);
        ResetProcessorState(MachineStart::Load);
        ResetPictureState(MachineStart::Load);
        ResetCartridgeState(MachineStart::Load);
    }

    // The 8 KiB PRG page seen at each of 0x8000, 0xA000, 0xC000, 0xE000.
    std::vector<int> PrgPages() {
        std::vector<int> pages;
        // Any offset would do because every byte of a page holds its number; 0x123 just avoids the
        // page's first byte.
        for (u32 a = 0x8000; a <= 0xE000; a += 0x2000) pages.push_back(CpuRead(a + 0x123));
        return pages;
    }

    // Scanlines (1-based) on which the hook asked for an IRQ, over `lines` lines.
    static std::vector<int> IrqLines(int lines) {
        std::vector<int> hits;
        for (int n = 1; n <= lines; ++n)
            if (Mapper24ScanlineStep()) hits.push_back(n);
        return hits;
    }
};

// The IRQ fields and ChrWritable are dirtied first, so the checks prove that a load clears them.
// The default PRG layout {0, 1, 14, 15} is 16 KiB bank 0 at 0x8000 with the last two 8 KiB pages
// fixed above.
TEST_F(Mapper24Test, SetupInstallsTheBoard) {
    vrc6.IrqLatch = 7;
    vrc6.IrqCounter = 99;
    vrc6.IrqEnabled = 1;
    vrc6.IrqEnableAfterAck = 1;
    ppu.ChrWritable = 1;
    Build(8, 8);
    EXPECT_EQ(cpu.CpuRegisters->LineBudget, 118);
    for (int n = 8; n < 16; ++n) EXPECT_EQ(mem.WritePageTable[n], Mapper24Write) << "page " << n;
    EXPECT_EQ(cart.Board, &Mapper24Board);
    EXPECT_EQ(vrc6.IrqLatch, 0);
    EXPECT_EQ(vrc6.IrqCounter, 0);
    EXPECT_EQ(vrc6.IrqEnabled, 0);
    EXPECT_EQ(vrc6.IrqEnableAfterAck, 0);
    EXPECT_EQ(ppu.ChrWritable, 0);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(ppu.PatternBanks[n], cart.ChrRom + n * 0x400) << "bank " << n;
    EXPECT_EQ(PrgPages(), (std::vector<int>{0, 1, 14, 15}));
}

TEST_F(Mapper24Test, PrgBankRegistersSwitchTheWindows) {
    struct Case {
        u32 address;
        u8 value;
        std::vector<int> pages;
    };
    // Values wrap by the bank count: 9 of 8 sixteen-KiB banks is 1, giving pages 2 and 3; 0xFF of
    // 16 eight-KiB pages is 15; 0x20 is 0.
    const Case cases[] = {
        {0x8000, 9, {2, 3, 14, 15}},     // 16 KiB bank 9 of 8 is bank 1
        {0x8000, 7, {14, 15, 14, 15}},
        {0x8FFF, 3, {6, 7, 14, 15}},     // every address of the page is the register
        {0xC000, 17, {0, 1, 1, 15}},     // 8 KiB bank 17 of 16 is bank 1
        {0xC003, 0xFF, {0, 1, 15, 15}},
        {0xCFFE, 0x20, {0, 1, 0, 15}},
    };
    for (const Case& c : cases) {
        // Each case rebuilds, so one write never carries over into the next case.
        Build(8, 8);
        CpuWrite(c.address, c.value);
        EXPECT_EQ(PrgPages(), c.pages) << std::hex << c.address << " <- " << int(c.value);
    }
}

TEST_F(Mapper24Test, ChrBankRegistersSelectOneKilobytePages) {
    struct Case {
        u32 address;
        u8 value;
        int bank;
        int page;
    };
    // The low two address bits pick the register, 0xD000-0xD003 for banks 0-3 and 0xE000-0xE003
    // for banks 4-7. Values wrap at 64 pages: 64 gives 0 and 0xC1 (193) gives 1.
    const Case cases[] = {
        {0xD000, 0x45, 0, 5},   // 0x45 of 64 pages
        {0xD001, 9, 1, 9},
        {0xD006, 63, 2, 63},    // 0xD006 is 0xD002
        {0xD003, 64, 3, 0},
        {0xE000, 0x12, 4, 0x12},
        {0xE005, 33, 5, 33},    // 0xE005 is 0xE001
        {0xEFFE, 0xC1, 6, 1},
        {0xE003, 40, 7, 40},
    };
    for (const Case& c : cases) {
        Build(8, 8);
        CpuWrite(c.address, c.value);
        for (int n = 0; n < 8; ++n) {
            int expected = n == c.bank ? c.page : n;
            EXPECT_EQ(ppu.PatternBanks[n], cart.ChrRom + expected * 0x400)
                << std::hex << c.address << " <- " << int(c.value) << ", bank " << n;
        }
    }
}

TEST_F(Mapper24Test, WithoutChrRomBanksSelectPatternRamPages) {
    ppu.ChrWritable = 0;
    Build(2, 0);
    EXPECT_EQ(cart.ChrRom, ppu.VideoMemory);
    EXPECT_EQ(ppu.ChrWritable, 1);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(ppu.PatternBanks[n], ppu.VideoMemory + n * 0x400) << "bank " << n;
    // The pattern RAM wraps at eight pages: 0x0B (11) gives page 3, and 0xFF gives 7.
    CpuWrite(0xD000, 0x0B);
    CpuWrite(0xE003, 0xFF);
    CpuWrite(0xD002, 0x00);
    EXPECT_EQ(ppu.PatternBanks[0], ppu.VideoMemory + 3 * 0x400);
    EXPECT_EQ(ppu.PatternBanks[7], ppu.VideoMemory + 7 * 0x400);
    EXPECT_EQ(ppu.PatternBanks[2], ppu.VideoMemory);
}

TEST_F(Mapper24Test, SoundRegistersReachTheSoundUnitByIndex) {
    // Static so the captureless lambda below can use it; cleared because it persists across runs.
    static std::vector<std::pair<int, int>> writes;
    writes.clear();
    Mapper24SoundWrite = [](int index, u8 value) { writes.emplace_back(index, value); };
    const u32 addresses[] = {0x9000, 0x9001, 0x9002, 0x9003, 0xA000, 0xA001, 0xA002, 0xA003,
                             0xB000, 0xB001, 0xB002, 0xB003, 0x8000, 0xC000, 0xD000, 0xE000,
                             0xF000, 0xF001, 0xF002, 0xF003};
    // Each value encodes its address, e.g. 0x9001 sends 0x90 | 1 = 0x91. Only 0x9000-0x9003,
    // 0xA000-0xA002 and 0xB000-0xB002 reach the hook, as indexes 0-9; 0xA003, 0xB003 and the other
    // pages do not.
    for (u32 a : addresses) CpuWrite(a, u8(a >> 8 | (a & 3)));
    const std::vector<std::pair<int, int>> expected = {
        {0, 0x90}, {1, 0x91}, {2, 0x92}, {3, 0x93}, {4, 0xA0},
        {5, 0xA1}, {6, 0xA2}, {7, 0xB0}, {8, 0xB1}, {9, 0xB2},
    };
    EXPECT_EQ(writes, expected);

    // The registers repeat every four bytes of their page.
    writes.clear();
    CpuWrite(0x9004, 0x11);
    // Only the low two bits count: 0x9FFF acts as 0x9003 (index 3), 0xA7FE as 0xA002 (6), 0xB005
    // as 0xB001 (8).
    CpuWrite(0x9FFF, 0x22);
    CpuWrite(0xA7FE, 0x33);
    CpuWrite(0xB005, 0x44);
    CpuWrite(0xA007, 0x55);  // 0xA003: nothing
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{0, 0x11}, {3, 0x22}, {6, 0x33}, {8, 0x44}}));
}

TEST_F(Mapper24Test, IrqRegistersRepeatEveryFourBytes) {
    CpuWrite(0xF004, 0xF0);  // 0xF000
    EXPECT_EQ(vrc6.IrqLatch, 0xF0);
    CpuWrite(0xF005, 0x03);  // 0xF001
    EXPECT_EQ(vrc6.IrqEnabled, 1);
    EXPECT_EQ(vrc6.IrqEnableAfterAck, 1);
    EXPECT_EQ(vrc6.IrqCounter, 0xF0);
    EXPECT_EQ(IrqLines(40), (std::vector<int>{16, 32}));
}

// Needs the picture unit's arrangement operations (MirrorVertical and the rest).
TEST_F(Mapper24Test, ArrangementRegisterLooksAtBitsTwoThreeAndFive) {
    // Offsets into VideoMemory of the four name-table slots.
    using Layout = std::vector<long>;
    const Layout separate = {0x2000, 0x2400, 0x2800, 0x2C00};
    const Layout horizontal = {0x2000, 0x2000, 0x2400, 0x2400};
    const Layout vertical = {0x2000, 0x2400, 0x2000, 0x2400};
    const Layout singleLow = {0x2000, 0x2000, 0x2000, 0x2000};
    const Layout singleHigh = {0x2400, 0x2400, 0x2400, 0x2400};
    // Bits 2, 3 and 5 decide: 0xA0 has only bit 5 (vertical), 0x37 has bits 5 and 2 (horizontal),
    // 0x08 has only bit 3 (single high), and 0xD3 has none of them (separate).
    const std::pair<u8, Layout> cases[] = {
        {0x00, separate},    {0x04, separate},   {0x0C, separate},    {0xD3, separate},
        {0x20, vertical},    {0xA0, vertical},   {0x24, horizontal},  {0x28, singleLow},
        {0x2C, singleHigh},  {0x08, singleHigh}, {0xFF, singleHigh},  {0x37, horizontal},
    };
    for (const auto& [value, layout] : cases) {
        // Start from the separate tables, which no arrangement produces.
        for (int n = 0; n < 4; ++n) ppu.NameTableSlots[n] = ppu.VideoMemory + 0x2000 + n * 0x400;
        CpuWrite(0xB003, value);
        Layout seen;
        for (u8* slot : ppu.NameTableSlots) seen.push_back(slot - ppu.VideoMemory);
        EXPECT_EQ(seen, layout) << "0xB003 <- 0x" << std::hex << int(value);
    }
    // An arrangement write moves only the picture unit's slots; the header's mirroring stays as
    // loaded.
    CpuWrite(0xB003, 0x28);
    EXPECT_EQ(cart.CartridgeInfo.Mirroring, 1);  // the header's value stays
}

TEST_F(Mapper24Test, IrqWithAfterAcknowledgeRepeatsEverySixteenLines) {
    CpuWrite(0xF000, 0xF0);
    CpuWrite(0xF001, 0x03);
    EXPECT_EQ(IrqLines(64), (std::vector<int>{16, 32, 48, 64}));
}

TEST_F(Mapper24Test, IrqWithoutAfterAcknowledgeFiresOnce) {
    CpuWrite(0xF000, 0xF0);
    CpuWrite(0xF001, 0x02);
    EXPECT_EQ(IrqLines(64), (std::vector<int>{16}));
    EXPECT_EQ(vrc6.IrqEnabled, 0);
    // A nonzero acknowledge does not restart counting when the after-acknowledge bit was clear;
    // only a new 0xF001 write does.
    CpuWrite(0xF002, 0xFF);  // the after-acknowledge bit is clear: stays off
    EXPECT_EQ(IrqLines(300), std::vector<int>{});
    CpuWrite(0xF001, 0x02);
    EXPECT_EQ(IrqLines(20), (std::vector<int>{16}));
}

TEST_F(Mapper24Test, LatchFfRequestsEveryLine) {
    // A latch of 0xFF overflows after every single line.
    CpuWrite(0xF000, 0xFF);
    CpuWrite(0xF001, 0x03);
    EXPECT_EQ(IrqLines(5), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(Mapper24Test, AcknowledgeTurnsCountingBackOnOnlyWithBitZeroAndNonZeroValue) {
    CpuWrite(0xF000, 0xFE);
    // Bit 1 is clear, so the counter keeps the 0 left by Build.
    CpuWrite(0xF001, 0x01);  // after-acknowledge on, counting off
    EXPECT_EQ(vrc6.IrqEnabled, 0);
    // A zero value does not restart counting.
    CpuWrite(0xF002, 0x00);
    EXPECT_EQ(IrqLines(300), std::vector<int>{});
    CpuWrite(0xF002, 0x80);
    // The counter was not reloaded (0xF001 bit 1 was clear): 256 lines, then
    // every 2 from the latch.
    EXPECT_EQ(IrqLines(260), (std::vector<int>{256, 258, 260}));
}

TEST_F(Mapper24Test, ZeroLatchCountsTwoHundredFiftySixLines) {
    // With the latch at 0 each overflow takes 256 lines.
    CpuWrite(0xF001, 0x03);
    EXPECT_EQ(IrqLines(600), (std::vector<int>{256, 512}));
}

// Needs the frame driver (EndScanline): on line 241 with the NMI enabled, the
// mapper's IRQ requested after the line replaces that frame's NMI.
TEST_F(Mapper24Test, IrqOnLine241ReplacesTheNmi) {
    // Bit 7 of 0x2000 enables the NMI for this test.
    mem.CpuMemory[0x2000] = 0x80;
    mem.CpuMemory[0x2001] = 0x00;
    frame.ForcedIrqMode = 0;

    frame.CurrentScanline = 241;
    EXPECT_EQ(EndScanline(), NmiRequest) << "counting off: the NMI stands";
    EXPECT_EQ(frame.CurrentScanline, 242);

    CpuWrite(0xF000, 0xFF);
    CpuWrite(0xF001, 0x03);
    frame.CurrentScanline = 241;
    EXPECT_EQ(EndScanline(), IrqRequest);
    EXPECT_EQ(frame.CurrentScanline, 242);
    // frame is shared state that TearDown does not reset, so the scanline is put back here.
    frame.CurrentScanline = 0;
}

}  // namespace
