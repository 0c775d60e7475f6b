#pragma once
// The sound unit's registers 0x4000-0x4015 and DMC sample decoding.
//
// Every timer here counts output samples, not CPU cycles: the renderer
// (sound/synth.cpp) counts the loaded values down once per sample.
#include "core/start.h"
#include "core/types.h"
#include "sound/stream.h"
#include "sound/vrc6.h"

constexpr i32 PhaseUnitsPerSample = 20480;    // one output sample in phase units
constexpr i32 ApuTimerClock = 111861;         // CPU clock / 16, in Hz

struct PulseChannel {
    i32 Enabled = 0;
    i32 Duty = 0;              // row of DutyTable
    i32 VolumeOrPeriod = 0;    // constant volume or envelope period
    i32 Halt = 0;              // length halt and envelope loop
    i32 EnvelopeCounter = 0;   // 15 down to 0
    i32 EnvelopeDivider = 0;   // samples until the next envelope step
    i32 TimerPeriod = 0;       // 11 bits
    i32 SweepShift = 0;
    i32 SweepPeriod = 0;       // samples between sweep updates
    i32 SweepNegate = 0;
    i32 SweepDivider = 0;
    i32 SweepValid = 0;        // 0 after a sweep left the allowed range
    i32 Step = 0;              // phase units per duty step; 0 = silent
    i32 LengthCounter = 0;     // samples until the note ends
    i32 DutyPosition = 0;
    // Renderer state.
    i32 Phase = 0;
    i32 StepCount = 8;
    i32 LatchedStep = 0;
};

struct TriangleChannel {
    i32 Enabled = 0;
    i32 Control = 0;
    i32 LinearReload = 0;      // samples
    i32 LinearCounter = 0;     // samples
    i32 TimerPeriod = 0;
    i32 Step = 0;
    i32 LengthCounter = 0;
    i32 Phase = 0;
    i32 StepCount = 240;
    i32 LatchedStep = 0;
    i32 TableIndex = 0;
};

struct NoiseChannel {
    i32 Enabled = 0;
    i32 VolumeOrPeriod = 0;
    i32 Halt = 0;
    i32 EnvelopeCounter = 0;
    i32 EnvelopeDivider = 0;
    i32 PeriodValue = 0;
    i32 Step = 0;
    i32 LengthCounter = 0;
    i32 Phase = 0;
    i32 StepCount = 2;
    i32 LatchedStep = 0;
    i32 OutputBit = 1;
    i32 LongShiftRegister = 1;   // 14 bits
    i32 ShortShiftRegister = 1;  // 6 bits
    i32 Amplitude = 0;
};

constexpr int DmcBufferEntries = 8 * 4080;   // 8 entries per byte of the longest sample

struct DmcChannel {
    i32 Enabled = 0;
    i32 Loop = 0;
    i32 Step = 0;              // phase units per decoded bit; 0 until 0x4010 is written
    i32 SampleAddress = 0;
    i32 SampleLength = 0;      // bytes
    i32 Position = 0;          // index into DmcBuffer
    i32 Phase = 0;
    u8 DmcBuffer[DmcBufferEntries] = {};   // decoded output values 0..85
};

// The sound unit with the VRC6 board's channels. Stored: every field (the
// status byte lives in CpuMemory[0x4015]); nothing is derived. The output
// stream is the device's, not the console's: see `stream` in sound/stream.h.
struct SoundState {
    i32 SampleRate = OutputSampleRate;  // set by InitSound
    // The last byte written to each register 0x4000-0x4015; the renderer reads
    // several bits straight from here.
    u8 ApuRegisterShadow[22] = {};
    PulseChannel Pulse1, Pulse2;
    TriangleChannel Triangle;
    NoiseChannel Noise;
    DmcChannel Dmc;
    // Index 0-9 = 0x9000-0x9003, 0xA000-0xA002, 0xB000-0xB002.
    u8 Vrc6RegisterShadow[10] = {};
    i32 FrequencyScale = 0;  // last byte written to 0x9003
    Vrc6PulseChannel Vrc6Pulse1, Vrc6Pulse2;
    SawChannel Saw;
};
extern SoundState apu;

