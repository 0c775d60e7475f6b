// The 6502 interpreter: single instructions on a hand-built machine, interrupt
// entry, the access paths, and RunMachine's line budget and pause loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "tests/support/test_board.h"
#include "tests/support/bare_machine.h"
#include "tests/support/fake_host.h"
#include "tests/support/images.h"
#include "tests/support/opcodes.h"

namespace {

// ---- One instruction from a given state ----

// Registers before and after; -1 means "the default" before and "unchanged" after.
struct Regs {
    int A = -1, X = -1, Y = -1, P = -1, S = -1;
};
using Bytes = std::vector<std::pair<u16, u8>>;

struct StepCase {
    const char* Name;
    u16 Origin;  // where the code sits; PC starts here
    std::vector<u8> Code;
    Regs Before;
    Bytes Memory;  // set before, through the data view of the address space
    Regs After;
    int Pc;
    int Cycles;    // charged by the step
    Bytes Expect;  // checked after
};

std::ostream& operator<<(std::ostream& out, const StepCase& c) { return out << c.Name; }

constexpr Regs Default = {0x11, 0x22, 0x33, 0x20, 0xF0};
int Pick(int v, int fallback) { return v >= 0 ? v : fallback; }

const StepCase StepCases[] = {
    // Addressing.
    {"JmpIndirectCarriesIntoHighByte", 0x8000, {0x6C, 0xFF, 0x02}, {}, {{0x02FF, 0x34}, {0x0300, 0x12}, {0x0200, 0x56}},
     {}, 0x1234, 5, {}},
    {"IndexedIndirectPointerAtFFUsesPage1", 0x8000, {0xA1, 0xFF}, {.X = 0},
     {{0x00FF, 0x00}, {0x0100, 0x03}, {0x0000, 0x04}, {0x0300, 0x77}, {0x0400, 0x99}}, {.A = 0x77, .P = 0x20}, 0x8002, 6,
     {}},
    {"IndexedIndirectIndexWrapsInZeroPage", 0x8000, {0xA1, 0xF0}, {.X = 0x20},
     {{0x0010, 0x00}, {0x0011, 0x03}, {0x0300, 0x80}, {0x0110, 0x00}, {0x0111, 0x04}}, {.A = 0x80, .P = 0xA0}, 0x8002,
     6, {}},
    {"IndirectIndexedPointerAtFFUsesPage1", 0x8000, {0xB1, 0xFF}, {.Y = 2},
     {{0x00FF, 0x00}, {0x0100, 0x03}, {0x0000, 0x04}, {0x0302, 0x66}, {0x0402, 0x99}}, {.A = 0x66}, 0x8002, 5, {}},
    {"IndirectIndexedWrapsAt16BitsWithoutExtraCycle", 0x8000, {0xB1, 0x10}, {.Y = 0x10},
     {{0x0010, 0xF8}, {0x0011, 0xFF}, {0x0008, 0x42}}, {.A = 0x42}, 0x8002, 5, {}},
    {"ZeroPageXWraps", 0x8000, {0xB5, 0xF0}, {.X = 0x20}, {{0x0010, 0x01}, {0x0110, 0x02}}, {.A = 0x01}, 0x8002, 4, {}},
    {"ZeroPageYWraps", 0x8000, {0xB6, 0xF0}, {.Y = 0x20}, {{0x0010, 0x01}, {0x0110, 0x02}}, {.X = 0x01}, 0x8002, 4, {}},
    {"AbsoluteXWrapsAt16Bits", 0x8000, {0xBD, 0xFF, 0xFF}, {.X = 1}, {{0x0000, 0x05}}, {.A = 0x05}, 0x8003, 4, {}},
    {"LdaAbsXCosts4", 0x8000, {0xBD, 0x00, 0x03}, {.X = 1}, {{0x0301, 0x07}}, {.A = 0x07}, 0x8003, 4, {}},
    {"LdaAbsXCosts4AcrossAPage", 0x8000, {0xBD, 0xFF, 0x02}, {.X = 1}, {{0x0300, 0x07}}, {.A = 0x07}, 0x8003, 4, {}},
    {"LdaAbsYCosts4AcrossAPage", 0x8000, {0xB9, 0xFF, 0x02}, {.Y = 1}, {{0x0300, 0x07}}, {.A = 0x07}, 0x8003, 4, {}},
    {"OraAbsXCosts5", 0x8000, {0x1D, 0x00, 0x03}, {.X = 1}, {{0x0301, 0x40}}, {.A = 0x51}, 0x8003, 5, {}},
    {"OraAbsXCosts5AcrossAPage", 0x8000, {0x1D, 0xFF, 0x02}, {.X = 1}, {{0x0300, 0x40}}, {.A = 0x51}, 0x8003, 5, {}},
    {"StaAbsMirrorReachesWorkRam", 0x8000, {0x8D, 0x00, 0x08}, {}, {}, {}, 0x8003, 4, {{0x0000, 0x11}}},
    {"StaIndirectIndexed", 0x8000, {0x91, 0x10}, {.Y = 1}, {{0x0010, 0x00}, {0x0011, 0x03}}, {}, 0x8002, 6,
     {{0x0301, 0x11}}},
    {"StxZeroPageYWraps", 0x8000, {0x96, 0xF0}, {.Y = 0x20}, {}, {}, 0x8002, 4, {{0x0010, 0x22}, {0x0110, 0x00}}},

    // Branches: one cycle more when taken, page cross or not.
    {"BranchTaken", 0x8000, {0xD0, 0x10}, {.P = 0x20}, {}, {}, 0x8012, 3, {}},
    {"BranchTakenAcrossAPage", 0x80F0, {0xD0, 0x20}, {.P = 0x20}, {}, {}, 0x8112, 3, {}},
    {"BranchTakenBackwardAcrossAPage", 0x8100, {0xF0, 0xF0}, {.P = 0x22}, {}, {}, 0x80F2, 3, {}},
    {"BranchNotTaken", 0x8000, {0xD0, 0x10}, {.P = 0x22}, {}, {}, 0x8002, 2, {}},
    {"BranchWrapsThePc", 0xFFF0, {0x10, 0x7F}, {.P = 0x20}, {}, {}, 0x0071, 3, {}},

    // Binary arithmetic, compares, BIT.
    {"AdcSignedOverflow", 0x8000, {0x69, 0x50}, {.A = 0x50, .P = 0x20}, {}, {.A = 0xA0, .P = 0xE0}, 0x8002, 2, {}},
    {"AdcCarryInAndOut", 0x8000, {0x69, 0x01}, {.A = 0xFF, .P = 0x21}, {}, {.A = 0x01, .P = 0x21}, 0x8002, 2, {}},
    {"SbcBorrowAndOverflow", 0x8000, {0xE9, 0xB0}, {.A = 0x50, .P = 0x21}, {}, {.A = 0xA0, .P = 0xE0}, 0x8002, 2, {}},
    {"SbcToZeroWithoutBorrow", 0x8000, {0xE9, 0x01}, {.A = 0x01, .P = 0x61}, {}, {.A = 0x00, .P = 0x23}, 0x8002, 2, {}},
    {"CmpKeepsV", 0x8000, {0xC9, 0x20}, {.A = 0x10, .P = 0x61}, {}, {.P = 0xE0}, 0x8002, 2, {}},
    {"CpxEqualSetsZAndC", 0x8000, {0xE0, 0x22}, {.P = 0xA0}, {}, {.P = 0x23}, 0x8002, 2, {}},
    {"BitCopiesNVAndTestsA", 0x8000, {0x24, 0x10}, {.A = 0x01, .P = 0x21}, {{0x0010, 0xC0}}, {.P = 0xE3}, 0x8002, 3, {}},

    // Decimal mode, following the nibble steps.
    {"DecimalAdc15Plus27", 0x8000, {0x69, 0x27}, {.A = 0x15, .P = 0x28}, {}, {.A = 0x42, .P = 0x28}, 0x8002, 2, {}},
    {"DecimalAdc99Plus01", 0x8000, {0x69, 0x01}, {.A = 0x99, .P = 0x28}, {}, {.A = 0x00, .P = 0x2B}, 0x8002, 2, {}},
    {"DecimalAdcLeavesVSet", 0x8000, {0x69, 0x27}, {.A = 0x15, .P = 0x68}, {}, {.A = 0x42, .P = 0x68}, 0x8002, 2, {}},
    {"DecimalAdcLeavesVClear", 0x8000, {0x69, 0x50}, {.A = 0x50, .P = 0x28}, {}, {.A = 0x00, .P = 0x2B}, 0x8002, 2, {}},
    {"DecimalSbc00Minus01", 0x8000, {0xE9, 0x01}, {.A = 0x00, .P = 0x29}, {}, {.A = 0x99, .P = 0xA8}, 0x8002, 2, {}},
    {"DecimalSbcLeavesV", 0x8000, {0xE9, 0x15}, {.A = 0x42, .P = 0x69}, {}, {.A = 0x27, .P = 0x69}, 0x8002, 2, {}},
    // 0 - F: the low nibble becomes 0xF1, then 0xEB, whose bit 4 is clear, so
    // no borrow reaches the high nibble.
    {"DecimalSbcBorrowReadAfterLowAdjust", 0x8000, {0xE9, 0x0F}, {.A = 0x00, .P = 0x29}, {}, {.A = 0x0B, .P = 0x29},
     0x8002, 2, {}},

    // Read-modify-write and transfers.
    {"RolAbsoluteThroughCarry", 0x8000, {0x2E, 0x00, 0x03}, {.P = 0x21}, {{0x0300, 0x80}}, {.P = 0x21}, 0x8003, 6,
     {{0x0300, 0x01}}},
    {"RorZeroPageToZero", 0x8000, {0x66, 0x10}, {.P = 0x20}, {{0x0010, 0x01}}, {.P = 0x23}, 0x8002, 5, {{0x0010, 0x00}}},
    {"AslAccumulator", 0x8000, {0x0A}, {.A = 0xC0, .P = 0x20}, {}, {.A = 0x80, .P = 0xA1}, 0x8001, 2, {}},
    {"LsrAccumulator", 0x8000, {0x4A}, {.A = 0x01, .P = 0xA0}, {}, {.A = 0x00, .P = 0x23}, 0x8001, 2, {}},
    {"IncZeroPageXWraps", 0x8000, {0xF6, 0xF0}, {.X = 0x20}, {{0x0010, 0xFF}}, {.P = 0x22}, 0x8002, 6, {{0x0010, 0x00}}},
    {"DecAbsoluteX", 0x8000, {0xDE, 0x00, 0x03}, {.X = 1}, {{0x0301, 0x00}}, {.P = 0xA0}, 0x8003, 7, {{0x0301, 0xFF}}},
    {"TxsSetsNoFlags", 0x8000, {0x9A}, {.X = 0x00, .P = 0x20}, {}, {.S = 0x00}, 0x8001, 2, {}},
    {"TsxSetsFlags", 0x8000, {0xBA}, {.S = 0x80}, {}, {.X = 0x80, .P = 0xA0}, 0x8001, 2, {}},
    {"DexWraps", 0x8000, {0xCA}, {.X = 0x00}, {}, {.X = 0xFF, .P = 0xA0}, 0x8001, 2, {}},

    // Stack, calls and the particular opcodes.
    {"BrkPushesBSetsIClearsD", 0x8000, {0x00, 0xEA}, {.P = 0x29, .S = 0xFF}, {{0xFFFE, 0x00}, {0xFFFF, 0x90}},
     {.P = 0x25, .S = 0xFC}, 0x9000, 7, {{0x01FF, 0x80}, {0x01FE, 0x02}, {0x01FD, 0x39}}},
    {"BrkRunsWithISet", 0x8000, {0x00, 0xEA}, {.P = 0x24, .S = 0xFF}, {{0xFFFE, 0x00}, {0xFFFF, 0x90}}, {.S = 0xFC},
     0x9000, 7, {{0x01FD, 0x34}}},
    {"PhpPushesPUnchanged", 0x8000, {0x08}, {.P = 0x20, .S = 0xFF}, {}, {.S = 0xFE}, 0x8001, 3, {{0x01FF, 0x20}}},
    {"PhpPushesBWhenSet", 0x8000, {0x08}, {.P = 0xFF, .S = 0xFF}, {}, {.S = 0xFE}, 0x8001, 3, {{0x01FF, 0xFF}}},
    {"PlpKeepsBAndSetsBit5", 0x8000, {0x28}, {.S = 0xFE}, {{0x01FF, 0x10}}, {.P = 0x30, .S = 0xFF}, 0x8001, 4, {}},
    {"PlpClearsI", 0x8000, {0x28}, {.P = 0x24, .S = 0xFE}, {{0x01FF, 0x00}}, {.P = 0x20, .S = 0xFF}, 0x8001, 4, {}},
    {"PhaWrapsTheStack", 0x8000, {0x48}, {.A = 0x5A, .S = 0x00}, {}, {.S = 0xFF}, 0x8001, 3, {{0x0100, 0x5A}}},
    {"PlaWrapsTheStack", 0x8000, {0x68}, {.S = 0xFF}, {{0x0100, 0x80}}, {.A = 0x80, .P = 0xA0, .S = 0x00}, 0x8001, 4,
     {}},
    {"RtiPullsPThenPc", 0x8000, {0x40}, {.S = 0xFC}, {{0x01FD, 0x13}, {0x01FE, 0x34}, {0x01FF, 0x12}},
     {.P = 0x33, .S = 0xFF}, 0x1234, 6, {}},
    {"JsrPushesItsLastOperandByte", 0x8000, {0x20, 0x00, 0x90}, {.S = 0xFF}, {}, {.S = 0xFD}, 0x9000, 6,
     {{0x01FF, 0x80}, {0x01FE, 0x02}}},
    {"RtsAddsOne", 0x8000, {0x60}, {.S = 0xFD}, {{0x01FE, 0x02}, {0x01FF, 0x80}}, {.S = 0xFF}, 0x8003, 6, {}},
    {"RtsWrapsThePc", 0x8000, {0x60}, {.S = 0xFD}, {{0x01FE, 0xFF}, {0x01FF, 0xFF}}, {.S = 0xFF}, 0x0000, 6, {}},
    {"Opcode80SetsIClearsDSkipsAByte", 0x8000, {0x80, 0xA9}, {.P = 0x2F}, {}, {.P = 0x27}, 0x8002, 2, {}},
    {"Opcode02IsAOneByteNoOp", 0x8000, {0x02, 0xA9}, {}, {}, {}, 0x8001, 2, {}},
    {"CliTakesEffect", 0x8000, {0x58}, {.P = 0x24}, {}, {.P = 0x20}, 0x8001, 2, {}},
};

class StepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepTest, Executes) {
    const StepCase& c = GetParam();
    BareMachine m;
    for (size_t i = 0; i < c.Code.size(); ++i) m.At(u16(c.Origin + i)) = c.Code[i];
    for (auto [address, value] : c.Memory) m.At(address) = value;
    CpuRegisterRecord& r = m.Registers;
    r.A = u8(Pick(c.Before.A, Default.A));
    r.X = u8(Pick(c.Before.X, Default.X));
    r.Y = u8(Pick(c.Before.Y, Default.Y));
    r.P = u8(Pick(c.Before.P, Default.P));
    r.S = u8(Pick(c.Before.S, Default.S));
    r.PC = c.Origin;
    r.CycleCounter = 100;
    const CpuRegisterRecord before = r;

