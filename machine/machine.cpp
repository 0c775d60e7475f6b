#include "machine/machine.h"

#include <cstring>
#include <memory>

#include "cartridge/battery.h"
#include "cartridge/board.h"
#include "cartridge/cartridge.h"
#include "cartridge/cheats.h"
#include "cartridge/mapper.h"
#include "core/controllers.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "machine/pacing.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/apu.h"
#include "sound/stream.h"

MachineState machine;

namespace {

// Every buffer of the machine; the chips reach them through their own pointers.
struct MachineBuffers {
    std::unique_ptr<CpuRegisterRecord> Registers;
    std::unique_ptr<u8[]> CpuMemory, VideoMemory, SpriteMemory, FrameBuffer, PrgRom, ChrRom;
} Buffers;

int Loaded = 0;
std::string LoadedPath;         // the image the machine was built from
bool LoadedFromMemory = false;  // then no save file belongs to it: its front end keeps the RAM
u8 LoadedTrainer[TrainerBytes];  // the image's trainer, for RestartMachine
std::string LoadNotice;
std::string SaveError;

// Points the chips at the buffers (null ones when there are none).
void LendBuffers() {
    cpu.CpuRegisters = Buffers.Registers.get();
    mem.CpuMemory = Buffers.CpuMemory.get();
    ppu.VideoMemory = Buffers.VideoMemory.get();
    ppu.SpriteMemory = Buffers.SpriteMemory.get();
    ppu.FrameBuffer = Buffers.FrameBuffer.get();
    ppu.ChrRom = Buffers.ChrRom.get();
    cart.PrgRom = Buffers.PrgRom.get();
    cart.ChrRom = Buffers.ChrRom.get();
}

// The start shared by a load and a reset, from the buffers on: every
// subsystem's own reset routine, the save RAM back from its file, and for a
// supported mapper the board, the processor's reset vector and the sound.
void StartMachine(MachineStart how, const u8* trainer) {
    ResetMemoryState(how);
    if (trainer) std::memcpy(mem.CpuMemory + TrainerAddress, trainer, TrainerBytes);
    if (how == MachineStart::Load) {
        BatteryLoad(LoadedPath, cart.CartridgeInfo.HasBattery && !LoadedFromMemory);
        LoadNotice = BatteryNotice();
    } else {
        BatteryReset();
    }
    ResetProcessorState(how);
    ResetFrameState(how);
    ResetPictureState(how);
    ResetControllerState(how);
    if (!cart.Board) {
        // Built but not started: the caller reports the mapper and closes.
        machine.EmulationRunning = 0;
        if (stream.SoundOpen) CloseSoundStream();
        return;
    }
    machine.EmulationRunning = 1;
    ResetCartridgeState(how);
    CpuReset();
    ResetSoundState(how);
}

}  // namespace

// The picture unit's register page and sprite transfer in the address space.
void ConnectDevices() { ConnectPictureUnit(PpuRegisterRead, PpuRegisterWrite, SpriteDma, PpuSteadyRead); }

int MachineLoaded() { return Loaded; }
bool MachineStarted() { return Loaded && cart.Board; }
const std::string& CartridgeLoadNotice() { return LoadNotice; }
const std::string& CartridgeSaveError() { return SaveError; }

namespace {

// The machine from a checked image.
int BuildMachine(CartridgeImage& image) {
    // Codes belong to the image they were given for.
    ClearCheats();
    cart.CartridgeInfo = image.Info;
    cart.Board = FindBoard(image.Info.MapperNumber);
    Buffers.Registers = std::make_unique<CpuRegisterRecord>();
    Buffers.CpuMemory = std::make_unique<u8[]>(0x10000);
    Buffers.VideoMemory = std::make_unique<u8[]>(0x4000);
    Buffers.SpriteMemory = std::make_unique<u8[]>(256);
    Buffers.FrameBuffer = std::make_unique<u8[]>(FrameBufferBytes);
    Buffers.PrgRom = std::move(image.Prg);
    Buffers.ChrRom = std::move(image.Chr);
    LendBuffers();
    std::memcpy(LoadedTrainer, image.Trainer, TrainerBytes);
    ppu.HeaderMirroring = image.Info.Mirroring;
    ConnectDevices();
    Loaded = 1;
    StartMachine(MachineStart::Load, image.Info.HasTrainer ? image.Trainer : nullptr);
    return cart.CartridgeInfo.MapperNumber;
}

}  // namespace

