#include "sound/stream.h"

#include <cstring>

#include "core/host.h"
#include "sound/synth.h"

int SoundOpen = 0;
u32 BlockBytes = 1470;
int NextBlock = 0;

namespace {

// Whether the host gave us a buffer; the stream may be open without one, and
// then nothing touches the device.
bool HaveBuffer = false;

bool InsideBlock(u32 position, int block) {
    u32 start = u32(block) * BlockBytes;
    return position >= start && position < start + BlockBytes;
}

// Copies MixBuffer into the due block and moves on to the next one. A failed
// lock loses this frame's sound, nothing else.
void WriteNextBlock() {
    u32 locked = 0;
    u8* region = HostSoundLock(u32(NextBlock) * BlockBytes, BlockBytes, &locked);
    if (region) {
        u32 n = locked < BlockBytes ? locked : BlockBytes;
        if (MixBuffer) std::memcpy(region, MixBuffer, n);
        HostSoundUnlock(region, locked);
    }
    NextBlock = (NextBlock + 1) & (StreamBlocks - 1);
}

}  // namespace

void OpenSoundStream(int samplesPerFrame) {
    // A stream left open would keep its device; reopening replaces it.
    if (SoundOpen && HaveBuffer) {
        HostSoundStop();
        HostSoundRelease();
    }
    BlockBytes = 2 * u32(samplesPerFrame);
    HaveBuffer = HostSoundCreate(StreamBlocks * BlockBytes) != 0;
    if (HaveBuffer) {
        u32 locked = 0;
        u8* region = HostSoundLock(0, StreamBlocks * BlockBytes, &locked);
        if (region) {
            std::memset(region, 0, locked);  // byte 0 is silence in this unsigned format
            HostSoundUnlock(region, locked);
        }
    }
    NextBlock = 0;
    SoundOpen = 1;
    if (HaveBuffer) HostSoundPlay();
}

void CloseSoundStream() {
    if (!SoundOpen) return;
    if (HaveBuffer) {
        HostSoundStop();
        HostSoundRelease();
        HaveBuffer = false;
    }
    FreeMixBuffer();
    SoundOpen = 0;
}

void PauseSound() {
    if (SoundOpen && HaveBuffer) HostSoundStop();
}

void ResumeSound() {
    if (SoundOpen && HaveBuffer) HostSoundPlay();
}

void UpdateSoundStream() {
    if (!SoundOpen || !HaveBuffer) return;
    if (InsideBlock(HostSoundPosition(), NextBlock)) return;
    RenderSamples(0, int(BlockBytes / 2));
    WriteNextBlock();
}

int SyncSoundFrame() {
    // Without a buffer there is nothing to pace against: draw every frame.
    if (!SoundOpen || !HaveBuffer) return 1;
    int waited = 0;
    if (InsideBlock(HostSoundPosition(), NextBlock)) {
        waited = 1;
        // A busy poll, as playback moves on by itself; the limit keeps a stalled
        // device from freezing the emulation.
        u32 start = HostMilliseconds();
        while (InsideBlock(HostSoundPosition(), NextBlock) && HostMilliseconds() - start < SyncWaitLimitMs) {
        }
    }
    WriteNextBlock();
    return waited;
}
