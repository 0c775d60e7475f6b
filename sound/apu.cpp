/*
 * Turns writes to the sound registers 0x4000-0x4015 into channel fields held in the shared `apu`
 * state, measured in output samples and phase units for the renderer. ApuWrite stores each byte in
 * ApuRegisterShadow before dispatching it to the pulse, triangle, noise, DMC or status handling,
 * and later writes read earlier ones back from that shadow. Lengths and rates come from fixed
 * tables. DMC samples are decoded whole from CPU memory into DmcBuffer when 0x4015 enables the
 * channel.
 */
#include "sound/apu.h"

#include <array>

#include "core/memory.h"
#include "sound/stream.h"
#include "sound/synth.h"

SoundState apu;

// Sample counts at 44100 Hz; they do not follow SampleRate.
static constexpr i32 LengthTable[32] = {
    3675, 92610, 7351, 736,  13965, 1471, 29400, 2206, 58801, 2941, 22050,
    3676, 5146,  4411, 9556, 5146,  4411, 5881,  8821, 6616,  17640, 7350,
    35280, 8085, 70561, 8821, 26461, 9556, 5881, 10291, 11761, 11026,
};

static constexpr i32 NoisePeriodTable[16] = {1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 21, 28, 43, 55, 107, 215};

static constexpr i32 DmcRateTable[16] = {
    4182, 4710, 5264, 5593, 6258, 7046, 7919, 8363, 9420, 11186, 12604, 13983, 16885, 21096, 24058, 33144,
};

// Row b, entry k: 15 x (set bits - clear bits) among bits 0..k of b.
static constexpr std::array<std::array<s8, 8>, 256> BuildDmcDeltaTable() {
    std::array<std::array<s8, 8>, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int sum = 0;
        for (int k = 0; k < 8; ++k) {
            // Running sum over bits 0..k, so entries stay within -120..120 and fit s8. For
            // example, b = 5 gives 15, 0, 15, 0, -15, -30, -45, -60.
            sum += ((b >> k) & 1) ? 15 : -15;
            table[b][k] = static_cast<s8>(sum);
        }
    }
    return table;
}
static constexpr auto DmcDeltaTable = BuildDmcDeltaTable();

static u8 DetachedStatus = 0;

u8& ApuStatusByte() { return mem.CpuMemory ? mem.CpuMemory[0x4015] : DetachedStatus; }

// The timer frequency is found first, then the sample rate in phase units is divided by it and by
// n, truncating at each division. If SampleRate were 44100, period 253 with n = 8 gives f = 442
// and a step of 903168000 / 442 / 8 = 255420.
i32 StepFromPeriod(i32 period, i32 n) {
    // A zero period would divide by zero, so it yields step 0 (silent).
    if (period == 0) return 0;
    i32 f = ApuTimerClock / period;
    i32 product = apu.SampleRate * PhaseUnitsPerSample;
    return product / f / n;
}

// 0x4000/0x400C: a halted envelope is parked at 0, a finished one restarts.
template <class Channel>
static void ResetEnvelope(Channel& c) {
    if (c.Halt) {
        c.EnvelopeCounter = 0;
        c.EnvelopeDivider = 0;
    } else if (c.EnvelopeCounter <= 0) {
        c.EnvelopeDivider = 0;
        c.EnvelopeCounter = 15;
    }
}

