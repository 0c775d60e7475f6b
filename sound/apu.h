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
