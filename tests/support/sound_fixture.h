#pragma once
// A bare sound unit for tests: a 64 KiB CPU image, a 32 KiB PRG buffer behind
// 0x8000-0xFFFF (where DMC samples live) and every channel back at its
// power-on state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "core/types.h"
#include "sound/apu.h"
#include "sound/synth.h"
#include "sound/vrc6.h"
#include "sound/stream.h"

// A CPU write to 0x4000-0x4015.
inline void Apu(u32 address, u8 value) { ApuWrite(address & 0xFF, value); }
// A CPU write to a VRC6 sound register (0x9000-0x9003, 0xA000-0xA002, 0xB000-0xB002).
inline void Vrc6(u32 address, u8 value) {
    const u32 page = address >> 12;
    const int index = page == 0x9 ? int(address & 3) : page == 0xA ? 4 + int(address & 3) : 7 + int(address & 3);
    Vrc6SoundWrite(index, value);
}

class SoundTest : public ::testing::Test {
protected:
    std::vector<u8> Memory = std::vector<u8>(0x10000);
    std::vector<u8> Prg = std::vector<u8>(0x8000);
    u8* SavedMemory = nullptr;
    u8* SavedWindows[8] = {};

    void SetUp() override {
        SavedMemory = mem.CpuMemory;
        std::copy(mem.CpuWindows, mem.CpuWindows + 8, SavedWindows);
        mem.CpuMemory = Memory.data();
        for (int k = 0; k < 4; ++k) PrgWindows[k] = Prg.data() + k * 0x2000;
        ResetSound();
    }
    // Power-on state again, for tests that run a table of cases.
    void ResetSound() {
        std::fill(Prg.begin(), Prg.end(), 0);
        ResetMemoryState(MachineStart::Load);  // 0x4015 as a cartridge load leaves it
        ResetSoundState(MachineStart::PowerOn);
    }
    void TearDown() override {
        FreeMixBuffer();
        mem.CpuMemory = SavedMemory;
        std::copy(SavedWindows, SavedWindows + 8, mem.CpuWindows);
    }

    u8 Status() const { return Memory[0x4015]; }
    // Puts bytes into PRG at a CPU address >= 0x8000.
    void Poke(u32 address, const std::vector<u8>& bytes) {
        std::copy(bytes.begin(), bytes.end(), Prg.begin() + (address - 0x8000));
    }

    // Renders `samples` samples a frame (735) at a time; returns the left bytes
    // after checking that every right byte equals its left.
    std::vector<u8> Render(int samples) {
        std::vector<u8> out;
        out.reserve(samples);
        while (samples > 0) {
            int n = std::min(samples, 735);
            RenderSamples(0, n);
            EXPECT_EQ(stream.MixWritePosition, 2 * n);
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(stream.MixBuffer[2 * i], stream.MixBuffer[2 * i + 1]) << "sample " << i;
                out.push_back(stream.MixBuffer[2 * i]);
            }
            samples -= n;
        }
        return out;
    }
};

inline bool AllZero(const std::vector<u8>& v, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, v.size());
    return std::all_of(v.begin() + from, v.begin() + to, [](u8 b) { return b == 0; });
}
inline bool AnyNonZero(const std::vector<u8>& v, size_t from = 0, size_t to = SIZE_MAX) {
    return !AllZero(v, from, to);
}
