// The processor against public test programs (nestest with its golden log, the
// instr_test-v5 singles) when they are present beside the project; skipped
// when they are not.
//
// Those programs describe the console's hardware, from which this processor
// departs on purpose in six ways: PHP pushes P unchanged (hardware: B set in
// the copy), PLP and RTI keep a pulled B bit (hardware has no B in P), ADC and
// SBC honour D (the console's processor has no decimal mode), a (zp,X)/(zp),Y
// pointer at 0xFF takes its high byte from 0x0100 (hardware: 0x0000), JMP (abs)
// carries into the pointer's high byte (hardware stays in the page), and BRK
// clears D (hardware leaves it). HardwareStep runs one instruction and, for
// each departure selected, puts the hardware's outcome in place of ours; the
// comparisons are then exact, and each departure can be shown on its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "tests/support/fake_host.h"
#include "tests/support/opcodes.h"

namespace {

namespace fs = std::filesystem;

// ../shared/roms beside the project (or beside the parent of a worktree).
std::string RomFile(const std::string& name) {
    for (const char* relative : {"/../shared/roms/", "/../../shared/roms/"}) {
        fs::path path = fs::path(std::string(VARNOK_SOURCE_DIR) + relative + name);
        if (fs::is_regular_file(path)) return fs::canonical(path).string();
    }
    return "";
}

// ---- The hardware's outcome in place of each deliberate departure ----

enum Departure : unsigned {
    PhpPushesB = 1,       // PHP's pushed copy has B set
    PullDropsB = 2,       // PLP and RTI leave B clear in P
    BinaryOnly = 4,       // ADC and SBC ignore D
    PointerWraps = 8,     // a (zp) pointer at 0xFF takes its high byte from 0x0000
    JmpStaysInPage = 16,  // JMP (xxFF) takes its high byte from xx00
    BrkKeepsD = 32,       // BRK leaves D as it was
    AllDepartures = 63,
};
constexpr int DepartureKinds = 6;

bool IsAdcOrSbc(u8 op) { return ((op & 0xE0) == 0x60 || (op & 0xE0) == 0xE0) && (op & 0x03) == 0x01; }
bool IsIndexedIndirect(u8 op) { return (op & 0x1F) == 0x01; }
bool IsIndirectIndexed(u8 op) { return (op & 0x1F) == 0x11; }

// How often each departure changed an outcome, by bit index.
int DeparturesApplied[DepartureKinds] = {};

void HardwareStep(unsigned departures) {
    CpuRegisterRecord& r = *cpu.CpuRegisters;
    const u8 op = DirectRead(r.PC);
    const u8 operand = DirectRead(u16(r.PC + 1));
    const u16 operand16 = u16(operand | (DirectRead(u16(r.PC + 2)) << 8));
    const u8 pBefore = r.P;

    const bool binary = (departures & BinaryOnly) && IsAdcOrSbc(op) && (r.P & FlagD);
    if (binary) r.P &= u8(~FlagD);
    // Our pointer's high byte comes from 0x0100: let it see the byte at 0x0000
    // for this one instruction (unless the instruction itself stores there).
    const u8 z = IsIndexedIndirect(op) ? u8(operand + r.X) : operand;
    const bool wrap = (departures & PointerWraps) && (IsIndexedIndirect(op) || IsIndirectIndexed(op)) && z == 0xFF &&
                      mem.CpuMemory[0x0100] != mem.CpuMemory[0x0000];
    const u8 saved = mem.CpuMemory[0x0100];
    if (wrap) mem.CpuMemory[0x0100] = mem.CpuMemory[0x0000];

    CpuStep();

    if (wrap && mem.CpuMemory[0x0100] == mem.CpuMemory[0x0000]) mem.CpuMemory[0x0100] = saved;
    if (binary) r.P |= FlagD;
    const bool php = (departures & PhpPushesB) && op == 0x08 && !(r.P & FlagB);
    if (php) mem.CpuMemory[0x0100 + u8(r.S + 1)] |= FlagB;
    const bool pull = (departures & PullDropsB) && (op == 0x28 || op == 0x40) && (r.P & FlagB);
    if (pull) r.P &= u8(~FlagB);
    const bool jmp = (departures & JmpStaysInPage) && op == 0x6C && (operand16 & 0xFF) == 0xFF;
    if (jmp) r.PC = u16(CpuRead(operand16) | (CpuRead(operand16 & 0xFF00) << 8));
    const bool brk = (departures & BrkKeepsD) && op == 0x00 && (pBefore & FlagD);
    if (brk) r.P |= FlagD;

    const bool applied[DepartureKinds] = {php, pull, binary, wrap, jmp, brk};
    for (int k = 0; k < DepartureKinds; ++k) DeparturesApplied[k] += applied[k];
}

// ---- nestest ----

struct TraceLine {
    u16 Pc = 0;
    u8 A = 0, X = 0, Y = 0, P = 0, S = 0;
    long Cycles = 0;
    std::string Bytes;  // the instruction's bytes as printed

