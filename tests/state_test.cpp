// The split between stored and derived state: every pointer the machine
// derives must come back from the stored numbers alone.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "cartridge/mapper.h"
#include "core/memory.h"
#include "picture/ppu.h"
#include "tests/support/machine.h"

namespace {

using StateTest = MachineTest;

// Every derived pointer, as one comparable value.
struct DerivedPointers {
    std::vector<const void*> Pointers;
    bool operator==(const DerivedPointers&) const = default;
};

DerivedPointers Snapshot() {
    DerivedPointers d;
    for (u8* w : mem.CpuWindows) d.Pointers.push_back(w);
    for (WriteHandler h : mem.WritePageTable) d.Pointers.push_back(reinterpret_cast<const void*>(h));
    d.Pointers.push_back(reinterpret_cast<const void*>(mem.ExpansionWriteHook));
    d.Pointers.push_back(reinterpret_cast<const void*>(ppu.PatternFetchHook));
    d.Pointers.push_back(cart.ChrRom);
    for (u8* b : ppu.PatternBanks) d.Pointers.push_back(b);
    for (u8* s : ppu.NameTableSlots) d.Pointers.push_back(s);
    return d;
}

void Scramble() {
    for (u8*& w : mem.CpuWindows) w = nullptr;
    for (WriteHandler& h : mem.WritePageTable) h = nullptr;
    mem.ExpansionWriteHook = IgnoreWrite;
    if (cart.CartridgeInfo.ChrBanks == 0) cart.ChrRom = nullptr;
    for (u8*& b : ppu.PatternBanks) b = nullptr;
    for (u8*& s : ppu.NameTableSlots) s = nullptr;
}

TEST_F(StateTest, RebuildPointersRestoresEveryDerivedPointer) {
    struct Case {
        const char* name;
        TestImage image;
        std::vector<std::pair<u32, u8>> writes;  // after the load, through the CPU
    };
    const Case cases[] = {
        {"mapper 0 with CHR ROM", TestImage(2, 1, 0x01), {}},
        {"mapper 0 with pattern RAM", TestImage(1, 0), {}},
        {"mapper 24 switched", TestImage(4, 2, 0x80, 0x10),
         {{0x8000, 2}, {0xC000, 5}, {0xD001, 9}, {0xE002, 14}, {0xB003, 0x2C}}},
        {"mapper 24 with pattern RAM", TestImage(2, 0, 0x80, 0x10),
         {{0x8000, 1}, {0xD000, 3}, {0xE003, 6}, {0xB003, 0x24}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(Load(c.image), 0);
        for (auto [address, value] : c.writes) CpuWrite(address, value);
        const DerivedPointers before = Snapshot();
        Scramble();
        ASSERT_NE(Snapshot(), before);
        RebuildPointers();
        EXPECT_EQ(Snapshot(), before);
        CloseCartridge();
    }
}

// A reset puts the banks back while the arrangement stays; the stored numbers
// must follow, or a rebuild after a reset would bring old banks back.
TEST_F(StateTest, RebuildAfterResetKeepsTheResetBanks) {
    ASSERT_EQ(Load(TestImage(4, 2, 0x80, 0x10)), 24);
    CpuWrite(0x8000, 3);
    CpuWrite(0xD002, 11);
    CpuWrite(0xB003, 0x28);
    ResetMachine();
    const DerivedPointers afterReset = Snapshot();
    EXPECT_EQ(PrgWindows[0], cart.PrgRom);
    EXPECT_EQ(ppu.PatternBanks[2], cart.ChrRom + 2 * 0x400);
    EXPECT_EQ(ppu.NameTableSlots[1], ppu.VideoMemory + 0x2000);  // one screen, low, as the game left it
    Scramble();
    RebuildPointers();
    EXPECT_EQ(Snapshot(), afterReset);
}

}  // namespace
