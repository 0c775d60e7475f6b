#include "cartridge/mapper24.h"

#include "cartridge/board.h"
#include "cartridge/cartridge.h"
#include "cartridge/cheats.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "picture/ppu.h"
#include "sound/vrc6.h"

void (*Mapper24SoundWrite)(int index, u8 value) = Vrc6SoundWrite;
Mapper24State vrc6;

namespace {

using ArrangementOp = void (*)();

// 0xB003 looks only at bits 2, 3 and 5; indexed by bit 5, bit 3, bit 2.
// Null entries (0x00, 0x04, 0x0C) leave the arrangement as it is.
constexpr ArrangementOp Arrangements[8] = {
    nullptr,           // 0x00
    nullptr,           // 0x04
    MirrorSingleHigh,  // 0x08
    nullptr,           // 0x0C
    MirrorVertical,    // 0x20
    MirrorHorizontal,  // 0x24
    MirrorSingleLow,   // 0x28
    MirrorSingleHigh,  // 0x2C
};

inline int ArrangementIndex(u8 value) { return ((value >> 2) & 3) | ((value >> 3) & 4); }

// 1 KiB CHR pages the bank registers can name. Without CHR ROM the banks
// select pages of the 8 KiB pattern RAM, so there are 8, never 0.
inline int ChrPages() { return cart.CartridgeInfo.ChrBanks > 0 ? cart.CartridgeInfo.ChrBanks * 8 : 8; }

inline u32 ChrPage(u8 value) { return u32(value % ChrPages()) * 0x400; }

}  // namespace

void SetupMapper24() {
    if (cart.CartridgeInfo.ChrBanks != 0) {
        for (int n = 0; n < 8; ++n) MapPatternBank(n, u32(n) * 0x400);
        ppu.ChrWritable = 0;
    } else {
        // Pattern RAM: bank numbers pick 1 KiB pages of VideoMemory; the
        // pages SetupNameTables chose stay until the game switches them.
        ppu.ChrWritable = 1;
    }
    vrc6 = Mapper24State{};
}

void InstallMapper24() {
    if (cart.CartridgeInfo.ChrBanks == 0) cart.ChrRom = ppu.VideoMemory;
    for (int n = 8; n < 16; ++n) mem.WritePageTable[n] = Mapper24Write;
}

void Mapper24Write(u32 address, u8 value) {
    u32 r = address & 0xF003;
    switch (r >> 12) {
    case 0x8: {  // [PPPP PPPP] 16 KiB PRG bank at 0x8000, modulo the banks present
        if (cart.CartridgeInfo.PrgBanks <= 0) return;
        const int bank = (value % cart.CartridgeInfo.PrgBanks) * 0x4000;
        cart.PrgWindowOffsets[0] = bank;
        cart.PrgWindowOffsets[1] = bank + 0x2000;
        PrgWindows[0] = cart.PrgRom + bank;
        PrgWindows[1] = cart.PrgRom + bank + 0x2000;
        if (cheats.Active) PatchPrgWindows();
        return;
    }
    case 0x9:  // 0x9000-0x9003: pulse 1 and the frequency scale, to the sound unit
        Mapper24SoundWrite(int(r - 0x9000), value);
        return;
    case 0xA:  // 0xA000-0xA002: pulse 2; 0xA003 is nothing
        if (r != 0xA003) Mapper24SoundWrite(4 + int(r - 0xA000), value);
        return;
    case 0xB:  // 0xB000-0xB002: sawtooth; 0xB003 [..M. MM..] name-table arrangement
        if (r != 0xB003) {
            Mapper24SoundWrite(7 + int(r - 0xB000), value);
        } else if (ArrangementOp op = Arrangements[ArrangementIndex(value)]) {
            op();
        }
        return;
    case 0xC:  // [PPPP PPPP] 8 KiB PRG bank at 0xC000, modulo the banks present
        // 0xE000-0xFFFF stays on the last 8 KiB.
        if (cart.CartridgeInfo.PrgBanks <= 0) return;
        cart.PrgWindowOffsets[2] = (value % (cart.CartridgeInfo.PrgBanks * 2)) * 0x2000;
        PrgWindows[2] = cart.PrgRom + cart.PrgWindowOffsets[2];
        if (cheats.Active) PatchPrgWindows();
        return;
    case 0xD:  // [CCCC CCCC] 1 KiB CHR page of pattern banks 0-3 (0xD000-0xD003)
        MapPatternBank(int(r & 3), ChrPage(value));
        return;
    case 0xE:  // [CCCC CCCC] 1 KiB CHR page of pattern banks 4-7 (0xE000-0xE003)
        MapPatternBank(4 + int(r & 3), ChrPage(value));
        return;
    case 0xF:
        if (r == 0xF000) {  // [LLLL LLLL] IRQ latch
            vrc6.IrqLatch = value;
        } else if (r == 0xF001) {  // [.... ..EA] counting on, counting on after an acknowledge
            vrc6.IrqEnableAfterAck = value & 1;
            vrc6.IrqEnabled = (value >> 1) & 1;
            if (vrc6.IrqEnabled) vrc6.IrqCounter = vrc6.IrqLatch;
        } else if (r == 0xF002) {  // acknowledge: non-zero turns counting back on when A was set
            if (vrc6.IrqEnableAfterAck && value != 0) vrc6.IrqEnabled = 1;
        }
        return;
    default:
        return;
    }
}

int Mapper24ScanlineStep() {
    if (!vrc6.IrqEnabled) return 0;
    if (++vrc6.IrqCounter < 256) return 0;
    vrc6.IrqEnabled = vrc6.IrqEnableAfterAck ? 1 : 0;
    vrc6.IrqCounter = vrc6.IrqLatch;
    return 1;
}

namespace {
void PowerOnMapper24() { vrc6 = Mapper24State{}; }
}  // namespace

// The IRQ counter counts every line, after the line count has moved on.
const Board Mapper24Board = {24,           Mapper24LineBudget,   SetupMapper24, InstallMapper24,
                             PowerOnMapper24, Mapper24ScanlineStep, true,          nullptr};
