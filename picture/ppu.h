#pragma once
// The picture unit's registers, video memory, arrangements and palette.
#include "core/start.h"
#include "core/types.h"

enum MirroringMode : int { MirroringOneScreen = 0, MirroringHorizontal = 1, MirroringVertical = 2 };

// The picture unit. Stored: the contents of VideoMemory, SpriteMemory and
// FrameBuffer (buffers owned by the cartridge loader), every number below and
// the colour tables. Derived, by RebuildPicturePointers: PatternBanks (from
// PatternBankOffsets, into the CHR ROM or the pattern RAM) and NameTableSlots
// (from NameTableOffsets).
struct PictureState {
    u8* VideoMemory = nullptr;   // 0x4000 bytes
    u8* SpriteMemory = nullptr;  // 256 bytes
    u8* FrameBuffer = nullptr;   // FrameBufferBytes, see picture/renderer.h
    u8* PatternBanks[8] = {};
    u8* NameTableSlots[4] = {};
    u32 PatternBankOffsets[8] = {};
    int PatternBanksInChrRom = 0;  // 0: the offsets are into VideoMemory
    u32 NameTableOffsets[4] = {};  // into VideoMemory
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
};
extern PictureState ppu;

// Clears the buffers and the colour tables and puts the scroll registers back;
// a load or power-on also sets up the name tables from the header, and a
// power-on clears every other latch too.
void ResetPictureState(MachineStart how);
void RebuildPicturePointers();

u8 PpuRegisterRead(u32 address);
void PpuRegisterWrite(u32 address, u8 value);
void PpuDataWrite(u32 ppuAddress, u8 value);
void SetupNameTables();
void MirrorHorizontal();
void MirrorVertical();
void MirrorSingleLow();
void MirrorSingleHigh();
