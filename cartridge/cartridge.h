#pragma once
// Cartridge images, the machine's buffers, reset and battery saves.
#include <cstddef>
#include <string>
#include "cartridge/save_file.h"
#include "core/types.h"

struct CartridgeInfoRecord {
    int MapperNumber;
    int PrgBanks;    // 16 KiB units
    int ChrBanks;    // 8 KiB units; 0 = pattern RAM
    int PrgSize;
    int ChrSize;
    int Mirroring;   // 1 horizontal, 2 vertical
    int HasBattery;
    int HasTrainer;
};

using MapperHook = int (*)();
using PatternFetchFunc = void (*)(u32 ppuAddress);

// The cartridge and its mapper. Stored: CartridgeInfo, PrgWindowOffsets and
// the mapper-24 IRQ fields. PrgRom and ChrRom are the image's buffers (owned by
// the loader; a state need not copy them, nothing writes them) except that
// mapper 24 without CHR ROM points ChrRom at VideoMemory. Derived, by
// RebuildCartridgePointers: that ChrRom alias, the hooks, the mapper's write
// handlers and the PRG windows.
struct CartridgeState {
    CartridgeInfoRecord CartridgeInfo = {};
    u8* PrgRom = nullptr;
    u8* ChrRom = nullptr;
    // Byte offsets into PrgRom of the windows at 0x8000, 0xA000, 0xC000, 0xE000.
    int PrgWindowOffsets[4] = {};
    MapperHook ScanlineHook = nullptr;          // non-zero requests an IRQ
    MapperHook FrameHook = nullptr;
    PatternFetchFunc PatternFetchHook = nullptr;  // null when not installed
    // Mapper 24's scanline IRQ.
    u8 IrqLatch = 0;           // reload value
    int IrqCounter = 0;        // an IRQ fires when it reaches 256
    u8 IrqEnabled = 0;         // counting on
    u8 IrqEnableAfterAck = 0;  // counting survives an IRQ; 0xF002 may turn it back on
};
extern CartridgeState cart;
extern std::string SaveRamPath;

constexpr int SaveRamBytes = 8192;

// Builds the machine from an image file and returns its mapper number. When the
// image is refused nothing is built: MachineLoaded() stays 0 and
// CartridgeLoadError() says why (one line naming the file).
int LoadCartridge(const char* imagePath);
// The same from an image in memory that a front end read; `name` stands for the
// file in messages. No battery save file belongs to such a machine: the front
// end keeps the save RAM itself.
int LoadCartridgeFromMemory(const u8* data, size_t size, const char* name);
// Mappers 0 and 24 are built and started; any other is built but not started.
bool MapperSupported(int mapper);
// What to tell the player when LoadCartridge returned an unsupported mapper.
std::string UnsupportedMapperMessage(const std::string& imagePath, int mapper);
int MachineLoaded();
// Checks an image as LoadCartridge would, touching nothing of the running
// machine; false with CartridgeLoadError() set when it would be refused.
bool CheckCartridgeImage(const std::string& imagePath);
// What the player should be told once after a load, e.g. that the battery save
// is off because the save path is the image itself; empty when nothing.
const std::string& CartridgeLoadNotice();
const std::string& CartridgeLoadError();
void ResetMachine();
// The loaded machine back as the load left it, on the buffers it has (their
// addresses stay): for a front end's state taken before the first frame.
void RestartCartridge();
// Points every derived pointer of the machine (address-space windows and
// handlers, mapper hooks, pattern banks, name-table slots) from the stored
// numbers, as after a state has been copied back.
void RebuildPointers();
// Every subsystem's state back to the values the program starts with, through
// each one's reset routine; buffers that exist are cleared, not freed. For a
// fresh start without a new process (tests, the fuzz harness).
void PowerOnState();
// Writes the battery save and frees the machine. Returns 0 when the save could
// not be written; CartridgeSaveError() then holds the message.
int CloseCartridge();
const std::string& CartridgeSaveError();
// Called once per frame at the frame end: writes the battery save a while after
// the game last changed its save RAM, so a crash cannot take a session's progress.
void BatterySaveFrameEnd();
// The save path for an image path: its file name's last '.' and what follows become ".sav".
std::string SavePathFor(const std::string& imagePath);