static void PulseWrite(PulseChannel& c, u32 index, u8 value, u8 statusBit) {
    // The channel's first register (0 or 4), read back from the shadow in case 3.
    const u32 base = index & ~3u;
    switch (index & 3) {
    case 0:
        c.Duty = value >> 6;
        c.VolumeOrPeriod = value & 15;
        c.Halt = value & 0x20;
        ResetEnvelope(c);
        break;
    case 1:
        c.SweepShift = value & 7;
        // Bits 4-6 times SampleRate/128 samples; 0x30 at 44100 gives 3 * 44100 / 128 = 1033. An
        // enabled sweep with those bits clear gets one unit, so its period is never 0.
        c.SweepPeriod = ((value >> 4) & 7) * apu.SampleRate / 128;
        if ((value & 0x80) && c.SweepPeriod == 0) c.SweepPeriod = apu.SampleRate / 128;
        c.SweepNegate = (value >> 3) & 1;
        break;
    case 2:
        // The low 8 timer bits come from here and the high 3 bits from register 3. Each write
        // recomputes Step from the combined value.
        c.TimerPeriod = (c.TimerPeriod & 0x700) | value;
        c.SweepValid = 1;
        // Timer period 0 silences the channel and also drops its length and halt.
        if (c.TimerPeriod != 0) {
            c.Step = StepFromPeriod(c.TimerPeriod, 8);
        } else {
            c.Step = 0;
            c.LengthCounter = 0;
            c.Halt = 0;
        }
        break;
    case 3:
        // Bits 3-7 pick the length in samples; bits 0-2 are the timer's high bits.
        c.LengthCounter = LengthTable[value >> 3];
        c.TimerPeriod = (c.TimerPeriod & 0xFF) | ((value & 7) << 8);
        // Halt is taken again from bit 5 of the channel's first register as last written, and the
        // envelope and duty position restart.
        c.Halt = apu.ApuRegisterShadow[base] & 0x20;
        c.SweepValid = 1;
        c.EnvelopeCounter = 15;
        c.DutyPosition = 0;
        if (c.TimerPeriod != 0) {
            c.Step = StepFromPeriod(c.TimerPeriod, 8);
        } else {
            c.Step = 0;
            c.LengthCounter = 0;
            c.Halt = 0;
        }
        // Set even for a disabled channel; only a 0x4015 write clears it then.
        ApuStatusByte() |= statusBit;
        break;
    }
}

static void TriangleStepFromTimer() {
    TriangleChannel& c = apu.Triangle;
    if (c.TimerPeriod != 0) {
        c.Step = StepFromPeriod(c.TimerPeriod, 120);
    } else {
        c.Step = 0;
        c.LengthCounter = 0;
        c.Control = 0;
    }
}

static void StatusWrite(u8 value) {
    u8& status = ApuStatusByte();
    // Bit 7 of the status byte is cleared on every write.
    status &= 0x7F;
    PulseChannel* pulses[2] = {&apu.Pulse1, &apu.Pulse2};
    for (int n = 0; n < 2; ++n) {
        PulseChannel& c = *pulses[n];
        // Bit n enables pulse n+1. Clearing it drops that channel's length, halt and status bit.
        if (value & (1 << n)) {
            c.Enabled = 1;
        } else {
            c.Enabled = 0;
            c.Halt = 0;
            c.LengthCounter = 0;
            status &= ~(1 << n);
        }
    }
    if (value & 4) {
        apu.Triangle.Enabled = 1;
    } else {
        apu.Triangle.Enabled = 0;
        apu.Triangle.Control = 0;
        apu.Triangle.LengthCounter = 0;
        status &= ~4;
    }
    if (value & 8) {
        apu.Noise.Enabled = 1;
    } else {
        apu.Noise.Enabled = 0;
        apu.Noise.Halt = 0;
        apu.Noise.LengthCounter = 0;
        status &= ~8;
    }
    if (value & 0x10) {
        apu.Dmc.Enabled = 1;
        // The sample is decoded from the current SampleAddress and SampleLength. Values written to
        // 0x4012 or 0x4013 later take effect only at the next enable.
        DecodeDmcSample();
        apu.Dmc.Loop = apu.ApuRegisterShadow[0x10] & 0x40;
        status |= 0x10;
        // Position is kept: a sample under way continues in the new data.
    } else {
        apu.Dmc.Enabled = 0;
        apu.Dmc.Position = 0;
        apu.Dmc.Loop = 0;
        status &= ~0x10;
    }
}

