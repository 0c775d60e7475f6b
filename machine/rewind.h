#pragma once
// The rewind ring: one machine snapshot per frame, kept as its difference
// from the frame before (XOR, then LZ4), with a whole snapshot every so many
// frames so that no step back has to walk far.
//
// The newest snapshot is always held whole. Stepping back one frame XORs the
// newest difference out of it again; across a whole snapshot the frames from
// the whole snapshot before are rebuilt. Stepping back drops the frames it
// leaves, so recording on afterwards continues from the frame returned to.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "machine/snapshot.h"
#include "core/types.h"

constexpr int RewindFramesPerSecond = 60;
constexpr int RewindDefaultSeconds = 300;
constexpr size_t RewindDefaultMaxBytes = size_t(64) << 20;
constexpr int RewindKeyframeEvery = 60;

class RewindRing {
public:
    explicit RewindRing(int seconds = RewindDefaultSeconds, size_t maxBytes = RewindDefaultMaxBytes,
                        int keyframeEvery = RewindKeyframeEvery);
    // How much play the ring keeps, in seconds (at least one frame's worth): at
    // least that many frames, up to one whole snapshot's group more.
    void SetLength(int seconds);
    void Clear();

    // Adds the snapshot made of these pieces as the newest frame. A snapshot of
    // another size than the ones before starts the ring afresh.
    void Record(const SnapshotPiece* pieces, int count);
    // Adds the running machine (SnapshotMachine).
    void RecordMachine();
    // Drops the newest frame and gives the snapshot of the frame before it.
    // False (nothing changed) when the ring holds fewer than two frames.
    bool StepBack(std::vector<u8>* snapshot);

    size_t Frames() const { return entries_.size(); }
    // Memory the ring holds: the stored frames and the newest snapshot whole.
    size_t StoredBytes() const { return storedBytes_ + current_.size(); }
    // Bytes the newest frame takes in the ring.
    size_t NewestEntryBytes() const { return entries_.empty() ? 0 : entries_.back().Data.size(); }

private:
    struct Entry {
        std::vector<u8> Data;  // LZ4 of the whole snapshot or of its difference
        bool Key;
    };
    void Push(const u8* raw, size_t rawBytes, bool key);
    bool Unpack(const Entry& e, std::vector<u8>* raw) const;
    // Current ^= the difference a delta entry holds.
    bool ApplyDelta(const Entry& e);
    void Evict();

    size_t maxFrames_;
    size_t maxBytes_;
    int keyframeEvery_;
    std::vector<size_t> layout_;  // piece sizes of the snapshots held
    std::vector<u8> current_;     // the newest snapshot, whole
    std::deque<Entry> entries_;
    size_t storedBytes_ = 0;
    int sinceKey_ = 0;
    std::vector<u8> scratch_, packed_;
};

// Steps `ring` back up to `frames` frames and restores the machine to the frame
// reached. `held` keeps the snapshot last stepped to: pass the same vector while
// stepping back frame after frame (and clear it when recording again), and at
// the oldest frame kept the machine is put back there once more. Returns the
// frames stepped back, or -1 with *fault set when the snapshot was refused.
int StepBackMachine(RewindRing& ring, long frames, std::vector<u8>* held, std::string* fault);