    CpuStep();

    EXPECT_EQ(r.A, Pick(c.After.A, before.A));
    EXPECT_EQ(r.X, Pick(c.After.X, before.X));
    EXPECT_EQ(r.Y, Pick(c.After.Y, before.Y));
    EXPECT_EQ(r.P, Pick(c.After.P, before.P));
    EXPECT_EQ(r.S, Pick(c.After.S, before.S));
    EXPECT_EQ(r.PC, c.Pc);
    EXPECT_EQ(100 - r.CycleCounter, c.Cycles);
    EXPECT_EQ(r.LineBudget, before.LineBudget);
    for (auto [address, value] : c.Expect) EXPECT_EQ(m.At(address), value) << "at " << std::hex << address;
}

INSTANTIATE_TEST_SUITE_P(Cpu, StepTest, ::testing::ValuesIn(StepCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Undocumented opcodes other than 0x80 occupy one byte, cost their table
// entry and change nothing else.
TEST(Cpu, UndocumentedOpcodesAreOneByteNoOps) {
    int checked = 0;
    for (int op = 0; op < 256; ++op) {
        if (DocumentedOpcodes().count(op) || op == 0x80) continue;
        BareMachine m;
        m.Put(0x8000, {u8(op), 0xA9, 0x00});
        m.Vector(0xFFFE, 0x9000);
        for (int i = 0; i < 0x800; ++i) m.Memory[i] = u8(i * 7);
        const std::vector<u8> memoryBefore = m.Memory;
        CpuRegisterRecord& r = m.Registers;
        r = {0x11, 0x2D, 0x22, 0x33, 0xF0, 0x8000, 114, 50};
        CpuStep();
        SCOPED_TRACE(op);
        EXPECT_EQ(r.PC, 0x8001);
        EXPECT_EQ(r.CycleCounter, 50 - CycleTable[op]);
        EXPECT_EQ(r.A, 0x11);
        EXPECT_EQ(r.P, 0x2D);
        EXPECT_EQ(r.X, 0x22);
        EXPECT_EQ(r.Y, 0x33);
        EXPECT_EQ(r.S, 0xF0);
        EXPECT_TRUE(m.Memory == memoryBefore);
        ++checked;
    }
    EXPECT_EQ(checked, 104);
}

// The trace's lengths must be the ones the interpreter steps over: every
// opcode but the jumps, calls and returns, with operands that point at work
// RAM (a branch of offset 0 lands after itself, taken or not).
TEST(Cpu, InstructionLengthsMatchTheInterpreter) {
    for (int op = 0; op < 256; ++op) {
        if (op == 0x00 || op == 0x20 || op == 0x40 || op == 0x60 || op == 0x4C || op == 0x6C) continue;
        BareMachine m;
        m.Put(0x8000, {u8(op), 0x00, 0x02});
        m.Registers.PC = 0x8000;
        m.Registers.S = 0xFD;
        m.Registers.CycleCounter = 100;
        CpuStep();
        EXPECT_EQ(m.Registers.PC, 0x8000 + InstructionLength(u8(op))) << std::hex << op;
    }
}

TEST(Cpu, NzFlagTableHoldsZAndN) {
    for (int v = 0; v < 256; ++v) EXPECT_EQ(NzFlagTable[v], (v == 0 ? 0x02 : 0) | (v & 0x80)) << v;
}

// ---- Reset and interrupt entry ----

TEST(Cpu, ResetStateComesFromTheVector) {
    BareMachine m;
    m.Vector(0xFFFC, 0xC123);
    m.Registers = {0x55, 0xFF, 0x66, 0x77, 0x12, 0x4321, 118, -20};
    CpuReset();
    const CpuRegisterRecord& r = m.Registers;
    EXPECT_EQ(r.A, 0);
    EXPECT_EQ(r.X, 0);
    EXPECT_EQ(r.Y, 0);
    EXPECT_EQ(r.P, 0x22);
    EXPECT_EQ(r.S, 0xFF);
    EXPECT_EQ(r.PC, 0xC123);
    EXPECT_EQ(r.CycleCounter, 118);
    EXPECT_EQ(r.LineBudget, 118);
}

TEST(Cpu, PhpRightAfterResetPushes22) {
    BareMachine m;
    m.Put(0x8000, {0x08});
    m.Vector(0xFFFC, 0x8000);
    CpuReset();
    CpuStep();
    EXPECT_EQ(m.Memory[0x01FF], 0x22);
    EXPECT_EQ(m.Registers.S, 0xFE);
}

struct InterruptCase {
    const char* Name;
    int Code;
    u8 P;
    bool Taken;
    u8 Pushed;  // the copy of P on the stack
    u8 PAfter;
    u16 Pc;
};

std::ostream& operator<<(std::ostream& out, const InterruptCase& c) { return out << c.Name; }

const InterruptCase InterruptCases[] = {
    {"NmiPushesBClearLeavesIClear", NmiRequest, 0x39, true, 0x29, 0x31, 0x9100},
    {"NmiLeavesISet", NmiRequest, 0x3C, true, 0x2C, 0x34, 0x9100},
    {"IrqPushesBClearSetsI", IrqRequest, 0x39, true, 0x29, 0x35, 0x9200},
    {"IrqWhileISetIsDropped", IrqRequest, 0x2C, false, 0, 0x2C, 0x1234},
    {"NoRequestDoesNothing", NoRequest, 0x20, false, 0, 0x20, 0x1234},
    {"UnknownCodeDoesNothing", 7, 0x20, false, 0, 0x20, 0x1234},
};

class InterruptTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptTest, Enters) {
    const InterruptCase& c = GetParam();
    BareMachine m;
    m.Vector(0xFFFA, 0x9100);
    m.Vector(0xFFFE, 0x9200);
    m.Registers = {0x11, c.P, 0x22, 0x33, 0xFF, 0x1234, 114, 111};
    const std::vector<u8> memoryBefore = m.Memory;

    CpuInterrupt(c.Code);

    const CpuRegisterRecord& r = m.Registers;
    EXPECT_EQ(r.P, c.PAfter);
    EXPECT_EQ(r.PC, c.Pc);
    EXPECT_EQ(r.A, 0x11);
    EXPECT_EQ(r.X, 0x22);
    EXPECT_EQ(r.Y, 0x33);
    if (c.Taken) {
        EXPECT_EQ(r.S, 0xFC);
        EXPECT_EQ(r.CycleCounter, 104);  // the 7 cycles come out of the current count
        EXPECT_EQ(m.Memory[0x01FF], 0x12);
        EXPECT_EQ(m.Memory[0x01FE], 0x34);
        EXPECT_EQ(m.Memory[0x01FD], c.Pushed);
    } else {
        EXPECT_EQ(r.S, 0xFF);
        EXPECT_EQ(r.CycleCounter, 111);
        EXPECT_TRUE(m.Memory == memoryBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Cpu, InterruptTest, ::testing::ValuesIn(InterruptCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// An IRQ refused while I is set is not held: clearing I afterwards delivers nothing.
TEST(Cpu, DroppedIrqIsNotRemembered) {
    BareMachine m;
    m.Put(0x8000, {0x58, 0xEA});  // CLI; NOP
    m.Vector(0xFFFE, 0x9200);
    m.Registers = {0, 0x24, 0, 0, 0xFF, 0x8000, 114, 100};
    CpuInterrupt(IrqRequest);
    CpuStep();
    CpuStep();
    EXPECT_EQ(m.Registers.PC, 0x8002);
    EXPECT_EQ(m.Registers.S, 0xFF);
    EXPECT_EQ(m.Registers.P, 0x20);
    // Once I is clear the next request is taken.
    CpuInterrupt(IrqRequest);
    EXPECT_EQ(m.Registers.PC, 0x9200);
}

// ---- Which accesses go through the page handlers ----

std::vector<u32> SpyReads;
std::vector<std::pair<u32, u8>> SpyWrites;
u8 SpyRead(u32 address) {
    SpyReads.push_back(address);
    return mem.CpuMemory[address & 0xFFFF];
}
void SpyWrite(u32 address, u8 value) {
    SpyWrites.emplace_back(address, value);
    mem.CpuMemory[address & 0xFFFF] = value;
}

// Puts spies on page 0x5000 (plain memory) and page 0x8000 (mapper writes).
class AccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRead = mem.ReadPageTable[5];
        mem.ReadPageTable[5] = SpyRead;
        mem.WritePageTable[5] = SpyWrite;
        mem.WritePageTable[8] = SpyWrite;
        SpyReads.clear();
        SpyWrites.clear();
        m.Registers = {0x11, 0x20, 0x22, 0x33, 0xFF, 0x8000, 114, 100};
    }
    void TearDown() override { mem.ReadPageTable[5] = savedRead; }
    void Run(std::initializer_list<u8> code, int steps = 1) {
        m.Put(0x8000, code);
        for (int i = 0; i < steps; ++i) CpuStep();
    }
    BareMachine m;
    ReadHandler savedRead = nullptr;
};

TEST_F(AccessTest, ReadModifyWriteReadsOnceAndWritesOnce) {
    m.Memory[0x5010] = 0x41;
    Run({0xEE, 0x10, 0x50});  // INC $5010
    EXPECT_EQ(SpyReads, std::vector<u32>{0x5010});
    EXPECT_EQ(SpyWrites, (std::vector<std::pair<u32, u8>>{{0x5010, 0x42}}));
}

TEST_F(AccessTest, LoadsStoresAndIndirectModesUseTheHandlers) {
    m.Memory[0x10] = 0x00;
    m.Memory[0x11] = 0x50;
    Run({0xAD, 0x20, 0x50,    // LDA $5020
         0x91, 0x10,          // STA ($10),Y -> $5033
         0x2C, 0x21, 0x50,    // BIT $5021
         0x8D, 0x00, 0x80},   // STA $8000 -> the mapper's handler
        4);
    EXPECT_EQ(SpyReads, (std::vector<u32>{0x5020, 0x5021}));
    EXPECT_EQ(SpyWrites, (std::vector<std::pair<u32, u8>>{{0x5033, 0x00}, {0x8000, 0x00}}));
}

TEST_F(AccessTest, JmpIndirectReadsItsPointerThroughTheHandlers) {
    m.Memory[0x50FF] = 0x34;
    m.Memory[0x5100] = 0x12;
    Run({0x6C, 0xFF, 0x50});
    EXPECT_EQ(SpyReads, (std::vector<u32>{0x50FF, 0x5100}));
    EXPECT_EQ(m.Registers.PC, 0x1234);
}

TEST_F(AccessTest, InstructionBytesBypassTheHandlers) {
    m.Memory[0x5000] = 0xA9;  // LDA #$7E
    m.Memory[0x5001] = 0x7E;
    m.Memory[0x5002] = 0x4C;  // JMP $5000
    m.Memory[0x5003] = 0x00;
    m.Memory[0x5004] = 0x50;
    m.Registers.PC = 0x5000;
    CpuStep();
    CpuStep();
    EXPECT_TRUE(SpyReads.empty());
    EXPECT_EQ(m.Registers.A, 0x7E);
    EXPECT_EQ(m.Registers.PC, 0x5000);
}

// ---- RunMachine with a loaded cartridge ----

class RunMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeHost();
        savedSkipMode = pacing.FrameSkipMode;
        pacing.FrameSkipMode = 2;  // no pacing: the fake clock stands still
        frame.DrawFrame = 1;
    }
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
        pacing.FrameSkipMode = savedSkipMode;
        ResetFakeHost();
    }
    static std::string Image(const std::vector<u8>& code, const char* name, u16 nmi = 0, u16 irq = 0) {
        TestImage image(2, 1);
        image.SetProgram(code);
        if (nmi) image.SetVector(0xFFFA, nmi);
        if (irq) image.SetVector(0xFFFE, irq);
        return WriteScratchFile(std::string("cpu/") + name, image.Bytes());
    }
    static void Load(const std::string& path) {
        LoadCartridge(path.c_str());
        ASSERT_TRUE(MachineLoaded()) << CartridgeLoadError();
    }
    int savedSkipMode = 0;
};

