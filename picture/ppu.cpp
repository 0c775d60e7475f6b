#include "picture/ppu.h"

#include "core/memory.h"

// Placeholder until the picture unit lands.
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

u8 PpuRegisterRead(u32 address) { return CpuMemory[0x2002] + 0 * address; }
void PpuRegisterWrite(u32 address, u8 value) { CpuMemory[address & 0x2007] = value; }
void PpuDataWrite(u32, u8) {}
void SetupNameTables() {
    for (int n = 0; n < 8; ++n) PatternBanks[n] = VideoMemory + n * 0x400;
    for (int n = 0; n < 4; ++n) NameTableSlots[n] = VideoMemory + 0x2000 + n * 0x400;
}
void MirrorHorizontal() {}
void MirrorVertical() {}
void MirrorSingleLow() {}
void MirrorSingleHigh() {}
