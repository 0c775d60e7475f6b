#include "cartridge/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/scanline.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/stream.h"
#include "sound/synth.h"

CartridgeInfoRecord CartridgeInfo = {};
u8* PrgRom = nullptr;
u8* ChrRom = nullptr;
std::string SaveRamPath;

namespace {

constexpr int HeaderBytes = 16;
constexpr int TrainerBytes = 512;
constexpr u32 TrainerAddress = 0x7000;
constexpr u32 SaveRamAddress = 0x6000;
constexpr int FrameSamples = 735;
constexpr int SampleRate = 44100;

std::string LoadError;
std::string SaveError;
int Loaded = 0;

bool Supported(int mapper) { return mapper == 0 || mapper == 24; }

// The mapper number from header bytes 6 and 7. Old dumpers left junk in bytes
// 7-15, so byte 7 is only trusted when its low bits are clean; the NES 2.0
// layout (bits 2-3 = binary 10) uses those bits itself and is always trusted.
int MapperFromHeader(u8 flags6, u8 flags7) {
    int mapper = flags6 >> 4;
    bool nes2 = (flags7 & 0x0C) == 0x08;
    if (nes2 || (flags7 & 0x0F) == 0) mapper |= flags7 & 0xF0;
    return mapper;
}

std::string Describe(const std::string& path, const std::string& what) {
    return (path.empty() ? std::string("(no file name)") : path) + ": " + what;
}

// Reads exactly `bytes` into `into`; on a short read says which piece is cut off.
bool ReadPiece(FILE* f, u8* into, size_t bytes, const char* piece, const std::string& path) {
    size_t got = std::fread(into, 1, bytes, f);
    if (got == bytes) return true;
    if (std::ferror(f))
        LoadError = Describe(path, std::string("read error in the ") + piece + " (" + std::strerror(errno) + ")");
    else
        LoadError = Describe(path, "file is shorter than its header announces: the " + std::string(piece) +
                                       " has " + std::to_string(got) + " of " + std::to_string(bytes) + " bytes");
    return false;
}

// Fills save RAM from the battery file; a short file fills what it has, a long
// one gives its first 8 KiB, a missing one leaves the RAM as it is (zero).
void ReadSaveRam() {
    FILE* f = std::fopen(SaveRamPath.c_str(), "rb");
    if (!f) return;
    size_t got = std::fread(CpuMemory + SaveRamAddress, 1, SaveRamBytes, f);
    (void)got;
    std::fclose(f);
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the save beside the old one and renames it into place, so an
// interrupted save leaves the previous file whole.
bool WriteSaveFile(const std::string& path, const u8* data, std::string* error) {
    auto fail = [&](const char* what, int err) {
        *error = path + ": cannot write the battery save (" + what + ": " + std::strerror(err) + ")";
        return false;
    };
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail("create", errno);
    size_t done = 0;
    while (done < size_t(SaveRamBytes)) {
        ssize_t n = write(fd, data + done, SaveRamBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            close(fd);
            unlink(temp.c_str());
            return fail("write", err);
        }
        done += size_t(n);
    }
    if (fsync(fd) != 0) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        return fail("sync", err);
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(temp.c_str());
        return fail("close", err);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        return fail("rename", err);
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void StartSound() {
    OpenSoundStream(FrameSamples);
    InitSound(SampleRate, FrameSamples);
}

}  // namespace

int MachineLoaded() { return Loaded; }
const std::string& CartridgeLoadError() { return LoadError; }
const std::string& CartridgeSaveError() { return SaveError; }

std::string SavePathFor(const std::string& imagePath) {
    size_t nameStart = imagePath.find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = imagePath.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return imagePath + ".sav";
    return imagePath.substr(0, dot) + ".sav";
}

int LoadCartridge(const char* imagePath) {
    // One machine at a time: a caller that forgot to close gets it closed here.
    if (Loaded) CloseCartridge();
    LoadError.clear();
    const std::string path = imagePath ? imagePath : "";

    // Everything is read and checked before any machine buffer exists, so a
    // refused image leaves nothing behind and no save file is touched.
    struct stat st;
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        LoadError = Describe(path, "is a directory, not a cartridge image");
        return -1;
    }
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) {
        LoadError = Describe(path, std::string("cannot open the file (") +
                                       std::strerror(path.empty() ? ENOENT : errno) + ")");
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(f, std::fclose);

    u8 header[HeaderBytes];
    size_t got = std::fread(header, 1, HeaderBytes, f);
    if (std::ferror(f)) {
        LoadError = Describe(path, std::string("read error in the header (") + std::strerror(errno) + ")");
        return -1;
    }
    if (got < 4) {
        LoadError = Describe(path, "file is too short to be a cartridge image (" + std::to_string(got) + " bytes)");
        return -1;
    }
    if (std::memcmp(header, "NES\x1A", 4) != 0) {
        LoadError = Describe(path, "not a cartridge image (no \"NES\" signature)");
        return -1;
    }
    if (got < size_t(HeaderBytes)) {
        LoadError = Describe(path, "file is shorter than its header (" + std::to_string(got) + " of 16 bytes)");
        return -1;
    }
    CartridgeInfoRecord info = {};
    info.Mirroring = MirroringHorizontal;
    info.PrgBanks = header[4];
    info.ChrBanks = header[5];
    info.PrgSize = info.PrgBanks << 14;
    info.ChrSize = info.ChrBanks << 13;
    if (header[6] & 0x01) info.Mirroring = MirroringVertical;
    info.HasBattery = (header[6] >> 1) & 1;
    info.HasTrainer = (header[6] >> 2) & 1;
    info.MapperNumber = MapperFromHeader(header[6], header[7]);
    if (info.PrgBanks == 0) {
        LoadError = Describe(path, "header announces no PRG ROM (0 banks)");
        return -1;
    }

    u8 trainer[TrainerBytes];
    if (info.HasTrainer && !ReadPiece(f, trainer, TrainerBytes, "trainer", path)) return -1;
    std::unique_ptr<u8[]> prg(new u8[info.PrgSize]);
    if (!ReadPiece(f, prg.get(), size_t(info.PrgSize), "PRG ROM", path)) return -1;
    std::unique_ptr<u8[]> chr;
    if (info.ChrBanks != 0) {
        chr.reset(new u8[info.ChrSize]);
        if (!ReadPiece(f, chr.get(), size_t(info.ChrSize), "CHR ROM", path)) return -1;
    }
    file.reset();  // anything after the CHR ROM is ignored

    CartridgeInfo = info;
    CpuRegisters = new CpuRegisterRecord{};
    CpuMemory = new u8[0x10000]();
    VideoMemory = new u8[0x4000]();
    SpriteMemory = new u8[256]();
    PrgRom = prg.release();
    ChrRom = chr.release();
    CpuMemory[0x4015] = 0x40;
    if (info.HasTrainer) std::memcpy(CpuMemory + TrainerAddress, trainer, TrainerBytes);
    for (int k = 0; k < 4; ++k) CpuWindows[k] = CpuMemory + k * 0x2000;
    SaveRamPath.clear();
    if (info.HasBattery) {
        SaveRamPath = SavePathFor(path);
        ReadSaveRam();  // after the trainer: the save covers 0x7000-0x71FF when it exists
    }
    CpuRegisters->LineBudget = 114;
    FrameBuffer = new u8[FrameBufferBytes]();
    std::memset(BackgroundColorTable, 0, sizeof BackgroundColorTable);
    std::memset(SpriteColorTable, 0, sizeof SpriteColorTable);
    CurrentScanline = 0;
    VramAddress = 0;
    TempVramAddress = 0;
    WriteToggle = 0;
    SetupNameTables();
    Loaded = 1;
    if (Supported(info.MapperNumber)) {
        EmulationRunning = 1;
        SetupMapper();
        CpuReset();
        StartSound();
    } else {
        // Built but not started: the caller reports the mapper and closes.
        EmulationRunning = 0;
        if (SoundOpen) CloseSoundStream();
    }
    ForcedIrqMode = 0;
    return info.MapperNumber;
}

void ResetMachine() {
    // Only a started machine can be reset; an unsupported mapper has no handlers.
    if (!Loaded || !Supported(CartridgeInfo.MapperNumber)) return;
    std::memset(FrameBuffer, 0, FrameBufferBytes);
    std::memset(BackgroundColorTable, 0, sizeof BackgroundColorTable);
    std::memset(SpriteColorTable, 0, sizeof SpriteColorTable);
    std::memset(CpuMemory, 0, 0x8000);
    std::memset(VideoMemory, 0, 0x4000);
    std::memset(SpriteMemory, 0, 256);
    CpuMemory[0x4015] = 0x40;
    // The RAM comes back as the file holds it (the last close), not as it was.
    if (CartridgeInfo.HasBattery) ReadSaveRam();
    CurrentScanline = 0;
    VramAddress = 0;
    TempVramAddress = 0;
    WriteToggle = 0;
    EmulationRunning = 1;
    SetupMapper();
    CpuReset();
    CloseSoundStream();
    StartSound();
}

int CloseCartridge() {
    if (!Loaded) return 1;
    int ok = 1;
    SaveError.clear();
    if (CartridgeInfo.HasBattery) {
        if (!WriteSaveFile(SaveRamPath, CpuMemory + SaveRamAddress, &SaveError)) ok = 0;
        SaveRamPath.clear();
    }
    delete CpuRegisters;
    CpuRegisters = nullptr;
    delete[] CpuMemory;
    CpuMemory = nullptr;
    delete[] VideoMemory;
    VideoMemory = nullptr;
    delete[] SpriteMemory;
    SpriteMemory = nullptr;
    delete[] PrgRom;
    PrgRom = nullptr;
    // Without CHR ROM, ChrRom may alias VideoMemory (mapper 24) and is not ours to free.
    if (CartridgeInfo.ChrBanks != 0) delete[] ChrRom;
    ChrRom = nullptr;
    delete[] FrameBuffer;
    FrameBuffer = nullptr;
    for (int k = 0; k < 8; ++k) CpuWindows[k] = nullptr;
    for (int n = 0; n < 8; ++n) PatternBanks[n] = nullptr;
    for (int n = 0; n < 4; ++n) NameTableSlots[n] = nullptr;
    if (SoundOpen) CloseSoundStream();
    Loaded = 0;
    return ok;
}