// A line ending at -3 leaves 111 cycles for the next. Line 239 ends after the
// 7-cycle ASL (4 - 7 = -3); line 240 then takes 56 NOPs (111 -> -1) and its
// frame-end pump asks to quit, after which the refill still happens.
TEST_F(RunMachineTest, OvershootIsCarriedIntoTheNextLine) {
    std::vector<u8> code = {0x1E, 0x00, 0x03};  // ASL $0300,X
    code.resize(3 + 200, 0xEA);
    ASSERT_NO_FATAL_FAILURE(Load(Image(code, "overshoot.nes")));
    cpu.CpuRegisters->CycleCounter = 4;
    frame.CurrentScanline = 239;
    FakeHost.Pump = [] { return 0; };
    RunMachine();
    EXPECT_EQ(FakeHost.Pumps, 1);
    EXPECT_EQ(cpu.CpuRegisters->PC, 0x8003 + 56);
    EXPECT_EQ(cpu.CpuRegisters->CycleCounter, -1);  // at the frame end: line 240 is not over yet
    LeaveFrameEnd();
    EXPECT_EQ(cpu.CpuRegisters->CycleCounter, -1 + 114);
}

TEST_F(RunMachineTest, PausedMachineOnlyPumps) {
    ASSERT_NO_FATAL_FAILURE(Load(Image({0xE8, 0x4C, 0x00, 0x80}, "pause.nes")));  // INX; JMP $8000
    machine.EmulationRunning = 0;
    frame.CurrentScanline = 240;
    std::vector<int> xSeen;
    FakeHost.Pump = [&] {
        xSeen.push_back(cpu.CpuRegisters->X);
        if (FakeHost.Pumps == 3) machine.EmulationRunning = 1;
        return FakeHost.Pumps < 4 ? 1 : 0;
    };
    RunMachine();
    ASSERT_EQ(xSeen.size(), 4u);
    EXPECT_EQ(xSeen[0], 0);
    EXPECT_EQ(xSeen[2], 0);  // nothing ran while paused
    EXPECT_GT(xSeen[3], 0);  // one line ran once continued
    EXPECT_EQ(FakeHost.Presents, 1);
}

