#pragma once
// A host for tests: every call is counted, the clock and the sound device's
// play position are whatever the test says.
#include <functional>
#include <vector>
#include "core/types.h"

struct FakeHostState {
    int Presents = 0;
    int Pumps = 0;
    int Polls = 0;
    u32 Clock = 0;
    std::function<u32()> ClockFn;       // when set, replaces Clock
    int Idles = 0;                      // HostIdleUntil calls, and the moment the last one named
    u32 IdleUntil = 0;
    std::function<int()> Pump;          // when set, decides PumpMessages' result
    std::function<void()> Poll;         // when set, runs inside PollJoysticks

    bool SoundAvailable = true;
    std::vector<u8> SoundBuffer;
    u32 SoundPosition = 0;
    std::function<u32()> SoundPositionFn;  // when set, replaces SoundPosition
    bool Playing = false;
    int Locks = 0;
};

extern FakeHostState FakeHost;
void ResetFakeHost();

#include "tests/support/frame_loop.h"
