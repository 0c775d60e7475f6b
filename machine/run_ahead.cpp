#include "machine/run_ahead.h"

#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/snapshot.h"
#include "sound/stream.h"

namespace {
std::vector<u8> Before;  // kept between frames: no allocation per frame
}

bool RunAhead(int frames, std::string* fault) {
    if (frames <= 0 || frames > MaxRunAheadFrames || !MachineStarted() || !frame.AtFrameEnd) return false;
    TakeSnapshot(SnapshotMachine, &Before);
    // The stream would hand the device sound of frames that never happen.
    const int soundOpen = stream.SoundOpen;
    stream.SoundOpen = 0;
    frame.Speculative = true;
    const int draw = frame.DrawFrame;
    for (int n = 0; n < frames; ++n) {
        // Only the last picture is shown; the others are drawn as the real frames would be.
        if (n == frames - 1) frame.DrawFrame = 1;
        RunFrame();
    }
    frame.Speculative = false;
    stream.SoundOpen = soundOpen;
    frame.DrawFrame = draw;
    // The picture is not part of the machine's snapshot: it stays as shown.
    std::string why;
    if (!RestoreSnapshot(SnapshotMachine, Before.data(), Before.size(), &why)) {
        if (fault) *fault = why;
        return false;
    }
    return true;
}
