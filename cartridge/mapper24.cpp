#include "cartridge/mapper24.h"

#include "cartridge/cartridge.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "picture/ppu.h"
#include "sound/vrc6.h"

u8 IrqLatch = 0;
int IrqCounter = 0;
u8 IrqEnabled = 0;
u8 IrqEnableAfterAck = 0;
void (*Mapper24SoundWrite)(int index, u8 value) = Vrc6SoundWrite;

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
inline int ChrPages() { return CartridgeInfo.ChrBanks > 0 ? CartridgeInfo.ChrBanks * 8 : 8; }

inline u8* ChrPage(u8 value) { return ChrRom + (value % ChrPages()) * 0x400; }

}  // namespace

void SetupMapper24() {
    CpuRegisters->LineBudget = 118;
    if (CartridgeInfo.ChrBanks != 0) {
        for (int n = 0; n < 8; ++n) PatternBanks[n] = ChrRom + n * 0x400;
        ChrWritable = 0;
    } else {
        // Pattern RAM: bank numbers pick 1 KiB pages of VideoMemory; the
        // pages SetupNameTables chose stay until the game switches them.
        ChrWritable = 1;
        ChrRom = VideoMemory;
    }
    for (int n = 8; n < 16; ++n) WritePageTable[n] = Mapper24Write;
    ScanlineHook = Mapper24ScanlineStep;
    IrqCounter = 0;
    IrqLatch = 0;
    IrqEnabled = 0;
    IrqEnableAfterAck = 0;
}

void Mapper24Write(u32 address, u8 value) {
    u32 r = address & 0xF003;
    switch (r >> 12) {
    case 0x8: {
        if (CartridgeInfo.PrgBanks <= 0) return;
        u8* bank = PrgRom + (value % CartridgeInfo.PrgBanks) * 0x4000;
        PrgWindows[0] = bank;
        PrgWindows[1] = bank + 0x2000;
        return;
    }
    case 0x9:
        Mapper24SoundWrite(int(r - 0x9000), value);
        return;
    case 0xA:
        if (r != 0xA003) Mapper24SoundWrite(4 + int(r - 0xA000), value);
        return;
    case 0xB:
        if (r != 0xB003) {
            Mapper24SoundWrite(7 + int(r - 0xB000), value);
        } else if (ArrangementOp op = Arrangements[ArrangementIndex(value)]) {
            op();
        }
        return;
    case 0xC:
        // 0xE000-0xFFFF stays on the last 8 KiB.
        if (CartridgeInfo.PrgBanks <= 0) return;
        PrgWindows[2] = PrgRom + (value % (CartridgeInfo.PrgBanks * 2)) * 0x2000;
        return;
    case 0xD:
        PatternBanks[r & 3] = ChrPage(value);
        return;
    case 0xE:
        PatternBanks[4 + (r & 3)] = ChrPage(value);
        return;
    case 0xF:
        if (r == 0xF000) {
            IrqLatch = value;
        } else if (r == 0xF001) {
            IrqEnableAfterAck = value & 1;
            IrqEnabled = (value >> 1) & 1;
            if (IrqEnabled) IrqCounter = IrqLatch;
        } else if (r == 0xF002) {
            if (IrqEnableAfterAck && value != 0) IrqEnabled = 1;
        }
        return;
    default:
        return;
    }
}

int Mapper24ScanlineStep() {
    if (!IrqEnabled) return 0;
    if (++IrqCounter < 256) return 0;
    IrqEnabled = IrqEnableAfterAck ? 1 : 0;
    IrqCounter = IrqLatch;
    return 1;
}
