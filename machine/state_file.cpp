/*
 * Holds the container code for state files: an incremental SHA-1 that identifies the cartridge
 * image, a table-driven CRC-32 that guards the file's bytes, and the encoder and decoder for the
 * header, payload and trailer laid out in the header. Sha1 keeps unfinished input in Pending and
 * hashes each full 64-byte block with Block, so Update can be called any number of times before
 * one Finish. DecodeStateFile checks, in order, the magic, the version, the length fields, the
 * exact size, the CRC and finally the image digest, and hands out the payload only after all of
 * them pass. The file helpers read with a size cap and write through ReplaceFileWhole.
 */
#include "machine/state_file.h"

#include "cartridge/save_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only called with n of 1, 5 or 30; n of 0 would shift by 32.
constexpr u32 Rotl(u32 v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

Sha1::Sha1() : H{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::Block(const u8* block) {
    u32 w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = u32(block[4 * t]) << 24 | u32(block[4 * t + 1]) << 16 | u32(block[4 * t + 2]) << 8 | block[4 * t + 3];
    // Words 0 to 15 are the block read big-endian; each later word is the rotated XOR of four
    // earlier ones.
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    u32 a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    for (int t = 0; t < 80; ++t) {
        u32 f, k;
        if (t < 20) f = (b & c) | (~b & d), k = 0x5A827999u;
        else if (t < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
        else if (t < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
        else f = b ^ c ^ d, k = 0xCA62C1D6u;
        u32 temp = Rotl(a, 5) + f + e + k + w[t];
        e = d, d = c, c = Rotl(b, 30), b = a, a = temp;
    }
    // Adding the round results into H chains this block onto every block before it.
    H[0] += a, H[1] += b, H[2] += c, H[3] += d, H[4] += e;
}

void Sha1::Update(const u8* data, size_t size) {
    TotalBytes += size;
    while (size > 0) {
        // With nothing pending, whole blocks are hashed straight from the input without copying.
        if (PendingBytes == 0 && size >= 64) {
            Block(data);
            data += 64, size -= 64;
            continue;
        }
        // Example: 10 bytes pending and 100 arriving: 54 are copied, Pending is hashed, and the
        // remaining 46 become the new pending bytes.
        size_t n = std::min(size, 64 - PendingBytes);
        std::memcpy(Pending + PendingBytes, data, n);
        PendingBytes += n, data += n, size -= n;
        if (PendingBytes == 64) {
            Block(Pending);
            PendingBytes = 0;
        }
    }
}

Sha1Digest Sha1::Finish() {
    // The bit count is taken before the padding goes through Update, which also adds to
    // TotalBytes.
    const u64 bits = TotalBytes * 8;
    u8 pad[72] = {0x80};
    // A 0x80 byte and zeros reach 56 bytes into a block, then the 8-byte big-endian bit count
    // follows. With 50 pending, 6 pad bytes plus 8 finish one block; with 60 pending, 60 plus 8
    // spill into a second block. At most 72 bytes are needed, at 56 pending.
    size_t padBytes = (PendingBytes < 56 ? 56 : 120) - PendingBytes;
    for (int k = 0; k < 8; ++k) pad[padBytes + k] = u8(bits >> (56 - 8 * k));
    Update(pad, padBytes + 8);
    Sha1Digest d;
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) d.Bytes[4 * i + k] = u8(H[i] >> (24 - 8 * k));
    return d;
}

std::string Sha1Hex(const Sha1Digest& digest) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string s;
    for (u8 b : digest.Bytes) s += Hex[b >> 4], s += Hex[b & 15];
    return s;
}

// The bits are inverted on entry and exit, so passing an earlier result as crc continues the
// checksum over more data.
u32 Crc32(const u8* data, size_t size, u32 crc) {
    static const auto Table = [] {
        std::array<u32, 256> t{};
        for (u32 n = 0; n < 256; ++n) {
            u32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<u8> EncodeStateFile(const Sha1Digest& image, u64 frame, const std::vector<u8>& payload) {
    std::vector<u8> out;
    out.reserve(StateHeaderBytes + payload.size() + StateTrailerBytes);
    ByteWriter w(&out);
    w.Bytes(StateMagic, sizeof StateMagic);
    w.U32(StateFormatVersion);
    w.Bytes(image.Bytes, sizeof image.Bytes);
    w.U64(frame);
    w.U32(u32(payload.size()));
    w.Bytes(payload.data(), payload.size());
    // The trailer covers the header and the payload, which are all of out at this point.
    w.U32(Crc32(out.data(), out.size()));
    return out;
}

bool DecodeStateFile(const u8* data, size_t size, const Sha1Digest& image, u64* frame, std::vector<u8>* payload,
                     std::string* fault) {
    // The magic first: a file that is not ours is named as such, even a short one.
    const size_t magicSeen = std::min(size, sizeof StateMagic);
    // Only the bytes present are compared, so a file shorter than the magic that begins like it
    // goes on and is reported as truncated.
    if (size == 0 || std::memcmp(data, StateMagic, magicSeen) != 0) {
        *fault = "not a VARNOK state file";
        return false;
    }
    ByteReader r(data, size);
    r.View(sizeof StateMagic);
    const u32 version = r.U32();
    if (r.Ok() && version > StateFormatVersion) {
        *fault = "made by a newer version (" + std::to_string(version) + ")";
        return false;
    }
    if (r.Ok() && version != StateFormatVersion) {
        *fault = "unknown format version (" + std::to_string(version) + ")";
        return false;
    }
    Sha1Digest stored;
    r.Bytes(stored.Bytes, sizeof stored.Bytes);
    const u64 storedFrame = r.U64();
    const u32 length = r.U32();
    if (!r.Ok()) {
        *fault = "truncated";
        return false;
    }
    // The length is bounded before it enters the size sums below, and the file must then match it
    // exactly.
    if (length > StateMaxPayloadBytes) {
        *fault = "damaged (payload length " + std::to_string(length) + " out of range)";
        return false;
    }
    if (r.Remaining() < size_t(length) + StateTrailerBytes) {
        *fault = "truncated";
        return false;
    }
    if (r.Remaining() > size_t(length) + StateTrailerBytes) {
        *fault = "damaged (bytes after the end)";
        return false;
    }
    const u8* body = r.View(length);
    const u32 crc = r.U32();
    if (crc != Crc32(data, StateHeaderBytes + length)) {
        *fault = "damaged (CRC mismatch)";
        return false;
    }
    // The cartridge is compared only after the CRC, so a damaged file is reported as damaged
    // rather than as foreign.
    if (!(stored == image)) {
        *fault = "belongs to another cartridge";
        return false;
    }
    *frame = storedFrame;
    payload->assign(body, body + length);
    return true;
}

bool ReadStateBytes(const std::string& path, std::vector<u8>* bytes, std::string* error) {
    // Non-blocking, so that a FIFO in the file's place cannot stall the program.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        close(fd);
        return false;
    }
    constexpr size_t Limit = StateHeaderBytes + StateMaxPayloadBytes + StateTrailerBytes;
    bytes->clear();
    u8 buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": read error (" + std::strerror(errno) + ")";
            close(fd);
            return false;
        }
        if (n == 0) break;
        AppendBytes(bytes, buffer, size_t(n));
        // The cap is checked after each chunk, so at most one buffer beyond Limit is held before
        // refusing.
        if (bytes->size() > Limit) {
            *error = path + ": damaged (far too large for a state file)";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<u8>& bytes, std::string* error) {
    bool created = false;
    const char* what = "";
    int err = 0;
    if (ReplaceFileWhole(path, bytes.data(), int(bytes.size()), -1, &created, &what, &err)) return true;
    *error = path + ": cannot write the state (" + what + ": " + std::strerror(err) + ")";
    return false;
}
