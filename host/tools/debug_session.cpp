/*
 * Parses breakpoint text and decides, before each instruction, whether the machine must stop. Run
 * steps the CPU one instruction at a time through RunInstruction. Before each instruction it asks
 * BreakpointHit, which tests execute ranges against PC and then read and write ranges against the
 * addresses NextDataAccess predicts. After each instruction it tests the step goal that StepOver,
 * StepOut, RunToScanline or RunToFrameEnd set. Run clears the goal fields when a breakpoint or the
 * goal stops it, so a goal lives on across the frame-end returns in between.
 */
#include "host/tools/debug_session.h"

#include "core/cpu.h"
#include "host/tools/disassembler.h"
#include "host/tools/symbols.h"
#include "machine/frame.h"

namespace {
constexpr u8 OpJsr = 0x20, OpRts = 0x60, OpRti = 0x40;
}

// An empty table stands in for a null symbols pointer, so plain hex still resolves. Text with a
// dash is split there: "$0200-$02FF" gives first 0x0200 and last 0x02FF, and a reversed range is
// refused.
bool ParseBreakpointRange(const std::string& text, const SymbolTable* symbols, u16* first, u16* last) {
    SymbolTable none;
    const SymbolTable& table = symbols ? *symbols : none;
    size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!table.Resolve(text, first)) return false;
        *last = *first;
        return true;
    }
    if (!table.Resolve(text.substr(0, dash), first) || !table.Resolve(text.substr(dash + 1), last)) return false;
    return *first <= *last;
}

// Each letter adds its kind, and repeats are harmless: "rwr" gives read and write. Any other
// character, a space included, makes the result 0, and so does empty text, so 0 always means no
// valid kind.
u8 ParseBreakKinds(const std::string& text) {
    u8 kinds = 0;
    for (char c : text) {
        if (c == 'x' || c == 'X') kinds |= BreakExecute;
        else if (c == 'r' || c == 'R') kinds |= BreakRead;
        else if (c == 'w' || c == 'W') kinds |= BreakWrite;
        else return 0;
    }
    return kinds;
}

std::string BreakKindsText(u8 kinds) {
    std::string t;
    if (kinds & BreakExecute) t += 'x';
    if (kinds & BreakRead) t += 'r';
    if (kinds & BreakWrite) t += 'w';
    return t;
}

// Execute ranges of all breakpoints are checked before any data range, so an execute hit wins over
// an earlier breakpoint's data hit. Within each pass the lowest matching index is returned.
int DebugSession::BreakpointHit() const {
    if (Breakpoints.empty()) return -1;
    const CpuRegisterRecord& r = *cpu.CpuRegisters;
    bool needData = false;
    for (size_t i = 0; i < Breakpoints.size(); ++i) {
        const Breakpoint& b = Breakpoints[i];
        if ((b.Kinds & BreakExecute) && r.PC >= b.First && r.PC <= b.Last) return int(i);
        needData = needData || (b.Kinds & (BreakRead | BreakWrite));
    }
    // The next instruction is decoded only when some breakpoint watches reads or writes.
    if (!needData) return -1;
    const DataAccess a = NextDataAccess();
    for (size_t i = 0; i < Breakpoints.size(); ++i) {
        const Breakpoint& b = Breakpoints[i];
        if (b.Kinds & BreakRead)
            for (int k = 0; k < a.ReadCount; ++k)
                if (a.Reads[k] >= b.First && a.Reads[k] <= b.Last) return int(i);
        if (b.Kinds & BreakWrite)
            for (int k = 0; k < a.WriteCount; ++k)
                if (a.Writes[k] >= b.First && a.Writes[k] <= b.Last) return int(i);
    }
    return -1;
}

void DebugSession::StepOver() {
    const CpuRegisterRecord& r = *cpu.CpuRegisters;
    // Only JSR becomes a goal. The return lands at PC+3, past the three-byte JSR, and must come
    // with S back at or above its level now, so the same address reached deeper in a recursion
    // does not stop it. Any other opcode runs at once as one step and drops any earlier goal.
    if (PeekCpu(r.PC) != OpJsr) {
        Goal = GoalKind::None;
        StepInstruction();
        return;
    }
    Goal = GoalKind::Return;
    GoalPc = u16(r.PC + 3);
    GoalStack = r.S;
}

void DebugSession::StepOut() {
    // Run stops after an RTS or RTI executed with S at or above this level.
    Goal = GoalKind::Out;
    GoalStack = cpu.CpuRegisters->S;
}

void DebugSession::RunToScanline() {
    Goal = GoalKind::Scanline;
    GoalLine = frame.CurrentScanline;
}

void DebugSession::RunToFrameEnd() { Goal = GoalKind::FrameEnd; }

void DebugSession::StepInstruction() { RunInstruction(); }

RunStop DebugSession::Run(bool resume) {
    Hit = -1;
    CpuRegisterRecord& r = *cpu.CpuRegisters;
    // Only the first pass skips the check when resuming; every later instruction is checked.
    for (bool first = true;; first = false) {
        if (!(first && resume)) {
            Hit = BreakpointHit();
            if (Hit >= 0) {
                Goal = GoalKind::None;
                return RunStop::Breakpoint;
            }
        }
        // Opcode and S are captured before the instruction runs, because the Out goal judges the
        // instruction just executed, not the one after it.
        const u8 op = PeekCpu(r.PC);
        const u8 stackBefore = r.S;
        const bool frameEnd = RunInstruction();
        bool reached = false;
        switch (Goal) {
        case GoalKind::None: break;
        case GoalKind::Return: reached = r.PC == GoalPc && r.S >= GoalStack; break;
        // The return that leaves the routine pops what stood at the level it was entered at.
        case GoalKind::Out: reached = (op == OpRts || op == OpRti) && stackBefore >= GoalStack; break;
        case GoalKind::Scanline: reached = frame.CurrentScanline != GoalLine || frameEnd; break;
        case GoalKind::FrameEnd: reached = frameEnd; break;
        }
        if (reached) {
            Goal = GoalKind::None;
            return RunStop::GoalReached;
        }
        // Goal stays set here, so the next Run carries the step on into the new frame.
        if (frameEnd) return RunStop::FrameEnd;
    }
}
