#include "cartridge/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cartridge/mapper.h"
#include "cartridge/save_file.h"
#include "core/host.h"
#include "core/controllers.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/scanline.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/apu.h"
#include "sound/stream.h"
#include "sound/synth.h"

CartridgeState cart;
std::string SaveRamPath;

namespace {

using u64 = std::uint64_t;
constexpr int HeaderBytes = 16;
constexpr int TrainerBytes = 512;
constexpr u32 TrainerAddress = 0x7000;
constexpr u32 SaveRamAddress = 0x6000;

std::string LoadError;
std::string SaveError;
int Loaded = 0;

std::string LoadedPath;  // the image the machine was built from
bool LoadedFromMemory = false;  // then no save file belongs to it
u8 LoadedTrainer[TrainerBytes];  // the image's trainer, for RestartCartridge

// NES 2.0 marks itself with byte 7 bits 2-3 = binary 10, but old dumpers left
// junk text in bytes 7-15 that can carry the same bits. The mark is believed
// only when the ROM sizes the NES 2.0 layout gives (byte 9 holds their high
// bits) fit in the file; a junk byte 9 almost never does.
bool Nes2Header(const u8* header, u64 fileBytes) {
    if ((header[7] & 0x0C) != 0x08) return false;
    // Units of 16 KiB / 8 KiB; a high nibble of 0xF is the exponent form.
    auto romBytes = [](u8 low, int high, u64 unit) -> u64 {
        if (high != 0x0F) return u64((high << 8) | low) * unit;
        int exponent = low >> 2;
        if (exponent > 40) return ~u64(0) / 4;  // far beyond any file
        return (u64(1) << exponent) * u64((low & 3) * 2 + 1);
    };
    u64 need = 16 + ((header[6] & 0x04) ? 512 : 0);
    need += romBytes(header[4], header[9] & 0x0F, 16384);
    need += romBytes(header[5], header[9] >> 4, 8192);
    return need <= fileBytes;
}

// The mapper number from header bytes 6 and 7. Byte 7 is only trusted when its
// low bits are clean, or when the header is NES 2.0, which uses those bits.
int MapperFromHeader(const u8* header, bool nes2) {
    int mapper = header[6] >> 4;
    if (nes2 || (header[7] & 0x0F) == 0) mapper |= header[7] & 0xF0;
    return mapper;
}

std::string Describe(const std::string& path, const std::string& what) {
    return (path.empty() ? std::string("(no file name)") : path) + ": " + what;
}

// Where an image's bytes come from: an open file, or a front end's memory.
struct FileSource {
    FILE* File;
    size_t Read(u8* into, size_t bytes) { return std::fread(into, 1, bytes, File); }
    bool Failed() const { return std::ferror(File) != 0; }
};
struct MemorySource {
    const u8* Data;
    size_t Size;
    size_t At = 0;
    size_t Read(u8* into, size_t bytes) {
        size_t n = bytes < Size - At ? bytes : Size - At;
        if (n) std::memcpy(into, Data + At, n);
        At += n;
        return n;
    }
    bool Failed() const { return false; }
};

// Reads exactly `bytes` into `into`; on a short read says which piece is cut off.
template <class Source>
bool ReadPiece(Source& source, u8* into, size_t bytes, const char* piece, const std::string& path) {
    size_t got = source.Read(into, bytes);
    if (got == bytes) return true;
    if (source.Failed())
        LoadError = Describe(path, std::string("read error in the ") + piece + " (" + std::strerror(errno) + ")");
    else
        LoadError = Describe(path, "file is shorter than its header announces: the " + std::string(piece) +
                                       " has " + std::to_string(got) + " of " + std::to_string(bytes) + " bytes");
    return false;
}

// Why the save file could not be read at the last load or reset; empty when it
// was read or does not exist. Such a file is not replaced at close: the RAM
// never held its contents, so writing the RAM over it would lose them.
std::string SaveReadProblem;

// The battery save is off for this session (the save path is the image itself).
bool SaveOff = false;
std::string LoadNotice;

// Saving while the game runs, so that a crash or a kill loses little: the RAM
// is compared every few frames, and once it has changed and then stayed the
// same for a while it is written, never more often than once in a while.
constexpr int AutoSaveCheckFrames = 8;
constexpr u32 AutoSaveQuietMs = 2000;
constexpr u32 AutoSaveIntervalMs = 5000;
struct AutoSaveState {
    u8 Seen[SaveRamBytes];     // the RAM at the last check
    u8 Written[SaveRamBytes];  // what the file holds (as far as this session knows)
    u8 AtLoad[SaveRamBytes];   // what the file held when last read
    int Frames;
    bool Changed;              // Seen differs from Written
    u32 LastChange;
    bool WroteOnce;
    u32 LastWrite;
} AutoSave;

// Fills save RAM from the battery file; a short file fills what it has, a long
// one gives its first 8 KiB, a missing one leaves the RAM as it is (zero).
void ReadSaveRam() {
    ReadSaveFile(SaveRamPath, mem.CpuMemory + SaveRamAddress, SaveRamBytes, &SaveReadProblem);
    std::memcpy(AutoSave.AtLoad, mem.CpuMemory + SaveRamAddress, SaveRamBytes);
    std::memcpy(AutoSave.Written, AutoSave.AtLoad, SaveRamBytes);
}

// Watching starts afresh from the RAM as it is now.
void AutoSaveStart() {
    std::memcpy(AutoSave.Seen, mem.CpuMemory + SaveRamAddress, SaveRamBytes);
    AutoSave.Frames = 0;
    AutoSave.Changed = std::memcmp(AutoSave.Seen, AutoSave.Written, SaveRamBytes) != 0;
    AutoSave.LastChange = 0;
}

bool KeepsBatterySave() { return cart.CartridgeInfo.HasBattery && !SaveOff; }

}  // namespace