// The stored fields, once, for every reader and writer of machine state (the
// DMC's decoded buffer is stored whole beside them). Phase and step lengths
// stay far inside what 32-bit sums can take.
constexpr i32 StateSpan = PhaseUnitsPerSample;
constexpr i32 StateMaxStep = 1 << 23;
constexpr i32 StateMaxCount = 1 << 30;

template <class V>
void Visit(V& v, PulseChannel& c) {
    v.Int(c.Enabled, 0, 255, "pulse enable");
    v.Int(c.Duty, 0, 3, "pulse duty");
    v.Int(c.VolumeOrPeriod, 0, 15, "pulse volume");
    v.Int(c.Halt, 0, 255, "pulse halt");
    v.Int(c.EnvelopeCounter, 0, 15, "pulse envelope");
    v.Int(c.EnvelopeDivider, -StateMaxCount, StateMaxCount, "pulse envelope divider");
    v.Int(c.TimerPeriod, 0, 0x7FF, "pulse timer period");
    v.Int(c.SweepShift, 0, 7, "pulse sweep shift");
    v.Int(c.SweepPeriod, 0, 1 << 16, "pulse sweep period");
    v.Int(c.SweepNegate, 0, 1, "pulse sweep negate");
    v.Int(c.SweepDivider, -StateMaxCount, StateMaxCount, "pulse sweep divider");
    v.Int(c.SweepValid, 0, 1, "pulse sweep valid");
    v.Int(c.Step, 0, StateMaxStep, "pulse step");
    v.Int(c.LengthCounter, -StateMaxCount, StateMaxCount, "pulse length counter");
    v.Int(c.DutyPosition, 0, 7, "pulse duty position");
    v.Int(c.Phase, -StateSpan, StateSpan + StateMaxStep, "pulse phase");
    v.Int(c.StepCount, 0, StateMaxCount, "pulse step count");
    v.Int(c.LatchedStep, 0, StateMaxStep, "pulse latched step");
}

template <class V>
void Visit(V& v, TriangleChannel& c) {
    v.Int(c.Enabled, 0, 255, "triangle enable");
    v.Int(c.Control, 0, 255, "triangle control");
    v.Int(c.LinearReload, 0, 1 << 16, "triangle linear reload");
    v.Int(c.LinearCounter, -StateMaxCount, StateMaxCount, "triangle linear counter");
    v.Int(c.TimerPeriod, 0, 0x7FF, "triangle timer period");
    v.Int(c.Step, 0, StateMaxStep, "triangle step");
    v.Int(c.LengthCounter, -StateMaxCount, StateMaxCount, "triangle length counter");
    v.Int(c.Phase, -StateSpan, StateSpan + StateMaxStep, "triangle phase");
    v.Int(c.StepCount, 0, StateMaxCount, "triangle step count");
    v.Int(c.LatchedStep, 0, StateMaxStep, "triangle latched step");
    v.Int(c.TableIndex, 0, 239, "triangle table position");
}

template <class V>
void Visit(V& v, NoiseChannel& c) {
    v.Int(c.Enabled, 0, 255, "noise enable");
    v.Int(c.VolumeOrPeriod, 0, 15, "noise volume");
    v.Int(c.Halt, 0, 255, "noise halt");
    v.Int(c.EnvelopeCounter, 0, 15, "noise envelope");
    v.Int(c.EnvelopeDivider, -StateMaxCount, StateMaxCount, "noise envelope divider");
    v.Int(c.PeriodValue, 0, 0x7FF, "noise period");
    v.Int(c.Step, 0, StateMaxStep, "noise step");
    v.Int(c.LengthCounter, -StateMaxCount, StateMaxCount, "noise length counter");
    v.Int(c.Phase, -StateSpan, StateSpan + StateMaxStep, "noise phase");
    v.Int(c.StepCount, 0, StateMaxCount, "noise step count");
    v.Int(c.LatchedStep, 0, StateMaxStep, "noise latched step");
    v.Int(c.OutputBit, 0, 1, "noise output bit");
    v.Int(c.LongShiftRegister, 0, (1 << 14) - 1, "noise shift register");
    v.Int(c.ShortShiftRegister, 0, (1 << 6) - 1, "noise shift register");
    v.Int(c.Amplitude, 0, 4, "noise amplitude");
}

