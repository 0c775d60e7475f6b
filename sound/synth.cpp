#include "sound/synth.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/profile.h"
#include "sound/apu.h"
#include "sound/box_filter.h"
#include "sound/vrc6.h"


static constexpr i32 DutyTable[4][8] = {
    {0, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 0, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 1, 1},
};

static constexpr CyclicWave<8> DutyWave(int row) {
    CyclicWave<8> wave;
    for (int i = 0; i < 8; ++i) wave.Value[i] = DutyTable[row][i];
    wave.Sum();
    return wave;
}
static constexpr CyclicWave<8> DutyWaves[4] = {DutyWave(0), DutyWave(1), DutyWave(2), DutyWave(3)};

static constexpr i32 NoiseAmplitudeTable[16] = {2, 2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

// One step of a noise shift register: the top bit, shifted out, feeds the taps.
static constexpr i32 NoiseShift(i32 reg, i32 topBit, i32 taps) {
    i32 r = reg << 1;
    if (r & (topBit << 1)) r ^= taps;
    return r & ((topBit << 1) - 1);
}

// The cycle that a shift register started at 1 runs through, so that a sample
// spanning many generator steps costs a few table reads instead of a walk: the
// output bit (the register's low bit) at each place of the cycle, with running
// sums, and the place of each register value (-1 off the cycle; the register
// then steps one by one).
template <int Bits, i32 Taps, int Length>
struct NoiseCycle {
    CyclicWave<Length> Wave;
    i32 State[Length] = {};
    std::int16_t Place[1 << Bits] = {};

    static constexpr NoiseCycle Build() {
        NoiseCycle c;
        for (std::int16_t& p : c.Place) p = -1;
        i32 reg = 1;
        for (int k = 0; k < Length; ++k) {
            if (k > 0 && reg == 1) throw "the cycle is shorter";  // fails the constant evaluation
            c.State[k] = reg;
            c.Place[reg] = std::int16_t(k);
            c.Wave.Value[k] = reg & 1;
            reg = NoiseShift(reg, 1 << (Bits - 1), Taps);
        }
        c.Wave.Sum();
        if (reg != 1) throw "the cycle is longer";
        return c;
    }
};

static constexpr auto LongNoiseCycle = NoiseCycle<14, 0x91, 7665>::Build();
static constexpr auto ShortNoiseCycle = NoiseCycle<6, 0x21, 63>::Build();

// 0, 1, ..., 119, 120, 119, ..., 1; built by InitSound.
static CyclicWave<240> TriangleTable;

// A triangle with period 1 passes more than 240 steps per sample, so its step
// count outgrows each latch by a little every sample. Holding it here keeps the
// count defined in 32 bits; it stays far above 240, so nothing audible changes.
static constexpr i32 TriangleStepCountCeiling = 1 << 30;

static constexpr int ChunkSamples = 256;
static constexpr i32 Span = PhaseUnitsPerSample;

// Length counter and envelope, shared by the pulses and the noise. Returns 0
// when the note is over: the value is 0 and nothing else changes this sample.
template <class Channel>
static inline int CountLengthAndEnvelope(Channel& c, bool constantVolume, i32 envelopePeriod, u8 statusBit,
                                         u8& status) {
    if (!c.Halt) {
        if (c.LengthCounter == 0) return 0;
        if (--c.LengthCounter == 0) status &= ~statusBit;
    }
    if (!constantVolume) {
        if (c.Halt && c.EnvelopeCounter <= 0) {   // a looping envelope restarts
            c.EnvelopeCounter = 15;
            c.EnvelopeDivider = 0;
        }
        if (c.EnvelopeDivider <= 0) c.EnvelopeDivider = envelopePeriod;
        if (--c.EnvelopeDivider <= 0 && c.EnvelopeCounter > 0) --c.EnvelopeCounter;
        // A decayed note ends; its status bit stays set.
        if (c.EnvelopeCounter == 0 && !c.Halt) c.LengthCounter = 0;
    }
    return 1;
}

// Samples from now on in which the length counter and the envelope of a pulse
// or the noise do nothing but count down (0: the next sample does more).
template <class Channel>
static inline i32 CountdownSamples(const Channel& c, bool constantVolume) {
    i32 n = INT32_MAX;
    if (!c.Halt) n = c.LengthCounter - 1;
    if (!constantVolume) {
        if (c.Halt ? c.EnvelopeCounter <= 0 : c.EnvelopeCounter == 0) return 0;   // restarts or ends the note
        n = std::min(n, c.EnvelopeDivider - 1);
    }
    return std::max(n, 0);
}

template <class Channel>
static inline void CountDown(Channel& c, bool constantVolume, i32 n) {
    if (!c.Halt) c.LengthCounter -= n;
    if (!constantVolume) c.EnvelopeDivider -= n;
}

// `count` samples of a waveform whose step length and factor stay put; a step
// that has ended takes up the channel's new length first (StepCount >= Length).
// A sample that lies wholly inside the current step is the step's value, so a
// stretch of them is added without the filter.
template <int Length>
static inline void AddWave(const CyclicWave<Length>& wave, i32& index, i32& phase, i32& stepCount, i32& latchedStep,
                           i32 step, i32 factor, i32* sum, int count) {
    for (int i = 0; i < count;) {
        if (stepCount >= Length) {
            stepCount = 0;
            latchedStep = step;
        }
        if (phase > Span) {
            const int inside = std::min((phase - 1) / Span, count - i);
            const i32 value = wave.Value[index] * factor;
            for (int k = 0; k < inside; ++k) sum[i + k] += value;
            phase -= inside * Span;
            i += inside;
            continue;
        }
        sum[i++] += BoxFilterSample(wave, index, phase, stepCount, latchedStep, factor);
    }
}

static void RenderPulse(PulseChannel& channel, int controlReg, int sweepReg, u8 statusBit, i32* sum, int count,
                        u8& status) {
    if (!channel.Enabled) {
        channel.Phase = 0;
        channel.LengthCounter = 0;
        channel.EnvelopeDivider = 0;
        channel.SweepDivider = 0;
        channel.StepCount = 8;
        channel.DutyPosition = 0;
        return;
    }
    if (!channel.Halt && channel.LengthCounter == 0) return;   // ended note: nothing moves

    PulseChannel c = channel;
    const bool constantVolume = apu.ApuRegisterShadow[controlReg] & 0x10;
    const bool sweeping = (apu.ApuRegisterShadow[sweepReg] & 0x80) && c.SweepShift != 0 && c.SweepPeriod != 0;
    const i32 envelopePeriod = (c.VolumeOrPeriod + 1) * apu.SampleRate / 256;
    const CyclicWave<8>& wave = DutyWaves[c.Duty & 3];
    for (int i = 0; i < count;) {
        // Between the counters' events the samples differ only in the waveform:
        // such a run is counted down at once and then synthesised.
        i32 run = std::min(CountdownSamples(c, constantVolume), count - i);
        if (sweeping) run = std::min(run, std::max(c.SweepDivider - 1, 0));
        if (run > 0) {
            CountDown(c, constantVolume, run);
            if (sweeping) c.SweepDivider -= run;
            else c.SweepDivider = 0;
            if (c.SweepValid == 1 && c.Step != 0) {
                const i32 volume = constantVolume ? c.VolumeOrPeriod : c.EnvelopeCounter;
                AddWave(wave, c.DutyPosition, c.Phase, c.StepCount, c.LatchedStep, c.Step, 4 * volume, sum + i, run);
            }
            i += run;
            continue;
        }
        // One sample with an event, step by step.
        if (!CountLengthAndEnvelope(c, constantVolume, envelopePeriod, statusBit, status)) break;
        const int at = i++;
        if (sweeping) {
            if (c.SweepDivider == 0) c.SweepDivider = c.SweepPeriod;
            if (--c.SweepDivider == 0) {
                const i32 change = c.TimerPeriod / (1 << c.SweepShift);
                const i32 updated = c.SweepNegate == 1 ? c.TimerPeriod - change : c.TimerPeriod + change;
                if (updated >= 2031 || updated <= 16) {
                    c.SweepValid = 0;   // muted until the next timer write
                    continue;
                }
                c.TimerPeriod = updated;
                c.Step = StepFromPeriod(updated, 8);
            }
        } else {
            c.SweepDivider = 0;
        }
        if (c.SweepValid != 1 || c.Step == 0) continue;
        const i32 volume = constantVolume ? c.VolumeOrPeriod : c.EnvelopeCounter;
        AddWave(wave, c.DutyPosition, c.Phase, c.StepCount, c.LatchedStep, c.Step, 4 * volume, sum + at, 1);
    }
    channel = c;
}

static void RenderTriangle(i32* sum, int count, u8& status) {
    TriangleChannel c = apu.Triangle;
    for (int i = 0; i < count; ++i) {
        if (!c.Enabled && c.StepCount >= 240) {   // stays so for the rest of the call
            c.Phase = 0;
            c.LengthCounter = 0;
            c.StepCount = 240;
            c.TableIndex = 0;
            break;
        }
        if (!c.Control) {
            if (c.LengthCounter == 0) {
                if (c.StepCount >= 240) continue;
                status &= ~0x04;
            } else if (--c.LengthCounter == 0) {
                status &= ~0x04;
            }
            if (c.LinearCounter > 0) --c.LinearCounter;
        }
        // A started cycle always runs to its end.
        if (!((c.Step != 0 && c.LinearCounter != 0) || c.StepCount < 240)) continue;
        if (c.StepCount >= 240) {
            c.StepCount -= 240;
            c.LatchedStep = c.Step;
        }
        sum[i] += BoxFilterSample(TriangleTable, c.TableIndex, c.Phase, c.StepCount, c.LatchedStep, 1);
        if (c.StepCount > TriangleStepCountCeiling) c.StepCount = TriangleStepCountCeiling;
    }
    apu.Triangle = c;
}

// The noise samples of one call: `reg` is the register of the current mode,
// `cycle` its cycle.
template <class Cycle>
static void RenderNoiseWith(NoiseChannel& c, i32& reg, const Cycle& cycle, i32 topBit, i32 taps, i32* sum, int count,
                            u8& status) {
    const bool constantVolume = apu.ApuRegisterShadow[0x0C] & 0x10;
    const i32 amplitude = NoiseAmplitudeTable[apu.ApuRegisterShadow[0x0E] & 15];
    const i32 envelopePeriod = (c.VolumeOrPeriod + 1) * apu.SampleRate / 256;
    i32 place = cycle.Place[reg];
    for (int i = 0, runEnd = 0; i < count; ++i) {
        // Between the counters' events a run of samples is counted down at
        // once: the samples of the run depend on the counters only through the
        // envelope's volume, which stays put.
        if (i == runEnd) {
            const i32 run = std::min(CountdownSamples(c, constantVolume), count - i);
            if (run > 0) {
                CountDown(c, constantVolume, run);
                runEnd = i + run;
            } else {
                if (!CountLengthAndEnvelope(c, constantVolume, envelopePeriod, 0x08, status)) break;
                runEnd = i + 1;
            }
        }
        if (c.Step == 0) continue;
        if (c.StepCount >= 2) {
            c.StepCount = 0;
            c.LatchedStep = c.Step;
            c.Amplitude = amplitude;
        }
        const i32 factor = c.Amplitude * (constantVolume ? c.VolumeOrPeriod : c.EnvelopeCounter);
        // The output bit is the register's low bit once the register has
        // stepped in this mode; until then (just after a mode change) the
        // generator is walked step by step.
        if (place >= 0 && c.OutputBit == cycle.Wave.Value[place]) {
            sum[i] += BoxFilterSample(cycle.Wave, place, c.Phase, c.StepCount, c.LatchedStep, factor);
            c.OutputBit = cycle.Wave.Value[place];
            continue;
        }
        if (place >= 0) reg = cycle.State[place];
        if (c.Phase > Span) {
            c.Phase -= Span;
            sum[i] += c.OutputBit * factor;
            continue;
        }
        const i32 step = c.LatchedStep;
        if (step <= 0) continue;
        // Every step clocks the generator, so the steps are walked one by one.
        i32 acc = c.OutputBit * c.Phase;
        for (;;) {
            reg = NoiseShift(reg, topBit, taps);
            c.OutputBit = reg & 1;
            ++c.StepCount;
            c.Phase += step;
            if (c.Phase > Span) break;
            acc += c.OutputBit * step;
        }
        acc += c.OutputBit * (step - c.Phase + Span);
        c.Phase -= Span;
        sum[i] += acc * factor / Span;
        place = cycle.Place[reg];
    }
    if (place >= 0) reg = cycle.State[place];
}

static void RenderNoise(i32* sum, int count, u8& status) {
    if (!apu.Noise.Enabled) {
        apu.Noise.Phase = 0;
        apu.Noise.LengthCounter = 0;
        apu.Noise.EnvelopeDivider = 0;
        apu.Noise.StepCount = 2;
        return;
    }
    if (!apu.Noise.Halt && apu.Noise.LengthCounter == 0) return;

    NoiseChannel c = apu.Noise;
    if (apu.ApuRegisterShadow[0x0E] & 0x80)
        RenderNoiseWith(c, c.ShortShiftRegister, ShortNoiseCycle, 0x20, 0x21, sum, count, status);
    else
        RenderNoiseWith(c, c.LongShiftRegister, LongNoiseCycle, 0x2000, 0x91, sum, count, status);
    apu.Noise = c;
}

static void RenderDmc(i32* sum, int count, u8& status) {
    const i32 end = 8 * apu.Dmc.SampleLength;
    const i32 step = apu.Dmc.Step;
    const bool endFlag = apu.ApuRegisterShadow[0x10] & 0x80;
    const u8* buffer = apu.Dmc.DmcBuffer;
    i32 position = apu.Dmc.Position;
    i32 phase = apu.Dmc.Phase;
    i32 enabled = apu.Dmc.Enabled;
    auto entry = [&](i32 p) -> i32 { return p < end ? buffer[p] : 0; };
    for (int i = 0; i < count; ++i) {
        if (!(position < end && (enabled || position != 0))) {
            phase = 0;
            position = 0;
            if (!enabled || end <= 0) break;   // idle for the rest of the call
            continue;
        }
        // Never given a rate (0x4010 unwritten): silent and standing still.
        if (step <= 0) break;
        if (phase > Span) {
            phase -= Span;
            sum[i] += entry(position);
            continue;
        }
        i32 acc = entry(position) * phase;
        for (;;) {
            if (++position >= end) {
                status &= ~0x10;
                if (!apu.Dmc.Loop) {
                    enabled = 0;
                    if (endFlag) status |= 0x80;
                }
                position = 0;
            }
            phase += step;
            if (phase > Span) break;
            acc += entry(position) * step;
        }
        acc += entry(position) * (step - phase + Span);
        phase -= Span;
        sum[i] += acc / Span;
    }
    apu.Dmc.Position = position;
    apu.Dmc.Phase = phase;
    apu.Dmc.Enabled = enabled;
}

void InitSound(int sampleRate, int samplesPerFrame) {
    if (samplesPerFrame < 0) samplesPerFrame = 0;
    delete[] stream.MixBuffer;
    stream.MixBufferBytes = 2 * samplesPerFrame;
    stream.MixBuffer = new u8[stream.MixBufferBytes];
    stream.MixWritePosition = 0;

    for (int i = 0; i < 120; ++i) TriangleTable.Value[i] = i;
    for (int k = 0; k < 120; ++k) TriangleTable.Value[120 + k] = 120 - k;
    TriangleTable.Sum();

    std::memset(apu.ApuRegisterShadow, 0, sizeof apu.ApuRegisterShadow);
    apu.SampleRate = sampleRate;

    for (PulseChannel* p : {&apu.Pulse1, &apu.Pulse2}) {
        p->Enabled = 0;
        p->VolumeOrPeriod = 0;
        p->EnvelopeCounter = 0;
        p->TimerPeriod = 0;
        p->SweepShift = 0;
        p->SweepPeriod = 0;
        p->Halt = 0;
        p->SweepValid = 0;
        p->Step = 0;
        p->SweepNegate = 1;
    }
    apu.Triangle.Enabled = 0;
    apu.Triangle.Control = 0;
    apu.Triangle.LinearReload = 0;
    apu.Triangle.LinearCounter = 0;
    apu.Triangle.TimerPeriod = 0;
    apu.Triangle.Step = 0;
    apu.Noise.Enabled = 0;
    apu.Noise.VolumeOrPeriod = 0;
    apu.Noise.EnvelopeCounter = 0;
    apu.Noise.PeriodValue = 0;
    apu.Noise.Halt = 0;
    apu.Noise.Step = 0;
    apu.Dmc.Enabled = 0;
    apu.Dmc.Position = 0;
    ResetVrc6Sound();

    std::memset(stream.MixBuffer, 0, stream.MixBufferBytes);
}

// True when no channel would add anything to a chunk now: each one takes its
// early exit (the same tests as in its Render function), which only resets
// state and keeps it silent for the rest of the call.
static bool ChannelsSilent() {
    auto pulseSilent = [](const PulseChannel& c) { return !c.Enabled || (!c.Halt && c.LengthCounter == 0); };
    const TriangleChannel& t = apu.Triangle;
    const NoiseChannel& n = apu.Noise;
    const DmcChannel& d = apu.Dmc;
    const i32 dmcEnd = 8 * d.SampleLength;
    const bool dmcIdle = !(d.Position < dmcEnd && (d.Enabled || d.Position != 0)) && (!d.Enabled || dmcEnd <= 0);
    return pulseSilent(apu.Pulse1) && pulseSilent(apu.Pulse2) && !t.Enabled && t.StepCount >= 240 &&
           (!n.Enabled || (!n.Halt && n.LengthCounter == 0)) && dmcIdle && Vrc6Silent();
}

void RenderSamples(int first, int count) {
    PROFILE_SPAN(ProfileSound);
    if (first == 0) stream.MixWritePosition = 0;
    if (!stream.MixBuffer || count <= 0) return;
    const int room = (stream.MixBufferBytes - stream.MixWritePosition) / 2;
    if (count > room) count = room;   // never past the end of MixBuffer

    // Each channel touches only its own state and status bits, so rendering
    // channel by channel gives the same samples and status as sample by sample.
    u8& statusByte = ApuStatusByte();
    u8 status = statusByte;
    i32 sum[ChunkSamples];
    while (count > 0) {
        const int n = std::min(count, ChunkSamples);
        u8* out = stream.MixBuffer + stream.MixWritePosition;
        // Silent channels still run, for the state their exits reset; their
        // samples are all 0 and need no mix.
        const bool silent = ChannelsSilent();
        if (!silent) std::fill(sum, sum + n, 0);
        RenderPulse(apu.Pulse1, 0x00, 0x01, 0x01, sum, n, status);
        RenderPulse(apu.Pulse2, 0x04, 0x05, 0x02, sum, n, status);
        RenderTriangle(sum, n, status);
        RenderNoise(sum, n, status);
        RenderDmc(sum, n, status);
        RenderVrc6(sum, n);
        if (silent) {
            std::memset(out, 0, size_t(2 * n));
        } else {
            for (int i = 0; i < n; ++i) {
                i32 value = sum[i] / 2;
                if (value >= 255) value = 255;
                out[2 * i] = static_cast<u8>(value);
                out[2 * i + 1] = static_cast<u8>(value);
            }
        }
        stream.MixWritePosition += 2 * n;
        count -= n;
    }
    statusByte = status;
}

void FreeMixBuffer() {
    delete[] stream.MixBuffer;
    stream.MixBuffer = nullptr;
    stream.MixBufferBytes = 0;
    stream.MixWritePosition = 0;
}
