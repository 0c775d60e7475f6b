#pragma once
// Mapper 24 (VRC6): PRG/CHR banking, arrangement register, scanline IRQ.
#include "core/types.h"

// The board's scanline is charged more cycles than the standard one.
constexpr i32 Mapper24LineBudget = 118;

// Where the sound registers (index 0-9) go: Vrc6SoundWrite. A pointer so the
// routing can be observed without the sound unit.
extern void (*Mapper24SoundWrite)(int index, u8 value);

void SetupMapper24();  // the mapper-24 step of SetupMapper (stored state)
void InstallMapper24();  // its handlers and hook
void Mapper24Write(u32 address, u8 value);
int Mapper24ScanlineStep();
