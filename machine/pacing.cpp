/*
 * Decides, at each frame end, how long to wait and whether the next frame is drawn, by writing
 * frame.DrawFrame according to pacing.FrameSkipMode.
 */
#include "machine/pacing.h"

#include "core/host.h"
#include "machine/frame.h"
#include "sound/stream.h"
#include "sound/synth.h"

PacingState pacing;

void PaceFrame() {
    switch (pacing.FrameSkipMode) {
    case TimerPacingMode: {
        // Under 17 ms since the last frame: wait, then draw. Over 18 ms: skip drawing. Exactly 17
        // or 18 ms keeps the previous choice.
        if (HostMilliseconds() - pacing.LastFrameTime < FramePeriodMs) {
            // The clock decides the end; the host only sleeps through most of the wait.
            while (HostMilliseconds() - pacing.LastFrameTime < FramePeriodMs)
                HostIdleUntil(pacing.LastFrameTime + FramePeriodMs);
            frame.DrawFrame = 1;
        } else if (HostMilliseconds() - pacing.LastFrameTime > LateFrameMs) {
            frame.DrawFrame = 0;
        }
        // Taken after the wait, so the next period is measured from now.
        pacing.LastFrameTime = HostMilliseconds();
        break;
    }
    case SoundPacingMode:
        RenderSamples(0, SamplesPerFrame);
        frame.DrawFrame = SyncSoundFrame();
        break;
    case 3:
    case 4:
    case 5:
        if (frame.FrameSkipCounter == 0) {
            frame.DrawFrame = 1;
            // Mode 4 sets the counter to 2, giving one drawn frame then two skipped: one frame in
            // 3.
            frame.FrameSkipCounter = pacing.FrameSkipMode - 2;
        } else {
            frame.DrawFrame = 0;
            --frame.FrameSkipCounter;
        }
        break;
    default:
        break;
    }
}
