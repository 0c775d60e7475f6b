#include "cartridge/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cartridge/board.h"
#include "picture/ppu.h"

CartridgeState cart;

namespace {

constexpr int HeaderBytes = 16;

std::string LoadError;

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
}  // namespace

bool MapperSupported(int mapper) { return FindBoard(mapper) != nullptr; }


std::string UnsupportedMapperMessage(const std::string& imagePath, int mapper) {
    return Describe(imagePath, "mapper " + std::to_string(mapper) + " is not supported (only mappers 0 and 24 are)");
}
const std::string& CartridgeLoadError() { return LoadError; }

std::string SavePathFor(const std::string& imagePath) {
    size_t nameStart = imagePath.find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = imagePath.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return imagePath + ".sav";
    return imagePath.substr(0, dot) + ".sav";
}

namespace {

// Checks the header and reads the pieces after it; on refusal sets LoadError
// and returns false. `fileBytes` is the whole image's size.
template <class Source>
bool ParseImage(Source& source, u64 fileBytes, const std::string& path, CartridgeImage* image) {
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

}  // namespace

bool ReadCartridgeImage(const std::string& path, CartridgeImage* image) {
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

bool ReadCartridgeImageFromMemory(const u8* data, size_t size, const std::string& name, CartridgeImage* image) {
    LoadError.clear();
    MemorySource source{data, data ? size : 0};
    return ParseImage(source, u64(source.Size), name, image);
}

bool CheckCartridgeImage(const std::string& imagePath) {
    CartridgeImage image;
    return ReadCartridgeImage(imagePath, &image);
}

