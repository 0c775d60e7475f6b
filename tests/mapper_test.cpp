#include <gtest/gtest.h>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "picture/ppu.h"
#include "tests/support/machine.h"

namespace {

using MapperTest = MachineTest;

// PRG ROM whose every 8 KiB piece is filled with its own number.
TestImage NumberedPrg(int banks, int chrBanks = 1) {
    TestImage image(banks, chrBanks);
    for (size_t i = 0; i < image.Prg.size(); ++i) image.Prg[i] = u8(i / 0x2000);
    return image;
}

void DisturbMapping() {
    PrgWindows[0] = cart.PrgRom + 0x2000;
    ppu.PatternBanks[3] = nullptr;
    mem.WritePageTable[12] = nullptr;
    mem.ExpansionWriteHook = IgnoreWrite;
    cpu.CpuRegisters->LineBudget = 1;
}

TEST_F(MapperTest, Mapper0PrgLayouts) {
    struct Case {
        int banks;
        u8 pieces[4];  // 8 KiB piece seen at 0x8000, 0xA000, 0xC000, 0xE000
    } cases[] = {
        {1, {0, 1, 0, 1}},  // 16 KiB: seen twice
        {2, {0, 1, 2, 3}},  // 32 KiB: in order
        {4, {0, 1, 6, 7}},  // 64 KiB: first and last 16 KiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.banks);
        ASSERT_EQ(Load(NumberedPrg(c.banks)), 0);
        for (int reset = 0; reset < 2; ++reset) {
            for (int k = 0; k < 4; ++k) {
                u16 base = u16(0x8000 + k * 0x2000);
                EXPECT_EQ(CpuRead(base), c.pieces[k]);
                EXPECT_EQ(CpuRead(base + 0x1FFF), c.pieces[k]);
                EXPECT_EQ(DirectRead(u16(base + 0x0ABC)), c.pieces[k]);
            }
            // A reset brings back the mapping of the load.
            DisturbMapping();
            ResetMachine();
        }
        ASSERT_EQ(CloseCartridge(), 1);
    }
}

TEST_F(MapperTest, Mapper0SetupAndReset) {
    ASSERT_EQ(Load(NumberedPrg(2)), 0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "after reset" : "after load");
        EXPECT_EQ(cart.Board, &Mapper0Board);
        EXPECT_EQ(ppu.PatternFetchHook, nullptr);
        EXPECT_EQ(mem.ExpansionWriteHook, nullptr);
        EXPECT_EQ(cpu.CpuRegisters->LineBudget, 114);
        for (int n = 8; n < 16; ++n) EXPECT_EQ(mem.WritePageTable[n], IgnoreWrite) << n;
        EXPECT_EQ(mem.WritePageTable[0], WorkRamWrite);
        EXPECT_EQ(mem.WritePageTable[6], PlainWrite);
        for (int n = 0; n < 8; ++n) EXPECT_EQ(ppu.PatternBanks[n], cart.ChrRom + n * 0x400) << n;
        EXPECT_EQ(ppu.ChrWritable, 0);
        DisturbMapping();
        ResetMachine();
    }
}

TEST_F(MapperTest, Mapper0IgnoresWritesToProgramSpace) {
    TestImage image = NumberedPrg(2);
    ASSERT_EQ(Load(image), 0);
    u8* windows[4];
    for (int k = 0; k < 4; ++k) windows[k] = PrgWindows[k];
    for (u32 a = 0x8000; a <= 0xFFFF; a += 0x0FFF) CpuWrite(a, 0xA5);
    CpuWrite(0xFFFF, 0xA5);
    EXPECT_EQ(std::vector<u8>(cart.PrgRom, cart.PrgRom + image.Prg.size()), image.Prg);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(PrgWindows[k], windows[k]);
    // Nor do writes there reach the RAM image behind the window.
    EXPECT_EQ(mem.CpuMemory[0x8000], 0);
}

TEST_F(MapperTest, ChrBanksPickThePatternSource) {
    {
        SCOPED_TRACE("no CHR ROM");
        ASSERT_EQ(Load(NumberedPrg(1, 0)), 0);
        EXPECT_EQ(cart.ChrRom, nullptr);  // nothing allocated, nothing to free
        for (int n = 0; n < 8; ++n) EXPECT_EQ(ppu.PatternBanks[n], ppu.VideoMemory + n * 0x400) << n;
        // The pattern RAM is the cartridge's only pattern memory, so the program may fill it.
        EXPECT_EQ(ppu.ChrWritable, 1);
        ASSERT_EQ(CloseCartridge(), 1);
    }
    {
        SCOPED_TRACE("two CHR banks: the first 8 KiB is seen");
        ASSERT_EQ(Load(NumberedPrg(1, 2)), 0);
        ASSERT_NE(cart.ChrRom, nullptr);
        for (int n = 0; n < 8; ++n) EXPECT_EQ(ppu.PatternBanks[n], cart.ChrRom + n * 0x400) << n;
        EXPECT_EQ(ppu.ChrWritable, 0);
        ASSERT_EQ(CloseCartridge(), 1);
    }
}

}  // namespace
