/*
 * Implements the host functions for the SDL device tests. Sound and joysticks go to SDL, time and
 * idle waits go to the steady clock, and the frame loop stops once FramesDone reaches
 * FramesWanted. A static initialiser hooks the sound stream's writes, so Written collects them
 * while RecordWrites is set.
 */
#include "tests/sdl/sdl_host.h"
#include "tests/support/frame_loop.h"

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
    // With FramesWanted 3, successive calls return 1, 1, 0. Later calls return 0 without counting
    // a frame or calling OnFrameEnd.
    return SdlTestHost.FramesDone < SdlTestHost.FramesWanted ? 1 : 0;
}

void PollJoysticks() { SdlPollJoysticks(); }

u32 HostMilliseconds() { return SteadyMilliseconds(); }
void HostIdleUntil(u32 untilMs) { SleepUntilMillisecond(untilMs); }

// Sound goes through host/sdl/host_sound.cpp; what the stream writes is seen here.
static const bool WatchingWrites = [] {
    SdlSoundWriteObserver = [](const u8* region, u32 bytes) {
        if (SdlTestHost.RecordWrites) SdlTestHost.Written.insert(SdlTestHost.Written.end(), region, region + bytes);
    };
    return true;
}();
