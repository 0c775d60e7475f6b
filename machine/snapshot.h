#pragma once
// Machine snapshots at a frame end: the whole running machine as bytes, and
// back. Taken and restored only between frames, while the machine stands at a
// frame end (StandsAtFrameEnd); a restored machine stands there again.
//
// A snapshot is a fixed-size record for a given format version: the scalar
// state of every subsystem written field by field in little-endian order, then
// the machine's byte buffers. Bank and slot pointers are stored as page
// numbers and rebuilt on restore.
#include <cstddef>
#include <string>
#include <vector>

#include "machine/state_file.h"
#include "core/types.h"

// What a snapshot holds besides the machine proper.
enum SnapshotKind : int {
    SnapshotMachine = 0,  // everything the machine needs to run on (the rewind ring)
    SnapshotFull = 1,     // also the picture in FrameBuffer (state files)
};

size_t SnapshotBytes(SnapshotKind kind);

// One contiguous piece of a snapshot, in order; together they make the record.
struct SnapshotPiece {
    const u8* Data;
    size_t Size;
};
constexpr int MaxSnapshotPieces = 8;
// The pieces of the running machine's snapshot, without copying the buffers.
// Valid until the machine runs again. Returns the number of pieces.
int SnapshotPieces(SnapshotKind kind, SnapshotPiece pieces[MaxSnapshotPieces]);
void TakeSnapshot(SnapshotKind kind, std::vector<u8>* out);

// Checks a snapshot completely and only then replaces the running machine's
// state with it. On refusal nothing is touched and *fault names the fault
// ("truncated", "bank number out of range", ...).
bool RestoreSnapshot(SnapshotKind kind, const u8* data, size_t size, std::string* fault);

// SHA-1 of the loaded image's PRG ROM followed by its CHR ROM.
Sha1Digest ImageDigest();

// State files. Messages name the file: "FILE: not a VARNOK state file", ...
bool SaveStateFile(const std::string& path, u64 frame, std::string* error);
// Reads and checks the file, then restores it; *frame gets its frame number.
bool LoadStateFile(const std::string& path, u64* frame, std::string* error);
