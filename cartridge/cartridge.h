#pragma once
// Cartridge images: the header, the ROMs, and the cartridge's part of the machine.
#include <cstddef>
#include <memory>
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

struct Board;

// The cartridge and its board. Stored: PrgWindowOffsets (and the board's own
// state, kept by the board). PrgRom and ChrRom are views of the image's
// buffers, which the machine owns; nothing writes them, except that mapper 24
// without CHR ROM points ChrRom at VideoMemory. Derived, by
// RebuildCartridgePointers: that ChrRom view, the board's write handlers and
// the PRG windows.
struct CartridgeState {
    CartridgeInfoRecord CartridgeInfo = {};
    const ::Board* Board = nullptr;  // looked up once at load; null for an unsupported mapper
    u8* PrgRom = nullptr;
    u8* ChrRom = nullptr;
    // Byte offsets into PrgRom of the windows at 0x8000, 0xA000, 0xC000, 0xE000.
    int PrgWindowOffsets[4] = {};
};
extern CartridgeState cart;

// The stored fields, once: the PRG windows as 8 KiB page numbers.
constexpr int PrgPageBytes = 0x2000;
template <class V>
void Visit(V& v, CartridgeState& c) {
    for (int& offset : c.PrgWindowOffsets) v.Page(offset, PrgPageBytes, 0, 255, "bank number");
}

constexpr int TrainerBytes = 512;
constexpr u32 TrainerAddress = 0x7000;

// An image read whole and checked, not yet a machine.
struct CartridgeImage {
    CartridgeInfoRecord Info = {};
    u8 Trainer[TrainerBytes] = {};
    std::unique_ptr<u8[]> Prg;
    std::unique_ptr<u8[]> Chr;
};

// Reads and checks the image at `path`; on refusal returns false and
// CartridgeLoadError() says why (one line naming the file).
bool ReadCartridgeImage(const std::string& path, CartridgeImage* image);
// The same from an image a front end holds in memory; `name` stands for the
// file in messages.
bool ReadCartridgeImageFromMemory(const u8* data, size_t size, const std::string& name, CartridgeImage* image);
// Checks an image as a load would, touching nothing of the running machine;
// false with CartridgeLoadError() set when it would be refused.
bool CheckCartridgeImage(const std::string& imagePath);
const std::string& CartridgeLoadError();
// Mappers 0 and 24 are built and started; any other is built but not started.
bool MapperSupported(int mapper);
// What to tell the player when a load found an unsupported mapper.
std::string UnsupportedMapperMessage(const std::string& imagePath, int mapper);
// The save path for an image path: its file name's last '.' and what follows become ".sav".
std::string SavePathFor(const std::string& imagePath);
