/*
 * Builds in-memory archives for tests with libarchive: a zip with stored entries, a 7z, or a gzip
 * stream of one entry. ZipClaimingSize then overwrites a zip's declared size fields with a chosen
 * value.
 */
#include "tests/support/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <stdexcept>

std::vector<u8> MakeArchive(ArchiveKind kind, const ArchiveEntries& entries) {
    archive* a = archive_write_new();
    if (kind == ArchiveKind::Zip) {
        archive_write_set_format_zip(a);
        archive_write_set_options(a, "zip:compression=store");
    } else if (kind == ArchiveKind::SevenZip) {
        archive_write_set_format_7zip(a);
    } else {
        archive_write_add_filter_gzip(a);
        archive_write_set_format_raw(a);
    }
    // libarchive writes into this fixed 64 MiB buffer and reports the filled length in used. The
    // vector is cut to that length before it is returned.
    std::vector<u8> out(64 << 20);
    size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& [name, bytes] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, la_int64_t(bytes.size()));
        archive_write_header(a, e);
        archive_write_data(a, bytes.data(), bytes.size());
        archive_entry_free(e);
        // Raw format holds a single stream, so only the first entry goes into a gzip.
        if (kind == ArchiveKind::Gzip) break;
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

std::vector<u8> ZipClaimingSize(const ArchiveEntries& entries, u32 claimed) {
    std::vector<u8> zip = MakeArchive(ArchiveKind::Zip, entries);
    auto put32 = [&](size_t at, u32 v) {
        for (int k = 0; k < 4; ++k) zip[at + k] = u8(v >> (8 * k));
    };
    // In zip headers, offset 22 of a local header and offset 24 of a central directory entry hold
    // the uncompressed size.
    for (size_t i = 0; i + 46 <= zip.size(); ++i) {
        if (std::memcmp(&zip[i], "PK\x03\x04", 4) == 0) put32(i + 22, claimed);  // local header
        if (std::memcmp(&zip[i], "PK\x01\x02", 4) == 0) put32(i + 24, claimed);  // central directory
    }
    return zip;
}
