// The CPU address space: page dispatch, the work-RAM fold, the I/O page and
// sprite DMA.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/controllers.h"
#include "picture/ppu.h"
#include "tests/support/bare_machine.h"
#include "tests/support/fake_host.h"
#include "tests/support/images.h"

namespace {

int PictureReads = 0;
int PictureWrites = 0;
u8 CountingPictureRead(u32) {
    ++PictureReads;
    return 0xEE;
}
void CountingPictureWrite(u32, u8) { ++PictureWrites; }

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetControllerState(MachineStart::PowerOn);
    }
    void TearDown() override {
        ResetControllerState(MachineStart::PowerOn);
    }
    BareMachine m;
};

TEST_F(MemoryTest, WorkRamIsFoldedForDataAccess) {
    m.Memory[0x0000] = 0x5A;
    for (u32 a : {0x0800u, 0x1000u, 0x1800u}) EXPECT_EQ(CpuRead(a), 0x5A) << std::hex << a;
    CpuWrite(0x1FFF, 0x77);
    EXPECT_EQ(m.Memory[0x07FF], 0x77);
    EXPECT_EQ(m.Memory[0x1FFF], 0x00);  // the image above 0x07FF is never written
}

// Handlers get the address unmasked and mask it themselves.
TEST_F(MemoryTest, AddressesAboveSixteenBitsWrapIntoTheSpace) {
    m.Memory[0x0005] = 0x11;
    m.Prg[0x4123] = 0x22;  // CPU 0xC123
    EXPECT_EQ(CpuRead(0x10005), 0x11);
    EXPECT_EQ(CpuRead(0x1C123), 0x22);
    CpuWrite(0x16000, 0x33);
    EXPECT_EQ(m.Memory[0x6000], 0x33);
}

TEST_F(MemoryTest, PlainPagesHoldBytesAtTheirOwnAddress) {
    for (u32 a : {0x3000u, 0x3FFFu, 0x5000u, 0x6000u, 0x7FFFu}) {
        CpuWrite(a, u8(a >> 4));
        EXPECT_EQ(m.Memory[a], u8(a >> 4)) << std::hex << a;
        EXPECT_EQ(CpuRead(a), u8(a >> 4)) << std::hex << a;
    }
}

// 0x3000-0x3FFF is plain memory: the picture unit's handlers never see it.
TEST_F(MemoryTest, Page3000NeverReachesThePictureRegisters) {
    ReadHandler savedRead = mem.ReadPageTable[2];
    mem.ReadPageTable[2] = CountingPictureRead;
    mem.WritePageTable[2] = CountingPictureWrite;
    PictureReads = PictureWrites = 0;
    CpuWrite(0x3002, 0x12);
    u8 back = CpuRead(0x3002);
    CpuRead(0x2002);  // the spy itself works
    mem.ReadPageTable[2] = savedRead;
    EXPECT_EQ(back, 0x12);
    EXPECT_EQ(m.Memory[0x3002], 0x12);
    EXPECT_EQ(m.Memory[0x2002], 0x00);
    EXPECT_EQ(PictureWrites, 0);
    EXPECT_EQ(PictureReads, 1);
}

TEST_F(MemoryTest, ProgramSpaceReadsComeFromTheWindows) {
    for (int k = 0; k < 4; ++k) m.Prg[k * 0x2000 + 0x10] = u8(0xA0 + k);
    EXPECT_EQ(CpuRead(0x8010), 0xA0);
    EXPECT_EQ(CpuRead(0xA010), 0xA1);
    EXPECT_EQ(CpuRead(0xC010), 0xA2);
    EXPECT_EQ(CpuRead(0xE010), 0xA3);
    PrgWindows[3] = m.Prg.data();  // a bank switch is seen at once
    EXPECT_EQ(CpuRead(0xE010), 0xA0);
}

struct DmaCase {
    const char* Name;
    u8 Page;
    u16 Source;       // where the copied bytes are planted in the image
    bool ThroughData;  // the copy is what data reads of the page return
    u8 ByteAt4014;    // read back from 0x4014 afterwards (0x33 before)
};

