#pragma once
// The fixed-point box filter shared by every channel: one output sample spans
// PhaseUnitsPerSample phase units and its value is the waveform's average over
// that span. Phase is what is left of the current step before the sample starts.
#include "core/types.h"
#include "sound/apu.h"

// A cyclic waveform table with its running sums, so that the steps lying wholly
// inside one sample are summed without visiting them (a VRC6 channel scaled up
// 256 times passes thousands of steps per sample).
template <int Length>
struct CyclicWave {
    i32 Value[Length] = {};
    i32 Prefix[Length + 1] = {};   // Prefix[i] = Value[0] + ... + Value[i - 1]

    constexpr void Sum() {
        Prefix[0] = 0;
        for (int i = 0; i < Length; ++i) Prefix[i + 1] = Prefix[i] + Value[i];
    }
    // Sum of `count` consecutive entries starting at `start`, wrapping around.
    constexpr i32 Range(i32 start, i32 count) const {
        i32 total = (count / Length) * Prefix[Length];
        i32 rest = count % Length;
        i32 end = start + rest;
        if (end <= Length) return total + Prefix[end] - Prefix[start];
        return total + Prefix[Length] - Prefix[start] + Prefix[end - Length];
    }
};

// One output sample of a channel whose step index advances modulo Length. The
// result equals stepping through the waveform one step at a time: the current
// step's share, every whole step, then the share of the step that crosses the
// sample's end, times `factor`, divided by PhaseUnitsPerSample. A step length
// of 0 or less gives silence and moves nothing.
template <int Length>
inline i32 BoxFilterSample(const CyclicWave<Length>& wave, i32& index, i32& phase, i32& stepCount,
                           i32 step, i32 factor) {
    constexpr i32 Span = PhaseUnitsPerSample;
    if (phase > Span) {
        phase -= Span;
        return wave.Value[index] * factor;
    }
    if (step <= 0) return 0;
    i32 acc = wave.Value[index] * phase;
    i32 next = index + 1;
    if (next >= Length) next -= Length;
    if (phase + step > Span) {   // the usual case: one step boundary in this sample
        index = next;
        phase += step;
        acc += wave.Value[index] * (step - phase + Span);
        stepCount += 1;
        phase -= Span;
        return acc * factor / Span;
    }
    const i32 advances = (Span - phase) / step + 1;   // steps that begin inside this sample
    acc += wave.Range(next, advances - 1) * step;
    index = static_cast<i32>((index + advances) % Length);
    phase += advances * step;
    acc += wave.Value[index] * (step - phase + Span);
    stepCount += advances;
    phase -= Span;
    return acc * factor / Span;
}
