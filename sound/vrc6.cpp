/*
 * Emulates two square-style pulse channels and a sawtooth that sit beside the APU channels.
 * Vrc6SoundWrite stores each write in a shadow array, decodes gate, duty, volume and 12-bit
 * periods, and recomputes step lengths through Vrc6Step. RenderVrc6 adds all three channels into
 * the caller's sample sums with the shared box filter. Each renderer works on a copy of its
 * channel and stores it back at the end. The low bits of register 3 both shrink step lengths and,
 * through ScaleSounds, halt the channels.
 */
#include "sound/vrc6.h"

#include <cstring>

#include "sound/apu.h"
#include "sound/box_filter.h"

// Row d: entries 0..d are 0, the rest 1. Only entries 0-13 are ever played.
static constexpr CyclicWave<14> Vrc6DutyRow(int d) {
    CyclicWave<14> wave;
    for (int i = 0; i < 14; ++i) wave.Value[i] = i <= d ? 0 : 1;
    wave.Sum();
    return wave;
}
static constexpr CyclicWave<14> Vrc6DutyTable[8] = {
    Vrc6DutyRow(0), Vrc6DutyRow(1), Vrc6DutyRow(2), Vrc6DutyRow(3),
    Vrc6DutyRow(4), Vrc6DutyRow(5), Vrc6DutyRow(6), Vrc6DutyRow(7),
};

static constexpr CyclicWave<7> MakeSawTable() {
    CyclicWave<7> wave;
    constexpr i32 values[7] = {4, 3, 4, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i) wave.Value[i] = values[i];
    wave.Sum();
    return wave;
}
static constexpr CyclicWave<7> SawTable = MakeSawTable();

// Returns 0 when the period is 0 or larger than the clock, because the quotient is then 0; the
// renderers treat that as standing still. A scale of 2 divides the step by 16 and a scale of 4 by
// 256, so a step of 3200 becomes 200 or 12 and the waveform runs that much faster.
i32 Vrc6Step(i32 clock, i32 period, i32 n) {
    if (period == 0 || clock / period == 0) return 0;
    i32 step = apu.SampleRate * PhaseUnitsPerSample / (clock / period) / n;
    const int scale = apu.Vrc6RegisterShadow[3] & 7;
    if (scale == 2) step /= 16;
    if (scale == 4) step /= 256;
    return step;
}

static void PulseStep(Vrc6PulseChannel& c) { c.Step = Vrc6Step(ApuTimerClock, c.TimerPeriod, 14); }
static void SawStep() { apu.Saw.Step = Vrc6Step(SawClock, apu.Saw.TimerPeriod, 7); }

void Vrc6SoundWrite(int reg, u8 value) {
    if (reg < 0 || reg > 9) return;
    // The shadow is stored before decoding because the cases read neighbouring registers and
    // Vrc6Step reads register 3.
    apu.Vrc6RegisterShadow[reg] = value;
    switch (reg) {
    case 0: case 4: {
        Vrc6PulseChannel& c = reg == 0 ? apu.Vrc6Pulse1 : apu.Vrc6Pulse2;
        // The gate opens only when bit 7 of this register is clear and bit 7 of the period-high
        // register is set.
        c.Gate = !(value & 0x80) && (apu.Vrc6RegisterShadow[reg + 2] & 0x80) ? 1 : 0;
        c.Duty = (value >> 4) & 7;
        c.Volume = value & 15;
        break;
    }
    case 1: case 5: {
        Vrc6PulseChannel& c = reg == 1 ? apu.Vrc6Pulse1 : apu.Vrc6Pulse2;
        // A low nibble of 3 in the high register and a value of 0x40 give 3 * 256 + 64 = 832.
        c.TimerPeriod = (apu.Vrc6RegisterShadow[reg + 1] & 15) * 256 + value;
        PulseStep(c);
        break;
    }
    case 2: case 6: {
        Vrc6PulseChannel& c = reg == 2 ? apu.Vrc6Pulse1 : apu.Vrc6Pulse2;
        c.Gate = !(apu.Vrc6RegisterShadow[reg - 2] & 0x80) && (value & 0x80) ? 1 : 0;
        c.TimerPeriod = (value & 15) * 256 + apu.Vrc6RegisterShadow[reg - 1];
        PulseStep(c);
        break;
    }
    // Register 3 is already in the shadow, so all three recomputed steps use the new scale.
    case 3:
        apu.FrequencyScale = value;
        PulseStep(apu.Vrc6Pulse1);
        PulseStep(apu.Vrc6Pulse2);
        SawStep();
        break;
    case 7:
        apu.Saw.AccumulatorRate = value & 0x3F;
        break;
    case 8:
        apu.Saw.TimerPeriod = (apu.Vrc6RegisterShadow[9] & 15) * 256 + value;
        SawStep();
        break;
    case 9:
        apu.Saw.Enabled = value >> 7;
        apu.Saw.TimerPeriod = (value & 15) * 256 + apu.Vrc6RegisterShadow[8];
        SawStep();
        break;
    }
}

