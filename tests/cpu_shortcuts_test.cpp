// The interpreter's shortcuts must not be seen: an address operand read as one
// word even where it straddles two windows, and waiting loops (a jump or branch
// to itself, a DEX/DEY/INX/INY countdown, polling work RAM or the picture
// unit's status) that RunMachine runs
// ahead in one go, each line ending exactly where single steps end it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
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

namespace {

// The two bytes of an address on either side of a window boundary come from
// their own windows, not from whatever follows the first window in memory.
TEST(OperandAcrossWindows, EachByteFromItsOwnWindow) {
    struct Case {
        const char* Name;
        u8 Opcode;
        u16 ExpectA;
        u16 ExpectPc;
    } cases[] = {
        {"LdaAbsolute", 0xAD, 0x77, 0xA001},  // LDA $1234 reads work RAM 0x0234
        {"JmpAbsolute", 0x4C, 0x00, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        BareMachine m;
        std::vector<u8> window5(0x2000, 0xEA);
        PrgWindows[1] = window5.data();  // 0xA000-0xBFFF no longer follows 0x9FFF in memory
        m.Put(0x9FFE, {c.Opcode, 0x34});
        window5[0] = 0x12;
        m.Prg[0x2000] = 0x99;  // what a read running on past 0x9FFF would find
        m.At(0x0234) = 0x77;
        m.At(0x9934) = 0x55;
        m.Registers.PC = 0x9FFE;
        m.Registers.CycleCounter = 100;
        CpuStep();
        EXPECT_EQ(m.Registers.A, c.ExpectA);
        EXPECT_EQ(m.Registers.PC, c.ExpectPc);
    }
}

// Just enough of an assembler for a program with forward and backward labels.
struct Assembler {
    static constexpr u16 Origin = 0x8000;
    std::vector<u8> Code;
    std::map<std::string, u16> Labels;
    std::vector<std::tuple<size_t, std::string, bool>> Fixups;  // at, label, relative

    u16 Here() const { return u16(Origin + Code.size()); }
    Assembler& Label(const std::string& name) {
        Labels[name] = Here();
        return *this;
    }
    Assembler& Op(u8 op) {
        Code.push_back(op);
        return *this;
    }
    Assembler& Op(u8 op, u8 operand) {
        Code.insert(Code.end(), {op, operand});
        return *this;
    }
    Assembler& Op16(u8 op, u16 operand) {
        Code.insert(Code.end(), {op, u8(operand), u8(operand >> 8)});
        return *this;
    }
    Assembler& To(u8 op, const std::string& label) {  // JMP/JSR abs
        Code.insert(Code.end(), {op, 0, 0});
        Fixups.emplace_back(Code.size() - 2, label, false);
        return *this;
    }
    Assembler& Branch(u8 op, const std::string& label) {
        Code.insert(Code.end(), {op, 0});
        Fixups.emplace_back(Code.size() - 1, label, true);
        return *this;
    }
    std::vector<u8> Finish() {
        for (const auto& [at, label, relative] : Fixups) {
            u16 target = Labels.at(label);
            if (relative) {
                Code[at] = u8(target - (Origin + at + 1));
            } else {
                Code[at] = u8(target);
                Code[at + 1] = u8(target >> 8);
            }
        }
        return Code;
    }
};

// Waiting loops of every kind the interpreter runs ahead, left by their own
// end condition, by the NMI (which bumps $12 and toggles bit 7 of $13), or by
// the NMI moving the return address of a jump or branch to itself back to main.
std::vector<u8> WaitingLoops(u16* nmi) {
    enum : u8 {
        LDA_IMM = 0xA9, LDX_IMM = 0xA2, LDA_ZP = 0xA5, LDX_ZP = 0xA6, LDY_ZP = 0xA4, STA_ZP = 0x85, STA_ABS = 0x8D,
        STA_ABSX = 0x9D, CMP_ZP = 0xC5, CMP_ABS = 0xCD, LDA_ABS = 0xAD, CPX_ZP = 0xE4, BIT_ABS = 0x2C, LDY_ABS = 0xAC, INC_ZP = 0xE6,
        EOR_IMM = 0x49, AND_IMM = 0x29, ADC_IMM = 0x69, DEX = 0xCA, DEY = 0x88, INX = 0xE8, INY = 0xC8, CLC = 0x18,
        CLD = 0xD8, TSX = 0xBA, RTI = 0x40, JMP = 0x4C, BNE = 0xD0, BEQ = 0xF0, BPL = 0x10, BMI = 0x30, BCC = 0x90,
    };
    Assembler a;
    a.Op(CLD).Op(LDA_IMM, 0x80).Op16(STA_ABS, 0x2000);  // NMI at line 241
    a.Label("main");
    a.Op(LDY_ZP, 0x10).Label("down").Op(DEY).Branch(BNE, "down");    // count from RAM, 0 gives 256
    a.Op(LDX_ZP, 0x11).Label("up").Op(INX).Branch(BNE, "up");
    a.Op16(LDY_ABS, 0x0811).Label("up2").Op(INY).Branch(BNE, "up2");
    a.Op(LDX_IMM, 0x00).Label("down2").Op(DEX).Branch(BNE, "down2");
    a.Op(LDA_ZP, 0x12).Label("poll").Op(CMP_ZP, 0x12).Branch(BEQ, "poll");  // until the NMI
    a.Op16(BIT_ABS, 0x0813).Branch(BMI, "high");                          // until bit 7 flips
    a.Label("low").Op16(BIT_ABS, 0x0813).Branch(BPL, "low").To(JMP, "bitDone");
    a.Label("high").Op16(BIT_ABS, 0x0813).Branch(BMI, "high");
    a.Label("bitDone");
    // The status byte, through 0x2002 and a mirror: passes until the vertical
    // blank (after the NMI handler has run); the data port is no steady read.
    a.Label("vbl").Op16(BIT_ABS, 0x2002).Branch(BPL, "vbl");
    a.Label("vbl2").Op16(LDA_ABS, 0x2A02).Branch(BPL, "vbl2");
    a.Label("port").Op16(LDA_ABS, 0x2007).Branch(BNE, "port");
    // Entered at its branch with flags the body does not give: one pass, then out.
    a.Op(LDA_IMM, 0x01).Op(STA_ZP, 0x14).To(JMP, "into");
    a.Label("cmp").Op(CMP_ZP, 0x14).Label("into").Branch(BNE, "cmp");
    a.Op(LDX_ZP, 0x12).Label("cpx").Op(CPX_ZP, 0x12).Branch(BEQ, "cpx");    // X = $12 until the NMI
    a.Op(LDA_ZP, 0x12).Label("cmpa").Op16(CMP_ABS, 0x1012).Branch(BEQ, "cmpa");
    a.Op(INC_ZP, 0x10).Op(LDA_ZP, 0x11).Op(CLC).Op(ADC_IMM, 7).Op(STA_ZP, 0x11);
    // Every other pass waits for the NMI by a jump or a branch to itself.
    a.Op(LDA_ZP, 0x12).Op(AND_IMM, 0x01).Branch(BNE, "main2");
    a.Op(LDA_IMM, 1).Op(STA_ZP, 0x16).Op(LDA_ZP, 0x12).Op(AND_IMM, 0x02).Branch(BEQ, "jself");
    a.Op(CLC).Label("bself").Branch(BCC, "bself");
    a.Label("jself").To(JMP, "jself");
    a.Label("main2").To(JMP, "main");
    *nmi = a.Here();
    // Entered at its branch while the vertical blank flag is set: the first
    // read clears it, so the second pass leaves.
    a.Op(LDA_IMM, 0x80).To(JMP, "vblInto").Label("vblSet").Op16(BIT_ABS, 0x2002).Label("vblInto").Branch(BMI, "vblSet");
    a.Op(INC_ZP, 0x12).Op(LDA_ZP, 0x13).Op(EOR_IMM, 0x80).Op(STA_ZP, 0x13);
    a.Op(LDA_ZP, 0x16).Branch(BEQ, "rti");
    a.Op(LDA_IMM, 0).Op(STA_ZP, 0x16).Op(TSX);
    const u16 main = a.Labels.at("main");
    a.Op(LDA_IMM, u8(main)).Op16(STA_ABSX, 0x0102).Op(LDA_IMM, u8(main >> 8)).Op16(STA_ABSX, 0x0103);
    a.Label("rti").Op(RTI);
    return a.Finish();
}

struct LineEnd {
    int A, X, Y, P, S, PC, Cycles;
    bool operator==(const LineEnd&) const = default;
};

std::vector<LineEnd> Recorded;
int RecordLine() {
    const CpuRegisterRecord& r = *cpu.CpuRegisters;
    Recorded.push_back({r.A, r.X, r.Y, r.P, r.S, r.PC, r.CycleCounter});
    return 0;
}

class WaitingLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeHost();
        savedSkipMode = pacing.FrameSkipMode;
        pacing.FrameSkipMode = 2;
        frame.DrawFrame = 1;
        u16 nmi = 0;
        std::vector<u8> code = WaitingLoops(&nmi);
        TestImage image(2, 1);
        image.SetProgram(code);
        image.SetVector(0xFFFA, nmi);
        path = WriteScratchFile("loops/loops.nes", image.Bytes());
    }
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
        pacing.FrameSkipMode = savedSkipMode;
        ResetFakeHost();
    }

    // Runs `frames` frames from power-on, by RunMachine or by single steps
    // around the same line driver; the registers at every visible line's end
    // and the work RAM at the end.
    std::vector<LineEnd> Run(bool stepped, int frames, std::vector<u8>* ram) {
        LoadCartridge(path.c_str());
        EXPECT_TRUE(MachineLoaded()) << CartridgeLoadError();
        if (!MachineLoaded()) return {};
        frame.CurrentScanline = 0;
        frame.DrawFrame = 1;
        Recorded.clear();
        OverrideBoard().ScanlineHook = RecordLine;
        int left = frames;
        FakeHost.Pump = [&left] { return --left > 0 ? 1 : 0; };
        if (!stepped) {
            RunMachine();
        } else {
            for (;;) {
                do CpuStep();
                while (cpu.CpuRegisters->CycleCounter > 0);
                if (frame.CurrentScanline == FrameEndLine && --left == 0) break;
                CpuEndLine(EndScanline());
            }
        }
        ram->assign(mem.CpuMemory, mem.CpuMemory + 0x800);
        CloseCartridge();
        return Recorded;
    }

    std::string path;
    int savedSkipMode = 0;
};

TEST_F(WaitingLoopTest, LinesEndAsSingleStepsEndThem) {
    constexpr int Frames = 40;
    std::vector<u8> ramStepped, ramRun;
    std::vector<LineEnd> stepped = Run(true, Frames, &ramStepped);
    std::vector<LineEnd> run = Run(false, Frames, &ramRun);
    ASSERT_EQ(stepped.size(), size_t(240 * Frames));
    ASSERT_EQ(run.size(), stepped.size());
    for (size_t i = 0; i < run.size(); ++i) {
        const LineEnd& s = stepped[i];
        const LineEnd& r = run[i];
        ASSERT_EQ(r, s) << "frame " << i / 240 << " line " << i % 240 << ": PC " << std::hex << r.PC << " vs " << s.PC
                        << ", cycles " << std::dec << r.Cycles << " vs " << s.Cycles;
    }
    EXPECT_EQ(ramRun, ramStepped);
    // The program went round: NMIs counted and the countdowns' start values moved on.
    EXPECT_GE(ramRun[0x12], Frames - 2);
    EXPECT_GE(ramRun[0x10], 5);
}

}  // namespace