    bool SameState(const TraceLine& o) const {
        return Pc == o.Pc && A == o.A && X == o.X && Y == o.Y && P == o.P && S == o.S;
    }
};

// Reads the golden log's layout, which the trace mode also prints.
bool ParseTraceLine(const std::string& text, TraceLine* out) {
    unsigned pc, a, x, y, p, s;
    long cycles;
    size_t regs = text.find("A:"), cyc = text.find("CYC:");
    if (text.size() < 16 || regs == std::string::npos || cyc == std::string::npos) return false;
    if (std::sscanf(text.c_str(), "%4x", &pc) != 1) return false;
    if (std::sscanf(text.c_str() + regs, "A:%2x X:%2x Y:%2x P:%2x SP:%2x", &a, &x, &y, &p, &s) != 5) return false;
    if (std::sscanf(text.c_str() + cyc, "CYC:%ld", &cycles) != 1) return false;
    *out = {u16(pc), u8(a), u8(x), u8(y), u8(p), u8(s), cycles, text.substr(6, 8)};
    while (!out->Bytes.empty() && out->Bytes.back() == ' ') out->Bytes.pop_back();
    return true;
}

std::vector<TraceLine> ReadTrace(std::istream& in, size_t count) {
    std::vector<TraceLine> lines;
    std::string text;
    while (lines.size() < count && std::getline(in, text)) {
        TraceLine line;
        if (!ParseTraceLine(text, &line)) break;
        lines.push_back(line);
    }
    return lines;
}

// Lines 1-5003 of the log use documented opcodes only.
constexpr size_t DocumentedPart = 5003;

// The published count for an instruction we charged `charged` cycles: one more
// for a page crossed by the read forms of abs,X, abs,Y and (zp),Y and by a
// taken branch (we charge none), and 4 rather than our 5 for the abs,X forms
// of ORA, AND, EOR, ADC, CMP and SBC when no page is crossed.
int PublishedCycles(u8 op, u16 abs, u16 pointer, u8 x, u8 y, u16 pcBefore, u16 pcAfter, int charged) {
    auto crosses = [](unsigned base, unsigned index) { return ((base & 0xFF) + index) > 0xFF ? 1 : 0; };
    switch (op) {
    case 0x1D: case 0x3D: case 0x5D: case 0x7D: case 0xDD: case 0xFD:
        return charged - 1 + crosses(abs, x);
    case 0xBD: case 0xBC:
        return charged + crosses(abs, x);
    case 0x19: case 0x39: case 0x59: case 0x79: case 0xB9: case 0xD9: case 0xF9: case 0xBE:
        return charged + crosses(abs, y);
    case 0x11: case 0x31: case 0x51: case 0x71: case 0xB1: case 0xD1: case 0xF1:
        return charged + crosses(pointer, y);
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0:
        return charged + (charged == 3 && ((pcBefore + 2) & 0xFF00) != (pcAfter & 0xFF00) ? 1 : 0);
    default:
        return charged;
    }
}

struct NestestRun {
    std::vector<TraceLine> Ours;  // the state before each instruction
    std::vector<int> Charged;     // cycles charged by each instruction
    std::vector<int> Published;   // what the published timing charges for it
    u8 ResultDocumented = 0;      // the program's error code for the documented tests (0x10)
};

class NestestTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = RomFile("nestest.nes");
        std::string logPath = RomFile("nestest.log");
        if (image.empty() || logPath.empty()) GTEST_SKIP() << "nestest.nes or nestest.log not found beside the project";
        ResetFakeHost();
        std::ifstream in(logPath);
        log = ReadTrace(in, DocumentedPart);
        ASSERT_EQ(log.size(), DocumentedPart);
    }
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
    }

    // Automated mode: PC 0xC000, P 0x24, S 0xFD, the cycle total starting at 7.
    NestestRun Run(unsigned departures) {
        NestestRun run;
        if (MachineLoaded()) CloseCartridge();
        LoadCartridge(image.c_str());
        EXPECT_TRUE(MachineLoaded()) << CartridgeLoadError();
        if (!MachineLoaded()) return run;
        CpuRegisterRecord& r = *cpu.CpuRegisters;
        r.PC = 0xC000;
        r.P = 0x24;
        r.S = 0xFD;
        long total = 7;
        for (int& k : DeparturesApplied) k = 0;
        for (size_t n = 0; n < DocumentedPart; ++n) {
            run.Ours.push_back({r.PC, r.A, r.X, r.Y, r.P, r.S, total, ""});
            const u8 op = DirectRead(r.PC), z = DirectRead(u16(r.PC + 1));
            const u16 abs = u16(z | (DirectRead(u16(r.PC + 2)) << 8));
            const u16 pointer = u16(mem.CpuMemory[z] | (mem.CpuMemory[u8(z + 1)] << 8));
            const u16 pc = r.PC;
            const u8 x = r.X, y = r.Y;
            r.CycleCounter = 1000;
            HardwareStep(departures);
            run.Charged.push_back(1000 - r.CycleCounter);
            run.Published.push_back(PublishedCycles(op, abs, pointer, x, y, pc, r.PC, run.Charged.back()));
            total += run.Charged.back();
        }
        run.ResultDocumented = mem.CpuMemory[0x10];
        return run;
    }

    int Exact(const NestestRun& run) const {
        int n = 0;
        for (size_t i = 0; i < log.size(); ++i) n += run.Ours[i].SameState(log[i]);
        return n;
    }
    // 1-based number of the first line that differs; 0 when none does.
    int FirstMismatch(const NestestRun& run) const {
        for (size_t i = 0; i < log.size(); ++i)
            if (!run.Ours[i].SameState(log[i])) return int(i) + 1;
        return 0;
    }

    std::string image;
    std::vector<TraceLine> log;
};

