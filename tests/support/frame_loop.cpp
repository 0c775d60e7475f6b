#include "tests/support/frame_loop.h"

#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/pacing.h"

void RunMachineFromFrameEnd() {
    for (;;) {
        while (!machine.EmulationRunning || !MachineStarted()) {
            if (!PumpMessages()) return;
        }
        RunFrame();
        if (frame.DrawFrame == 1) PresentFrame();
        PaceFrame();
        if (!PumpMessages()) return;
        // A command may have closed the machine: no pads to read then.
        if (MachineStarted()) PollJoysticks();
        LeaveFrameEnd();
    }
}

void RunMachine() {
    frame.AtFrameEnd = false;
    RunMachineFromFrameEnd();
}
