#pragma once
// Where a frame's time goes, for the benchmark (bench/varnok_bench.cpp) only:
// the part of the machine running at each moment, which the benchmark's
// sampling timer reads. It exists in the copy of the console that the
// benchmark builds with VARNOK_PROFILE defined; in every other build
// PROFILE_SPAN is empty.
#include "core/types.h"

enum ProfilePart : int { ProfileProcessor, ProfileRendering, ProfileSound, ProfileOther, ProfileParts };

#ifdef VARNOK_PROFILE
#include <atomic>
#include <csignal>

extern volatile std::sig_atomic_t ProfileCurrentPart;  // defined by the benchmark

// Marks its own lifetime as time of one part.
struct ProfileSpan {
    std::sig_atomic_t Saved;
    explicit ProfileSpan(ProfilePart part) : Saved(ProfileCurrentPart) {
        ProfileCurrentPart = part;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~ProfileSpan() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        ProfileCurrentPart = Saved;
    }
    ProfileSpan(const ProfileSpan&) = delete;
    ProfileSpan& operator=(const ProfileSpan&) = delete;
};
#define PROFILE_SPAN(part) ProfileSpan profileSpan_(part)
#else
#define PROFILE_SPAN(part) ((void)0)
#endif
