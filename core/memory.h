#pragma once
// The processor's 64 KiB address space: a flat byte image, sixteen 4 KiB page
// handlers for data accesses and eight 8 KiB direct windows for the
// instruction stream.
#include "core/types.h"

using ReadHandler = u8 (*)(u32 address);
using WriteHandler = void (*)(u32 address, u8 value);
using ExpansionWriteFunc = void (*)(u32 address, u8 value);

extern u8* CpuMemory;                 // 0x10000 bytes, owned by the cartridge loader
extern ReadHandler ReadPageTable[16];
extern WriteHandler WritePageTable[16];
extern u8* CpuWindows[8];             // entries 4-7 are the PRG windows
inline u8** const PrgWindows = CpuWindows + 4;
extern ExpansionWriteFunc ExpansionWriteHook;  // CPU writes to 0x4018-0x4FFF; may be null

inline u8 DirectRead(u16 address) { return CpuWindows[address >> 13][address & 0x1FFF]; }
inline u8 CpuRead(u32 address) { return ReadPageTable[(address & 0xFFFF) >> 12](address); }
inline void CpuWrite(u32 address, u8 value) { WritePageTable[(address & 0xFFFF) >> 12](address, value); }

void InstallWriteHandlers();

u8 WorkRamRead(u32 address);
void WorkRamWrite(u32 address, u8 value);
u8 PlainRead(u32 address);
void PlainWrite(u32 address, u8 value);
u8 PrgRead(u32 address);
u8 IoRead(u32 address);
void IoWrite(u32 address, u8 value);
void SpriteDma(u8 page);
