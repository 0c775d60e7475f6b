// Nanoseconds per RenderScanline call for a few typical and heavy scenes.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/support/picture_machine.h"
#include "picture/ppu.h"

namespace {

struct Scene {
    const char* Name;
    u8 Mask;
    int SpritesPerBand;  // sprites placed in each 16-line band (0 = none on screen)
    bool Tall;
};

// Processor time of this thread, so that time spent waiting for the shared cores is not counted.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double NanosecondsPerLine(PictureMachine& m, const Scene& scene, int frames, int runs) {
    std::mt19937 random(7);
    for (std::size_t i = 0; i < 0x3000; ++i) m.Video[i] = u8(random());
    for (u32 a = 0x3F00; a < 0x3F20; ++a) PpuDataWrite(a, u8(random()));
    std::fill(m.Sprites.begin(), m.Sprites.end(), 0xF0);
    int placed = 0;
    for (int band = 0; band < 14 && placed < 64; ++band) {
        for (int k = 0; k < scene.SpritesPerBand && placed < 64; ++k, ++placed) {
            m.SetSprite(placed, u8(8 + band * 16 + (k & 7)), u8(random()), u8(random()), u8(random()));
        }
    }
    m.SetControl(scene.Tall ? 0x30 : 0x10);
    m.SetMask(scene.Mask);

    // The best of several runs: the machine is shared, and the best is the least disturbed.
    volatile int sink = 0;
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const double start = ThreadSeconds();
        for (int frame = 0; frame < frames; ++frame) {
            ppu.VramAddress = u16((frame * 3) & 0x7FFF);
            ppu.FineXScroll = frame & 7;
            for (int line = 8; line < 232; ++line) {
                sink = sink + RenderScanline(line);
                ppu.VramAddress = u16(ppu.VramAddress + 0x1000);
            }
        }
        double ns = (ThreadSeconds() - start) * 1e9 / (frames * 224.0);
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

// Arguments: frames per run (1000), runs (7) and optionally the one scene to run
// (its index); small counts suit instruction counters.
int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (frames < 1 || runs < 1) {
        std::fprintf(stderr, "usage: render_bench [frames] [runs]\n");
        return 2;
    }
    PictureMachine m(MirroringVertical);
    const Scene scenes[] = {
        {"background only", 0x0E, 0, false},
        {"background, sprites on, none on screen", 0x1E, 0, false},
        {"background, 8x8 sprites, ~4 per line", 0x1E, 4, false},
        {"background, 8x16 sprites, ~8 per line", 0x1E, 5, true},
        {"background, left columns hidden, 8x16 ~8 per line", 0x18, 5, true},
        {"all 64 8x16 sprites on the same lines", 0x1E, 64, true},
    };
    const int only = argc > 3 ? std::atoi(argv[3]) : -1;
    int index = 0;
    for (const Scene& scene : scenes) {
        if (only >= 0 && index++ != only) continue;
        std::printf("%-52s %6.1f ns/line\n", scene.Name, NanosecondsPerLine(m, scene, frames, runs));
    }
    return 0;
}
