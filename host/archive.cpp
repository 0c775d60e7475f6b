/*
 * Finds the cartridge image held in a zip, 7z or gzip archive, reads it in memory and hands it to
 * the cartridge loader. A file is first read whole, up to MaxArchiveFileBytes.
 * ReadArchiveImageFromMemory then opens a libarchive reader twice over the same bytes. The first
 * pass lists the entries under an entry-count limit and an unpacked-size limit and collects the
 * .nes names; the second reads only the entry chosen by sorted name. LoadImageFile and
 * CheckImageFile send plain paths straight to the cartridge code, and for archives check the
 * unpacked bytes before loading them under the name SavesNameFor gives.
 */
#include "host/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cartridge/cartridge.h"
#include "machine/machine.h"

namespace {

// Enough entries for any real collection of images; more is taken for a trap.
constexpr int MaxEntries = 65536;
// Skipping an entry of a solid 7z unpacks it: what the entries claim bounds that work.
constexpr la_int64_t MaxUnpackedBytes = la_int64_t(1) << 30;

// ASCII-only lowercasing, so suffix checks ignore case without depending on the locale; bytes
// outside A-Z pass through unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// False whenever the tail is longer than s, which also keeps the compare's start offset from
// wrapping below zero.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsGzipName(const std::string& path) { return EndsWith(Lower(path), ".gz"); }

// Lets ArchivePtr free the reader on every early return, and free the first-pass reader when the
// second pass assigns a new one.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// A reader over the bytes: zip and 7z as archives; a .gz as one compressed file.
ArchivePtr OpenReader(const u8* data, size_t size, bool gzip, std::string* why) {
    ArchivePtr a(archive_read_new());
    if (!a) return a;
    // A .gz has no entry list, so the raw format presents its decompressed stream as a single
    // entry; other names accept any compression filter but only zip and 7z layouts.
    if (gzip) {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_raw(a.get());
    } else {
        archive_read_support_filter_all(a.get());
        archive_read_support_format_zip(a.get());
        archive_read_support_format_7zip(a.get());
    }
    if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK) {
        *why = archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable";
        a.reset();
    }
    return a;
}

// Falls back to "unreadable" when libarchive gives no message or an empty one, so error lines
// never end in empty parentheses.
std::string Why(archive* a) {
    const char* s = a ? archive_error_string(a) : nullptr;
    return s && *s ? s : "unreadable";
}

// The entry's bytes, refusing more than the limit whatever the entry claims.
bool ReadEntry(archive* a, archive_entry* e, const std::string& name, std::vector<u8>* out, std::string* error) {
    // The claimed size refuses early, but headers can claim anything, so the loop below also
    // counts the bytes actually read.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > la_int64_t(MaxImageEntryBytes)) {
        *error = name + ": " + archive_entry_pathname(e) + " is too large for an image (" +
                 std::to_string(archive_entry_size(e)) + " bytes)";
        return false;
    }
    out->clear();
    // A 64 KiB buffer on the stack; each archive_read_data call returns at most this many bytes.
    u8 chunk[1 << 16];
    for (;;) {
        la_ssize_t n = archive_read_data(a, chunk, sizeof chunk);
        if (n < 0) {
            *error = name + ": damaged archive (" + Why(a) + ")";
            return false;
        }
        if (n == 0) return true;
        // Checked before inserting, so out never grows past MaxImageEntryBytes: with 10 bytes of
        // room left, a 64 KiB chunk is refused rather than partly kept.
        if (out->size() + size_t(n) > MaxImageEntryBytes) {
            *error = name + ": the image inside is too large (more than " +
                     std::to_string(MaxImageEntryBytes >> 20) + " MiB)";
            return false;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
}

}  // namespace

bool IsArchiveName(const std::string& path) {
    std::string l = Lower(path);
    return EndsWith(l, ".zip") || EndsWith(l, ".7z") || EndsWith(l, ".gz");
}

std::string SavesNameFor(const std::string& path) {
    if (!IsArchiveName(path)) return path;
    std::string l = Lower(path);
    // Cuts the archive suffix and appends .nes: game.7z and game.gz lose 3 characters, game.nes.gz
    // loses 7 so it becomes game.nes rather than game.nes.nes, and game.zip loses 4.
    size_t cut = l.size() - (EndsWith(l, ".7z") ? 3 : EndsWith(l, ".nes.gz") ? 7 : EndsWith(l, ".gz") ? 3 : 4);
    return path.substr(0, cut) + ".nes";
}

