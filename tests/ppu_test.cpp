/*
 * Checks the picture unit's CPU-facing registers and its video-memory write paths through
 * PictureMachine. Each test builds a fresh machine, plants latches or video bytes directly, drives
 * the registers with M::Read, M::Write or PpuDataWrite, and compares latch fields, CPU-visible
 * register bytes, video memory and colour tables. The data port keeps its own DataPortAddress,
 * separate from VramAddress, and each read through it returns the previously buffered byte.
 * Name-table accesses go through four slots set by the arrangement, pattern accesses through eight
 * 1 KiB banks, and palette writes store a masked byte and also update the host colour tables.
 */
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "tests/support/picture_machine.h"
#include "picture/ppu.h"

namespace {

using M = PictureMachine;

// Each case reads three times from the same start. The first read returns whatever ReadBuffer held
// (the planted 0x5A), the second returns the byte at the address and the third returns the next
// byte. The port therefore ends three steps past the start, masked to 14 bits.
TEST(PpuRegisters, DataPortReadsAreBufferedEverywhere) {
    struct Case {
        u32 address;
        u32 videoOffset;  // where the byte really lives in VideoMemory
    };
    // Name tables through the slots (horizontal: 0x2400 is slot 1 = 0x2000,
    // 0x3800 reaches slot 2 = 0x2400), patterns, palette, the upper palette area.
    const Case cases[] = {{0x2000, 0x2000}, {0x2405, 0x2005}, {0x3805, 0x2405}, {0x0123, 0x0123},
                          {0x3F00, 0x3F00}, {0x3F21, 0x3F21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        M m(MirroringHorizontal);
        m.Video[c.videoOffset] = 0xAB;
        // The next byte is planted with the same 14-bit mask the port uses, so a start at the top
        // of the space wraps to the bottom.
        m.Video[(c.videoOffset + 1) & 0x3FFF] = 0xCD;
        ppu.ReadBuffer = 0x5A;
        M::SetDataPort(c.address);
        EXPECT_EQ(M::Read(0x2007), 0x5A);  // the stale buffer
        EXPECT_EQ(M::Read(0x2007), 0xAB);
        EXPECT_EQ(M::Read(0x2007), 0xCD);
        // Example: 0x3805 + 3 = 0x3808, which is below 0x3FFF and so stays unchanged by the mask.
        EXPECT_EQ(ppu.DataPortAddress, int((c.address + 3) & 0x3FFF));
    }
}

// Address 0x1410 falls in bank 5 (0x1410 / 0x400 = 5) at offset 0x10. The second read returns the
// byte planted in the substitute bank, not the one in video memory; the first read only fills the
// buffer.
TEST(PpuRegisters, PatternReadsGoThroughTheBanks) {
    M m;
    std::vector<u8> chr(0x400, 0);
    chr[0x10] = 0x77;
    ppu.PatternBanks[5] = chr.data();
    M::SetDataPort(0x1410);
    M::Read(0x2007);
    EXPECT_EQ(M::Read(0x2007), 0x77);
}

// Every address in the list, including 0x2FFA, is expected to act as the status read when vblank
// and sprite-0 are both set (0xC0). The read returns 0xC0, clears only bit 7 of the CPU byte at
// 0x2002, and resets the write toggle so the next two 0x2006 writes form a fresh high/low pair.
TEST(PpuRegisters, StatusReadClearsVblankAndRestartsThePair) {
    for (u32 reg : {0x2000u, 0x2002u, 0x2004u, 0x2006u, 0x2FFAu}) {
        SCOPED_TRACE(reg);
        M m;
        m.Cpu[0x2002] = 0xC0;
        M::Write(0x2006, 0x3F);  // first half of a pair
        EXPECT_EQ(M::Read(reg), 0xC0);
        EXPECT_EQ(m.Cpu[0x2002], 0x40);  // sprite-0 bit survives
        EXPECT_EQ(ppu.WriteToggle, 0);
        M::Write(0x2006, 0x21);
        M::Write(0x2006, 0x08);
        EXPECT_EQ(ppu.DataPortAddress, 0x2108);
        // A second read shows the vblank bit stays cleared.
        EXPECT_EQ(M::Read(reg), 0x40);
    }
}

TEST(PpuRegisters, ScrollAndAddressLatchArithmetic) {
    M m;
    ppu.VramAddress = 0x1234;
    M::Write(0x2000, 0x03);
    // Control 0x03 puts its two name-table bits at bits 10-11: 3 << 10 = 0x0C00.
    EXPECT_EQ(ppu.TempVramAddress, 0x0C00);
    M::Write(0x2005, 0x7D);  // coarse X 15, fine X 5
    EXPECT_EQ(ppu.FineXScroll, 5);
    EXPECT_EQ(ppu.WriteToggle, 1);
    M::Write(0x2005, 0x5E);  // coarse Y 11, fine Y 6
    // Fine Y 6 lands at bits 12-14 (0x6000) and coarse Y 11 at bits 5-9; coarse X 15 from the
    // first write is kept.
    EXPECT_EQ(ppu.TempVramAddress, 0x6000 | 0x0C00 | (11 << 5) | 15);
    EXPECT_EQ(ppu.WriteToggle, 0);
    EXPECT_EQ(ppu.VramAddress, 0x1234);  // scroll writes only touch the latch

    M::Write(0x2000, 0x01);  // name table bits replaced, the rest kept
    EXPECT_EQ(ppu.TempVramAddress, 0x6000 | 0x0400 | (11 << 5) | 15);

    M::Write(0x2006, 0xFF);  // bit 14 of the latch is cleared
    EXPECT_EQ(ppu.AddressHighByte, 0xFF);
    // The high byte is masked to 0x3F and fills bits 8-13, clearing bit 14. The low byte keeps
    // ((11 << 5) | 15) & 0xFF = 0x6F, giving 0x3F6F.
    EXPECT_EQ(ppu.TempVramAddress, 0x3F00 | ((11 << 5) & 0xFF) | 15);
    EXPECT_EQ(ppu.VramAddress, 0x1234);
    // The second 0x2006 write completes the pair: the low byte replaces bits 0-7 and the latch is
    // copied to both VramAddress and DataPortAddress.
    M::Write(0x2006, 0x10);
    EXPECT_EQ(ppu.TempVramAddress, 0x3F10);
    EXPECT_EQ(ppu.VramAddress, 0x3F10);
    EXPECT_EQ(ppu.DataPortAddress, 0x3F10);

    // Data-port traffic moves only its own address.
    M::Write(0x2007, 0x01);
    M::Read(0x2007);
    // With control bit 2 clear, one write and one read each advance the port by 1, from 0x3F10 to
    // 0x3F12.
    EXPECT_EQ(ppu.DataPortAddress, 0x3F12);
    EXPECT_EQ(ppu.VramAddress, 0x3F10);
}

// With control bit 2 set, each data-port access advances the address by 32, so three writes from
// 0x2001 land one name-table row apart.
TEST(PpuRegisters, DataPortStepsBy32WithControlBit2) {
    M m;
    M::Write(0x2000, 0x04);
    M::SetDataPort(0x2001);
    for (u8 v : {0x11, 0x22, 0x33}) M::Write(0x2007, v);
    EXPECT_EQ(m.Video[0x2001], 0x11);
    EXPECT_EQ(m.Video[0x2021], 0x22);
    EXPECT_EQ(m.Video[0x2041], 0x33);
    EXPECT_EQ(ppu.DataPortAddress, 0x2061);
    M::SetDataPort(0x2001);
    // Re-pointed to 0x2001, the first read only primes the buffer; the following reads return the
    // stored bytes in 32-byte steps.
    M::Read(0x2007);
    EXPECT_EQ(M::Read(0x2007), 0x11);
    EXPECT_EQ(M::Read(0x2007), 0x22);
    // Wraps inside the 16 KiB space.
    M::SetDataPort(0x3FF0);
    // Control bit 2 is still set here, so 0x3FF0 + 32 = 0x4010, which masks to 0x0010.
    M::Read(0x2007);
    EXPECT_EQ(ppu.DataPortAddress, 0x0010);
}

// Three writes starting at 0xFE wrap the 8-bit sprite address past 0xFF to 0x00, leaving the CPU
// byte at 0x2003 one past the last slot written.
TEST(PpuRegisters, SpriteAddressAndDataWrap) {
    M m;
    M::Write(0x2003, 0xFE);
    for (u8 v : {1, 2, 3}) M::Write(0x2004, v);
    EXPECT_EQ(m.Sprites[0xFE], 1);
    EXPECT_EQ(m.Sprites[0xFF], 2);
    EXPECT_EQ(m.Sprites[0x00], 3);
    EXPECT_EQ(m.Cpu[0x2003], 0x01);
}

// Writes from 0x2008 up are stored in the CPU image only and change no picture-unit latch, while
// reads of those addresses still reach the registers.
TEST(PpuRegisters, WritesAbove2007OnlyStoreTheByte) {
    M m;
    M::Write(0x2002, 0x55);  // the status register takes no writes
    EXPECT_EQ(m.Cpu[0x2002], 0);
    for (u32 a : {0x2008u, 0x200Du, 0x200Eu, 0x200Fu, 0x2FFFu}) {
        SCOPED_TRACE(a);
        M::Write(a, 0x83);
        EXPECT_EQ(m.Cpu[a], 0x83);
    }
    // None of the writes above reached the control byte, the scroll or address latches, or video
    // memory.
    EXPECT_EQ(m.Cpu[0x2000], 0);
    EXPECT_EQ(ppu.TempVramAddress, 0);
    EXPECT_EQ(ppu.FineXScroll, 0);
    EXPECT_EQ(ppu.WriteToggle, 0);
    EXPECT_EQ(ppu.DataPortAddress, 0);
    EXPECT_EQ(m.Video[0], 0);
    // Reads of the mirrors are the registers: 0x200F is the data port.
    m.Video[0] = 0x99;
    // 0x200F & 7 = 7 selects the data port. The first read returns the stale buffer, the second
    // the 0x99 at video address 0, where the port still points.
    M::Read(0x200F);
    EXPECT_EQ(M::Read(0x200F), 0x99);
}

// HostColorMap turns each 6-bit colour into the value the colour tables hold; with this map, 0x21
// becomes 0xA1.
TEST(PpuPalette, BackdropWritesAndMasking) {
    M m;
    // A non-identity host map shows that the colour tables take host values.
    for (int c = 0; c < 64; ++c) HostColorMap[c] = u8(0x80 + c);
    // A write to 0x3F10 sets the shared backdrop. Every fourth palette byte from 0x3F00 to 0x3F1C,
    // and entries 0, 4, 8 and 12 of both colour tables, take it.
    PpuDataWrite(0x3F10, 0x21);
    for (u32 a = 0x3F00; a < 0x3F20; a += 4) EXPECT_EQ(m.Video[a], 0x21) << std::hex << a;
    for (int n = 0; n < 16; n += 4) {
        EXPECT_EQ(ppu.BackgroundColorTable[n], 0xA1);
        EXPECT_EQ(ppu.SpriteColorTable[n], 0xA1);
    }

    PpuDataWrite(0x3F04, 0x30);  // any group-first byte other than 0x3F00/0x3F10 takes the backdrop
    EXPECT_EQ(m.Video[0x3F04], 0x21);
    EXPECT_EQ(ppu.BackgroundColorTable[4], 0xA1);
    PpuDataWrite(0x3F1C, 0x30);
    EXPECT_EQ(m.Video[0x3F1C], 0x21);

    // Palette bytes keep only their low six bits: 0xFF is stored as 0x3F and mapped to 0x80 + 0x3F
    // = 0xBF.
    PpuDataWrite(0x3F01, 0xFF);
    EXPECT_EQ(m.Video[0x3F01], 0x3F);
    EXPECT_EQ(ppu.BackgroundColorTable[1], 0xBF);
    // 0x6A & 0x3F = 0x2A, mapped to 0xAA. 0x3F13 is in the sprite half, so only
    // SpriteColorTable[3] changes.
    PpuDataWrite(0x3F13, 0x6A);
    EXPECT_EQ(m.Video[0x3F13], 0x2A);
    EXPECT_EQ(ppu.SpriteColorTable[3], 0xAA);
    EXPECT_EQ(ppu.BackgroundColorTable[3], 0);

    // Through the data port, 0x3F00 writes reach the backdrop too.
    M::SetDataPort(0x3F00);
    // 0x0C written through the port at 0x3F00 appears at 0x3F10 and as 0x8C in sprite entry 8.
    M::Write(0x2007, 0x0C);
    EXPECT_EQ(m.Video[0x3F10], 0x0C);
    EXPECT_EQ(ppu.SpriteColorTable[8], 0x8C);
}

TEST(PpuPalette, UpperPaletteAreaIsStoredOnly) {
    M m;
    PpuDataWrite(0x3F00, 0x21);
    u8 background[16], sprite[16];
    std::copy(ppu.BackgroundColorTable, ppu.BackgroundColorTable + 16, background);
    std::copy(ppu.SpriteColorTable, ppu.SpriteColorTable + 16, sprite);

    M::SetDataPort(0x3F21);
    M::Write(0x2007, 0x15);
    M::SetDataPort(0x3F20);
    M::Write(0x2007, 0x15);
    EXPECT_TRUE(std::equal(background, background + 16, ppu.BackgroundColorTable));
    EXPECT_TRUE(std::equal(sprite, sprite + 16, ppu.SpriteColorTable));
    // The write at 0x3F21 is not folded onto 0x3F01.
    EXPECT_EQ(m.Video[0x3F01], 0);

    M::SetDataPort(0x3F20);
    M::Read(0x2007);
    EXPECT_EQ(M::Read(0x2007), 0x21);  // 0x3F20 took the backdrop
    EXPECT_EQ(M::Read(0x2007), 0x15);  // 0x3F21 kept the value
}

// Each arrangement function repoints the four name-table slots into video memory. The header
// mirroring of the default machine stays horizontal throughout.
TEST(PpuNameTables, Arrangements) {
    struct Case {
        void (*arrange)();
        u32 slots[4];
    };
    const Case cases[] = {
        {MirrorHorizontal, {0x2000, 0x2000, 0x2400, 0x2400}},
        {MirrorVertical, {0x2000, 0x2400, 0x2000, 0x2400}},
        {MirrorSingleLow, {0x2000, 0x2000, 0x2000, 0x2000}},
        {MirrorSingleHigh, {0x2400, 0x2400, 0x2400, 0x2400}},
    };
    M m;
    for (const Case& c : cases) {
        // The cases run in turn on one machine, so each arrangement must overwrite all four slots
        // left by the previous one.
        c.arrange();
        for (int n = 0; n < 4; ++n) EXPECT_EQ(ppu.NameTableSlots[n], m.Video.data() + c.slots[n]) << n;
    }
    EXPECT_EQ(cart.CartridgeInfo.Mirroring, MirroringHorizontal);  // arrangements leave the header alone
}

// Header values 0 and 3 both give four separate tables at 0x2000-0x2C00, 1 gives horizontal pairs
// and 2 gives vertical pairs. In every case the eight pattern banks start as consecutive 1 KiB
// pieces of video memory.
TEST(PpuNameTables, SetupFollowsTheHeader) {
    const std::pair<int, std::array<u32, 4>> cases[] = {
        {0, {0x2000, 0x2400, 0x2800, 0x2C00}},
        {1, {0x2000, 0x2000, 0x2400, 0x2400}},
        {2, {0x2000, 0x2400, 0x2000, 0x2400}},
        {3, {0x2000, 0x2400, 0x2800, 0x2C00}},
    };
    for (const auto& [mirroring, slots] : cases) {
        M m(mirroring);
        for (int n = 0; n < 4; ++n) EXPECT_EQ(ppu.NameTableSlots[n], m.Video.data() + slots[n]) << mirroring;
        for (int n = 0; n < 8; ++n) EXPECT_EQ(ppu.PatternBanks[n], m.Video.data() + n * 0x400);
    }
}

TEST(PpuNameTables, DataPortWritesGoThroughTheSlots) {
    M m(MirroringVertical);
    // Under vertical arrangement the fourth slot is 0x2400, so 0x2C05 lands at 0x2405 and the raw
    // byte at 0x2C05 is left untouched.
    M::SetDataPort(0x2C05);
    M::Write(0x2007, 0x42);
    EXPECT_EQ(m.Video[0x2405], 0x42);
    EXPECT_EQ(m.Video[0x2C05], 0);
    PpuDataWrite(0x3806, 0x43);  // 0x3000-0x3EFF reach the same tables
    EXPECT_EQ(m.Video[0x2006], 0x43);
    // 0x6C07 & 0x3FFF = 0x2C07, which goes through the fourth slot again.
    PpuDataWrite(0x6C07, 0x44);  // addresses wrap at 16 KiB
    EXPECT_EQ(m.Video[0x2407], 0x44);
}

// With ChrWritable 0, pattern writes are dropped both through the port (0x0810, bank 2) and
// through PpuDataWrite (0x0011, bank 0). Once the flag is set, 0x0810 goes to offset 0x10 of the
// substitute bank, not to the video memory behind it.
TEST(PpuPatterns, WritesNeedChrWritableAndUseTheBanks) {
    M m;
    std::vector<u8> chr(0x400, 0);
    ppu.PatternBanks[2] = chr.data();
    ppu.ChrWritable = 0;
    M::SetDataPort(0x0810);
    M::Write(0x2007, 0x5A);
    PpuDataWrite(0x0011, 0x5B);
    EXPECT_EQ(chr[0x10], 0);
    EXPECT_EQ(m.Video[0x0011], 0);
    EXPECT_EQ(m.Video[0x0810], 0);

    ppu.ChrWritable = 1;
    PpuDataWrite(0x0810, 0x5A);
    EXPECT_EQ(chr[0x10], 0x5A);
    EXPECT_EQ(m.Video[0x0810], 0);
}

// Collects, in order, every address the fetch hook receives; the test clears it before installing
// the hook.
std::vector<u32> HookCalls;
void RecordHook(u32 a) { HookCalls.push_back(a); }

// PpuDataWrite hands the hook the address after the 14-bit wrap (0x4123 becomes 0x0123), and it
// does so for palette addresses too.
TEST(PpuPatterns, DataWritesTellTheFetchHook) {
    M m;
    HookCalls.clear();
    ppu.PatternFetchHook = RecordHook;
    PpuDataWrite(0x4123, 1);
    PpuDataWrite(0x3F01, 2);
    EXPECT_EQ(HookCalls, (std::vector<u32>{0x0123, 0x3F01}));
}

}  // namespace
