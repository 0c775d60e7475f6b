#pragma once
// Save-state files: a checked container around one machine snapshot.
//
//   offset  size  field
//        0     8  magic "VARNOKST"
//        8     4  format version (little-endian, as every field)
//       12    20  SHA-1 of the image's PRG ROM followed by its CHR ROM
//       32     8  frame number
//       40     4  payload length P
//       44     P  payload (the snapshot)
//     44+P     4  CRC-32 of every byte before it
//
// A state file is untrusted input: decoding checks everything it can before
// anything of the running machine is touched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/types.h"


constexpr char StateMagic[8] = {'V', 'A', 'R', 'N', 'O', 'K', 'S', 'T'};
constexpr u32 StateFormatVersion = 1;
constexpr size_t StateHeaderBytes = 44;
constexpr size_t StateTrailerBytes = 4;
// No snapshot comes near this; a larger announced payload is damage.
constexpr u32 StateMaxPayloadBytes = 16u << 20;

// Appends n bytes. (Not vector::insert: GCC 12 warns about it wrongly when
// link-time optimisation inlines it.)
inline void AppendBytes(std::vector<u8>* out, const void* data, size_t n) {
    const size_t at = out->size();
    out->resize(at + n);
    if (n) std::memcpy(out->data() + at, data, n);
}

// Appends fields in little-endian order whatever the host's order.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<u8>* out) : Out(out) {}
    void U8(u8 v) { Out->push_back(v); }
    void U16(u16 v) { U8(u8(v)), U8(u8(v >> 8)); }
    void U32(u32 v) { U16(u16(v)), U16(u16(v >> 16)); }
    void U64(u64 v) { U32(u32(v)), U32(u32(v >> 32)); }
    void I32(i32 v) { U32(u32(v)); }
    void Bytes(const void* data, size_t n) { AppendBytes(Out, data, n); }

private:
    std::vector<u8>* Out;
};

// Reads fields back; any read past the end fails and leaves Ok() false for
// good, so a decoder can read a whole record and check once.
class ByteReader {
public:
    ByteReader(const u8* data, size_t size) : Data(data), Size(size) {}
    bool Ok() const { return Good; }
    size_t Remaining() const { return Good ? Size - At : 0; }
    size_t Position() const { return At; }
    u8 U8() { return Take(1) ? Data[At - 1] : 0; }
    u16 U16() { u16 lo = U8(); return u16(lo | (U8() << 8)); }
    u32 U32() { u32 lo = U16(); return lo | (u32(U16()) << 16); }
    u64 U64() { u64 lo = U32(); return lo | (u64(U32()) << 32); }
    i32 I32() { return i32(U32()); }
    bool Bytes(void* into, size_t n) {
        if (!Take(n)) return false;
        for (size_t k = 0; k < n; ++k) static_cast<u8*>(into)[k] = Data[At - n + k];
        return true;
    }
    // The next n bytes in place, or null past the end.
    const u8* View(size_t n) { return Take(n) ? Data + At - n : nullptr; }

private:
    bool Take(size_t n) {
        if (!Good || n > Size - At) {
            Good = false;
            return false;
        }
        At += n;
        return true;
    }
    const u8* Data;
    size_t Size;
    size_t At = 0;
    bool Good = true;
};

struct Sha1Digest {
    u8 Bytes[20] = {};
    bool operator==(const Sha1Digest&) const = default;
};

// SHA-1 (FIPS 180-4), incremental.
class Sha1 {
public:
    Sha1();
    void Update(const u8* data, size_t size);
    Sha1Digest Finish();

private:
    void Block(const u8* block);
    u32 H[5];
    u8 Pending[64];
    size_t PendingBytes = 0;
    u64 TotalBytes = 0;
};

std::string Sha1Hex(const Sha1Digest& digest);

// CRC-32 as zip and PNG use it (reflected, polynomial 0xEDB88320).
u32 Crc32(const u8* data, size_t size, u32 crc = 0);

// The container around a payload.
std::vector<u8> EncodeStateFile(const Sha1Digest& image, u64 frame, const std::vector<u8>& payload);

// Checks the container and hands out its payload and frame number. On refusal
// returns false and *fault says what is wrong, without the file name
// ("not a VARNOK state file", "truncated", "damaged (CRC mismatch)", ...).
bool DecodeStateFile(const u8* data, size_t size, const Sha1Digest& image, u64* frame,
                     std::vector<u8>* payload, std::string* fault);

// Reads a whole file (at most StateMaxPayloadBytes plus the container, so a
// huge or endless file cannot exhaust memory). *error names the file.
bool ReadStateBytes(const std::string& path, std::vector<u8>* bytes, std::string* error);

// Writes the file so that it is either the old one or the new one whole: a
// temporary file beside it, flushed and synced, then renamed over it.
bool WriteFileAtomically(const std::string& path, const std::vector<u8>& bytes, std::string* error);
