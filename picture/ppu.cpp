#include "picture/ppu.h"

#include "cartridge/cartridge.h"
#include "cartridge/mapper.h"
#include "core/memory.h"
#include "picture/colors.h"

u8* VideoMemory = nullptr;
u8* SpriteMemory = nullptr;
u8* PatternBanks[8] = {};
u8* NameTableSlots[4] = {};
u16 VramAddress = 0;
u16 TempVramAddress = 0;
int FineXScroll = 0;
int WriteToggle = 0;
int DataPortAddress = 0;
u8 AddressHighByte = 0;
u8 ReadBuffer = 0;
int ChrWritable = 0;
u8 BackgroundColorTable[16] = {};
u8 SpriteColorTable[16] = {};

static constexpr u32 ControlByte = 0x2000;
static constexpr u32 MaskByte = 0x2001;
static constexpr u32 StatusByte = 0x2002;
static constexpr u32 SpriteAddressByte = 0x2003;

static int DataPortStep() { return (CpuMemory[ControlByte] & 0x04) ? 32 : 1; }

// The address is kept inside the 14-bit space so that it never overflows.
static void AdvanceDataPort() { DataPortAddress = (DataPortAddress + DataPortStep()) & 0x3FFF; }

u8 PpuRegisterRead(u32 address) {
    if ((address & 7) != 7) {
        u8 status = CpuMemory[StatusByte];
        CpuMemory[StatusByte] = status & 0x7F;
        WriteToggle = 0;
        return status;
    }
    u8 result = ReadBuffer;
    u32 a = u32(DataPortAddress) & 0x3FFF;
    if (a < 0x2000) {
        ReadBuffer = PatternBanks[a >> 10][a & 0x3FF];
    } else if (a < 0x3F00) {
        ReadBuffer = NameTableSlots[(a >> 10) & 3][a & 0x3FF];
    } else {
        ReadBuffer = VideoMemory[a];
    }
    AdvanceDataPort();
    return result;
}

void PpuRegisterWrite(u32 address, u8 value) {
    u32 a = address & 0xFFFF;
    if (a > 0x2007) {
        // The mirrors of the registers are plain bytes on the write side.
        CpuMemory[a] = value;
        return;
    }
    u16 t = TempVramAddress;
    switch (a & 7) {
    case 0:
        CpuMemory[ControlByte] = value;
        TempVramAddress = u16((t & 0x73FF) | ((value & 3) << 10));
        break;
    case 1:
        CpuMemory[MaskByte] = value;
        break;
    case 2:
        break;
    case 3:
        CpuMemory[SpriteAddressByte] = value;
        break;
    case 4:
        SpriteMemory[CpuMemory[SpriteAddressByte]] = value;
        CpuMemory[SpriteAddressByte] = u8(CpuMemory[SpriteAddressByte] + 1);
        break;
    case 5:
        if (WriteToggle == 0) {
            TempVramAddress = u16((t & 0x7FE0) | (value >> 3));
            FineXScroll = value & 7;
            WriteToggle = 1;
        } else {
            TempVramAddress = u16((t & 0x0C1F) | ((value & 7) << 12) | ((value & 0xF8) << 2));
            WriteToggle = 0;
        }
        break;
    case 6:
        if (WriteToggle == 0) {
            AddressHighByte = value;
            TempVramAddress = u16(((value & 0x3F) << 8) | (t & 0x00FF));
            WriteToggle = 1;
        } else {
            DataPortAddress = ((AddressHighByte << 8) | value) & 0x3FFF;
            TempVramAddress = u16((t & 0xFF00) | value);
            VramAddress = TempVramAddress;
            WriteToggle = 0;
        }
        break;
    case 7:
        PpuDataWrite(u32(DataPortAddress), value);
        AdvanceDataPort();
        break;
    }
}

void PpuDataWrite(u32 ppuAddress, u8 value) {
    u32 a = ppuAddress & 0x3FFF;
    if (PatternFetchHook) PatternFetchHook(a);
    if (a >= 0x3F00) {
        // Every group-first byte other than the two backdrop addresses holds the backdrop.
        if ((a & 3) == 0 && a != 0x3F00 && a != 0x3F10) value = VideoMemory[0x3F00];
        value &= 0x3F;
        if ((a & 0x3FEF) == 0x3F00) {
            u8 host = HostColorMap[value];
            for (u32 group = 0; group < 8; ++group) VideoMemory[0x3F00 + group * 4] = value;
            for (int n = 0; n < 16; n += 4) {
                BackgroundColorTable[n] = host;
                SpriteColorTable[n] = host;
            }
            return;
        }
        VideoMemory[a] = value;
        if (a < 0x3F10) {
            BackgroundColorTable[a - 0x3F00] = HostColorMap[value];
        } else if (a < 0x3F20) {
            SpriteColorTable[a - 0x3F10] = HostColorMap[value];
        }
        return;
    }
    if (a >= 0x2000) {
        NameTableSlots[(a >> 10) & 3][a & 0x3FF] = value;
        return;
    }
    if (ChrWritable) PatternBanks[a >> 10][a & 0x3FF] = value;
}

static void SetSlots(u32 s0, u32 s1, u32 s2, u32 s3) {
    NameTableSlots[0] = VideoMemory + s0;
    NameTableSlots[1] = VideoMemory + s1;
    NameTableSlots[2] = VideoMemory + s2;
    NameTableSlots[3] = VideoMemory + s3;
}

void MirrorHorizontal() { SetSlots(0x2000, 0x2000, 0x2400, 0x2400); }
void MirrorVertical() { SetSlots(0x2000, 0x2400, 0x2000, 0x2400); }
void MirrorSingleLow() { SetSlots(0x2000, 0x2000, 0x2000, 0x2000); }
void MirrorSingleHigh() { SetSlots(0x2400, 0x2400, 0x2400, 0x2400); }

void SetupNameTables() {
    for (int n = 0; n < 8; ++n) PatternBanks[n] = VideoMemory + n * 0x400;
    SetSlots(0x2000, 0x2400, 0x2800, 0x2C00);
    if (CartridgeInfo.Mirroring == MirroringHorizontal) {
        MirrorHorizontal();
    } else if (CartridgeInfo.Mirroring == MirroringVertical) {
        MirrorVertical();
    }
}
