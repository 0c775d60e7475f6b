#include "tests/sdl/sdl_host.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>

#include "core/host.h"
#include "host/steady_clock.h"
#include "host/sdl/devices.h"

SdlTestHostState SdlTestHost;

void UseDiskAudio(const std::string& path, int delayMs) {
    SdlSoundRelease();
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
}

void PresentFrame() {}

int PumpMessages() {
    if (SdlTestHost.FramesDone >= SdlTestHost.FramesWanted) return 0;
    ++SdlTestHost.FramesDone;
    if (SdlTestHost.OnFrameEnd) SdlTestHost.OnFrameEnd(SdlTestHost.FramesDone);
    return SdlTestHost.FramesDone < SdlTestHost.FramesWanted ? 1 : 0;
}

void PollJoysticks() { SdlPollJoysticks(); }

u32 HostMilliseconds() { return SteadyMilliseconds(); }
void HostIdleUntil(u32 untilMs) { SleepUntilMillisecond(untilMs); }

int HostSoundCreate(u32 bufferBytes) { return SdlSoundCreate(bufferBytes); }
void HostSoundRelease() { SdlSoundRelease(); }
void HostSoundPlay() { SdlSoundPlay(); }
void HostSoundStop() { SdlSoundStop(); }
u32 HostSoundPosition() { return SdlSoundPosition(); }
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes) { return SdlSoundLock(offset, bytes, lockedBytes); }
void HostSoundUnlock(u8* region, u32 bytes) {
    if (SdlTestHost.RecordWrites && region) SdlTestHost.Written.insert(SdlTestHost.Written.end(), region, region + bytes);
    SdlSoundUnlock(region, bytes);
}
