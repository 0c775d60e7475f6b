/*
 * Routes the processor's data accesses to per-page handlers and wires the devices into them. Reads
 * and writes pick a handler by the top four address bits; the work-RAM pages mask into 2 KiB, the
 * cartridge pages read through the 8 KiB windows, and page 4 sends the controller,
 * sprite-transfer, sound and expansion registers to their devices. StandardWrites keeps the lower
 * half's write handlers as connected, so InstallWriteHandlers can rebuild the table from it.
 * ResetMemoryState puts back the handlers (power-on only), clears the image and then re-points the
 * work-RAM windows, in that order.
 */
#include "core/memory.h"

#include <cstring>

#include "core/controllers.h"
#include "sound/apu.h"


// The mask makes 0x0000-0x1FFF four copies of the same 2 KiB: 0x1805 reads and writes byte 0x0005.
u8 WorkRamRead(u32 address) { return mem.CpuMemory[address & 0x07FF]; }
void WorkRamWrite(u32 address, u8 value) { mem.CpuMemory[address & 0x07FF] = value; }
u8 PlainRead(u32 address) { return mem.CpuMemory[address & 0xFFFF]; }
void PlainWrite(u32 address, u8 value) { mem.CpuMemory[address & 0xFFFF] = value; }
// The top three address bits pick the 8 KiB window: 0xE123 reads window 7 at offset 0x0123.
u8 PrgRead(u32 address) { return mem.CpuWindows[(address & 0xFFFF) >> 13][address & 0x1FFF]; }

// Only eight write entries are listed, so WritePageTable[8..15] start null until handlers for the
// cartridge half are installed.
MemoryState mem = {
    .ReadPageTable = {WorkRamRead, WorkRamRead, PlainRead, PlainRead, IoRead, PlainRead, PlainRead, PlainRead,
                      PrgRead, PrgRead, PrgRead, PrgRead, PrgRead, PrgRead, PrgRead, PrgRead},
    .WritePageTable = {WorkRamWrite, WorkRamWrite, PlainWrite, PlainWrite, IoWrite, PlainWrite, PlainWrite,
                       PlainWrite},
    .StandardWrites = {WorkRamWrite, WorkRamWrite, PlainWrite, PlainWrite, IoWrite, PlainWrite, PlainWrite,
                       PlainWrite},
};

// The write handler goes into StandardWrites as well as the live table, so a later
// InstallWriteHandlers keeps the register page connected.
void ConnectPictureUnit(ReadHandler read, WriteHandler write, SpriteDmaFunc spriteDma, SteadyReadFunc steadyRead) {
    mem.ReadPageTable[2] = read;
    mem.PictureSteadyRead = steadyRead;
    mem.StandardWrites[2] = write;
    mem.WritePageTable[2] = write;
    mem.SpriteDmaHook = spriteDma;
}

void InstallWriteHandlers() {
    for (int n = 0; n < 8; ++n) mem.WritePageTable[n] = mem.StandardWrites[n];
    // The cartridge half is cleared here and left for the mapper to fill.
    for (int n = 8; n < 16; ++n) mem.WritePageTable[n] = nullptr;
}

// A reset keeps the mapper's write handlers, the expansion hook and windows 4-7; only a power-on
// clears them.
void ResetMemoryState(MachineStart how) {
    if (how == MachineStart::PowerOn) {
        InstallWriteHandlers();
        mem.ExpansionWriteHook = nullptr;
        for (u8*& w : mem.CpuWindows) w = nullptr;
    }
    if (mem.CpuMemory) {
        // Nothing reads 0x8000-0xFFFF of the image; a reset leaves it as it is.
        std::memset(mem.CpuMemory, 0, how == MachineStart::Reset ? 0x8000 : 0x10000);
        // This runs after the clear, so both kinds of start leave 0x40 at 0x4015.
        mem.CpuMemory[0x4015] = 0x40;
    }
    RebuildMemoryPointers();
}

void RebuildMemoryPointers() {
    // With no image every window is null; otherwise window k starts at k * 0x2000 (window 1 at
    // 0x2000).
    for (int k = 0; k < 4; ++k) mem.CpuWindows[k] = mem.CpuMemory ? mem.CpuMemory + k * 0x2000 : nullptr;
}

// Only the two controller ports are live, and their byte is also stored in the image; any other
// address in the page returns the image byte as it stands.
u8 IoRead(u32 address) {
    u32 a = address & 0xFFFF;
    if (a == 0x4016 || a == 0x4017) {
        u8 b = ControllerPortRead(a);
        mem.CpuMemory[a] = b;
        return b;
    }
    return mem.CpuMemory[a];
}

// The image is not written here. Addresses from 0x4018 up also go to the expansion hook when one
// is set.
void IoWrite(u32 address, u8 value) {
    u32 a = address & 0xFFFF;
    if (a == 0x4014) {
        if (mem.SpriteDmaHook) mem.SpriteDmaHook(value);
    } else if (a == 0x4016 || a == 0x4017) {
        ControllerPortWrite(a, value);
    } else if ((a >= 0x4000 && a <= 0x4013) || a == 0x4015) {
        ApuWrite(a & 0xFF, value);
    }
    if (a > 0x4017 && mem.ExpansionWriteHook) mem.ExpansionWriteHook(a, value);
}
