#pragma once
// The VRC6 board's two pulse channels and sawtooth, mixed after the console's own.
#include "core/types.h"

constexpr i32 SawClock = 126376;   // Hz

struct Vrc6PulseChannel {
    i32 Gate = 0;          // enable bit set and mode bit clear
    i32 Duty = 0;          // 0-7
    i32 Volume = 0;        // 0-15
    i32 TimerPeriod = 0;   // 12 bits
    i32 Step = 0;          // phase units per step, 14 steps per cycle; 0 = silent
    i32 Phase = 0;
    i32 StepCount = 14;
    i32 LatchedStep = 0;
    i32 TableIndex = 0;
};

struct SawChannel {
    i32 Enabled = 0;
    i32 AccumulatorRate = 0;   // 0-63
    i32 TimerPeriod = 0;
    i32 Step = 0;              // 7 steps per cycle
    i32 Phase = 0;
    i32 StepCount = 7;
    i32 LatchedStep = 0;
    i32 LatchedRate = 0;
    i32 TableIndex = 0;
};

// Step length for `clock` / `period` Hz with N steps per cycle, scaled by 0x9003.
i32 Vrc6Step(i32 clock, i32 period, i32 n);
void Vrc6SoundWrite(int reg, u8 value);

// Called by InitSound: clears the registers, gates and steps.
void ResetVrc6Sound();
// Adds the three channels' values for `count` samples to `sum`.
void RenderVrc6(i32* sum, int count);
// True when RenderVrc6 would add nothing to `sum` now (every channel gated,
// without a step, or halted at the end of its cycle).
bool Vrc6Silent();