// With the hardware's outcome put in for every departure, all 5003 lines match
// in PC, A, X, Y, P and SP, and every cycle count matches the log's once the
// published page-crossing rules are applied.
TEST_F(NestestTest, MatchesTheLogUnderTheHardwareModel) {
    NestestRun run = Run(AllDepartures);
    EXPECT_EQ(Exact(run), int(DocumentedPart));
    EXPECT_EQ(FirstMismatch(run), 0);
    EXPECT_EQ(run.ResultDocumented, 0x00);
    // Two ADCs run with D set (log lines 218 and 230).
    EXPECT_EQ(DeparturesApplied[2], 2);
    std::printf("nestest under the hardware model: %d of %zu lines exact; departures applied: PHP %d, PLP/RTI %d, "
                "decimal %d, pointer %d, JMP %d, BRK %d\n",
                Exact(run), DocumentedPart, DeparturesApplied[0], DeparturesApplied[1], DeparturesApplied[2],
                DeparturesApplied[3], DeparturesApplied[4], DeparturesApplied[5]);
}

// Every instruction's charge, adjusted by the published page-crossing rules,
// is the log's cycle difference.
TEST_F(NestestTest, CycleChargesMatchTheLogByThePublishedRules) {
    NestestRun run = Run(AllDepartures);
    int wrong = 0;
    for (size_t i = 0; i + 1 < DocumentedPart; ++i) {
        const long logged = log[i + 1].Cycles - log[i].Cycles;
        if (run.Published[i] != logged && ++wrong <= 10)
            ADD_FAILURE() << "line " << i + 1 << ": charged " << run.Charged[i] << ", published " << run.Published[i]
                          << ", log " << logged;
    }
    EXPECT_EQ(wrong, 0);
}