// Phase, StepCount and TableIndex are kept; clearing gates and Enabled sends each renderer to its
// early exit.
void ResetVrc6Sound() {
    std::memset(apu.Vrc6RegisterShadow, 0, sizeof apu.Vrc6RegisterShadow);
    apu.FrequencyScale = 0;
    apu.Vrc6Pulse1.Gate = apu.Vrc6Pulse1.Step = 0;
    apu.Vrc6Pulse2.Gate = apu.Vrc6Pulse2.Step = 0;
    apu.Saw.Enabled = apu.Saw.Step = 0;
}

// 0x9003 values other than 0, 2 and 4 (low four bits) halt all three channels.
static bool ScaleSounds() {
    const i32 s = apu.FrequencyScale & 15;
    return s == 0 || s == 2 || s == 4;
}

static void RenderVrc6Pulse(Vrc6PulseChannel& channel, i32* sum, int count) {
    // Setting StepCount to 14 makes the next open gate latch Step on its first sample.
    if (!channel.Gate || !ScaleSounds()) {
        channel.Phase = 0;
        channel.StepCount = 14;
        return;
    }
    if (channel.Step == 0) return;
    Vrc6PulseChannel c = channel;
    const CyclicWave<14>& wave = Vrc6DutyTable[c.Duty & 7];
    const i32 factor = 4 * c.Volume;
    for (int i = 0; i < count; ++i) {
        if (c.StepCount >= 14) {
            c.StepCount = 0;
            c.LatchedStep = c.Step;
        }
        sum[i] += BoxFilterSample(wave, c.TableIndex, c.Phase, c.StepCount, c.LatchedStep, factor);
    }
    channel = c;
}

static void RenderSaw(i32* sum, int count) {
    const bool halted = !apu.Saw.Enabled || !ScaleSounds();
    SawChannel c = apu.Saw;
    for (int i = 0; i < count; ++i) {
        // The saw keeps playing after a halt until its seven-step cycle ends.
        if (halted && c.StepCount >= 7) {   // a started cycle runs to its end first
            c.Phase = 0;
            c.StepCount = 7;
            c.TableIndex = 0;
            c.LatchedRate = 0;
            break;
        }
        if (c.Step == 0) break;   // nothing moves until a step is set
        if (c.StepCount >= 7) {
            c.StepCount = 0;
            c.LatchedStep = c.Step;
            c.LatchedRate = c.AccumulatorRate;
        }
        const i32 value = BoxFilterSample(SawTable, c.TableIndex, c.Phase, c.StepCount, c.LatchedStep, c.LatchedRate);
        // An output of 50 adds 40; the integer division truncates.
        sum[i] += value * 4 / 5;
    }
    apu.Saw = c;
}

void RenderVrc6(i32* sum, int count) {
    RenderVrc6Pulse(apu.Vrc6Pulse1, sum, count);
    RenderVrc6Pulse(apu.Vrc6Pulse2, sum, count);
    RenderSaw(sum, count);
}

bool Vrc6Silent() {
    // The same tests as the channels' own early exits above.
    const bool scale = ScaleSounds();
    // These tests can report sound where none comes out, such as a saw with a zero step, but never
    // the reverse.
    if (apu.Vrc6Pulse1.Gate && scale && apu.Vrc6Pulse1.Step != 0) return false;
    if (apu.Vrc6Pulse2.Gate && scale && apu.Vrc6Pulse2.Step != 0) return false;
    return (!apu.Saw.Enabled || !scale) && apu.Saw.StepCount >= 7;
}