int MachineLoaded() { return Loaded; }
bool MapperSupported(int mapper) { return mapper == 0 || mapper == 24; }

std::string UnsupportedMapperMessage(const std::string& imagePath, int mapper) {
    return Describe(imagePath, "mapper " + std::to_string(mapper) + " is not supported (only mappers 0 and 24 are)");
}
const std::string& CartridgeLoadError() { return LoadError; }
const std::string& CartridgeSaveError() { return SaveError; }

std::string SavePathFor(const std::string& imagePath) {
    size_t nameStart = imagePath.find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = imagePath.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return imagePath + ".sav";
    return imagePath.substr(0, dot) + ".sav";
}

namespace {

// An image read whole and checked, not yet a machine.
struct ImageContents {
    CartridgeInfoRecord Info = {};
    u8 Trainer[TrainerBytes] = {};
    std::unique_ptr<u8[]> Prg;
    std::unique_ptr<u8[]> Chr;
};

// Checks the header and reads the pieces after it; on refusal sets LoadError
// and returns false. `fileBytes` is the whole image's size.
template <class Source>
bool ParseImage(Source& source, u64 fileBytes, const std::string& path, ImageContents* image) {
    u8 header[HeaderBytes];
    size_t got = source.Read(header, HeaderBytes);
    if (source.Failed()) {
        LoadError = Describe(path, std::string("read error in the header (") + std::strerror(errno) + ")");
        return false;
    }
    if (got < 4) {
        LoadError = Describe(path, "file is too short to be a cartridge image (" + std::to_string(got) + " bytes)");
        return false;
    }
    if (std::memcmp(header, "NES\x1A", 4) != 0) {
        LoadError = Describe(path, "not a cartridge image (no \"NES\" signature)");
        return false;
    }
    if (got < size_t(HeaderBytes)) {
        LoadError = Describe(path, "file is shorter than its header (" + std::to_string(got) + " of 16 bytes)");
        return false;
    }
    CartridgeInfoRecord& info = image->Info;
    info.Mirroring = MirroringHorizontal;
    info.PrgBanks = header[4];
    info.ChrBanks = header[5];
    info.PrgSize = info.PrgBanks << 14;
    info.ChrSize = info.ChrBanks << 13;
    if (header[6] & 0x01) info.Mirroring = MirroringVertical;
    info.HasBattery = (header[6] >> 1) & 1;
    info.HasTrainer = (header[6] >> 2) & 1;
    info.MapperNumber = MapperFromHeader(header, Nes2Header(header, fileBytes));
    if (info.PrgBanks == 0) {
        LoadError = Describe(path, "header announces no PRG ROM (0 banks)");
        return false;
    }
    if (info.HasTrainer && !ReadPiece(source, image->Trainer, TrainerBytes, "trainer", path)) return false;
    image->Prg.reset(new u8[info.PrgSize]);
    if (!ReadPiece(source, image->Prg.get(), size_t(info.PrgSize), "PRG ROM", path)) return false;
    if (info.ChrBanks != 0) {
        image->Chr.reset(new u8[info.ChrSize]);
        if (!ReadPiece(source, image->Chr.get(), size_t(info.ChrSize), "CHR ROM", path)) return false;
    }
    return true;  // anything after the CHR ROM is ignored
}

// Reads and checks the image at `path`; on refusal sets LoadError and returns false.
bool ReadImage(const std::string& path, ImageContents* image) {
    LoadError.clear();
    struct stat st;
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        LoadError = Describe(path, "is a directory, not a cartridge image");
        return false;
    }
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) {
        LoadError = Describe(path, std::string("cannot open the file (") +
                                       std::strerror(path.empty() ? ENOENT : errno) + ")");
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(f, std::fclose);
    u64 fileBytes = fstat(fileno(f), &st) == 0 ? u64(st.st_size) : 0;
    FileSource source{f};
    return ParseImage(source, fileBytes, path, image);
}

}  // namespace

