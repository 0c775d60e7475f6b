#pragma once
// Breakpoints and stepping on the machine's frame, for the debugger window and
// the test runner. Everything here runs the machine instruction by instruction
// (RunInstruction) and checks before each one; a front end uses it only while
// breakpoints or a step goal exist, so the fast frame loop stays untouched.
#include <string>
#include <vector>

#include "core/types.h"

class SymbolTable;

enum BreakKind : u8 { BreakExecute = 1, BreakRead = 2, BreakWrite = 4 };

struct Breakpoint {
    u16 First = 0;
    u16 Last = 0;     // inclusive; First for a single address
    u8 Kinds = BreakExecute;
    std::string Text;  // as the user typed it ("reset", "$0300-$03FF")
};

// "reset", "$C000", "C000-C0FF", "$0200-$02FF"; the address of a label, or a
// range. False for text that names no address.
bool ParseBreakpointRange(const std::string& text, const SymbolTable* symbols, u16* first, u16* last);
// "x" execute, "r" read, "w" write in any mix ("rw"); 0 for anything else.
u8 ParseBreakKinds(const std::string& text);
std::string BreakKindsText(u8 kinds);

enum class RunStop {
    FrameEnd,     // the machine stands at a frame end; call Run again to go on
    Breakpoint,   // stopped before an instruction that hits a breakpoint
    GoalReached,  // the step asked for is done
};

class DebugSession {
public:
    std::vector<Breakpoint> Breakpoints;

    // Which breakpoint the instruction at PC would hit, or -1.
    int BreakpointHit() const;
    bool Active() const { return !Breakpoints.empty() || Goal != GoalKind::None; }

    // The step goals: each is done by Run, which may cross frame ends.
    void StepOver();          // a JSR runs to its return; anything else is one step
    void StepOut();           // runs to the RTS (or RTI) that leaves the current routine
    void RunToScanline();     // the next line's start
    void RunToFrameEnd();
    void ClearGoal() { Goal = GoalKind::None; }
    bool HasGoal() const { return Goal != GoalKind::None; }

    // One instruction, breakpoints not checked (the debugger's Step).
    void StepInstruction();
    // Runs until the frame end, a breakpoint or the goal. The instruction the
    // machine stands on is not checked for a breakpoint when `resume` is true
    // (continuing from a stop there must get past it).
    RunStop Run(bool resume);
    int LastHit() const { return Hit; }

private:
    enum class GoalKind { None, Return, Out, Scanline, FrameEnd };
    GoalKind Goal = GoalKind::None;
    u16 GoalPc = 0;
    u8 GoalStack = 0;
    int GoalLine = 0;
    int Hit = -1;
};