bool ReadArchiveImageFromMemory(const u8* data, size_t size, const std::string& name, ArchiveImage* out,
                                std::string* error) {
    const bool gzip = IsGzipName(name);
    // Checked before libarchive, so an empty buffer gets the same message as an archive with no
    // entries.
    if (size == 0) {
        *error = name + ": the archive is empty";
        return false;
    }
    std::string why;
    ArchivePtr a = OpenReader(data, size, gzip, &why);
    if (!a) {
        *error = name + ": damaged archive (" + why + ")";
        return false;
    }
    // First pass: the names of the images inside.
    std::vector<std::string> images;
    int entries = 0;
    la_int64_t claimed = 0;
    archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        // Headers that come with ARCHIVE_WARN are still used; only the worse codes stop the scan.
        if (r < ARCHIVE_WARN) {
            *error = name + ": damaged archive (" + Why(a.get()) + ")";
            return false;
        }
        if (++entries > MaxEntries) {
            *error = name + ": too many entries for an archive of images";
            return false;
        }
        const char* path = archive_entry_pathname(e);
        std::string entry = path ? path : "";
        // An image entry with no recorded size counts as 0 and passes the check below; ReadEntry
        // still bounds its bytes if it is the one chosen.
        const la_int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
        // A .gz holds one file, whatever it was called.
        if (gzip || (archive_entry_filetype(e) == AE_IFREG && EndsWith(Lower(entry), ".nes"))) {
            if (size > la_int64_t(MaxImageEntryBytes)) {
                *error = name + ": " + entry + " is too large for an image (" + std::to_string(size) + " bytes)";
                return false;
            }
            images.push_back(entry);
        } else if (size > 0 && (claimed += size) > MaxUnpackedBytes) {
            *error = name + ": too large when unpacked for an archive of images";
            return false;
        }
        // Skipping decompresses solid 7z data, which is why the sizes of non-image entries are
        // summed against MaxUnpackedBytes above.
        archive_read_data_skip(a.get());
    }
    if (entries == 0) {
        *error = name + ": the archive is empty";
        return false;
    }
    if (images.empty()) {
        *error = name + ": no .nes image inside";
        return false;
    }
    // Sorting makes the choice independent of archive order: with b.nes and a.nes inside, a.nes is
    // opened and Note says 2 images. The comparison is byte-wise, so it is case-sensitive.
    std::sort(images.begin(), images.end());
    const std::string chosen = images.front();
    if (images.size() > 1)
        out->Note = name + ": " + std::to_string(images.size()) + " images inside; opened " + chosen;
    else
        out->Note.clear();
    // Second pass: that image's bytes.
    a = OpenReader(data, size, gzip, &why);
    // The reader only goes forward, so the chosen entry is found by reopening the same memory and
    // scanning again.
    if (!a) {
        *error = name + ": damaged archive (" + why + ")";
        return false;
    }
    for (;;) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            *error = name + ": damaged archive (" + Why(a.get()) + ")";
            return false;
        }
        const char* path = archive_entry_pathname(e);
        // Matched by exact name; if two entries share that name, the first one met is read.
        if ((path ? path : "") != chosen) {
            archive_read_data_skip(a.get());
            continue;
        }
        out->Entry = chosen;
        return ReadEntry(a.get(), e, name, &out->Bytes, error);
    }
    *error = name + ": damaged archive (" + chosen + " went missing)";
    return false;
}

bool ReadArchiveImage(const std::string& path, ArchiveImage* out, std::string* error) {
    // Reads the whole file so the in-memory reader can make both passes; the cap is checked per
    // chunk, so an oversized file is refused without reading all of it.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot open the file";
        return false;
    }
    std::vector<u8> bytes;
    u8 chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (bytes.size() + n > MaxArchiveFileBytes) {
            std::fclose(f);
            *error = path + ": too large for an archive of images";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // fread returns 0 both at end of file and on error; ferror tells the two apart.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        *error = path + ": cannot read the file";
        return false;
    }
    return ReadArchiveImageFromMemory(bytes.data(), bytes.size(), path, out, error);
}

int LoadImageFile(const std::string& path, std::string* error, std::string* note) {
    note->clear();
    // Plain files go straight to LoadCartridge; success is judged by MachineLoaded(), not by the
    // returned mapper.
    if (!IsArchiveName(path)) {
        int mapper = LoadCartridge(path.c_str());
        if (!MachineLoaded()) *error = CartridgeLoadError();
        return MachineLoaded() ? mapper : -1;
    }
    ArchiveImage image;
    if (!ReadArchiveImage(path, &image, error)) return -1;
    *note = image.Note;
    // Checked first so that a refusal names the archive; the machine itself
    // goes by the image's name after unpacking.
    CartridgeImage checked;
    if (!ReadCartridgeImageFromMemory(image.Bytes.data(), image.Bytes.size(), path, &checked)) {
        *error = CartridgeLoadError();
        return -1;
    }
    // Loaded under the name SavesNameFor gives, so battery saves and state slots are the ones an
    // unpacked game.nes would use.
    int mapper = LoadCartridgeFromArchive(image.Bytes.data(), image.Bytes.size(), SavesNameFor(path).c_str());
    if (!MachineLoaded()) {
        *error = CartridgeLoadError();
        return -1;
    }
    return mapper;
}

// The same checks LoadImageFile makes, without loading; the archive path goes to the cartridge
// check so that a refusal names the archive.
bool CheckImageFile(const std::string& path, std::string* error) {
    if (!IsArchiveName(path)) {
        if (CheckCartridgeImage(path)) return true;
        *error = CartridgeLoadError();
        return false;
    }
    ArchiveImage image;
    if (!ReadArchiveImage(path, &image, error)) return false;
    CartridgeImage checked;
    if (ReadCartridgeImageFromMemory(image.Bytes.data(), image.Bytes.size(), path, &checked)) return true;
    *error = CartridgeLoadError();
    return false;
}
