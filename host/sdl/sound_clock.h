#pragma once
// The play position of a looping buffer that no device plays: it advances with
// real time at the stream's byte rate and stands still while stopped, so
// everything paced by the sound position keeps its pace.
#include <cstdint>

#include "sound/stream.h"

struct SoundClock {
    static constexpr std::uint64_t BytesPerSecond = 2 * OutputSampleRate;  // stereo 8-bit frames
    std::uint32_t BufferBytes = 0;
    std::uint64_t Played = 0;      // bytes played before the current run, modulo the buffer
    std::uint64_t RunStart = 0;    // microseconds, valid while Running
    bool Running = false;

    std::uint64_t RunBytes(std::uint64_t nowMicros) const {
        return Running && nowMicros > RunStart ? (nowMicros - RunStart) * BytesPerSecond / 1000000 : 0;
    }
    // Stopped, at the given position.
    void Reset(std::uint32_t bufferBytes, std::uint32_t position = 0) {
        *this = SoundClock{bufferBytes, bufferBytes ? position % bufferBytes : 0};
    }
    void Play(std::uint64_t nowMicros) {
        if (Running) return;
        RunStart = nowMicros;
        Running = true;
    }
    void Stop(std::uint64_t nowMicros) {
        if (!Running || BufferBytes == 0) return;
        Played = (Played + RunBytes(nowMicros)) % BufferBytes;
        Running = false;
    }
    std::uint32_t Position(std::uint64_t nowMicros) const {
        return BufferBytes ? std::uint32_t((Played + RunBytes(nowMicros)) % BufferBytes) : 0;
    }
};