void ApuWrite(u32 reg, u8 value) {
    // Registers past 0x15 are neither shadowed nor acted on.
    if (reg > 0x15) return;
    apu.ApuRegisterShadow[reg] = value;
    switch (reg) {
    case 0x00: case 0x01: case 0x02: case 0x03:
        PulseWrite(apu.Pulse1, reg, value, 0x01);
        break;
    case 0x04: case 0x05: case 0x06: case 0x07:
        PulseWrite(apu.Pulse2, reg, value, 0x02);
        break;
    case 0x08:
        // Reload in samples: (SampleRate / 239) per count. At 44100, 0x7F gives 184 * 127 = 23368.
        apu.Triangle.LinearReload = (apu.SampleRate / 239) * (value & 0x7F);
        if (apu.Triangle.LinearReload == 0) apu.Triangle.LinearCounter = 0;
        apu.Triangle.Control = value & 0x80;
        // The counter is reloaded at once only while control is set and the reload is nonzero.
        if (apu.Triangle.Control && apu.Triangle.LinearReload) apu.Triangle.LinearCounter = apu.Triangle.LinearReload;
        break;
    case 0x0A:
        apu.Triangle.TimerPeriod = (apu.Triangle.TimerPeriod & 0x700) | value;
        TriangleStepFromTimer();
        break;
    case 0x0B:
        apu.Triangle.LengthCounter = LengthTable[value >> 3];
        apu.Triangle.TimerPeriod = (apu.Triangle.TimerPeriod & 0xFF) | ((value & 7) << 8);
        apu.Triangle.Control = apu.ApuRegisterShadow[0x08] & 0x80;
        // Writing 0x400B restarts the linear counter from the last reload and rereads control from
        // the shadow.
        apu.Triangle.LinearCounter = apu.Triangle.LinearReload;
        TriangleStepFromTimer();
        ApuStatusByte() |= 0x04;
        break;
    case 0x0C:
        apu.Noise.VolumeOrPeriod = value & 15;
        apu.Noise.Halt = value & 0x20;
        ResetEnvelope(apu.Noise);
        break;
    case 0x0E:
        apu.Noise.PeriodValue = NoisePeriodTable[value & 15];
        // The noise waveform has 2 steps per period.
        apu.Noise.Step = StepFromPeriod(apu.Noise.PeriodValue, 2);
        break;
    case 0x0F:
        apu.Noise.LengthCounter = LengthTable[value >> 3];
        apu.Noise.PeriodValue = NoisePeriodTable[apu.ApuRegisterShadow[0x0E] & 15];
        apu.Noise.Halt = apu.ApuRegisterShadow[0x0C] & 0x20;
        apu.Noise.EnvelopeCounter = 15;
        apu.Noise.Step = StepFromPeriod(apu.Noise.PeriodValue, 2);
        ApuStatusByte() |= 0x08;
        break;
    case 0x10:
        apu.Dmc.Loop = value & 0x40;
        // Phase units per decoded bit. At 44100, rate index 0 gives 903168000 / 4182 = 215965.
        apu.Dmc.Step = apu.SampleRate * PhaseUnitsPerSample / DmcRateTable[value & 15];
        break;
    case 0x12:
        // 64-byte units from 0xC000, so value 0x40 starts at 0xD000.
        apu.Dmc.SampleAddress = 0xC000 + 64 * value;
        break;
    case 0x13:
        // At most 255 * 16 = 4080 bytes, which with 8 entries per byte fills DmcBuffer exactly.
        apu.Dmc.SampleLength = 16 * value;
        break;
    case 0x15:
        StatusWrite(value);
        break;
    default:   // 0x4009, 0x400D, 0x4011 and the unused 0x4014: shadow only
        break;
    }
}

void DecodeDmcSample() {
    // Each entry is clamped on its own from the byte's starting level; the
    // next byte starts from the clamped last entry.
    i32 level = 0;
    const i32 length = apu.Dmc.SampleLength;
    for (i32 i = 0; i < length; ++i) {
        const auto& row = DmcDeltaTable[CpuRead(static_cast<u32>(apu.Dmc.SampleAddress + i))];
        i32 entry = 0;
        for (int k = 0; k < 8; ++k) {
            entry = level + row[k];
            if (entry >= 127) entry = 127;
            if (entry <= -128) entry = -128;
            // Levels -128..127 map to output values 0..85. For example, byte 0xFF from level 0
            // ends at entry 120, stored as 248 / 3 = 82.
            apu.Dmc.DmcBuffer[8 * i + k] = static_cast<u8>((entry + 128) / 3);
        }
        level = entry;
    }
}

void ResetSoundState(MachineStart how) {
    if (how == MachineStart::PowerOn) {
        apu = SoundState{};
    } else {
        if (how == MachineStart::Reset) CloseSoundStream();
        OpenSoundStream(SamplesPerFrame);
    }
    // InitSound runs after each kind of start, once the state or the stream has been set up.
    InitSound(OutputSampleRate, SamplesPerFrame);
}
