#pragma once
// The NMOS 6502 interpreter: whole instructions charged against a per-line budget.
#include "core/start.h"
#include "core/types.h"

struct CpuRegisterRecord {
    u8 A;
    u8 P;
    u8 X;
    u8 Y;
    u8 S;
    u16 PC;
    i32 LineBudget;    // StandardLineBudget, or Mapper24LineBudget
    i32 CycleCounter;  // cycles left in this line; overshoot carries over
};

// Cycles a scanline gives the processor; a board may set its own, up to MaxLineBudget.
constexpr i32 StandardLineBudget = 114;
constexpr i32 MaxLineBudget = 118;

enum RequestCode : int { NoRequest = 0, IrqRequest = 1, NmiRequest = 2 };

enum StatusFlag : u8 {
    FlagC = 0x01, FlagZ = 0x02, FlagI = 0x04, FlagD = 0x08,
    FlagB = 0x10, Flag5 = 0x20, FlagV = 0x40, FlagN = 0x80,
};

// The stored fields, once, for every reader and writer of machine state.
template <class V>
void Visit(V& v, CpuRegisterRecord& r) {
    v.Byte(r.A), v.Byte(r.P), v.Byte(r.X), v.Byte(r.Y), v.Byte(r.S);
    v.Word(r.PC, 0, 0xFFFF, "program counter");
    v.Int(r.LineBudget, StandardLineBudget, MaxLineBudget, "line budget");
    v.Int(r.CycleCounter, -MaxLineBudget, MaxLineBudget, "cycle counter");
}

// The processor. Stored: the record CpuRegisters points at (the machine owns
// it; null while no machine exists).
struct CpuState {
    CpuRegisterRecord* CpuRegisters = nullptr;
};
extern CpuState cpu;
extern const u8 CycleTable[256];
extern const u8 NzFlagTable[256];
// Bytes of each instruction as this processor runs it, with bit 7 set for the
// undocumented opcodes (each runs as one byte, 0x80 as two).
extern const u8 InstructionBytes[256];
inline int InstructionLength(u8 opcode) { return InstructionBytes[opcode] & 0x7F; }
inline bool DocumentedOpcode(u8 opcode) { return !(InstructionBytes[opcode] & 0x80); }

// The processor's share of a start (see MachineStart); CpuReset is separate
// because it needs the mapper's windows in place.
void ResetProcessorState(MachineStart how);
void CpuReset();
void CpuInterrupt(int code);
// Fetch, charge and execute one instruction (no line end). For tracing and tests.
void CpuStep();
// Runs instructions until the line's cycles are spent (at least one).
void CpuRunLine();
// The next line's cycles, and the interrupt the line's end asked for.
void CpuEndLine(int request);
