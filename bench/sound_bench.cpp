// Time to render one frame (735 samples) with all eight channels sounding.
//   sound_bench [FRAMES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/memory.h"
#include "sound/apu.h"
#include "sound/synth.h"
#include "sound/vrc6.h"
#include "sound/stream.h"

namespace {

std::vector<u8> Memory(0x10000);
std::vector<u8> Prg(0x8000);

void Vrc6(int index, u8 value) { Vrc6SoundWrite(index, value); }

// Ordinary notes on every channel, each held for the whole run.
void StartTune() {
    InitSound(OutputSampleRate, SamplesPerFrame);
    for (int i = 0; i < 64; ++i) Prg[0x4000 + i] = u8(i * 37 + 11);   // DMC sample at 0xC000
    ApuWrite(0x15, 0x1F);
    ApuWrite(0x00, 0xBF); ApuWrite(0x02, 253); ApuWrite(0x03, 0x00);   // 442 Hz, constant volume
    ApuWrite(0x04, 0x62); ApuWrite(0x06, 0x7C); ApuWrite(0x07, 0x01);   // looping envelope
    ApuWrite(0x08, 0xFF); ApuWrite(0x0A, 0xA9); ApuWrite(0x0B, 0x00);   // triangle
    ApuWrite(0x0C, 0x3C); ApuWrite(0x0E, 0x06); ApuWrite(0x0F, 0x00);   // noise
    ApuWrite(0x10, 0x4D); ApuWrite(0x12, 0x00); ApuWrite(0x13, 0x04);   // looping DMC
    ApuWrite(0x15, 0x1F);
    Vrc6(2, 0x81); Vrc6(1, 0x2C); Vrc6(0, 0x3B);
    Vrc6(6, 0x80); Vrc6(5, 0xE0); Vrc6(4, 0x5A);
    Vrc6(7, 0x20); Vrc6(8, 0x40); Vrc6(9, 0x81);
}

// The most steps per sample the registers allow: pulse and triangle period 1,
// the fastest noise, VRC6 periods 1 scaled up 256 times.
void StartWorstCase() {
    StartTune();
    ApuWrite(0x02, 1); ApuWrite(0x03, 0x00);
    ApuWrite(0x06, 1); ApuWrite(0x07, 0x00);
    ApuWrite(0x0A, 1); ApuWrite(0x0B, 0x00);
    ApuWrite(0x0E, 0x00);
    ApuWrite(0x10, 0x4F);
    Vrc6(3, 0x04);
    Vrc6(2, 0x80); Vrc6(1, 1);
    Vrc6(6, 0x80); Vrc6(5, 1);
    Vrc6(9, 0x80); Vrc6(8, 1);
}

double NanosecondsPerFrame(int frames, unsigned& checksum) {
    for (int i = 0; i < 100; ++i) RenderSamples(0, SamplesPerFrame);   // warm up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        RenderSamples(0, SamplesPerFrame);
        checksum = checksum * 31 + stream.MixBuffer[2 * (i % SamplesPerFrame)];
    }
    auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() / frames;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: sound_bench [FRAMES]\n");
        return 2;
    }
    mem.CpuMemory = Memory.data();
    for (int k = 0; k < 4; ++k) PrgWindows[k] = Prg.data() + k * 0x2000;

    unsigned checksum = 0;
    StartTune();
    const double tune = NanosecondsPerFrame(frames, checksum);
    const u8 status = mem.CpuMemory[0x4015];
    StartWorstCase();
    const double worst = NanosecondsPerFrame(frames / 10 + 1, checksum);
    std::printf("sound_bench: frames=%d eight channels: %.0f ns/frame (status 0x%02X); "
                "worst case: %.0f ns/frame (checksum %08X)\n",
                frames, tune, status, worst, checksum);
    FreeMixBuffer();
    mem.CpuMemory = nullptr;
    return 0;
}
