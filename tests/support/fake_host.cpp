/*
 * Implements the host calls against the global FakeHost state, counting each call. The clock, the
 * sound play position and the pump result come from the state's plain values unless a test has set
 * the matching callback, which then wins. The sound buffer exists only between HostSoundCreate and
 * HostSoundRelease.
 */
#include "tests/support/fake_host.h"

#include "core/host.h"

FakeHostState FakeHost;

void ResetFakeHost() { FakeHost = FakeHostState{}; }

void PresentFrame() { ++FakeHost.Presents; }

int PumpMessages() {
    ++FakeHost.Pumps;
    return FakeHost.Pump ? FakeHost.Pump() : 1;
}

void PollJoysticks() {
    ++FakeHost.Polls;
    if (FakeHost.Poll) FakeHost.Poll();
}

u32 HostMilliseconds() { return FakeHost.ClockFn ? FakeHost.ClockFn() : FakeHost.Clock; }
void HostIdleUntil(u32 untilMs) {
    ++FakeHost.Idles;
    FakeHost.IdleUntil = untilMs;
}

int HostSoundCreate(u32 bufferBytes) {
    if (!FakeHost.SoundAvailable) return 0;
    FakeHost.SoundBuffer.assign(bufferBytes, 0xAA);  // not silence: opening must clear it
    return 1;
}
void HostSoundRelease() { FakeHost.SoundBuffer.clear(); }
void HostSoundPlay() { FakeHost.Playing = true; }
void HostSoundStop() { FakeHost.Playing = false; }
u32 HostSoundPosition() {
    return FakeHost.SoundPositionFn ? FakeHost.SoundPositionFn() : FakeHost.SoundPosition;
}
// A range that runs past the buffer's end is refused: zero bytes locked, a null pointer returned,
// and Locks left uncounted.
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes) {
    if (offset + bytes > FakeHost.SoundBuffer.size()) {
        *lockedBytes = 0;
        return nullptr;
    }
    ++FakeHost.Locks;
    *lockedBytes = bytes;
    return FakeHost.SoundBuffer.data() + offset;
}
void HostSoundUnlock(u8*, u32) {}
