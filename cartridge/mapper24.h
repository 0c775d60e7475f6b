#pragma once
// Mapper 24 (VRC6): PRG/CHR banking, arrangement register, scanline IRQ.
#include "core/types.h"

extern u8 IrqLatch;           // reload value
extern int IrqCounter;        // an IRQ fires when it reaches 256
extern u8 IrqEnabled;         // counting on
extern u8 IrqEnableAfterAck;  // counting survives an IRQ; 0xF002 may turn it back on

// Where the sound registers (index 0-9) go: Vrc6SoundWrite. A pointer so the
// routing can be observed without the sound unit.
extern void (*Mapper24SoundWrite)(int index, u8 value);

void SetupMapper24();  // the mapper-24 step of SetupMapper
void Mapper24Write(u32 address, u8 value);
int Mapper24ScanlineStep();
