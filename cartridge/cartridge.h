#pragma once
// Cartridge images, the machine's buffers, reset and battery saves.
#include <string>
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

extern CartridgeInfoRecord CartridgeInfo;
extern u8* PrgRom;
extern u8* ChrRom;
extern std::string SaveRamPath;

constexpr int SaveRamBytes = 8192;

// Builds the machine from an image file and returns its mapper number. When the
// image is refused nothing is built: MachineLoaded() stays 0 and
// CartridgeLoadError() says why (one line naming the file).
int LoadCartridge(const char* imagePath);
int MachineLoaded();
const std::string& CartridgeLoadError();
void ResetMachine();
// Writes the battery save and frees the machine. Returns 0 when the save could
// not be written; CartridgeSaveError() then holds the message.
int CloseCartridge();
const std::string& CartridgeSaveError();
// Called, when set, once a new save is complete and synced in its temporary
// file and just before it replaces the old one: lets tests stop or kill the
// process at the one moment an interrupted save could matter.
extern void (*SaveReplaceHook)(const char* temporaryPath);
// The save path for an image path: its file name's last '.' and what follows become ".sav".
std::string SavePathFor(const std::string& imagePath);