TEST_F(RunMachineTest, QuitWhilePausedReturnsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Load(Image({0xE8, 0x4C, 0x00, 0x80}, "quit.nes")));
    machine.EmulationRunning = 0;
    FakeHost.Pump = [] { return 0; };
    RunMachine();
    EXPECT_EQ(FakeHost.Pumps, 1);
    EXPECT_EQ(cpu.CpuRegisters->PC, 0x8000);
    EXPECT_EQ(cpu.CpuRegisters->CycleCounter, 114);
}

// A reset inside the frame-end pump: the loop carries on with the reset
// registers, and the refill after the pump stacks on the fresh budget, so the
// next line has 228 cycles. From there lines 1-240 run 228 + 239 * 114 cycles
// of 2-cycle NOPs before the next pump.
TEST_F(RunMachineTest, ResetInsideThePumpIsPickedUp) {
    std::vector<u8> code(0x7000, 0xEA);
    ASSERT_NO_FATAL_FAILURE(Load(Image(code, "reset.nes")));
    frame.CurrentScanline = 240;
    FakeHost.Pump = [] {
        if (FakeHost.Pumps > 1) return 0;
        CpuReset();
        frame.CurrentScanline = 0;
        return 1;
    };
    RunMachine();
    EXPECT_EQ(FakeHost.Pumps, 2);
    EXPECT_EQ(cpu.CpuRegisters->PC, 0x8000 + (228 + 239 * 114) / 2);
}

