// The background has several ways to be drawn: directly, with the SSSE3 byte
// shuffle where the processor has one or the portable tables elsewhere, and
// from the cache with its colours mapped by AVX2, SSSE3 or portably. They all
// draw the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/picture_machine.h"
#include "picture/ppu.h"

namespace {

struct Way {
    const char* Name;
    bool Cache, Ssse3, Avx2;
};

TEST(RendererPaths, EveryWayDrawsWhatThePortableWayDraws) {
    struct Restore {
        bool Ssse3 = RenderWithSsse3, Avx2 = RenderWithAvx2;
        ~Restore() {
            RenderWithSsse3 = Ssse3;
            RenderWithAvx2 = Avx2;
        }
    } restore;
    std::vector<Way> ways = {{"cached portable", true, false, false}};
    if (restore.Ssse3) {
        ways.push_back({"direct SSSE3", false, true, false});
        ways.push_back({"cached SSSE3", true, true, false});
    }
    if (restore.Avx2) ways.push_back({"cached AVX2", true, true, true});
    if (ways.size() < 4) std::fprintf(stderr, "this processor lacks SSSE3 or AVX2: %zu ways compared\n", ways.size());

    PictureMachine m(MirroringVertical);
    std::mt19937 random(99);
    auto byte = [&] { return u8(random()); };
    std::vector<u8> otherBank(0x400), before(FrameRowBytes), portable(FrameRowBytes);
    for (int scene = 0; scene < 1500; ++scene) {
        SCOPED_TRACE(scene);
        for (std::size_t i = 0; i < 0x3000; ++i) m.Video[i] = byte();
        for (u8& b : otherBank) b = byte();
        for (int n = 0; n < 8; ++n) ppu.PatternBanks[n] = m.Video.data() + n * 0x400;
        ppu.PatternBanks[random() & 7] = otherBank.data();
        if (random() % 2) MirrorHorizontal();
        else MirrorVertical();
        for (u32 a = 0x3F00; a < 0x3F20; ++a) PpuDataWrite(a, byte());
        const int line = 8 + int(random() % 224);
        for (int i = 0; i < 64; ++i) m.SetSprite(i, u8(line - 1 - int(random() % 17)), byte(), byte(), byte());
        m.SetControl(byte());
        m.SetMask(u8(byte() | 0x08));  // background on
        ppu.VramAddress = u16(random() & 0x7FFF);
        ppu.FineXScroll = int(random() % 8);
        for (u8& b : before) b = byte();

        RenderWithCache = false;
        RenderWithSsse3 = false;
        std::memcpy(m.Row(line), before.data(), FrameRowBytes);
        const int portableHit = RenderScanline(line);
        std::memcpy(portable.data(), m.Row(line), FrameRowBytes);
        for (const Way& w : ways) {
            RenderWithCache = w.Cache;
            RenderWithSsse3 = w.Ssse3;
            RenderWithAvx2 = w.Avx2;
            ForgetPictureCaches();
            std::memcpy(m.Row(line), before.data(), FrameRowBytes);
            ASSERT_EQ(RenderScanline(line), portableHit) << w.Name;
            ASSERT_EQ(std::vector<u8>(m.Row(line), m.Row(line) + FrameRowBytes), portable)
                << w.Name << ": control " << int(m.Cpu[0x2000]) << " mask " << int(m.Cpu[0x2001]) << " v "
                << ppu.VramAddress << " fine X " << ppu.FineXScroll;
        }
    }
}

}  // namespace
