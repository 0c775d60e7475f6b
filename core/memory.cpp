#include "core/memory.h"

#include <cstring>

#include "core/controllers.h"
#include "picture/ppu.h"
#include "sound/apu.h"

u8* CpuMemory = nullptr;
u8* CpuWindows[8] = {};
ExpansionWriteFunc ExpansionWriteHook = nullptr;

u8 WorkRamRead(u32 address) { return CpuMemory[address & 0x07FF]; }
void WorkRamWrite(u32 address, u8 value) { CpuMemory[address & 0x07FF] = value; }
u8 PlainRead(u32 address) { return CpuMemory[address & 0xFFFF]; }
void PlainWrite(u32 address, u8 value) { CpuMemory[address & 0xFFFF] = value; }
u8 PrgRead(u32 address) { return CpuWindows[(address & 0xFFFF) >> 13][address & 0x1FFF]; }

ReadHandler ReadPageTable[16] = {
    WorkRamRead, WorkRamRead, PpuRegisterRead, PlainRead, IoRead, PlainRead, PlainRead, PlainRead,
    PrgRead,     PrgRead,     PrgRead,         PrgRead,   PrgRead, PrgRead,  PrgRead,   PrgRead,
};

static constexpr WriteHandler StandardWriteHandlers[8] = {
    WorkRamWrite, WorkRamWrite, PpuRegisterWrite, PlainWrite, IoWrite, PlainWrite, PlainWrite, PlainWrite,
};

WriteHandler WritePageTable[16] = {
    WorkRamWrite, WorkRamWrite, PpuRegisterWrite, PlainWrite, IoWrite, PlainWrite, PlainWrite, PlainWrite,
};

void InstallWriteHandlers() {
    for (int n = 0; n < 8; ++n) WritePageTable[n] = StandardWriteHandlers[n];
    for (int n = 8; n < 16; ++n) WritePageTable[n] = nullptr;
}

u8 IoRead(u32 address) {
    u32 a = address & 0xFFFF;
    if (a == 0x4016 || a == 0x4017) {
        u8 b = ControllerPortRead(a);
        CpuMemory[a] = b;
        return b;
    }
    return CpuMemory[a];
}

void IoWrite(u32 address, u8 value) {
    u32 a = address & 0xFFFF;
    if (a == 0x4014) {
        SpriteDma(value);
    } else if (a == 0x4016 || a == 0x4017) {
        ControllerPortWrite(a, value);
    } else if ((a >= 0x4000 && a <= 0x4013) || a == 0x4015) {
        ApuWrite(a & 0xFF, value);
    }
    if (a > 0x4017 && ExpansionWriteHook) ExpansionWriteHook(a, value);
}

void SpriteDma(u8 page) {
    if (page >= 0x80) {
        for (u32 i = 0; i < 256; ++i) SpriteMemory[i] = CpuRead(page * 0x100u + i);
        return;
    }
    // Below 0x80 the image is copied as it stands: no handler, no work-RAM fold.
    CpuMemory[0x4014] = page;
    std::memcpy(SpriteMemory, CpuMemory + page * 0x100u, 256);
}
