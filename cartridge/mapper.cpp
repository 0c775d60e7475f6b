/*
 * Holds the board table and the start-up steps that every board shares. SetupMapper sets the line
 * budget and the default PRG windows, then runs the board's Setup. RebuildCartridgePointers then
 * installs the write handlers, the board's own Install, the window pointers and any cheat patches.
 * Mapper 0 has fixed banks and ignores writes to the upper half of the write page table.
 */
#include "cartridge/mapper.h"

#include "cartridge/board.h"
#include "cartridge/cartridge.h"
#include "cartridge/cheats.h"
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

void InstallMapper0() {
    for (int n = 8; n < 16; ++n) mem.WritePageTable[n] = IgnoreWrite;
}

void NoState() {}

}  // namespace

const Board Mapper0Board = {0, StandardLineBudget, SetupMapper0, InstallMapper0, NoState, nullptr, false, nullptr};

namespace {
constexpr const Board* Boards[] = {&Mapper0Board, &Mapper24Board};
}

const Board* FindBoard(int mapper) {
    for (const Board* b : Boards)
        if (b->Mapper == mapper) return b;
    return nullptr;
}

void MapPatternBank(int n, u32 offset) {
    // The flag depends only on whether the image has CHR ROM; pattern RAM is read from VideoMemory
    // at the same offset.
    ppu.PatternBanksInChrRom = cart.CartridgeInfo.ChrBanks != 0;
    ppu.PatternBankOffsets[n] = offset;
    ppu.PatternBanks[n] = (ppu.PatternBanksInChrRom ? cart.ChrRom : ppu.VideoMemory) + offset;
}

void SetupMapper() {
    cpu.CpuRegisters->LineBudget = cart.Board->LineBudget;
    // First 16 KiB at 0x8000, last 16 KiB at 0xC000; a 16 KiB image shows twice.
    const int size = cart.CartridgeInfo.PrgSize;
    // A 16 KiB image (size 0x4000) gives {0, 0x2000, 0, 0x2000}; a 32 KiB one gives {0, 0x2000,
    // 0x4000, 0x6000}.
    const int offsets[4] = {0, 0x2000, size - 0x4000, size - 0x2000};
    for (int k = 0; k < 4; ++k) cart.PrgWindowOffsets[k] = offsets[k];
    cart.Board->Setup();
    RebuildCartridgePointers();
}

void ResetCartridgeState(MachineStart how) {
    // Every board's PowerOn runs, not only the loaded board's. The bank offsets return to zero
    // without calling SetupMapper.
    if (how == MachineStart::PowerOn) {
        CartridgeState fresh;
        fresh.CartridgeInfo = cart.CartridgeInfo;
        fresh.Board = cart.Board;
        fresh.PrgRom = cart.PrgRom;
        fresh.ChrRom = cart.ChrRom;
        cart = fresh;
        for (const Board* b : Boards) b->PowerOn();
        return;
    }
    if (cart.Board) SetupMapper();
}

void RebuildCartridgePointers() {
    // The hooks are cleared before Install, so a board that sets none does not inherit another's.
    ppu.PatternFetchHook = nullptr;
    InstallWriteHandlers();
    mem.ExpansionWriteHook = nullptr;
    if (cart.Board) cart.Board->Install();
    for (int k = 0; k < 4; ++k) PrgWindows[k] = cart.PrgRom + cart.PrgWindowOffsets[k];
    // This must come after the window pointers are set, because the patch replaces some of them.
    if (cheats.Active) PatchPrgWindows();
}
