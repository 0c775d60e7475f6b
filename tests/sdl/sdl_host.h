#pragma once
// The host seam of the device tests: sound goes to the SDL device, joysticks
// are SDL's, and the frame loop ends after a given number of frames.
#include <functional>
#include <string>
#include <vector>
#include "core/types.h"

struct SdlTestHostState {
    long FramesWanted = 0;
    long FramesDone = 0;
    std::function<void(long frame)> OnFrameEnd;  // called from PumpMessages
    bool RecordWrites = false;
    std::vector<u8> Written;  // every region written through the stream, in order
};

extern SdlTestHostState SdlTestHost;

// Points SDL's audio at the disk driver writing to path, one callback every
// delayMs, and drops any audio driver already running so the next open uses it.
void UseDiskAudio(const std::string& path, int delayMs);
