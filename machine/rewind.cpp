#include "machine/rewind.h"

#include <cstring>

#include <lz4.h>

namespace {

// Differences are found and stored in blocks of this many bytes; a frame
// changes few of them, and unchanged ones cost one bit.
constexpr size_t BlockBytes = 64;
// Compared whole before their blocks are; a whole number of blocks.
constexpr size_t StretchBytes = 16 * BlockBytes;
// Bookkeeping of one stored frame besides its data (deque slot, allocation).
constexpr size_t EntryOverhead = 64;

size_t BlocksIn(size_t bytes) { return (bytes + BlockBytes - 1) / BlockBytes; }

void XorInto(u8* to, const u8* from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] ^= from[i];
}

}  // namespace

RewindRing::RewindRing(int seconds, size_t maxBytes, int keyframeEvery)
    : maxBytes_(maxBytes), keyframeEvery_(keyframeEvery < 1 ? 1 : keyframeEvery) {
    SetLength(seconds);
}

void RewindRing::SetLength(int seconds) {
    maxFrames_ = seconds < 1 ? 1 : size_t(seconds) * RewindFramesPerSecond;
    Evict();
}

void RewindRing::Clear() {
    entries_.clear();
    current_.clear();
    layout_.clear();
    storedBytes_ = 0;
    sinceKey_ = 0;
}

void RewindRing::RecordMachine() {
    SnapshotPiece pieces[MaxSnapshotPieces];
    int n = SnapshotPieces(SnapshotMachine, pieces);
    if (n > 0) Record(pieces, n);
}

void RewindRing::Record(const SnapshotPiece* pieces, int count) {
    bool sameLayout = !entries_.empty() && layout_.size() == size_t(count);
    for (int k = 0; sameLayout && k < count; ++k) sameLayout = layout_[k] == pieces[k].Size;
    if (!sameLayout) {
        Clear();
        for (int k = 0; k < count; ++k) layout_.push_back(pieces[k].Size);
    }
    if (!sameLayout || sinceKey_ + 1 >= keyframeEvery_) {
        current_.clear();
        for (int k = 0; k < count; ++k) AppendBytes(&current_, pieces[k].Data, pieces[k].Size);
        Push(current_.data(), current_.size(), true);
        return;
    }
    // The difference: a bitmap of changed blocks, then each changed block XOR
    // its previous bytes. The newest snapshot takes the new bytes meanwhile.
    size_t blocks = 0;
    for (int k = 0; k < count; ++k) blocks += BlocksIn(pieces[k].Size);
    const size_t bitmapBytes = (blocks + 7) / 8;
    scratch_.assign(bitmapBytes, 0);
    size_t at = 0, block = 0;
    for (int k = 0; k < count; ++k) {
        const u8* now = pieces[k].Data;
        u8* was = current_.data() + at;
        const size_t size = pieces[k].Size;
        // Whole stretches first: a frame leaves most of them as they were.
        for (size_t stretch = 0; stretch < size; stretch += StretchBytes) {
            const size_t end = std::min(size, stretch + StretchBytes);
            if (std::memcmp(now + stretch, was + stretch, end - stretch) == 0) {
                block += BlocksIn(end - stretch);
                continue;
            }
            for (size_t off = stretch; off < end; off += BlockBytes, ++block) {
                const size_t n = std::min(BlockBytes, end - off);
                if (std::memcmp(now + off, was + off, n) == 0) continue;
                scratch_[block / 8] |= u8(1u << (block % 8));
                const size_t start = scratch_.size();
                AppendBytes(&scratch_, was + off, n);
                XorInto(scratch_.data() + start, now + off, n);
                std::memcpy(was + off, now + off, n);
            }
        }
        at += size;
    }
    Push(scratch_.data(), scratch_.size(), false);
}

void RewindRing::Push(const u8* raw, size_t rawBytes, bool key) {
    const int bound = LZ4_compressBound(int(rawBytes));
    packed_.resize(4 + size_t(bound));
    for (int k = 0; k < 4; ++k) packed_[k] = u8(rawBytes >> (8 * k));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw), reinterpret_cast<char*>(packed_.data() + 4),
                                       int(rawBytes), bound);
    Entry e{std::vector<u8>(packed_.begin(), packed_.begin() + 4 + (n > 0 ? n : 0)), key};
    storedBytes_ += e.Data.size() + EntryOverhead;
    entries_.push_back(std::move(e));
    sinceKey_ = key ? 0 : sinceKey_ + 1;
    Evict();
}

void RewindRing::Evict() {
    // Whole groups go, a whole snapshot and its differences, so the oldest
    // frame kept is always a whole one; the newest group always stays. Within
    // the memory bound the ring keeps at least its length.
    while (!entries_.empty()) {
        size_t group = 1;
        while (group < entries_.size() && !entries_[group].Key) ++group;
        if (group == entries_.size()) break;
        if (entries_.size() - group < maxFrames_ && StoredBytes() <= maxBytes_) break;
        for (size_t k = 0; k < group; ++k) {
            storedBytes_ -= entries_.front().Data.size() + EntryOverhead;
            entries_.pop_front();
        }
    }
}

bool RewindRing::Unpack(const Entry& e, std::vector<u8>* raw) const {
    if (e.Data.size() < 4) return false;
    size_t rawBytes = 0;
    for (int k = 0; k < 4; ++k) rawBytes |= size_t(e.Data[k]) << (8 * k);
    raw->resize(rawBytes);
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(e.Data.data() + 4), reinterpret_cast<char*>(raw->data()),
                                      int(e.Data.size() - 4), int(rawBytes));
    return n == int(rawBytes);
}

bool RewindRing::ApplyDelta(const Entry& e) {
    std::vector<u8> raw;
    if (!Unpack(e, &raw)) return false;
    size_t blocks = 0;
    for (size_t size : layout_) blocks += BlocksIn(size);
    size_t read = (blocks + 7) / 8, at = 0, block = 0;
    if (raw.size() < read) return false;
    for (size_t size : layout_) {
        for (size_t off = 0; off < size; off += BlockBytes, ++block) {
            if (!(raw[block / 8] & (1u << (block % 8)))) continue;
            const size_t n = std::min(BlockBytes, size - off);
            if (raw.size() - read < n) return false;
            XorInto(current_.data() + at + off, raw.data() + read, n);
            read += n;
        }
        at += size;
    }
    return read == raw.size();
}

bool RewindRing::StepBack(std::vector<u8>* snapshot) {
    if (entries_.size() < 2) return false;
    const Entry newest = std::move(entries_.back());
    entries_.pop_back();
    storedBytes_ -= newest.Data.size() + EntryOverhead;
    if (!newest.Key) {
        ApplyDelta(newest);
        --sinceKey_;
    } else {
        // Rebuild from the whole snapshot before: it and its differences up to the new newest.
        size_t key = entries_.size() - 1;
        while (key > 0 && !entries_[key].Key) --key;
        Unpack(entries_[key], &current_);
        for (size_t k = key + 1; k < entries_.size(); ++k) ApplyDelta(entries_[k]);
        sinceKey_ = int(entries_.size() - 1 - key);
    }
    *snapshot = current_;
    return true;
}

int StepBackMachine(RewindRing& ring, long frames, std::vector<u8>* held, std::string* fault) {
    int back = 0;
    while (back < frames && ring.StepBack(held)) ++back;
    if (held->empty()) return 0;
    if (!RestoreSnapshot(SnapshotMachine, held->data(), held->size(), fault)) return -1;
    return back;
}