std::ostream& operator<<(std::ostream& out, const DmaCase& c) { return out << c.Name; }

const DmaCase DmaCases[] = {
    {"WorkRamPage02", 0x02, 0x0200, true, 0x02},
    // Page 0x08 is copied from the image, which holds zeros there, not from
    // the work RAM that data reads of 0x0800 see.
    {"MirrorPage08CopiesTheImage", 0x08, 0x0800, false, 0x08},
    {"RegisterPage20CopiesTheImage", 0x20, 0x2000, false, 0x20},
    {"SaveRamPage7F", 0x7F, 0x7F00, true, 0x7F},
    // From 0x80 up the bytes come through the data reads and 0x4014 keeps its value.
    {"ProgramPage80", 0x80, 0x8000, true, 0x33},
    {"ProgramPageFF", 0xFF, 0xFF00, true, 0x33},
};

class DmaTest : public ::testing::TestWithParam<DmaCase> {};

TEST_P(DmaTest, CopiesAPage) {
    const DmaCase& c = GetParam();
    BareMachine m;
    for (int i = 0; i < 0x800; ++i) m.Memory[i] = u8(0xC0 ^ i);  // work RAM, distinct from the plants
    for (int i = 0; i < 256; ++i) {
        if (c.Source >= 0x8000)
            m.Prg[c.Source - 0x8000 + i] = u8(i * 3 + 1);
        else if (c.Source >= 0x2000)
            m.Memory[c.Source + i] = u8(i * 3 + 1);
    }
    m.Memory[0x4014] = 0x33;
    std::vector<u8> expected(256);
    for (int i = 0; i < 256; ++i) expected[i] = c.ThroughData ? CpuRead(c.Page * 0x100 + i) : m.Memory[c.Page * 0x100 + i];

    CpuWrite(0x4014, c.Page);

    EXPECT_EQ(m.Sprites, expected);
    EXPECT_EQ(CpuRead(0x4014), c.ByteAt4014);
}

