#pragma once
// How frames keep real time, decided at every frame end: by the clock, by the
// sound device's play position, or by drawing only every so many frames.
#include "core/types.h"

// The frame-skip modes, in menu order.
enum FrameSkipModes : int {
    SoundPacingMode = 0,  // "Auto 1": wait for the sound device, draw when not late
    TimerPacingMode = 1,  // "Auto 2": wait for the clock, skip drawing when late
    // 2..5: no waiting; draw one frame in 1, 2, 3 or 4.
};
constexpr u32 FramePeriodMs = 17;
constexpr u32 LateFrameMs = 18;

// The player's setting and the clock's last frame; not machine state.
struct PacingState {
    int FrameSkipMode = TimerPacingMode;  // 0..5, see the Frame Skip menu
    u32 LastFrameTime = 0;
};
extern PacingState pacing;

// At a frame end, after the picture was presented: waits as the mode asks and
// decides whether the next frame is drawn.
void PaceFrame();
