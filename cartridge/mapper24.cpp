#include "cartridge/mapper24.h"

// Placeholder until mapper 24 lands.
u8 IrqLatch = 0;
int IrqCounter = 0;
u8 IrqEnabled = 0;
u8 IrqEnableAfterAck = 0;

void SetupMapper24() {}
void Mapper24Write(u32, u8) {}
int Mapper24ScanlineStep() { return 0; }
