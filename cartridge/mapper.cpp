#include "cartridge/mapper.h"

#include "cartridge/cartridge.h"
#include "cartridge/mapper24.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "picture/ppu.h"

int NullHook() { return 0; }
void IgnoreWrite(u32, u8) {}

namespace {

void SetupMapper0() {
    if (cart.CartridgeInfo.ChrBanks != 0) {
        for (int n = 0; n < 8; ++n) MapPatternBank(n, u32(n) * 0x400);
        ppu.ChrWritable = 0;
    } else {
        // No CHR ROM: the board carries pattern RAM, which the program fills
        // through the data port, so it must be writable.
        ppu.ChrWritable = 1;
    }
}

}  // namespace

void MapPatternBank(int n, u32 offset) {
    ppu.PatternBanksInChrRom = cart.CartridgeInfo.ChrBanks != 0;
    ppu.PatternBankOffsets[n] = offset;
    ppu.PatternBanks[n] = (ppu.PatternBanksInChrRom ? cart.ChrRom : ppu.VideoMemory) + offset;
}

void SetupMapper() {
    cpu.CpuRegisters->LineBudget = StandardLineBudget;
    // First 16 KiB at 0x8000, last 16 KiB at 0xC000; a 16 KiB image shows twice.
    const int size = cart.CartridgeInfo.PrgSize;
    const int offsets[4] = {0, 0x2000, size - 0x4000, size - 0x2000};
    for (int k = 0; k < 4; ++k) cart.PrgWindowOffsets[k] = offsets[k];
    if (cart.CartridgeInfo.MapperNumber == 0) SetupMapper0();
    else if (cart.CartridgeInfo.MapperNumber == 24) SetupMapper24();
    RebuildCartridgePointers();
}

void ResetCartridgeState(MachineStart how) {
    if (how == MachineStart::PowerOn) {
        CartridgeState fresh;
        fresh.CartridgeInfo = cart.CartridgeInfo;
        fresh.PrgRom = cart.PrgRom;
        fresh.ChrRom = cart.ChrRom;
        cart = fresh;
        return;
    }
    if (MapperSupported(cart.CartridgeInfo.MapperNumber)) SetupMapper();
}

void RebuildCartridgePointers() {
    cart.ScanlineHook = NullHook;
    cart.FrameHook = NullHook;
    cart.PatternFetchHook = nullptr;
    InstallWriteHandlers();
    mem.ExpansionWriteHook = nullptr;
    if (cart.CartridgeInfo.MapperNumber == 0) {
        for (int n = 8; n < 16; ++n) mem.WritePageTable[n] = IgnoreWrite;
    } else if (cart.CartridgeInfo.MapperNumber == 24) {
        InstallMapper24();
    }
    for (int k = 0; k < 4; ++k) PrgWindows[k] = cart.PrgRom + cart.PrgWindowOffsets[k];
}
