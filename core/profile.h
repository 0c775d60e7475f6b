#pragma once
// Where a frame's time goes: tick counters around the processor, the renderer
// and the synthesiser, for the benchmark (bench/varnok_bench.cpp) only. They
// exist in the copy of the console that the benchmark builds with
// VARNOK_PROFILE defined; in every other build PROFILE_SPAN is empty.
#include "core/types.h"

enum ProfilePart : int { ProfileProcessor, ProfileRendering, ProfileSound, ProfileParts };

#ifdef VARNOK_PROFILE
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
inline std::uint64_t ProfileTicks() { return __rdtsc(); }
#else
#include <chrono>
inline std::uint64_t ProfileTicks() {
    return std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}
#endif

struct ProfileCounters {
    std::uint64_t Ticks[ProfileParts];
    std::uint64_t Spans[ProfileParts];
};
extern ProfileCounters Profile;  // defined by the benchmark

// Adds the ticks of its own lifetime to one part.
struct ProfileSpan {
    ProfilePart Part;
    std::uint64_t Start;
    explicit ProfileSpan(ProfilePart part) : Part(part), Start(ProfileTicks()) {}
    ~ProfileSpan() {
        Profile.Ticks[Part] += ProfileTicks() - Start;
        ++Profile.Spans[Part];
    }
    ProfileSpan(const ProfileSpan&) = delete;
    ProfileSpan& operator=(const ProfileSpan&) = delete;
};
#define PROFILE_SPAN(part) ProfileSpan profileSpan_(part)
#else
#define PROFILE_SPAN(part) ((void)0)
#endif