// Another cartridge loaded inside the pump replaces the machine under the loop.
TEST_F(RunMachineTest, CartridgeLoadedInsideThePumpRuns) {
    ASSERT_NO_FATAL_FAILURE(Load(Image({0x4C, 0x00, 0x80}, "first.nes")));
    std::string second = Image({0xA9, 0x5A, 0x8D, 0x00, 0x02, 0x4C, 0x05, 0x80}, "second.nes");
    frame.CurrentScanline = 240;
    FakeHost.Pump = [&] {
        if (FakeHost.Pumps > 1) return 0;
        CloseCartridge();
        LoadCartridge(second.c_str());
        return 1;
    };
    RunMachine();
    EXPECT_EQ(FakeHost.Pumps, 2);
    ASSERT_TRUE(MachineLoaded());
    EXPECT_EQ(mem.CpuMemory[0x0200], 0x5A);
    EXPECT_EQ(cpu.CpuRegisters->PC, 0x8005);
}

// What the mapper's scanline hook saw at the end of a chosen line.
struct LineSnapshot {
    int Calls = 0;
    int At = 0;       // the call to record
    int IrqAt = -1;   // the call that requests an IRQ
    CpuRegisterRecord Registers{};
    u8 Stack[3] = {};
};
LineSnapshot Snapshot;
int SnapshotHook() {
    ++Snapshot.Calls;
    if (Snapshot.Calls == Snapshot.At) {
        Snapshot.Registers = *cpu.CpuRegisters;
        for (int i = 0; i < 3; ++i) Snapshot.Stack[i] = mem.CpuMemory[0x01FF - i];
    }
    return Snapshot.Calls == Snapshot.IrqAt ? 1 : 0;
}

