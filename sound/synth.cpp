#include "sound/synth.h"

#include <algorithm>
#include <cstring>

#include "sound/apu.h"
#include "sound/box_filter.h"
#include "sound/vrc6.h"

u8* MixBuffer = nullptr;
int MixWritePosition = 0;
static int MixBufferBytes = 0;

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
    const bool constantVolume = ApuRegisterShadow[controlReg] & 0x10;
    const bool sweeping = (ApuRegisterShadow[sweepReg] & 0x80) && c.SweepShift != 0 && c.SweepPeriod != 0;
    const i32 envelopePeriod = (c.VolumeOrPeriod + 1) * SampleRate / 256;
    const CyclicWave<8>& wave = DutyWaves[c.Duty & 3];
    for (int i = 0; i < count; ++i) {
        if (!CountLengthAndEnvelope(c, constantVolume, envelopePeriod, statusBit, status)) break;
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
        if (c.StepCount >= 8) {
            c.StepCount = 0;
            c.LatchedStep = c.Step;
        }
        const i32 volume = constantVolume ? c.VolumeOrPeriod : c.EnvelopeCounter;
        sum[i] += BoxFilterSample(wave, c.DutyPosition, c.Phase, c.StepCount, c.LatchedStep, 4 * volume);
    }
    channel = c;
}

static void RenderTriangle(i32* sum, int count, u8& status) {
    TriangleChannel c = Triangle;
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
    Triangle = c;
}

static void RenderNoise(i32* sum, int count, u8& status) {
    if (!Noise.Enabled) {
        Noise.Phase = 0;
        Noise.LengthCounter = 0;
        Noise.EnvelopeDivider = 0;
        Noise.StepCount = 2;
        return;
    }
    if (!Noise.Halt && Noise.LengthCounter == 0) return;

    NoiseChannel c = Noise;
    const bool constantVolume = ApuRegisterShadow[0x0C] & 0x10;
    const bool shortMode = ApuRegisterShadow[0x0E] & 0x80;
    const i32 amplitude = NoiseAmplitudeTable[ApuRegisterShadow[0x0E] & 15];
    const i32 envelopePeriod = (c.VolumeOrPeriod + 1) * SampleRate / 256;
    for (int i = 0; i < count; ++i) {
        if (!CountLengthAndEnvelope(c, constantVolume, envelopePeriod, 0x08, status)) break;
        if (c.Step == 0) continue;
        if (c.StepCount >= 2) {
            c.StepCount = 0;
            c.LatchedStep = c.Step;
            c.Amplitude = amplitude;
        }
        const i32 factor = c.Amplitude * (constantVolume ? c.VolumeOrPeriod : c.EnvelopeCounter);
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
            if (shortMode) {
                i32 r = c.ShortShiftRegister << 1;
                if (r & 0x40) r ^= 0x21;
                c.ShortShiftRegister = r & 0x3F;
                c.OutputBit = r & 1;
            } else {
                i32 r = c.LongShiftRegister << 1;
                if (r & 0x4000) r ^= 0x91;
                c.LongShiftRegister = r & 0x3FFF;
                c.OutputBit = r & 1;
            }
            ++c.StepCount;
            c.Phase += step;
            if (c.Phase > Span) break;
            acc += c.OutputBit * step;
        }
        acc += c.OutputBit * (step - c.Phase + Span);
        c.Phase -= Span;
        sum[i] += acc * factor / Span;
    }
    Noise = c;
}

static void RenderDmc(i32* sum, int count, u8& status) {
    const i32 end = 8 * Dmc.SampleLength;
    const i32 step = Dmc.Step;
    const bool endFlag = ApuRegisterShadow[0x10] & 0x80;
    const u8* buffer = Dmc.DmcBuffer;
    i32 position = Dmc.Position;
    i32 phase = Dmc.Phase;
    i32 enabled = Dmc.Enabled;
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
                if (!Dmc.Loop) {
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
    Dmc.Position = position;
    Dmc.Phase = phase;
    Dmc.Enabled = enabled;
}

void InitSound(int sampleRate, int samplesPerFrame) {
    if (samplesPerFrame < 0) samplesPerFrame = 0;
    delete[] MixBuffer;
    MixBufferBytes = 2 * samplesPerFrame;
    MixBuffer = new u8[MixBufferBytes];
    MixWritePosition = 0;

    for (int i = 0; i < 120; ++i) TriangleTable.Value[i] = i;
    for (int k = 0; k < 120; ++k) TriangleTable.Value[120 + k] = 120 - k;
    TriangleTable.Sum();

    std::memset(ApuRegisterShadow, 0, sizeof ApuRegisterShadow);
    SampleRate = sampleRate;

    for (PulseChannel* p : {&Pulse1, &Pulse2}) {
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
    Triangle.Enabled = 0;
    Triangle.Control = 0;
    Triangle.LinearReload = 0;
    Triangle.LinearCounter = 0;
    Triangle.TimerPeriod = 0;
    Triangle.Step = 0;
    Noise.Enabled = 0;
    Noise.VolumeOrPeriod = 0;
    Noise.EnvelopeCounter = 0;
    Noise.PeriodValue = 0;
    Noise.Halt = 0;
    Noise.Step = 0;
    Dmc.Enabled = 0;
    Dmc.Position = 0;
    ResetVrc6Sound();

    std::memset(MixBuffer, 0, MixBufferBytes);
}

void RenderSamples(int first, int count) {
    if (first == 0) MixWritePosition = 0;
    if (!MixBuffer || count <= 0) return;
    const int room = (MixBufferBytes - MixWritePosition) / 2;
    if (count > room) count = room;   // never past the end of MixBuffer

    // Each channel touches only its own state and status bits, so rendering
    // channel by channel gives the same samples and status as sample by sample.
    u8& statusByte = ApuStatusByte();
    u8 status = statusByte;
    i32 sum[ChunkSamples];
    while (count > 0) {
        const int n = std::min(count, ChunkSamples);
        std::fill(sum, sum + n, 0);
        RenderPulse(Pulse1, 0x00, 0x01, 0x01, sum, n, status);
        RenderPulse(Pulse2, 0x04, 0x05, 0x02, sum, n, status);
        RenderTriangle(sum, n, status);
        RenderNoise(sum, n, status);
        RenderDmc(sum, n, status);
        RenderVrc6(sum, n);
        u8* out = MixBuffer + MixWritePosition;
        for (int i = 0; i < n; ++i) {
            i32 value = sum[i] / 2;
            if (value >= 255) value = 255;
            out[2 * i] = static_cast<u8>(value);
            out[2 * i + 1] = static_cast<u8>(value);
        }
        MixWritePosition += 2 * n;
        count -= n;
    }
    statusByte = status;
}

void FreeMixBuffer() {
    delete[] MixBuffer;
    MixBuffer = nullptr;
    MixBufferBytes = 0;
    MixWritePosition = 0;
}
