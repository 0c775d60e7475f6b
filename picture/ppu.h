#pragma once
// The picture unit's registers, video memory, arrangements and palette.
#include "core/types.h"

extern u8* VideoMemory;     // 0x4000 bytes, owned by the cartridge loader
extern u8* SpriteMemory;    // 256 bytes, owned by the cartridge loader
extern u8* PatternBanks[8];
extern u8* NameTableSlots[4];

enum MirroringMode : int { MirroringOneScreen = 0, MirroringHorizontal = 1, MirroringVertical = 2 };

extern u16 VramAddress;
extern u16 TempVramAddress;
extern int FineXScroll;
extern int WriteToggle;
extern int DataPortAddress;
extern u8 AddressHighByte;
extern u8 ReadBuffer;
extern int ChrWritable;

extern u8 BackgroundColorTable[16];
extern u8 SpriteColorTable[16];

u8 PpuRegisterRead(u32 address);
void PpuRegisterWrite(u32 address, u8 value);
void PpuDataWrite(u32 ppuAddress, u8 value);
void SetupNameTables();
void MirrorHorizontal();
void MirrorVertical();
void MirrorSingleLow();
void MirrorSingleHigh();
