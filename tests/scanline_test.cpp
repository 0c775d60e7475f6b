#include <gtest/gtest.h>

#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "picture/ppu.h"
#include "tests/support/test_board.h"
#include "tests/support/machine.h"

namespace {

class ScanlineTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        TestImage image(2, 1);
        image.SetProgram({0x4C, 0x00, 0x80});  // JMP $8000
        ASSERT_EQ(Load(image), 0) << CartridgeLoadError();
    }
    int EndLine(int line) {
        frame.CurrentScanline = line;
        return EndScanline();
    }
    // One frame end as the front ends take it: line 240, the picture presented
    // when it was drawn, then the pacing; returns DrawFrame as it leaves it.
    int FrameEnd() {
        EXPECT_EQ(EndLine(240), NoRequest);
        if (frame.DrawFrame == 1) PresentFrame();
        PaceFrame();
        return frame.DrawFrame;
    }
};

TEST_F(ScanlineTest, VerticalBlankAtLine240) {
    mem.CpuMemory[0x2002] = 0x5F;
    EXPECT_EQ(EndLine(239), NoRequest);
    EXPECT_EQ(mem.CpuMemory[0x2002], 0x5F);
    EXPECT_EQ(EndLine(240), NoRequest);
    EXPECT_EQ(mem.CpuMemory[0x2002], 0x80);  // sprite-0 hit and the rest cleared
    EXPECT_EQ(frame.CurrentScanline, 241);
    // Nothing clears the flag when the next frame starts.
    EXPECT_EQ(EndLine(261), NoRequest);
    EXPECT_EQ(frame.CurrentScanline, 0);
    EXPECT_EQ(EndLine(0), NoRequest);
    EXPECT_EQ(mem.CpuMemory[0x2002], 0x80);
}

// RunFrame stops inside line 240 with the vertical blank set; the rest of the
// line (the board's frame hook, the line's end) waits for the front end to
// leave the frame end, or for the next RunFrame.
TEST_F(ScanlineTest, RunFrameReturnsAtTheFrameEndWhichTheNextFrameLeaves) {
    static int framesHooked;
    framesHooked = 0;
    OverrideBoard().FrameHook = [] { return ++framesHooked, 0; };
    RunFrame();
    EXPECT_EQ(frame.CurrentScanline, FrameEndLine);
    EXPECT_TRUE(frame.AtFrameEnd);
    EXPECT_EQ(mem.CpuMemory[0x2002] & StatusVerticalBlank, StatusVerticalBlank);
    EXPECT_EQ(framesHooked, 0);
    LeaveFrameEnd();
    EXPECT_EQ(framesHooked, 1);
    EXPECT_EQ(frame.CurrentScanline, 241);
    EXPECT_FALSE(frame.AtFrameEnd);
    LeaveFrameEnd();  // left once only
    EXPECT_EQ(framesHooked, 1);
    RunFrame();
    RunFrame();
    EXPECT_EQ(framesHooked, 2);
    EXPECT_EQ(frame.CurrentScanline, FrameEndLine);
}

TEST_F(ScanlineTest, NmiAtLine241OnlyWithControlBit7) {
    struct Case {
        u8 control;
        int line;
        int code;
    } cases[] = {
        {0x80, 241, NmiRequest}, {0x00, 241, NoRequest}, {0x7F, 241, NoRequest},
        {0x80, 240, NoRequest},  {0x80, 242, NoRequest}, {0x80, 0, NoRequest},
    };
    for (const Case& c : cases) {
        mem.CpuMemory[0x2000] = c.control;
        EXPECT_EQ(EndLine(c.line), c.code) << "control " << int(c.control) << " line " << c.line;
    }
}

TEST_F(ScanlineTest, Mapper0ScanlineHookBeforeDrawingOnVisibleLines) {
    static std::vector<int> seen;
    seen.clear();
    OverrideBoard().ScanlineHook = [] { return seen.push_back(frame.CurrentScanline), 1; };
    std::vector<int> irqLines;
    for (int line = 0; line < 262; ++line)
        if (EndLine(line) == IrqRequest) irqLines.push_back(line);
    ASSERT_EQ(seen.size(), 240u);
    for (int line = 0; line < 240; ++line) EXPECT_EQ(seen[line], line);
    EXPECT_EQ(irqLines, seen);
}