template <class V>
void Visit(V& v, Vrc6PulseChannel& c) {
    v.Int(c.Gate, 0, 1, "VRC6 pulse gate");
    v.Int(c.Duty, 0, 7, "VRC6 pulse duty");
    v.Int(c.Volume, 0, 15, "VRC6 pulse volume");
    v.Int(c.TimerPeriod, 0, 0xFFF, "VRC6 pulse timer period");
    v.Int(c.Step, 0, StateMaxStep, "VRC6 pulse step");
    v.Int(c.Phase, -StateSpan, StateSpan + StateMaxStep, "VRC6 pulse phase");
    v.Int(c.StepCount, 0, StateMaxCount, "VRC6 pulse step count");
    v.Int(c.LatchedStep, 0, StateMaxStep, "VRC6 pulse latched step");
    v.Int(c.TableIndex, 0, 13, "VRC6 pulse table position");
}

template <class V>
void Visit(V& v, SawChannel& c) {
    v.Int(c.Enabled, 0, 1, "sawtooth enable");
    v.Int(c.AccumulatorRate, 0, 63, "sawtooth rate");
    v.Int(c.TimerPeriod, 0, 0xFFF, "sawtooth timer period");
    v.Int(c.Step, 0, StateMaxStep, "sawtooth step");
    v.Int(c.Phase, -StateSpan, StateSpan + StateMaxStep, "sawtooth phase");
    v.Int(c.StepCount, 0, StateMaxCount, "sawtooth step count");
    v.Int(c.LatchedStep, 0, StateMaxStep, "sawtooth latched step");
    v.Int(c.LatchedRate, 0, 63, "sawtooth latched rate");
    v.Int(c.TableIndex, 0, 6, "sawtooth table position");
}

template <class V>
void Visit(V& v, SoundState& s) {
    v.Int(s.SampleRate, OutputSampleRate, OutputSampleRate, "sample rate");
    v.Bytes(s.ApuRegisterShadow, sizeof s.ApuRegisterShadow);
    Visit(v, s.Pulse1), Visit(v, s.Pulse2);
    Visit(v, s.Triangle);
    Visit(v, s.Noise);
    DmcChannel& d = s.Dmc;
    v.Int(d.Enabled, 0, 255, "DMC enable");
    v.Int(d.Loop, 0, 255, "DMC loop");
    v.Int(d.Step, 0, StateMaxStep, "DMC step");
    v.Int(d.SampleAddress, 0, 0xFFFF, "DMC sample address");
    v.Int(d.SampleLength, 0, DmcBufferEntries / 8, "DMC sample length");
    v.Int(d.Position, 0, DmcBufferEntries, "DMC position");
    v.Int(d.Phase, -StateSpan, StateSpan + StateMaxStep, "DMC phase");
    v.Bytes(s.Vrc6RegisterShadow, sizeof s.Vrc6RegisterShadow);
    v.Int(s.FrequencyScale, 0, 255, "VRC6 frequency scale");
    Visit(v, s.Vrc6Pulse1), Visit(v, s.Vrc6Pulse2);
    Visit(v, s.Saw);
}

// Power-on: every channel back to its initial values and the registers cleared
// (InitSound). Load: the output stream opened and the registers cleared.
// Reset: the stream closed and opened again, the registers cleared. Channel
// fields that InitSound does not clear keep their values through a load or
// reset.
void ResetSoundState(MachineStart how);

// Step length in phase units of a waveform with N steps per timer period.
i32 StepFromPeriod(i32 period, i32 n);

void ApuWrite(u32 reg, u8 value);
void DecodeDmcSample();

// The status byte (CpuMemory[0x4015]); a scratch byte while no machine exists.
u8& ApuStatusByte();
