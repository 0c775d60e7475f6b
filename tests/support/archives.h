#pragma once
// Archives written by the tests through libarchive's writer, in memory.
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"

enum class ArchiveKind { Zip, SevenZip, Gzip };
using ArchiveEntries = std::vector<std::pair<std::string, std::vector<u8>>>;

// The entries as a .zip (stored, so that sizes can be patched) or .7z; a .gz
// holds the first entry's bytes.
std::vector<u8> MakeArchive(ArchiveKind kind, const ArchiveEntries& entries);
// A stored zip whose local and central headers are patched to claim `claimed`
// bytes for every entry (the data stays what it is).
std::vector<u8> ZipClaimingSize(const ArchiveEntries& entries, u32 claimed);