// Line 241 ends with the NMI request. Its 7 cycles come out of line 242, which
// runs 107: 54 NOPs of the handler, ending at -1; the next lines run 57 each.
// The scanline hook at the end of line 0 has seen 54 + 20 * 57 of them.
TEST_F(RunMachineTest, NmiIsPaidFromTheNextLine) {
    ASSERT_NO_FATAL_FAILURE(Load(Image(std::vector<u8>(0x7000, 0xEA), "nmi.nes", 0x9000)));
    mem.CpuMemory[0x2000] = 0x80;  // NMI enabled
    frame.CurrentScanline = 241;
    Snapshot = {.At = 1};
    OverrideBoard().ScanlineHook = SnapshotHook;
    FakeHost.Pump = [] { return 0; };
    RunMachine();
    ASSERT_EQ(Snapshot.Calls, 240);
    EXPECT_EQ(Snapshot.Registers.PC, 0x9000 + 54 + 20 * 57);
    EXPECT_EQ(Snapshot.Registers.CycleCounter, -1);
    EXPECT_EQ(Snapshot.Registers.S, 0xFC);
    EXPECT_EQ(Snapshot.Stack[0], 0x80);  // interrupted at 0x8039, after 57 NOPs
    EXPECT_EQ(Snapshot.Stack[1], 0x39);
    EXPECT_EQ(Snapshot.Stack[2], 0x22);
}

