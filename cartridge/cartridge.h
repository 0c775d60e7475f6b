#pragma once
// Cartridge images, the machine's buffers, reset and battery saves.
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
// Checks an image as LoadCartridge would, touching nothing of the running
// machine; false with CartridgeLoadError() set when it would be refused.
bool CheckCartridgeImage(const std::string& imagePath);
// What the player should be told once after a load, e.g. that the battery save
// is off because the save path is the image itself; empty when nothing.
const std::string& CartridgeLoadNotice();
const std::string& CartridgeLoadError();
void ResetMachine();
// Writes the battery save and frees the machine. Returns 0 when the save could
// not be written; CartridgeSaveError() then holds the message.
int CloseCartridge();
const std::string& CartridgeSaveError();
// Called once per frame at the frame end: writes the battery save a while after
// the game last changed its save RAM, so a crash cannot take a session's progress.
void BatterySaveFrameEnd();
// The save path for an image path: its file name's last '.' and what follows become ".sav".
std::string SavePathFor(const std::string& imagePath);