// Leaving out one departure's correction makes the trace differ first exactly
// where that departure shows.
struct DepartureCase {
    const char* Name;
    Departure Left;
    int FirstMismatch;
    u8 Result;  // the program's documented-test error code (nestest.txt)
};

std::ostream& operator<<(std::ostream& out, const DepartureCase& c) { return out << c.Name; }

const DepartureCase DepartureCases[] = {
    {"PhpPushesPUnchanged", PhpPushesB, 73, 0x00},        // PHP at line 71, PLA at 72 shows A without B
    {"PlpKeepsB", PullDropsB, 104, 0x00},                 // PLP of 0xFF at line 103
    {"DecimalAdc", BinaryOnly, 219, 0x1F},                // ADC #$69 at line 218 keeps V set
    {"PointerFromPage1", PointerWraps, 1101, 0xEC},       // LDA ($FF,X) at line 1100
    {"JmpIndirectCarries", JmpStaysInPage, 3349, 0x00},   // JMP ($02FF) at line 3348
    {"BrkClearsD", BrkKeepsD, 0, 0x00},                   // no BRK in the documented part
};

class NestestDepartureTest : public NestestTest, public ::testing::WithParamInterface<DepartureCase> {};

TEST_P(NestestDepartureTest, ShowsWhereExpected) {
    const DepartureCase& c = GetParam();
    NestestRun run = Run(AllDepartures & ~unsigned(c.Left));
    EXPECT_EQ(FirstMismatch(run), c.FirstMismatch);
    EXPECT_EQ(run.ResultDocumented, c.Result);
}