// The hook asks for an IRQ at the end of line 10. With I set it is dropped and
// not remembered: the CLI that follows a line later takes nothing either.
TEST_F(RunMachineTest, IrqFromTheLineEndIsDroppedWhileISet) {
    std::vector<u8> code(0x7000, 0xEA);
    code[0] = 0x78;    // SEI
    code[700] = 0x58;  // CLI, in line 12
    ASSERT_NO_FATAL_FAILURE(Load(Image(code, "irq-masked.nes", 0, 0xD000)));
    Snapshot = {.At = 21, .IrqAt = 11};
    OverrideBoard().ScanlineHook = SnapshotHook;
    FakeHost.Pump = [] { return 0; };
    RunMachine();
    EXPECT_EQ(Snapshot.Registers.S, 0xFF);
    EXPECT_EQ(Snapshot.Registers.P & FlagI, 0);
    EXPECT_LT(Snapshot.Registers.PC, 0xD000);
    EXPECT_GT(Snapshot.Registers.PC, 0x8000 + 700);
}

TEST_F(RunMachineTest, IrqFromTheLineEndIsTakenWhileIClear) {
    ASSERT_NO_FATAL_FAILURE(Load(Image(std::vector<u8>(0x7000, 0xEA), "irq.nes", 0, 0xD000)));
    Snapshot = {.At = 12, .IrqAt = 11};
    OverrideBoard().ScanlineHook = SnapshotHook;
    FakeHost.Pump = [] { return 0; };
    RunMachine();
    EXPECT_EQ(Snapshot.Registers.S, 0xFC);
    EXPECT_NE(Snapshot.Registers.P & FlagI, 0);
    // Line 11 ran 114 - 7 cycles of the handler: 54 NOPs.
    EXPECT_EQ(Snapshot.Registers.PC, 0xD000 + 54);
    EXPECT_EQ(Snapshot.Stack[2], 0x22);  // B clear
}

}  // namespace
