#pragma once
// The NMOS 6502 interpreter: whole instructions charged against a per-line budget.
#include "core/types.h"

struct CpuRegisterRecord {
    u8 A;
    u8 P;
    u8 X;
    u8 Y;
    u8 S;
    u16 PC;
    i32 LineBudget;    // 114, or 118 for mapper 24
    i32 CycleCounter;  // cycles left in this line; overshoot carries over
};

enum RequestCode : int { NoRequest = 0, IrqRequest = 1, NmiRequest = 2, QuitRequest = 3 };

enum StatusFlag : u8 {
    FlagC = 0x01, FlagZ = 0x02, FlagI = 0x04, FlagD = 0x08,
    FlagB = 0x10, Flag5 = 0x20, FlagV = 0x40, FlagN = 0x80,
};

extern CpuRegisterRecord* CpuRegisters;  // owned by the cartridge loader
extern int EmulationRunning;
extern const u8 CycleTable[256];
extern const u8 NzFlagTable[256];

void CpuReset();
void CpuInterrupt(int code);
// Fetch, charge and execute one instruction (no line end). For tracing and tests.
void CpuStep();
// The main loop; returns on the quit request.
void RunMachine();
// The main loop for a machine restored from a snapshot: it stands inside the
// frame-end pump of line 240, so that line is finished first.
void RunMachineFromFrameEnd();
