#include "cartridge/mapper.h"

#include "cartridge/cartridge.h"
#include "cartridge/mapper24.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "picture/ppu.h"

MapperHook ScanlineHook = nullptr;
MapperHook FrameHook = nullptr;
PatternFetchFunc PatternFetchHook = nullptr;

int NullHook() { return 0; }
void IgnoreWrite(u32, u8) {}

// Placeholder: mapper 0's PRG layout only.
void SetupMapper() {
    ScanlineHook = NullHook;
    FrameHook = NullHook;
    PatternFetchHook = nullptr;
    InstallWriteHandlers();
    ExpansionWriteHook = nullptr;
    CpuRegisters->LineBudget = 114;
    for (int n = 8; n < 16; ++n) WritePageTable[n] = IgnoreWrite;
    int size = CartridgeInfo.PrgSize;
    const int offsets[4] = {0, 0x2000, size - 0x4000, size - 0x2000};
    for (int k = 0; k < 4; ++k) PrgWindows[k] = PrgRom + offsets[k];
}
