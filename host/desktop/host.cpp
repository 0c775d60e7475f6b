// The console's host seam (core/host.h) in the desktop program, and the steps
// of the desktop's loop. Sound goes to the SDL device (host/sdl/host_sound.cpp);
// the tests put fakes in its place.
#include "core/host.h"

#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/pacing.h"

#include "host/desktop/debugger.h"
#include "host/desktop/viewers.h"
#include "host/desktop/devices.h"
#include "host/desktop/player_tools.h"
#include "host/desktop/recorder.h"
#include "host/desktop/shell.h"
#include "host/desktop/state_keys.h"
#include "host/desktop/video.h"
#include "host/steady_clock.h"

void PresentFrame() { VideoPresentFrame(); }

int PumpMessages(bool atFrameEnd) { return ShellPumpMessages(atFrameEnd); }

namespace {
bool PadRewind = false;
bool PadFastForward = false;
}  // namespace

void PollJoysticks() {
    DesktopPollJoysticks();
    // A pad's shoulder buttons hold rewind and fast-forward as the keys do;
    // only their changes are passed on, so a key held meanwhile keeps its hold.
    if (DesktopPadHoldsRewind() != PadRewind) SetRewindHeld(PadRewind = !PadRewind);
    if (DesktopPadHoldsFastForward() != PadFastForward) SetFastForwardHeld(PadFastForward = !PadFastForward);
    RecorderFrameEnd();
}

u32 HostMilliseconds() { return SteadyMilliseconds(); }
void HostIdleUntil(u32 untilMs) { SleepUntilMillisecond(untilMs); }

int RunDesktopFrame() {
    // Breakpoints or a step: the checked path, which may stop before the frame end.
    if (DebuggerRunsFrame()) {
        if (!DebuggerRunFrame()) {
            ViewersRefresh();
            return PumpMessages(false);
        }
    } else {
        RunFrame();
        RunAheadFrameEnd();
    }
    DebuggerFrameEnd();
    ViewersRefresh();
    if (frame.DrawFrame == 1) PresentFrame();
    RecordFrameEnd();
    PaceFrame();
    if (!PumpMessages()) return 0;
    // A command may have closed the machine: no pads to read then.
    if (MachineStarted()) PollJoysticks();
    LeaveFrameEnd();
    return 1;
}

void RunDesktopLoop() {
    for (;;) {
        // Paused, or no machine: serve the window until it continues or quits.
        while (!machine.EmulationRunning || !MachineStarted()) {
            if (!PumpMessages(false)) return;
        }
        if (!RunDesktopFrame()) return;
    }
}
