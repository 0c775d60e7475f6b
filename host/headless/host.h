#pragma once
// The headless runner's side of the host seam: no window, no device, a frame
// counter that ends the run, and hooks for capturing each frame.
#include <cstdint>
#include <functional>
#include "core/types.h"

struct HeadlessSession {
    std::uint64_t FramesWanted = 0;    // the run ends after this many frames
    std::uint64_t FramesDone = 0;      // frames that reached line 240
    std::uint64_t FramesPresented = 0;
    bool RenderSound = true; // render each frame's samples once, at the frame's end
    bool Audio = false;      // play through the SDL sound device (set before loading)
    // Called at the end of every frame (after its sound was rendered), before
    // the input for the next frame is applied.
    std::function<void(std::uint64_t frame)> OnFrameEnd;
    // Sets both pads for the frame about to start (frame numbers from 0).
    std::function<void(std::uint64_t frame, int pads[2][8])> InputForFrame;
};

extern HeadlessSession Headless;

// Applies the scripted input for the frame that starts now.
void HeadlessApplyInput();
