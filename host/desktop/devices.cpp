#include "host/desktop/devices.h"

#include "core/host.h"
#include "host/sdl/devices.h"

int DesktopInitInput() { return InitInput(); }
void DesktopPollJoysticks() { SdlPollJoysticks(); }

int HostSoundCreate(u32 bufferBytes) { return SdlSoundCreate(bufferBytes); }
void HostSoundRelease() { SdlSoundRelease(); }
void HostSoundPlay() { SdlSoundPlay(); }
void HostSoundStop() { SdlSoundStop(); }
u32 HostSoundPosition() { return SdlSoundPosition(); }
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes) { return SdlSoundLock(offset, bytes, lockedBytes); }
void HostSoundUnlock(u8* region, u32 bytes) { SdlSoundUnlock(region, bytes); }
