#pragma once
// The millisecond clock the front ends give the console, and a sleep up to
// just before one of its readings: the sleeper wakes a little early and the
// caller polls the rest, so a wait still ends at the exact millisecond.
#include <chrono>
#include <thread>

#include "core/types.h"

inline u32 SteadyMilliseconds() {
    using namespace std::chrono;
    return u32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// How early a sleep ends before the moment it waits for: more than the usual
// lateness of a wake-up on a busy machine, little enough to poll.
constexpr std::chrono::microseconds SleepMargin{700};

inline void SleepUntilMillisecond(u32 untilMs) {
    using namespace std::chrono;
    auto now = steady_clock::now();
    auto nowMs = duration_cast<milliseconds>(now.time_since_epoch());
    u32 ahead = untilMs - u32(nowMs.count());
    // A moment passed (or absurdly far: a clock jump) is not slept for.
    if (ahead == 0 || ahead > 1000) return;
    auto due = steady_clock::time_point(nowMs + milliseconds(ahead)) - SleepMargin;
    if (due > now) std::this_thread::sleep_until(due);
}