INSTANTIATE_TEST_SUITE_P(Memory, DmaTest, ::testing::ValuesIn(DmaCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MemoryTest, DmaFromTheRegisterPageCallsNoHandler) {
    ReadHandler savedRead = mem.ReadPageTable[2];
    mem.ReadPageTable[2] = CountingPictureRead;
    PictureReads = 0;
    CpuWrite(0x4014, 0x20);
    mem.ReadPageTable[2] = savedRead;
    EXPECT_EQ(PictureReads, 0);
}

TEST_F(MemoryTest, ControllerPortsKeepTheLastBitRead) {
    SetButton(0, ButtonA, true);           // controller 1: A, then B (not pressed)
    SetButton(1, ButtonB, true);        // controller 2: A (not pressed), then B
    EXPECT_EQ(CpuRead(0x4016), 1);
    EXPECT_EQ(m.Memory[0x4016], 1);
    EXPECT_EQ(CpuRead(0x4016), 0);
    EXPECT_EQ(m.Memory[0x4016], 0);
    EXPECT_EQ(CpuRead(0x4017), 0);
    EXPECT_EQ(CpuRead(0x4017), 1);
    EXPECT_EQ(m.Memory[0x4017], 1);
}

// A write of any value restarts the port's sequence and stores nothing.
TEST_F(MemoryTest, ControllerWritesRestartTheSequence) {
    SetButton(1, ButtonA, true);
    EXPECT_EQ(CpuRead(0x4017), 1);
    EXPECT_EQ(CpuRead(0x4017), 0);
    CpuWrite(0x4017, 0xFF);
    EXPECT_EQ(m.Memory[0x4017], 0);
    EXPECT_EQ(CpuRead(0x4017), 1);
    SetButton(0, ButtonA, true);
    CpuRead(0x4016);
    CpuWrite(0x4016, 0xFE);
    EXPECT_EQ(m.Memory[0x4016], 1);  // still the last bit read
    EXPECT_EQ(CpuRead(0x4016), 1);
}

TEST_F(MemoryTest, SoundRegisterBytesStayZero) {
    for (u32 a = 0x4000; a <= 0x4013; ++a) CpuWrite(a, 0xFF);
    for (u32 a = 0x4000; a <= 0x4013; ++a) EXPECT_EQ(CpuRead(a), 0) << std::hex << a;
}

u32 HookAddress = 0;
u8 HookValue = 0;
int HookCalls = 0;
void RecordingHook(u32 address, u8 value) {
    ++HookCalls;
    HookAddress = address;
    HookValue = value;
}

TEST_F(MemoryTest, WritesAbove4017ChangeNothingWithoutAHook) {
    const std::vector<u8> before = m.Memory;
    for (u32 a = 0x4018; a <= 0x4FFF; ++a) CpuWrite(a, 0xA5);
    EXPECT_TRUE(m.Memory == before);
    EXPECT_EQ(CpuRead(0x4020), 0);
}

TEST_F(MemoryTest, WritesAbove4017ReachTheExpansionHookOnly) {
    mem.ExpansionWriteHook = RecordingHook;
    HookCalls = 0;
    CpuWrite(0x4000, 1);
    CpuWrite(0x4015, 1);
    CpuWrite(0x4016, 1);
    CpuWrite(0x4017, 1);
    EXPECT_EQ(HookCalls, 0);
    CpuWrite(0x4018, 0x12);
    EXPECT_EQ(HookCalls, 1);
    EXPECT_EQ(HookAddress, 0x4018u);
    EXPECT_EQ(HookValue, 0x12);
    CpuWrite(0x4FFF, 0x34);
    EXPECT_EQ(HookCalls, 2);
    EXPECT_EQ(HookAddress, 0x4FFFu);
    EXPECT_EQ(m.Memory[0x4FFF], 0);
    mem.ExpansionWriteHook = nullptr;
}

void OtherWrite(u32, u8) {}

TEST_F(MemoryTest, InstallWriteHandlersRestoresTheStandardPages) {
    for (WriteHandler& h : mem.WritePageTable) h = OtherWrite;
    InstallWriteHandlers();
    const WriteHandler standard[8] = {WorkRamWrite, WorkRamWrite, PpuRegisterWrite, PlainWrite,
                                      IoWrite,      PlainWrite,   PlainWrite,       PlainWrite};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(mem.WritePageTable[n], standard[n]) << n;
    for (int n = 8; n < 16; ++n) EXPECT_EQ(mem.WritePageTable[n], nullptr) << n;
}

// Instruction fetches see the image, not the work-RAM mirror: the zero byte at
// 0x0800 is a BRK.
TEST_F(MemoryTest, FetchFrom0800ReadsTheImage) {
    m.Memory[0x0000] = 0xEA;
    m.Vector(0xFFFE, 0x9000);
    m.Registers = {0, 0x20, 0, 0, 0xFF, 0x0800, 114, 100};
    CpuStep();
    EXPECT_EQ(m.Registers.PC, 0x9000);
    EXPECT_EQ(m.Registers.CycleCounter, 93);
    EXPECT_EQ(m.Memory[0x01FD], 0x30);
}

// ---- Straight after loading a cartridge ----

TEST(MemoryAfterLoad, StatusByteReads40AndTheRestOfThePageZero) {
    ResetFakeHost();
    TestImage image(1, 1);
    image.SetProgram({0xEA});
    std::string path = WriteScratchFile("memory/after-load.nes", image.Bytes());
    LoadCartridge(path.c_str());
    ASSERT_TRUE(MachineLoaded()) << CartridgeLoadError();
    EXPECT_EQ(CpuRead(0x4015), 0x40);
    EXPECT_EQ(CpuRead(0x4000), 0x00);
    EXPECT_EQ(CpuRead(0x4014), 0x00);
    // Work RAM and save RAM start cleared; the windows point at the image.
    EXPECT_EQ(CpuRead(0x0123), 0x00);
    EXPECT_EQ(CpuRead(0x6123), 0x00);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(mem.CpuWindows[k], mem.CpuMemory + k * 0x2000) << k;
    CloseCartridge();
}

}  // namespace
