#include "picture/ppu.h"

#include <cstring>

#include "core/memory.h"
#include "picture/colors.h"
#include "picture/renderer.h"

PictureState ppu;

static int DataPortStep() { return (mem.CpuMemory[PpuControlAddress] & ControlIncrement32) ? 32 : 1; }

// The address is kept inside the 14-bit space so that it never overflows.
static void AdvanceDataPort() { ppu.DataPortAddress = (ppu.DataPortAddress + DataPortStep()) & 0x3FFF; }

u8 PpuRegisterRead(u32 address) {
    if ((address & 7) != 7) {
        u8 status = mem.CpuMemory[PpuStatusAddress];
        mem.CpuMemory[PpuStatusAddress] = status & u8(~StatusVerticalBlank);
        ppu.WriteToggle = 0;
        return status;
    }
    u8 result = ppu.ReadBuffer;
    u32 a = u32(ppu.DataPortAddress) & 0x3FFF;
    if (a < 0x2000) {
        ppu.ReadBuffer = ppu.PatternBanks[a >> 10][a & 0x3FF];
    } else if (a < 0x3F00) {
        ppu.ReadBuffer = ppu.NameTableSlots[(a >> 10) & 3][a & 0x3FF];
    } else {
        ppu.ReadBuffer = ppu.VideoMemory[a];
    }
    AdvanceDataPort();
    return result;
}

// Any register but the data port reads the status byte and clears its vertical
// blank flag and the write toggle; once the flag is clear, a repeated read gives
// the same byte and its effects are those of the read before it.
bool PpuSteadyRead(u32 address, u8& value) {
    const u8 status = mem.CpuMemory[PpuStatusAddress];
    if ((address & 7) == 7 || (status & StatusVerticalBlank)) return false;
    value = status;
    return true;
}

void PpuRegisterWrite(u32 address, u8 value) {
    u32 a = address & 0xFFFF;
    if (a > 0x2007) {
        // The mirrors of the registers are plain bytes on the write side.
        mem.CpuMemory[a] = value;
        return;
    }
    u16 t = ppu.TempVramAddress;
    switch (a & 7) {
    case 0:  // [V.HB SINN] NMI, tall sprites, pattern tables, step 32, name table
        mem.CpuMemory[PpuControlAddress] = value;
        ppu.TempVramAddress = u16((t & ~ScrollNameTable & ScrollBits) | ((value & 3) << 10));
        break;
    case 1:  // [...S BsB.] show sprites, show background, sprites and background in the left column
        mem.CpuMemory[PpuMaskAddress] = value;
        break;
    case 2:  // status: read only
        break;
    case 3:  // [AAAA AAAA] sprite memory address
        mem.CpuMemory[PpuSpriteAddress] = value;
        break;
    case 4:  // [DDDD DDDD] sprite memory byte; the address steps on
        ppu.SpriteMemory[mem.CpuMemory[PpuSpriteAddress]] = value;
        PictureSpritesWritten();
        mem.CpuMemory[PpuSpriteAddress] = u8(mem.CpuMemory[PpuSpriteAddress] + 1);
        break;
    case 5:  // [XXXX Xxxx] coarse and fine X, then [YYYY Yyyy] coarse and fine Y
        if (ppu.WriteToggle == 0) {
            ppu.TempVramAddress = u16((t & ~ScrollCoarseX & ScrollBits) | (value >> 3));
            ppu.FineXScroll = value & 7;
            ppu.WriteToggle = 1;
        } else {
            ppu.TempVramAddress = u16((t & (ScrollNameTable | ScrollCoarseX)) | ((value & 7) << 12) | ((value & 0xF8) << 2));
            ppu.WriteToggle = 0;
        }
        break;
    case 6:  // [..AA AAAA] then [AAAA AAAA]: data port address, high byte first
        if (ppu.WriteToggle == 0) {
            ppu.AddressHighByte = value;
            ppu.TempVramAddress = u16(((value & 0x3F) << 8) | (t & 0x00FF));
            ppu.WriteToggle = 1;
        } else {
            ppu.DataPortAddress = ((ppu.AddressHighByte << 8) | value) & 0x3FFF;
            ppu.TempVramAddress = u16((t & 0xFF00) | value);
            ppu.VramAddress = ppu.TempVramAddress;
            ppu.WriteToggle = 0;
        }
        break;
    case 7:  // [DDDD DDDD] data port byte; the address steps by 1 or 32
        PpuDataWrite(u32(ppu.DataPortAddress), value);
        AdvanceDataPort();
        break;
    }
}