const std::string& CartridgeLoadNotice() { return LoadNotice; }

bool CheckCartridgeImage(const std::string& imagePath) {
    ImageContents image;
    return ReadImage(imagePath, &image);
}

namespace {

// The start shared by a load and a reset, from the buffers on: every
// subsystem's own reset routine, the save RAM back from its file, and for a
// supported mapper the mapper, the processor's reset vector and the sound.
void StartMachine(MachineStart how, const u8* trainer) {
    ResetMemoryState(how);
    if (trainer) std::memcpy(mem.CpuMemory + TrainerAddress, trainer, TrainerBytes);
    if (how == MachineStart::Load) {
        SaveRamPath.clear();
        SaveOff = false;
        SaveReadProblem.clear();
        if (cart.CartridgeInfo.HasBattery && LoadedFromMemory) {
            SaveOff = true;  // the front end that gave the image keeps the battery RAM
        } else if (cart.CartridgeInfo.HasBattery) {
            SaveRamPath = SavePathFor(LoadedPath);
            // An image named like its own save ("game.sav", or a link to the image)
            // would be read as save RAM and replaced by 8 KiB at close.
            if (SameFile(SaveRamPath, LoadedPath)) {
                SaveOff = true;
                LoadNotice = LoadedPath + ": battery save is off for this session: its save file " + SaveRamPath +
                             " is the image itself";
            } else {
                ReadSaveRam();  // after the trainer: the save covers 0x7000-0x71FF when it exists
                AutoSaveStart();
            }
            AutoSave.WroteOnce = false;
        }
    } else if (KeepsBatterySave()) {
        // The RAM comes back as the file held it at the last close, not as it was.
        // Saves made while running do not count: the file as it was when read stands in.
        if (AutoSave.WroteOnce)
            std::memcpy(mem.CpuMemory + SaveRamAddress, AutoSave.AtLoad, SaveRamBytes);
        else
            ReadSaveRam();
        AutoSaveStart();
    }
    ResetProcessorState(how);
    ResetPictureState(how);
    ResetControllerState(how);
    if (!MapperSupported(cart.CartridgeInfo.MapperNumber)) {
        // Built but not started: the caller reports the mapper and closes.
        cpu.EmulationRunning = 0;
        if (stream.SoundOpen) CloseSoundStream();
        return;
    }
    cpu.EmulationRunning = 1;
    ResetCartridgeState(how);
    CpuReset();
    ResetSoundState(how);
}

// The machine from a checked image.
int BuildMachine(ImageContents& image) {
    cart.CartridgeInfo = image.Info;
    cpu.CpuRegisters = new CpuRegisterRecord{};
    mem.CpuMemory = new u8[0x10000]();
    ppu.VideoMemory = new u8[0x4000]();
    ppu.SpriteMemory = new u8[256]();
    ppu.FrameBuffer = new u8[FrameBufferBytes]();
    cart.PrgRom = image.Prg.release();
    cart.ChrRom = image.Chr.release();
    std::memcpy(LoadedTrainer, image.Trainer, TrainerBytes);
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
    ImageContents image;
    if (!ReadImage(LoadedPath, &image)) return -1;
    return BuildMachine(image);
}

int LoadCartridgeFromMemory(const u8* data, size_t size, const char* name) {
    if (Loaded) CloseCartridge();
    LoadedPath = name ? name : "";
    LoadedFromMemory = true;
    LoadNotice.clear();
    LoadError.clear();
    ImageContents image;
    MemorySource source{data, data ? size : 0};
    if (!ParseImage(source, u64(source.Size), LoadedPath, &image)) return -1;
    return BuildMachine(image);
}

void RestartCartridge() {
    if (!Loaded) return;
    // What the loader's fresh buffers held, then the load's own start.
    *cpu.CpuRegisters = CpuRegisterRecord{};
    std::memset(mem.CpuMemory, 0, 0x10000);
    std::memset(ppu.VideoMemory, 0, 0x4000);
    std::memset(ppu.SpriteMemory, 0, 256);
    std::memset(ppu.FrameBuffer, 0, FrameBufferBytes);
    if (cart.CartridgeInfo.ChrBanks == 0) cart.ChrRom = nullptr;  // an alias the start sets again
    StartMachine(MachineStart::Load, cart.CartridgeInfo.HasTrainer ? LoadedTrainer : nullptr);
}

void ResetMachine() {
    // Only a started machine can be reset; an unsupported mapper has no handlers.
    if (!Loaded || !MapperSupported(cart.CartridgeInfo.MapperNumber)) return;
    StartMachine(MachineStart::Reset, nullptr);
}

void PowerOnState() {
    ResetMemoryState(MachineStart::PowerOn);
    ResetProcessorState(MachineStart::PowerOn);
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

void BatterySaveFrameEnd() {
    if (!Loaded || !KeepsBatterySave() || !SaveReadProblem.empty()) return;
    if (++AutoSave.Frames < AutoSaveCheckFrames) return;
    AutoSave.Frames = 0;
    const u8* ram = mem.CpuMemory + SaveRamAddress;
    if (std::memcmp(ram, AutoSave.Seen, SaveRamBytes) != 0) {
        std::memcpy(AutoSave.Seen, ram, SaveRamBytes);
        AutoSave.Changed = std::memcmp(AutoSave.Seen, AutoSave.Written, SaveRamBytes) != 0;
        AutoSave.LastChange = HostMilliseconds();
        return;
    }
    if (!AutoSave.Changed) return;
    u32 now = HostMilliseconds();
    if (now - AutoSave.LastChange < AutoSaveQuietMs) return;
    if (AutoSave.WroteOnce && now - AutoSave.LastWrite < AutoSaveIntervalMs) return;
    AutoSave.WroteOnce = true;
    AutoSave.LastWrite = now;
    std::string error;
    // A failure is tried again later; the save at close reports it.
    if (!WriteSaveFile(SaveRamPath, AutoSave.Seen, SaveRamBytes, &error)) return;
    std::memcpy(AutoSave.Written, AutoSave.Seen, SaveRamBytes);
    AutoSave.Changed = false;
}

int CloseCartridge() {
    if (!Loaded) return 1;
    int ok = 1;
    SaveError.clear();
    if (KeepsBatterySave()) {
        if (!SaveReadProblem.empty()) {
            SaveError = SaveRamPath + ": battery save not written: the existing file could not be read (" +
                        SaveReadProblem + ") and is left as it was";
            ok = 0;
        } else if (!WriteSaveFile(SaveRamPath, mem.CpuMemory + SaveRamAddress, SaveRamBytes, &SaveError)) {
            ok = 0;
        }
    }
    SaveRamPath.clear();
    SaveReadProblem.clear();
    SaveOff = false;
    delete cpu.CpuRegisters;
    cpu.CpuRegisters = nullptr;
    delete[] mem.CpuMemory;
    mem.CpuMemory = nullptr;
    delete[] ppu.VideoMemory;
    ppu.VideoMemory = nullptr;
    delete[] ppu.SpriteMemory;
    ppu.SpriteMemory = nullptr;
    delete[] cart.PrgRom;
    cart.PrgRom = nullptr;
    // Without CHR ROM, ChrRom may alias VideoMemory (mapper 24) and is not ours to free.
    if (cart.CartridgeInfo.ChrBanks != 0) delete[] cart.ChrRom;
    cart.ChrRom = nullptr;
    delete[] ppu.FrameBuffer;
    ppu.FrameBuffer = nullptr;
    for (int k = 0; k < 8; ++k) mem.CpuWindows[k] = nullptr;
    for (int n = 0; n < 8; ++n) ppu.PatternBanks[n] = nullptr;
    for (int n = 0; n < 4; ++n) ppu.NameTableSlots[n] = nullptr;
    if (stream.SoundOpen) CloseSoundStream();
    Loaded = 0;
    return ok;
}
