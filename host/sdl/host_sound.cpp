// The sound half of the console's host seam (core/host.h), played by the SDL
// device: for the desktop program and the device tests. The headless runner
// has its own, which plays only with --audio.
#include "core/host.h"
#include "host/sdl/devices.h"

int HostSoundCreate(u32 bufferBytes) { return SdlSoundCreate(bufferBytes); }
void HostSoundRelease() { SdlSoundRelease(); }
void HostSoundPlay() { SdlSoundPlay(); }
void HostSoundStop() { SdlSoundStop(); }
u32 HostSoundPosition() { return SdlSoundPosition(); }
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes) { return SdlSoundLock(offset, bytes, lockedBytes); }
void HostSoundUnlock(u8* region, u32 bytes) { SdlSoundUnlock(region, bytes); }
