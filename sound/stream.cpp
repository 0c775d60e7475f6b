#include "sound/stream.h"

#include <cstring>

#include "core/host.h"
#include "sound/synth.h"

SoundStreamState stream;

namespace {

bool InsideBlock(u32 position, int block) {
    u32 start = u32(block) * stream.BlockBytes;
    return position >= start && position < start + stream.BlockBytes;
}

// Copies MixBuffer into the due block and moves on to the next one. A failed
// lock loses this frame's sound, nothing else.
void WriteNextBlock() {
    u32 locked = 0;
    u8* region = HostSoundLock(u32(stream.NextBlock) * stream.BlockBytes, stream.BlockBytes, &locked);
    if (region) {
        u32 n = locked < stream.BlockBytes ? locked : stream.BlockBytes;
        if (stream.MixBuffer) std::memcpy(region, stream.MixBuffer, n);
        HostSoundUnlock(region, locked);
    }
    stream.NextBlock = (stream.NextBlock + 1) & (StreamBlocks - 1);
}

}  // namespace

void OpenSoundStream(int samplesPerFrame) {
    // A stream left open would keep its device; reopening replaces it.
    if (stream.SoundOpen && stream.HaveBuffer) {
        HostSoundStop();
        HostSoundRelease();
    }
    stream.BlockBytes = 2 * u32(samplesPerFrame);
    stream.HaveBuffer = HostSoundCreate(StreamBlocks * stream.BlockBytes) != 0;
    if (stream.HaveBuffer) {
        u32 locked = 0;
        u8* region = HostSoundLock(0, StreamBlocks * stream.BlockBytes, &locked);
        if (region) {
            std::memset(region, 0, locked);  // byte 0 is silence in this unsigned format
            HostSoundUnlock(region, locked);
        }
    }
    stream.NextBlock = 0;
    stream.SoundOpen = 1;
    if (stream.HaveBuffer) HostSoundPlay();
}

void CloseSoundStream() {
    if (!stream.SoundOpen) return;
    if (stream.HaveBuffer) {
        HostSoundStop();
        HostSoundRelease();
        stream.HaveBuffer = false;
    }
    FreeMixBuffer();
    stream.SoundOpen = 0;
}

void PauseSound() {
    if (stream.SoundOpen && stream.HaveBuffer) HostSoundStop();
}

void ResumeSound() {
    if (stream.SoundOpen && stream.HaveBuffer) HostSoundPlay();
}

void UpdateSoundStream() {
    if (!stream.SoundOpen || !stream.HaveBuffer) return;
    if (InsideBlock(HostSoundPosition(), stream.NextBlock)) return;
    RenderSamples(0, int(stream.BlockBytes / 2));
    WriteNextBlock();
}

int SyncSoundFrame() {
    // Without a buffer there is nothing to pace against: draw every frame.
    if (!stream.SoundOpen || !stream.HaveBuffer) return 1;
    int waited = 0;
    u32 position = HostSoundPosition();
    if (InsideBlock(position, stream.NextBlock)) {
        waited = 1;
        // Playback leaves the block when what is left of it has played: the
        // host sleeps through half of that (a device's position moves in
        // steps, so it may be later than it looks) and the position is read
        // again, until it has left. The limit keeps a stalled device from
        // freezing the emulation.
        constexpr u32 BytesPerSecond = 2 * OutputSampleRate;
        u32 start = HostMilliseconds();
        do {
            u32 left = (u32(stream.NextBlock) + 1) * stream.BlockBytes - position;
            HostIdleUntil(HostMilliseconds() + 2 + left * 1000 / BytesPerSecond / 2);
            position = HostSoundPosition();
        } while (InsideBlock(position, stream.NextBlock) && HostMilliseconds() - start < SyncWaitLimitMs);
    }
    WriteNextBlock();
    return waited;
}