TEST_F(ScanlineTest, Mapper24ScanlineHookAfterTheCounterOnEveryLine) {
    ASSERT_EQ(CloseCartridge(), 1);
    TestImage image(2, 1, 0x80, 0x10);
    image.SetProgram({0x4C, 0x00, 0x80});
    ASSERT_EQ(Load(image), 24);
    static std::vector<int> seen;
    seen.clear();
    OverrideBoard().ScanlineHook = [] { return seen.push_back(frame.CurrentScanline), 1; };
    mem.CpuMemory[0x2000] = 0x80;
    int irqs = 0;
    for (int line = 0; line < 262; ++line) irqs += EndLine(line) == IrqRequest;
    ASSERT_EQ(seen.size(), 262u);
    for (int line = 0; line < 262; ++line) EXPECT_EQ(seen[line], (line + 1) % 262);
    EXPECT_EQ(irqs, 262);  // the IRQ replaces line 241's NMI
}

TEST_F(ScanlineTest, VerticalScrollAdvance) {
    struct Case {
        u16 before, after;
    } cases[] = {
        {0x0000, 0x1000},  // fine Y + 1
        {0x6000, 0x7000},
        {0x7000, 0x0020},  // fine Y wraps, coarse Y + 1
        {0x73A0, 0x0800},  // row 29: to the other vertical table
        {0x7BA0, 0x0000},
        {0x73C0, 0x03E0},  // row 30 goes to 31 without switching
        {0x73E0, 0x0000},  // row 31 wraps to 0 without switching
        {0x7BE0, 0x0800},  // the vertical table bit stays
    };
    for (const Case& c : cases) {
        ppu.VramAddress = c.before;
        ppu.TempVramAddress = 0;
        EndLine(100);
        EXPECT_EQ(ppu.VramAddress, c.after) << std::hex << c.before;
    }
}

TEST_F(ScanlineTest, HorizontalScrollCopyAndFrameWrap) {
    // Coarse X and the horizontal table bit come from the latch before each drawn line.
    ppu.VramAddress = 0x0BFF;
    ppu.TempVramAddress = 0x7415;
    EndLine(10);
    EXPECT_EQ(ppu.VramAddress, 0x1FF5);  // (0x0BE0 | 0x0415) + fine Y
    // A skipped frame leaves the address alone on visible lines...
    frame.DrawFrame = 0;
    ppu.VramAddress = 0x0BFF;
    EndLine(10);
    EXPECT_EQ(ppu.VramAddress, 0x0BFF);
    // ...and every frame reloads all of it when line 261 ends.
    EndLine(261);
    EXPECT_EQ(ppu.VramAddress, 0x7415);
    EXPECT_EQ(frame.CurrentScanline, 0);
}

