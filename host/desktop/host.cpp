// The console's host seam (core/host.h) in the desktop program. Sound goes to
// the SDL device (host/sdl/host_sound.cpp); the tests put fakes in its place.
#include "core/host.h"

#include <chrono>

#include "host/desktop/devices.h"
#include "host/desktop/recorder.h"
#include "host/desktop/shell.h"
#include "host/desktop/video.h"

void PresentFrame() { VideoPresentFrame(); }

int PumpMessages() { return ShellPumpMessages(); }

void PollJoysticks() {
    DesktopPollJoysticks();
    RecorderFrameEnd();
}

u32 HostMilliseconds() {
    using namespace std::chrono;
    return u32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
