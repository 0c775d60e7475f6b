#pragma once
// The picture unit's registers, video memory, arrangements and palette.
#include "core/start.h"
#include "core/types.h"

// The register bytes the picture unit keeps in CpuMemory, and their bits.
constexpr u32 PpuControlAddress = 0x2000;
constexpr u32 PpuMaskAddress = 0x2001;
constexpr u32 PpuStatusAddress = 0x2002;
constexpr u32 PpuSpriteAddress = 0x2003;

// Control [V.HB SINN].
enum ControlBit : u8 {
    ControlNameTable = 0x03,        // NN: base name table
    ControlIncrement32 = 0x04,      // I: the data port steps 32, else 1
    ControlSpriteTable = 0x08,      // S: 8x8 sprite patterns at 0x1000
    ControlBackgroundTable = 0x10,  // B: background patterns at 0x1000
    ControlTallSprites = 0x20,      // H: 8x16 sprites
    ControlNmiEnable = 0x80,        // V: NMI at the vertical blank
};

// Mask [...S BsB.] (the other bits are kept but not used).
enum MaskBit : u8 {
    MaskBackgroundLeftColumn = 0x02,  // background in the left 8 pixels
    MaskSpritesLeftColumn = 0x04,     // sprites in the left 8 pixels
    MaskShowBackground = 0x08,
    MaskShowSprites = 0x10,
};

// Status [VS.. ....].
enum StatusBit : u8 {
    StatusSpriteZeroHit = 0x40,
    StatusVerticalBlank = 0x80,
};

// The scroll registers (VramAddress, TempVramAddress): [.yyy NNYY YYYX XXXX],
// fine Y, the name table (vertical, horizontal), coarse Y, coarse X.
constexpr u32 ScrollCoarseX = 0x001F;
constexpr u32 ScrollCoarseY = 0x03E0;
constexpr u32 ScrollNameTableX = 0x0400;
constexpr u32 ScrollNameTableY = 0x0800;
constexpr u32 ScrollFineY = 0x7000;
constexpr u32 ScrollBits = 0x7FFF;
constexpr u32 ScrollNameTable = ScrollNameTableX | ScrollNameTableY;
constexpr u32 ScrollHorizontal = ScrollCoarseX | ScrollNameTableX;
constexpr u32 ScrollFineYOne = 0x1000;
constexpr u32 ScrollFineYCarry = 0x8000;  // fine Y stepped past 7
constexpr u32 ScrollCoarseYOne = 0x0020;
constexpr u32 ScrollCoarseYRow30 = 30 * ScrollCoarseYOne;  // the first attribute row

enum MirroringMode : int { MirroringOneScreen = 0, MirroringHorizontal = 1, MirroringVertical = 2 };

// The picture unit. Stored: the contents of VideoMemory, SpriteMemory and
// FrameBuffer (buffers owned by the cartridge loader), every number below and
// the colour tables. Derived, by RebuildPicturePointers: PatternBanks (from
// PatternBankOffsets, into the CHR ROM or the pattern RAM) and NameTableSlots
// (from NameTableOffsets).
using PatternFetchFunc = void (*)(u32 ppuAddress);

struct PictureState {
    u8* VideoMemory = nullptr;   // 0x4000 bytes
    u8* ChrRom = nullptr;        // the cartridge's pattern ROM; null when it has none
    int HeaderMirroring = MirroringHorizontal;  // the image's arrangement, set up at a load
    PatternFetchFunc PatternFetchHook = nullptr;  // a board that watches pattern fetches; null when none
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

// The stored fields, once: pattern banks as their source and 1 KiB page,
// name-table slots as offsets. The source is written for every bank and must
// be the same for all.
constexpr int ChrPageBytes = 0x400;
template <class V>
void Visit(V& v, PictureState& p) {
    for (int n = 0; n < 8; ++n) {
        int source = p.PatternBanksInChrRom;
        v.Int(source, 0, 1, "pattern bank source");
        if (n == 0) p.PatternBanksInChrRom = source;
        else if (source != p.PatternBanksInChrRom) v.Fail("pattern bank source differs between banks");
        v.Page(p.PatternBankOffsets[n], ChrPageBytes, 0, 2047, "bank number");
    }
    for (u32& o : p.NameTableOffsets) v.Page(o, 1, 0x2000, 0x2C00, "name table slot");
    v.Word(p.VramAddress, 0, ScrollBits, "video address");
    v.Word(p.TempVramAddress, 0, ScrollBits, "video address latch");
    v.Int(p.FineXScroll, 0, 7, "fine X scroll");
    v.Int(p.WriteToggle, 0, 1, "write toggle");
    v.Int(p.DataPortAddress, 0, 0x3FFF, "data port address");
    v.Byte(p.AddressHighByte), v.Byte(p.ReadBuffer);
    v.Int(p.ChrWritable, 0, 1, "pattern RAM flag");
    v.Bytes(p.BackgroundColorTable, 16), v.Bytes(p.SpriteColorTable, 16);
}

// Clears the buffers and the colour tables and puts the scroll registers back;
// a load or power-on also sets up the name tables from the header, and a
// power-on clears every other latch too.
void ResetPictureState(MachineStart how);
void RebuildPicturePointers();

u8 PpuRegisterRead(u32 address);
bool PpuSteadyRead(u32 address, u8& value);
void PpuRegisterWrite(u32 address, u8 value);
void PpuDataWrite(u32 ppuAddress, u8 value);
// The sprite transfer started by a write to 0x4014.
void SpriteDma(u8 page);
void SetupNameTables();
void MirrorHorizontal();
void MirrorVertical();
void MirrorSingleLow();
void MirrorSingleHigh();
