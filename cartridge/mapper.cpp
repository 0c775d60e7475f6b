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

namespace {

void SetupMapper0() {
    if (CartridgeInfo.ChrBanks != 0) {
        for (int n = 0; n < 8; ++n) PatternBanks[n] = ChrRom + n * 0x400;
        ChrWritable = 0;
    } else {
        // No CHR ROM: the board carries pattern RAM, which the program fills
        // through the data port, so it must be writable.
        ChrWritable = 1;
    }
    for (int n = 8; n < 16; ++n) WritePageTable[n] = IgnoreWrite;
}

}  // namespace

void SetupMapper() {
    ScanlineHook = NullHook;
    FrameHook = NullHook;
    PatternFetchHook = nullptr;
    InstallWriteHandlers();
    ExpansionWriteHook = nullptr;
    CpuRegisters->LineBudget = 114;
    // First 16 KiB at 0x8000, last 16 KiB at 0xC000; a 16 KiB image shows twice.
    const int size = CartridgeInfo.PrgSize;
    const int offsets[4] = {0, 0x2000, size - 0x4000, size - 0x2000};
    if (CartridgeInfo.MapperNumber == 0) SetupMapper0();
    else if (CartridgeInfo.MapperNumber == 24) SetupMapper24();
    for (int k = 0; k < 4; ++k) PrgWindows[k] = PrgRom + offsets[k];
}
