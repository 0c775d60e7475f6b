#pragma once
// The processor's 64 KiB address space: a flat byte image, sixteen 4 KiB page
// handlers for data accesses and eight 8 KiB direct windows for the
// instruction stream.
#include "core/start.h"
#include "core/types.h"

using ReadHandler = u8 (*)(u32 address);
using WriteHandler = void (*)(u32 address, u8 value);
using ExpansionWriteFunc = void (*)(u32 address, u8 value);
using SpriteDmaFunc = void (*)(u8 page);
// What a read of `address` gives when it is repeated straight after itself, if
// repeating it gives the same byte and changes nothing the last read did not.
using SteadyReadFunc = bool (*)(u32 address, u8& value);

// The address space. Stored: the contents of CpuMemory (0x10000 bytes, owned
// by the cartridge loader). Fixed: ReadPageTable. Derived: the mapper's
// entries 8-15 of WritePageTable and the expansion hook (from the mapper:
// RebuildCartridgePointers) and CpuWindows (0-3 from CpuMemory:
// RebuildMemoryPointers; 4-7 from the mapper's PRG offsets).
struct MemoryState {
    u8* CpuMemory = nullptr;
    ReadHandler ReadPageTable[16];
    WriteHandler WritePageTable[16];
    u8* CpuWindows[8] = {};                         // entries 4-7 are the PRG windows
    ExpansionWriteFunc ExpansionWriteHook = nullptr;  // CPU writes to 0x4018-0x4FFF; may be null
    // The lower half's write handlers as the devices are connected; a rebuild
    // of the page tables starts from these.
    WriteHandler StandardWrites[8];
    SpriteDmaFunc SpriteDmaHook = nullptr;  // writes to 0x4014; null until a picture unit is connected
    SteadyReadFunc PictureSteadyRead = nullptr;  // for the register page; null until connected
};
extern MemoryState mem;
inline u8** const PrgWindows = mem.CpuWindows + 4;

inline u8 DirectRead(u16 address) { return mem.CpuWindows[address >> 13][address & 0x1FFF]; }
inline u8 CpuRead(u32 address) { return mem.ReadPageTable[(address & 0xFFFF) >> 12](address); }
inline void CpuWrite(u32 address, u8 value) { mem.WritePageTable[(address & 0xFFFF) >> 12](address, value); }

// Plugs the picture unit's register page (0x2000-0x2FFF) and its sprite
// transfer into the address space; until then the page is plain memory.
void ConnectPictureUnit(ReadHandler read, WriteHandler write, SpriteDmaFunc spriteDma, SteadyReadFunc steadyRead);
void InstallWriteHandlers();
// Clears CpuMemory as the start asks (a reset keeps 0x8000-0xFFFF), sets the
// sound status byte's start value and points the work-RAM windows; a power-on
// also puts back the standard write handlers.
void ResetMemoryState(MachineStart how);
void RebuildMemoryPointers();

u8 WorkRamRead(u32 address);
void WorkRamWrite(u32 address, u8 value);
u8 PlainRead(u32 address);
void PlainWrite(u32 address, u8 value);
u8 PrgRead(u32 address);
u8 IoRead(u32 address);
void IoWrite(u32 address, u8 value);