INSTANTIATE_TEST_SUITE_P(Conformance, NestestDepartureTest, ::testing::ValuesIn(DepartureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Decimal mode alone: the two ADCs with D set (lines 218 and 230) send the
// program down its error path, one instruction longer than the passing path.
// After line 241 our line n + 1 is the log's line n, except where the program
// holds its error code 0x1F: in X (until it is reloaded), or in A (with Z
// clear) where it reads the code back.
TEST_F(NestestTest, DecimalModeRunsOneInstructionBehind) {
    NestestRun run = Run(AllDepartures & ~unsigned(BinaryOnly));
    int shifted = 0, inX = 0, inA = 0, lastX = 0;
    for (size_t i = 241; i + 1 < DocumentedPart; ++i) {
        const TraceLine& o = run.Ours[i + 1];
        const TraceLine& g = log[i];
        if (o.SameState(g)) {
            ++shifted;
            continue;
        }
        SCOPED_TRACE("log line " + std::to_string(i + 1));
        EXPECT_EQ(o.Pc, g.Pc);
        EXPECT_EQ(o.Y, g.Y);
        EXPECT_EQ(o.S, g.S);
        if (o.X != g.X) {
            EXPECT_EQ(o.X, 0x1F);
            ++inX;
            lastX = int(i) + 1;
        }
        if (o.A != g.A) {
            EXPECT_EQ(o.A, 0x1F);
            EXPECT_EQ(g.A, 0x00);
            EXPECT_EQ((o.P ^ g.P) & ~FlagZ, 0);
            ++inA;
        } else {
            EXPECT_EQ(o.P, g.P);
        }
    }
    std::printf("nestest with decimal mode only: lines 1-218 exact; after line 241, %d lines equal the log one line "
                "later, %d differ by the error code in X (last at line %d), %d by the error code in A\n",
                shifted, inX, lastX, inA);
    EXPECT_GT(shifted, 4000);
}

// Our processor as it is. Until the decimal ADC at line 218 the only
// differences are bit 4 (B) of A or P; from line 219 the program follows its
// error path for the decimal results and the trace is out of step.
TEST_F(NestestTest, AsItIsDiffersOnlyThroughTheDepartures) {
    NestestRun run = Run(0);
    int bOnly = 0, other = 0, firstOther = 0;
    for (size_t i = 0; i < DocumentedPart; ++i) {
        const TraceLine& o = run.Ours[i];
        const TraceLine& g = log[i];
        if (o.SameState(g)) continue;
        TraceLine masked = o;
        masked.A = u8(o.A ^ ((o.A ^ g.A) & FlagB));
        masked.P = u8(o.P ^ ((o.P ^ g.P) & FlagB));
        if (masked.SameState(g)) {
            ++bOnly;
        } else {
            ++other;
            if (!firstOther) firstOther = int(i) + 1;
        }
    }
    EXPECT_EQ(firstOther, 219);
    EXPECT_EQ(FirstMismatch(run), 73);
    // The second decimal ADC: 0x01 + 0x69 + C gives 0x71 where the log has 0x6B.
    bool sawDecimalResult = false;
    for (size_t i = 1; i < DocumentedPart; ++i)
        if (run.Ours[i - 1].Pc == 0xC936 && run.Ours[i - 1].A == 0x01) {
            EXPECT_EQ(run.Ours[i].A, 0x71);
            sawDecimalResult = true;
        }
    EXPECT_TRUE(sawDecimalResult);
    // The last failure the program records is the (zp),Y pointer at 0xFF.
    EXPECT_EQ(run.ResultDocumented, 0xEC);
    std::printf("nestest as it is: %d of %zu lines exact, %d differ only in B, %d are on the decimal error path "
                "(from line %d)\n",
                Exact(run), DocumentedPart, bOnly, other, firstOther);
}

// ---- The trace mode of the headless runner ----

std::string Headless() { return std::string(VARNOK_BINARY_DIR) + "/varnok-headless"; }

int ExitCode(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(NestestTest, TraceModePrintsTheSameRun) {
    NestestRun run = Run(0);
    CloseCartridge();
    std::string command = Headless() + " trace '" + image + "' --count 5003 --pc C000 --p 24 --sp FD";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(text.substr(0, text.find('\n')), "C000  4C F5 C5  A:00 X:00 Y:00 P:24 SP:FD CYC:7");
    std::istringstream in(text);
    std::vector<TraceLine> traced = ReadTrace(in, DocumentedPart + 1);
    ASSERT_EQ(traced.size(), DocumentedPart);
    int wrong = 0;
    for (size_t i = 0; i < DocumentedPart; ++i) {
        bool ok = traced[i].SameState(run.Ours[i]) && traced[i].Cycles == run.Ours[i].Cycles;
        // The bytes column agrees with the log wherever both are at the same instruction.
        if (traced[i].Pc == log[i].Pc) ok = ok && traced[i].Bytes == log[i].Bytes;
        if (!ok && ++wrong <= 5) ADD_FAILURE() << "trace line " << i + 1;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TraceMode, RefusesBadArgumentsAndUnreadableImages) {
    EXPECT_EQ(ExitCode(Headless() + " trace"), 2);
    EXPECT_EQ(ExitCode(Headless() + " trace /nonexistent.nes"), 2);                  // no --count
    EXPECT_EQ(ExitCode(Headless() + " trace /nonexistent.nes --count x"), 2);
    EXPECT_EQ(ExitCode(Headless() + " trace /nonexistent.nes --count 5 --pc 10000"), 2);
    EXPECT_EQ(ExitCode(Headless() + " trace /nonexistent.nes --count 5"), 3);
}

// ---- instr_test-v5 ----

struct InstrResult {
    bool Finished = false;
    int Status = -1;  // 0 passed, 1 failed, >= 2 a numbered failure
    std::string Text;
    int Frames = 0;
};

constexpr int InstrFrameLimit = 3000;

bool InstrFinished() {
    return mem.CpuMemory && mem.CpuMemory[0x6001] == 0xDE && mem.CpuMemory[0x6002] == 0xB0 && mem.CpuMemory[0x6003] == 0x61 &&
           mem.CpuMemory[0x6000] < 0x80;
}

// Runs one image until it reports a result (seen at the frame-end pump) or the
// frame limit passes. departures < 0: RunMachine itself; otherwise the same
// loop stepped through HardwareStep.
InstrResult RunInstrTest(const std::string& path, int departures) {
    InstrResult result;
    ResetFakeHost();
    pacing.FrameSkipMode = 2;
    frame.DrawFrame = 1;
    LoadCartridge(path.c_str());
    EXPECT_TRUE(MachineLoaded()) << CartridgeLoadError();
    if (!MachineLoaded()) return result;
    FakeHost.Pump = [&] {
        ++result.Frames;
        return InstrFinished() || result.Frames >= InstrFrameLimit ? 0 : 1;
    };
    if (departures < 0) {
        RunMachine();
    } else {
        for (;;) {
            HardwareStep(unsigned(departures));
            if (cpu.CpuRegisters->CycleCounter > 0) continue;
            if (frame.CurrentScanline == FrameEndLine && !FakeHost.Pump()) break;
            CpuEndLine(EndScanline());
        }
    }
    result.Finished = InstrFinished();
    result.Status = mem.CpuMemory[0x6000];
    for (u32 a = 0x6004; a < 0x8000 && mem.CpuMemory[a]; ++a) result.Text += char(mem.CpuMemory[a]);
    CloseCartridge();
    return result;
}

// The documented opcodes a result text lists as failing ("69 ADC #n" lines).
std::vector<std::string> FailedDocumented(const std::string& text) {
    std::vector<std::string> failed;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        unsigned op;
        char name[8];
        if (line.size() > 3 && line[2] == ' ' && std::sscanf(line.c_str(), "%2x %7s", &op, name) == 2 &&
            DocumentedOpcodes().count(int(op)))
            failed.push_back(name);
    }
    return failed;
}

const char* const InstrTests[] = {
    "01-basics",    "02-implied", "03-immediate", "04-zero_page", "05-zp_xy", "06-absolute",
    "07-abs_xy",    "08-ind_x",   "09-ind_y",     "10-branches",  "11-stack", "12-jmp_jsr",
    "13-rts",       "14-rti",     "15-brk",       "16-special",
};

class InstrTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path = RomFile(std::string("instr_test-v5/") + GetParam() + ".nes");
        if (path.empty()) GTEST_SKIP() << "instr_test-v5 not found beside the project";
        savedSkipMode = pacing.FrameSkipMode;
    }
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
        pacing.FrameSkipMode = savedSkipMode;
    }
    std::string path;
    int savedSkipMode = 0;
};

