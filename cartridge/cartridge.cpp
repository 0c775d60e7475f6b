#include "cartridge/cartridge.h"

#include <cstdio>
#include <cstring>

#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/scanline.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/stream.h"
#include "sound/synth.h"

// Placeholder loader (header, PRG, CHR, mapper 0); the full one replaces it.
CartridgeInfoRecord CartridgeInfo = {};
u8* PrgRom = nullptr;
u8* ChrRom = nullptr;
std::string SaveRamPath;
static std::string LoadError;
static std::string SaveError;
static int Loaded = 0;

int MachineLoaded() { return Loaded; }
const std::string& CartridgeLoadError() { return LoadError; }
const std::string& CartridgeSaveError() { return SaveError; }
std::string SavePathFor(const std::string& imagePath) { return imagePath + ".sav"; }

int LoadCartridge(const char* imagePath) {
    LoadError.clear();
    FILE* f = std::fopen(imagePath, "rb");
    u8 h[16];
    if (!f || std::fread(h, 1, 16, f) != 16) {
        if (f) std::fclose(f);
        LoadError = std::string(imagePath) + ": cannot read the image";
        return -1;
    }
    CartridgeInfo = {};
    CartridgeInfo.PrgBanks = h[4];
    CartridgeInfo.ChrBanks = h[5];
    CartridgeInfo.PrgSize = h[4] << 14;
    CartridgeInfo.ChrSize = h[5] << 13;
    CartridgeInfo.Mirroring = (h[6] & 1) ? 2 : 1;
    CartridgeInfo.HasBattery = (h[6] >> 1) & 1;
    CartridgeInfo.HasTrainer = (h[6] >> 2) & 1;
    CartridgeInfo.MapperNumber = h[6] >> 4;
    if ((h[7] & 0x0F) == 0) CartridgeInfo.MapperNumber |= h[7] & 0xF0;
    CpuRegisters = new CpuRegisterRecord{};
    CpuMemory = new u8[0x10000]();
    VideoMemory = new u8[0x4000]();
    SpriteMemory = new u8[256]();
    PrgRom = new u8[CartridgeInfo.PrgSize]();
    ChrRom = CartridgeInfo.ChrBanks ? new u8[CartridgeInfo.ChrSize]() : nullptr;
    CpuMemory[0x4015] = 0x40;
    if (CartridgeInfo.HasTrainer && std::fread(CpuMemory + 0x7000, 1, 512, f) != 512) LoadError = "short";
    if (std::fread(PrgRom, 1, CartridgeInfo.PrgSize, f) != size_t(CartridgeInfo.PrgSize)) LoadError = "short";
    if (ChrRom && std::fread(ChrRom, 1, CartridgeInfo.ChrSize, f) != size_t(CartridgeInfo.ChrSize)) LoadError = "short";
    std::fclose(f);
    for (int k = 0; k < 4; ++k) CpuWindows[k] = CpuMemory + k * 0x2000;
    CpuRegisters->LineBudget = 114;
    FrameBuffer = new u8[FrameBufferBytes]();
    CurrentScanline = 0;
    SetupNameTables();
    EmulationRunning = 1;
    Loaded = 1;
    if (CartridgeInfo.MapperNumber == 0) {
        SetupMapper();
        CpuReset();
        OpenSoundStream(735);
        InitSound(44100, 735);
    }
    return CartridgeInfo.MapperNumber;
}

void ResetMachine() {}

int CloseCartridge() {
    if (!Loaded) return 1;
    delete CpuRegisters; CpuRegisters = nullptr;
    delete[] CpuMemory; CpuMemory = nullptr;
    delete[] VideoMemory; VideoMemory = nullptr;
    delete[] SpriteMemory; SpriteMemory = nullptr;
    delete[] PrgRom; PrgRom = nullptr;
    delete[] ChrRom; ChrRom = nullptr;
    delete[] FrameBuffer; FrameBuffer = nullptr;
    if (SoundOpen) CloseSoundStream();
    Loaded = 0;
    return 1;
}