TEST_F(ScanlineTest, ForcedIrqDetection) {
    struct Regs {
        u8 A, P, X, Y, S;
        u16 PC;
    };
    struct Case {
        const char* name;
        u8 mask;
        Regs regs;
        int mode;
    } cases[] = {
        {"first row", 0x10, {0x01, 0x20, 0x60, 0x57, 0xFB, 0xABA1}, 2},
        {"second row", 0x18, {0x01, 0x25, 0x00, 0x00, 0xFD, 0xC0E7}, 1},
        {"sprites off", 0x08, {0x01, 0x25, 0x00, 0x00, 0xFD, 0xC0E7}, 0},
        {"A not 1", 0x10, {0x02, 0x25, 0x00, 0x00, 0xFD, 0xC0E7}, 0},
        {"PC differs", 0x10, {0x01, 0x25, 0x00, 0x00, 0xFD, 0xC0E8}, 0},
        {"rows mixed", 0x10, {0x01, 0x20, 0x60, 0x57, 0xFD, 0xC0E7}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame.ForcedIrqMode = 0;
        CpuRegisterRecord& r = *cpu.CpuRegisters;
        r.A = c.regs.A, r.P = c.regs.P, r.X = c.regs.X, r.Y = c.regs.Y, r.S = c.regs.S, r.PC = c.regs.PC;
        mem.CpuMemory[0x2001] = c.mask;
        EXPECT_EQ(EndLine(100), NoRequest);
        EXPECT_EQ(frame.ForcedIrqMode, c.mode);
        if (!c.mode) {
            EXPECT_EQ(EndLine(233), NoRequest);
            continue;
        }
        // Once found, the patch holds: another row does not replace it.
        r.A = 0x01, r.P = 0x25, r.X = 0, r.Y = 0, r.S = 0xFD, r.PC = 0xC0E7;
        EndLine(100);
        EXPECT_EQ(frame.ForcedIrqMode, c.mode);
        // Line 233 requests the IRQ; mode 2 also clears P so it is taken.
        r.P = 0x24;
        EXPECT_EQ(EndLine(232), NoRequest);
        EXPECT_EQ(EndLine(233), IrqRequest);
        EXPECT_EQ(r.P, c.mode == 2 ? 0x00 : 0x24);
        EXPECT_EQ(EndLine(234), NoRequest);
    }
}

TEST_F(ScanlineTest, FixedSkipModes) {
    struct Case {
        int mode;
        std::vector<int> drawn;  // DrawFrame after each frame end
    } cases[] = {
        {3, {1, 0, 1, 0, 1, 0}},
        {4, {1, 0, 0, 1, 0, 0, 1}},
        {5, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {2, {0, 0, 0}},  // no pacing: DrawFrame keeps its value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        pacing.FrameSkipMode = c.mode;
        frame.FrameSkipCounter = 0;
        frame.DrawFrame = c.mode == 2 ? 0 : 1;
        FakeHost.Presents = 0;
        int expectedPresents = 0;
        std::vector<int> drawn;
        for (size_t i = 0; i < c.drawn.size(); ++i) {
            expectedPresents += frame.DrawFrame;  // the frame ending now is presented if it was drawn
            drawn.push_back(FrameEnd());
        }
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_EQ(FakeHost.Presents, expectedPresents);
    }
}

TEST_F(ScanlineTest, TimerPacing) {
    struct Case {
        const char* name;
        u32 last, clock;
        int drawBefore, drawAfter;
        bool waits;
    } cases[] = {
        {"10 ms: wait, then draw", 1000, 1010, 0, 1, true},
        {"18 ms: no wait, keep (drawn)", 1000, 1018, 1, 1, false},
        {"18 ms: no wait, keep (skipped)", 1000, 1018, 0, 0, false},
        {"17 ms: no wait, keep", 1000, 1017, 0, 0, false},
        {"20 ms: no wait, skip", 1000, 1020, 1, 0, false},
        {"first frame against 0: skip", 0, 5000, 1, 0, false},
        {"clock wrapped, 10 ms", 0xFFFFFFFA, 4, 0, 1, true},
    };
    pacing.FrameSkipMode = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pacing.LastFrameTime = c.last;
        frame.DrawFrame = c.drawBefore;
        // The clock moves 1 ms per reading only while waiting is expected; a
        // still clock would hang a wait that should not happen.
        static u32 now;
        static bool moving;
        static int reads;
        now = c.clock, moving = c.waits, reads = 0;
        FakeHost.Idles = 0;
        FakeHost.ClockFn = [] { return ++reads, moving ? now++ : now; };
        EXPECT_EQ(FrameEnd(), c.drawAfter);
        if (c.waits) {
            EXPECT_GE(u32(pacing.LastFrameTime - c.last), 17u);
            EXPECT_GE(reads, 8);  // read until 17 ms had passed
            // Between readings the host may sleep, up to the very moment the wait ends.
            EXPECT_GE(FakeHost.Idles, 1);
            EXPECT_EQ(FakeHost.IdleUntil, u32(c.last + 17));
        } else {
            EXPECT_EQ(pacing.LastFrameTime, c.clock);
            EXPECT_EQ(FakeHost.Idles, 0);
        }
    }
}

TEST_F(ScanlineTest, ResetInsideThePumpContinuesAtLine1WithTwoBudgets) {
    ASSERT_EQ(CloseCartridge(), 1);
    TestImage image(2, 1);
    image.SetProgram({0xE6, 0x10, 0x4C, 0x00, 0x80});  // loop: INC $10 (5); JMP loop (3)
    ASSERT_EQ(Load(image), 0);

    static int linesAfterReset;
    static int countAtLine1;
    linesAfterReset = 0;
    countAtLine1 = -1;
    int pumps = 0;
    FakeHost.Pump = [&pumps] {
        if (++pumps == 2) return 0;
        mem.CpuMemory[0x2000] = 0x80;  // an NMI would be due at 241 without the reset
        ResetMachine();
        OverrideBoard().ScanlineHook = [] {
            if (linesAfterReset++ == 0) {
                EXPECT_EQ(frame.CurrentScanline, 1);
                countAtLine1 = mem.CpuMemory[0x10];
            }
            return 0;
        };
        return 1;
    };
    RunMachine();
    EXPECT_EQ(pumps, 2);
    // Line 1 ran 228 cycles from the reset's budget plus the refill: 29 INCs
    // (one line alone gives 15).
    EXPECT_EQ(countAtLine1, 29);
    EXPECT_EQ(linesAfterReset, 239);  // lines 1-239 of the new frame
}

TEST_F(ScanlineTest, CloseInsideThePumpTouchesNoReleasedBuffer) {
    int pumps = 0;
    FakeHost.Pump = [&pumps] {
        if (++pumps == 1) CloseCartridge();
        return pumps < 3 ? 1 : 0;
    };
    RunMachine();
    EXPECT_EQ(pumps, 3);
    EXPECT_EQ(FakeHost.Polls, 0);
    EXPECT_FALSE(MachineLoaded());
}

}  // namespace