int LoadCartridge(const char* imagePath) {
    // One machine at a time: a caller that forgot to close gets it closed here.
    if (Loaded) CloseCartridge();
    LoadedPath = imagePath ? imagePath : "";
    LoadedFromMemory = false;
    LoadNotice.clear();

    // Everything is read and checked before any machine buffer exists, so a
    // refused image leaves nothing behind and no save file is touched.
    CartridgeImage image;
    if (!ReadCartridgeImage(LoadedPath, &image)) return -1;
    return BuildMachine(image);
}

namespace {
int LoadFromMemory(const u8* data, size_t size, const char* name, bool withoutSaveFile);
}

int LoadCartridgeFromMemory(const u8* data, size_t size, const char* name) {
    return LoadFromMemory(data, size, name, true);
}

int LoadCartridgeFromArchive(const u8* data, size_t size, const char* path) {
    return LoadFromMemory(data, size, path, false);
}

namespace {

int LoadFromMemory(const u8* data, size_t size, const char* name, bool withoutSaveFile) {
    if (Loaded) CloseCartridge();
    LoadedPath = name ? name : "";
    LoadedFromMemory = withoutSaveFile;
    LoadNotice.clear();
    CartridgeImage image;
    if (!ReadCartridgeImageFromMemory(data, size, LoadedPath, &image)) return -1;
    return BuildMachine(image);
}

}  // namespace

void RestartMachine() {
    if (!Loaded) return;
    // What the fresh buffers held, then the load's own start.
    *cpu.CpuRegisters = CpuRegisterRecord{};
    std::memset(mem.CpuMemory, 0, 0x10000);
    std::memset(ppu.VideoMemory, 0, 0x4000);
    std::memset(ppu.SpriteMemory, 0, 256);
    std::memset(ppu.FrameBuffer, 0, FrameBufferBytes);
    cart.ChrRom = Buffers.ChrRom.get();  // a view the board may have pointed elsewhere
    StartMachine(MachineStart::Load, cart.CartridgeInfo.HasTrainer ? LoadedTrainer : nullptr);
}

void ResetMachine() {
    // Only a started machine can be reset; an unsupported mapper has no handlers.
    if (!MachineStarted()) return;
    StartMachine(MachineStart::Reset, nullptr);
}

void PowerOnState() {
    machine = MachineState{};
    pacing = PacingState{};
    ConnectDevices();
    ResetMemoryState(MachineStart::PowerOn);
    ResetProcessorState(MachineStart::PowerOn);
    ResetFrameState(MachineStart::PowerOn);
    ResetCartridgeState(MachineStart::PowerOn);
    ResetPictureState(MachineStart::PowerOn);
    ResetSoundState(MachineStart::PowerOn);
    ResetControllerState(MachineStart::PowerOn);
}

void RebuildPointers() {
    RebuildMemoryPointers();
    RebuildCartridgePointers();
    RebuildPicturePointers();
}

int CloseCartridge() {
    if (!Loaded) return 1;
    int ok = BatteryClose(&SaveError) ? 1 : 0;
    ClearCheats();
    Buffers = MachineBuffers{};
    LendBuffers();
    for (int k = 0; k < 8; ++k) mem.CpuWindows[k] = nullptr;
    for (int n = 0; n < 8; ++n) ppu.PatternBanks[n] = nullptr;
    for (int n = 0; n < 4; ++n) ppu.NameTableSlots[n] = nullptr;
    if (stream.SoundOpen) CloseSoundStream();
    Loaded = 0;
    return ok;
}
