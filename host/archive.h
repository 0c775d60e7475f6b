#pragma once
// Images kept in archives (.zip, .7z, .gz): the one .nes inside, or the first
// in name order, read into memory through libarchive. Archives are untrusted:
// the archive and the entry have size limits, nothing is written to disk, and
// every fault is one line naming the archive.
#include <cstddef>
#include <string>
#include <vector>

#include "core/types.h"

// Far above any image (a few MiB at most) and far below what would hurt.
constexpr size_t MaxImageEntryBytes = size_t(16) << 20;
constexpr size_t MaxArchiveFileBytes = size_t(256) << 20;

// .zip, .7z or .gz by the file's name, in any case.
bool IsArchiveName(const std::string& path);

// The image path saves and state slots go by: for an archive, the image it
// would be once unpacked beside it (game.zip, game.7z, game.nes.gz: game.nes),
// so that they still fit afterwards; any other path as it is.
std::string SavesNameFor(const std::string& path);

struct ArchiveImage {
    std::vector<u8> Bytes;  // the image
    std::string Entry;      // its name inside the archive
    std::string Note;       // for the player when there were several, else empty
};

// The image inside archive bytes; `name` stands for the archive in messages.
bool ReadArchiveImageFromMemory(const u8* data, size_t size, const std::string& name, ArchiveImage* out,
                                std::string* error);
bool ReadArchiveImage(const std::string& path, ArchiveImage* out, std::string* error);

// Loads an image file, or the image in an archive with its battery save and
// state slots named after the archive. Returns the mapper number; on refusal
// -1 with *error the one line to show (MachineLoaded() then stays 0).
// *note gets what the player should be told besides (which image of several).
int LoadImageFile(const std::string& path, std::string* error, std::string* note);
// Checks a file as LoadImageFile would, touching nothing of the running machine.
bool CheckImageFile(const std::string& path, std::string* error);
