#pragma once
// Mapper 24 (VRC6): PRG/CHR banking, arrangement register, scanline IRQ.
#include "core/types.h"

extern u8 IrqLatch;
extern int IrqCounter;
extern u8 IrqEnabled;
extern u8 IrqEnableAfterAck;

void SetupMapper24();  // the mapper-24 step of SetupMapper
void Mapper24Write(u32 address, u8 value);
int Mapper24ScanlineStep();
