#pragma once
// Run-ahead: at a frame end, the machine runs on a few frames with the input
// it holds, the last of those pictures is what the player sees, and the
// machine goes back to the frame end. A press then shows up that many frames
// sooner. The frames run ahead leave nothing behind but the picture: no sound
// reaches the stream, no battery save is written, and the machine's state is
// exactly what it was.
#include <string>
#include <vector>

#include "core/types.h"

constexpr int MaxRunAheadFrames = 3;

// At a frame end, after the real frame's sound has been taken: runs `frames`
// (1..MaxRunAheadFrames) frames on, leaves the last one's picture in
// FrameBuffer and restores the machine. False (nothing run) when the machine
// is not at a frame end or not started; a failed restore cannot happen for a
// snapshot of the same machine, but is reported in *fault all the same.
bool RunAhead(int frames, std::string* fault = nullptr);
