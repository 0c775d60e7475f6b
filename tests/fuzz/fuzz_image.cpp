// Fuzz target: the input is a whole cartridge image file, or an archive
// (.zip, .7z, .gz) holding one, told apart by its first bytes.
#include <cstring>
#include <string>

#include "host/archive.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// The archive's name by its magic bytes; empty for an image.
const char* ArchiveNameFor(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0) return "fuzz.zip";
    if (size >= 6 && std::memcmp(data, "7z\xBC\xAF\x27\x1C", 6) == 0) return "fuzz.7z";
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) return "fuzz.nes.gz";
    return nullptr;
}

void RunImage(const uint8_t* data, size_t size) {
    // Header bytes 8-15 are not examined by the loader; here they choose how the
    // run goes (pacing, host actions, controllers), so every path stays reachable
    // from the image alone.
    FuzzOptions options = size >= 16 ? FuzzOptionsFrom(data + 8, 8) : FuzzOptions{};
    FuzzRunImage(FuzzWriteImage(data, size), options, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* name = ArchiveNameFor(data, size)) {
        ArchiveImage image;
        std::string error;
        if (ReadArchiveImageFromMemory(data, size, name, &image, &error)) {
            if (image.Bytes.size() > MaxImageEntryBytes) __builtin_trap();
            RunImage(image.Bytes.data(), image.Bytes.size());
        } else if (error.empty() || error.find('\n') != std::string::npos) {
            __builtin_trap();  // a refusal is one line, always
        }
        return 0;
    }
    RunImage(data, size);
    return 0;
}