void PpuDataWrite(u32 ppuAddress, u8 value) {
    u32 a = ppuAddress & 0x3FFF;
    if (ppu.PatternFetchHook) ppu.PatternFetchHook(a);
    if (a >= 0x3F00) {
        // Every group-first byte other than the two backdrop addresses holds the backdrop.
        if ((a & 3) == 0 && a != 0x3F00 && a != 0x3F10) value = ppu.VideoMemory[0x3F00];
        value &= 0x3F;
        if ((a & 0x3FEF) == 0x3F00) {
            u8 host = HostColorMap[value];
            for (u32 group = 0; group < 8; ++group) ppu.VideoMemory[0x3F00 + group * 4] = value;
            for (int n = 0; n < 16; n += 4) {
                ppu.BackgroundColorTable[n] = host;
                ppu.SpriteColorTable[n] = host;
            }
            PictureMemoryWritten(ppu.VideoMemory + 0x3F00, 0x20);
            return;
        }
        ppu.VideoMemory[a] = value;
        PictureMemoryWritten(ppu.VideoMemory + a);
        if (a < 0x3F10) {
            ppu.BackgroundColorTable[a - 0x3F00] = HostColorMap[value];
        } else if (a < 0x3F20) {
            ppu.SpriteColorTable[a - 0x3F10] = HostColorMap[value];
        }
        return;
    }
    if (a >= 0x2000) {
        u8* at = ppu.NameTableSlots[(a >> 10) & 3] + (a & 0x3FF);
        *at = value;
        PictureMemoryWritten(at);
        return;
    }
    if (ppu.ChrWritable) {
        u8* at = ppu.PatternBanks[a >> 10] + (a & 0x3FF);
        *at = value;
        PictureMemoryWritten(at);
    }
}

static void SetSlots(u32 s0, u32 s1, u32 s2, u32 s3) {
    ppu.NameTableOffsets[0] = s0;
    ppu.NameTableOffsets[1] = s1;
    ppu.NameTableOffsets[2] = s2;
    ppu.NameTableOffsets[3] = s3;
    for (int n = 0; n < 4; ++n) ppu.NameTableSlots[n] = ppu.VideoMemory + ppu.NameTableOffsets[n];
}

void MirrorHorizontal() { SetSlots(0x2000, 0x2000, 0x2400, 0x2400); }
void MirrorVertical() { SetSlots(0x2000, 0x2400, 0x2000, 0x2400); }
void MirrorSingleLow() { SetSlots(0x2000, 0x2000, 0x2000, 0x2000); }
void MirrorSingleHigh() { SetSlots(0x2400, 0x2400, 0x2400, 0x2400); }

void SetupNameTables() {
    ppu.PatternBanksInChrRom = 0;
    for (int n = 0; n < 8; ++n) {
        ppu.PatternBankOffsets[n] = u32(n) * 0x400;
        ppu.PatternBanks[n] = ppu.VideoMemory + ppu.PatternBankOffsets[n];
    }
    SetSlots(0x2000, 0x2400, 0x2800, 0x2C00);
    if (ppu.HeaderMirroring == MirroringHorizontal) {
        MirrorHorizontal();
    } else if (ppu.HeaderMirroring == MirroringVertical) {
        MirrorVertical();
    }
}

void ResetPictureState(MachineStart how) {
    if (how == MachineStart::PowerOn) {
        PictureState fresh;
        fresh.VideoMemory = ppu.VideoMemory;
        fresh.SpriteMemory = ppu.SpriteMemory;
        fresh.FrameBuffer = ppu.FrameBuffer;
        fresh.ChrRom = ppu.ChrRom;
        fresh.HeaderMirroring = ppu.HeaderMirroring;
        ppu = fresh;
    }
    if (ppu.FrameBuffer) std::memset(ppu.FrameBuffer, 0, FrameBufferBytes);
    if (ppu.VideoMemory) std::memset(ppu.VideoMemory, 0, 0x4000);
    if (ppu.SpriteMemory) std::memset(ppu.SpriteMemory, 0, 256);
    std::memset(ppu.BackgroundColorTable, 0, sizeof ppu.BackgroundColorTable);
    std::memset(ppu.SpriteColorTable, 0, sizeof ppu.SpriteColorTable);
    ppu.VramAddress = 0;
    ppu.TempVramAddress = 0;
    ppu.WriteToggle = 0;
    // A reset keeps the arrangement the game last chose.
    if (how != MachineStart::Reset && ppu.VideoMemory) SetupNameTables();
    ForgetPictureCaches();
}

void RebuildPicturePointers() {
    u8* const patterns = ppu.PatternBanksInChrRom ? ppu.ChrRom : ppu.VideoMemory;
    for (int n = 0; n < 8; ++n) ppu.PatternBanks[n] = patterns + ppu.PatternBankOffsets[n];
    for (int n = 0; n < 4; ++n) ppu.NameTableSlots[n] = ppu.VideoMemory + ppu.NameTableOffsets[n];
    // The pointers are rebuilt after memory was copied in wholesale (a restore).
    ForgetPictureCaches();
}

void SpriteDma(u8 page) {
    PictureSpritesWritten();
    if (page >= 0x80) {
        for (u32 i = 0; i < 256; ++i) ppu.SpriteMemory[i] = CpuRead(page * 0x100u + i);
        return;
    }
    // Below 0x80 the image is copied as it stands: no handler, no work-RAM fold.
    mem.CpuMemory[0x4014] = page;
    std::memcpy(ppu.SpriteMemory, mem.CpuMemory + page * 0x100u, 256);
}
