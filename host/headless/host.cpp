#include "host/headless/host.h"

#include "core/host.h"
#include "host/sdl/devices.h"
#include "host/steady_clock.h"
#include "sound/stream.h"

HeadlessSession Headless;

u32 HostMilliseconds() { return SteadyMilliseconds(); }
void HostIdleUntil(u32 untilMs) { SleepUntilMillisecond(untilMs); }

// Without --audio there is no device: a buffer whose play position never
// moves, so the stream never renders on its own and the runner renders each
// frame's sound once, at its end. With --audio the SDL device plays in real time.
namespace {
u8 SilentBuffer[StreamBlocks * FrameBlockBytes];
}
int HostSoundCreate(u32 bufferBytes) {
    if (Headless.Audio) return SdlSoundCreate(bufferBytes);
    return bufferBytes <= sizeof SilentBuffer ? 1 : 0;
}
void HostSoundRelease() {
    if (Headless.Audio) SdlSoundRelease();
}
void HostSoundPlay() {
    if (Headless.Audio) SdlSoundPlay();
}
void HostSoundStop() {
    if (Headless.Audio) SdlSoundStop();
}
u32 HostSoundPosition() { return Headless.Audio ? SdlSoundPosition() : 0; }
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes) {
    if (Headless.Audio) return SdlSoundLock(offset, bytes, lockedBytes);
    if (offset + bytes > sizeof SilentBuffer) {
        *lockedBytes = 0;
        return nullptr;
    }
    *lockedBytes = bytes;
    return SilentBuffer + offset;
}
void HostSoundUnlock(u8* region, u32 bytes) {
    if (Headless.Audio) SdlSoundUnlock(region, bytes);
}