// With every departure but decimal mode put back to the hardware's outcome:
// the tests of addressing modes (03-09) fail only for their undocumented
// opcodes and for ADC and SBC, which they also run with D set; the others pass.
TEST_P(InstrTest, PassesUnderTheHardwareModelApartFromDecimalMode) {
    InstrResult r = RunInstrTest(path, int(AllDepartures & ~unsigned(BinaryOnly)));
    ASSERT_TRUE(r.Finished) << "no result after " << r.Frames << " frames";
    std::string name = GetParam();
    int number = std::stoi(name.substr(0, 2));
    if (number >= 3 && number <= 9) {
        EXPECT_EQ(r.Status, 1) << r.Text;
        std::vector<std::string> failed = FailedDocumented(r.Text);
        int adc = 0, sbc = 0;
        for (const std::string& n : failed) {
            adc += n == "ADC";
            sbc += n == "SBC";
        }
        EXPECT_EQ(adc + sbc, int(failed.size())) << r.Text;
        EXPECT_GT(adc, 0) << r.Text;
        EXPECT_GT(sbc, 0) << r.Text;
    } else {
        EXPECT_EQ(r.Status, 0) << r.Text;
        EXPECT_NE(r.Text.find("Passed"), std::string::npos) << r.Text;
    }
}

// Run by RunMachine as it is, every test reaches a result; 01 and 16 stop at
// the first check that meets a departure.
TEST_P(InstrTest, RunsToAResultAsItIs) {
    InstrResult r = RunInstrTest(path, -1);
    ASSERT_TRUE(r.Finished) << "no result after " << r.Frames << " frames";
    EXPECT_NE(r.Status, 0) << r.Text;  // every test meets PHP's pushed copy
    std::string name = GetParam();
    if (name == "01-basics") {
        EXPECT_EQ(r.Status, 3);
        EXPECT_NE(r.Text.find("PHP should set bits 4 and 5 on stack"), std::string::npos) << r.Text;
    }
    if (name == "16-special") {
        EXPECT_EQ(r.Status, 3);
        EXPECT_NE(r.Text.find("JMP ($6FF) should get high byte from $600"), std::string::npos) << r.Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Conformance, InstrTest, ::testing::ValuesIn(InstrTests),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
