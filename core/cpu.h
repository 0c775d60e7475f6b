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

// Cycles a scanline gives the processor; mapper 24 sets its own (Mapper24LineBudget).
constexpr i32 StandardLineBudget = 114;

enum RequestCode : int { NoRequest = 0, IrqRequest = 1, NmiRequest = 2, QuitRequest = 3 };

enum StatusFlag : u8 {
    FlagC = 0x01, FlagZ = 0x02, FlagI = 0x04, FlagD = 0x08,
    FlagB = 0x10, Flag5 = 0x20, FlagV = 0x40, FlagN = 0x80,
};

// The processor and the frame it is in. Stored: every field; a state writer
// copies the record CpuRegisters points at (the loader owns it; null while no
// machine exists). FrameSkipMode is the player's setting and LastFrameTime
// the host clock's, so a restored state should keep the current ones.
struct CpuState {
    CpuRegisterRecord* CpuRegisters = nullptr;
    int EmulationRunning = 0;
    int CurrentScanline = 0;   // 0..261
    int DrawFrame = 1;         // 1: this frame is drawn and presented
    int FrameSkipMode = 1;     // 0..5, see the Frame Skip menu
    int FrameSkipCounter = 0;
    u32 LastFrameTime = 0;
    int ForcedIrqMode = 0;     // game patch selector, 0 = none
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
// The main loop; returns on the quit request.
void RunMachine();
// The main loop for a machine restored from a snapshot: it stands inside the
// frame-end pump of line 240, so that line is finished first.
void RunMachineFromFrameEnd();
// The main loop for a machine restored from a snapshot: it stands inside the
// frame-end pump of line 240, so that line is finished first.
void RunMachineFromFrameEnd();
