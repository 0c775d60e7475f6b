// The picture caches follow every way the picture's inputs change: each write
// below, made through its write path before or in the middle of a frame, must
// change the next picture exactly as it does with the caches off; and a state
// loaded or a rewind, on a running machine, gives the picture the machine
// without caches gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cartridge/mapper.h"
#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/rewind.h"
#include "machine/snapshot.h"
#include "picture/ppu.h"
#include "tests/support/machine.h"
#include "tests/support/picture_machine.h"

namespace {

using M = PictureMachine;
constexpr u8 Control = 0x10;  // background patterns at 0x1000, 8x8 sprites at 0x0000

// Random video memory and colours, vertical arrangement, 64 sprites down the picture.
void Scene(M& m) {
    std::mt19937 random(7);
    for (std::size_t i = 0; i < 0x3000; ++i) m.Video[i] = u8(random());
    for (u32 a = 0x3F00; a < 0x3F20; ++a) PpuDataWrite(a, u8(random()));
    for (int i = 0; i < 64; ++i) m.SetSprite(i, u8(20 + i * 3), u8(i), u8(i & 0x23), u8(i * 4));
    M::Write(0x2000, Control);
    M::Write(0x2001, 0x1E);
    M::Write(0x2005, 0x1B);  // coarse X 3, fine X 3
    M::Write(0x2005, 0);
}

// Lines 8-231 as the frame draws them: the horizontal scroll from the latch
// at each line; `midFrame` runs before line 120.
std::vector<u8> DrawFrame(M& m, const std::function<void()>& midFrame) {
    for (int line = 8; line <= 231; ++line) {
        if (line == 120 && midFrame) midFrame();
        const u32 y = u32(line) + 5;
        ppu.VramAddress = u16(((y & 7) << 12) | (((y >> 3) % 30) << 5) | (ppu.TempVramAddress & ScrollHorizontal));
        RenderScanline(line);
    }
    return m.Frame;
}

// Through the data port, then the scroll set again as a game sets it: the
// lines the write does not touch must look the same as before it.
void WriteVideo(u32 address, u8 value) {
    M::SetDataPort(address);
    M::Write(0x2007, value);
    M::Write(0x2005, 0x1B);
    M::Write(0x2005, 0);
}

struct Change {
    const char* What;
    bool MidFrame;
    std::function<void(M&)> Apply;
};

const std::vector<Change>& Changes() {
    static const std::vector<Change> changes = {
        {"name-table byte", false, [](M& m) { WriteVideo(0x2000 + 5 * 32 + 7, u8(m.Video[0x2000 + 5 * 32 + 7] + 1)); }},
        {"name-table byte of the neighbour table", true,
         [](M& m) { WriteVideo(0x2400 + 20 * 32 + 1, u8(m.Video[0x2400 + 20 * 32 + 1] ^ 0x55)); }},
        {"attribute byte", false, [](M& m) { WriteVideo(0x23C9, u8(m.Video[0x23C9] ^ 0xFF)); }},
        {"pattern row of a tile on show", true,
         [](M& m) {
             const u32 a = 0x1000 + m.Video[0x2000 + 18 * 32 + 9] * 16u + 2;
             WriteVideo(a, u8(m.Video[a] ^ 0xFF));
         }},
        {"palette entry", false, [](M& m) { WriteVideo(0x3F01, u8(m.Video[0x3F01] + 1)); }},
        {"memory replaced, then everything forgotten (as a restore does)", false,
         [](M& m) {
             m.Video[0x2000 + 9 * 32 + 4] = u8(m.Video[0x2000 + 9 * 32 + 4] + 1);
             ForgetPictureCaches();
         }},
        {"sprite palette entry", false, [](M& m) { WriteVideo(0x3F15, u8(m.Video[0x3F15] + 1)); }},
        {"backdrop", true, [](M& m) { WriteVideo(0x3F00, u8(m.Video[0x3F00] + 1)); }},
        {"background bank switch", false, [](M&) { MapPatternBank(5, 0x0800); }},
        {"sprite bank switch", true, [](M&) { MapPatternBank(0, 0x1C00); }},
        {"background table", true, [](M&) { M::Write(0x2000, Control ^ ControlBackgroundTable); }},
        {"tall sprites", false, [](M&) { M::Write(0x2000, Control | ControlTallSprites); }},
        {"arrangement", false, [](M&) { MirrorHorizontal(); }},
        {"scroll mid-frame", true, [](M&) { M::Write(0x2005, 0x4D), M::Write(0x2005, 0); }},
        {"sprite byte", false, [](M&) { M::Write(0x2003, 5 * 4), M::Write(0x2004, 90); }},
        {"sprite byte mid-frame", true, [](M&) { M::Write(0x2003, 40 * 4 + 3), M::Write(0x2004, 200); }},
        {"sprite transfer", false,
         [](M& m) {
             std::memcpy(&m.Cpu[0x0300], m.Sprites.data(), 256);
             for (int i = 0; i < 64; ++i) m.Cpu[0x0300 + i * 4] = u8(m.Cpu[0x0300 + i * 4] + 2);
             SpriteDma(0x03);
         }},
    };
    return changes;
}

struct Pictures {
    std::vector<u8> Before, After;
};

// Two frames (a line's whole key is kept from its second drawing on), the
// change, one more frame: with the caches on or off.
Pictures Play(const Change& c, bool cached) {
    M m(MirroringVertical);
    Scene(m);
    RenderWithCache = cached;
    ForgetPictureCaches();
    Pictures p;
    DrawFrame(m, nullptr);
    p.Before = DrawFrame(m, nullptr);
    if (c.MidFrame) {
        p.After = DrawFrame(m, [&] { c.Apply(m); });
    } else {
        c.Apply(m);
        p.After = DrawFrame(m, nullptr);
    }
    return p;
}

TEST(PictureCache, EveryWriteShowsAsWithoutTheCache) {
    for (const Change& c : Changes()) {
        SCOPED_TRACE(c.What);
        const Pictures plain = Play(c, false);
        const Pictures cached = Play(c, true);
        EXPECT_EQ(cached.Before, plain.Before);
        EXPECT_NE(plain.After, plain.Before) << "the change does not show";
        EXPECT_EQ(cached.After, plain.After);
    }
}

// Three frames: the scroll and the background table change together, then the
// table changes back alone. The last frame's lines have the second frame's
// scroll but the first frame's table: drawn again, not kept from either.
TEST(PictureCache, AChangeAndItsUndoingShowAsWithoutTheCache) {
    std::vector<u8> frames[2][3];
    for (bool cached : {false, true}) {
        M m(MirroringVertical);
        Scene(m);
        RenderWithCache = cached;
        ForgetPictureCaches();
        frames[cached][0] = DrawFrame(m, nullptr);
        M::Write(0x2000, Control ^ ControlBackgroundTable);
        M::Write(0x2005, 0x3B), M::Write(0x2005, 0);
        frames[cached][1] = DrawFrame(m, nullptr);
        M::Write(0x2000, Control);
        frames[cached][2] = DrawFrame(m, nullptr);
    }
    RenderWithCache = true;
    for (int f = 0; f < 3; ++f) EXPECT_EQ(frames[1][f], frames[0][f]) << "frame " << f + 1;
    EXPECT_NE(frames[0][2], frames[0][1]);
    EXPECT_NE(frames[0][2], frames[0][0]);
}

// A frame drawn with the caches off in between leaves no line to be kept.
TEST(PictureCache, AFrameWithoutTheCacheInBetweenKeepsNoLine) {
    M m(MirroringVertical);
    Scene(m);
    RenderWithCache = true;
    ForgetPictureCaches();
    DrawFrame(m, nullptr);
    const std::vector<u8> first = DrawFrame(m, nullptr);  // drawn twice: its lines are kept
    M::Write(0x2005, 0x3B), M::Write(0x2005, 0);
    RenderWithCache = false;
    const std::vector<u8> second = DrawFrame(m, nullptr);
    M::Write(0x2005, 0x1B), M::Write(0x2005, 0);
    RenderWithCache = true;
    EXPECT_NE(second, first);
    EXPECT_EQ(DrawFrame(m, nullptr), first);
}

// A running machine: whatever it shows after a state is loaded, or after a
// rewind, is what it shows with the caches off.
class PictureCacheMachine : public MachineTest {
protected:
    std::vector<u8> Picture() { return std::vector<u8>(ppu.FrameBuffer, ppu.FrameBuffer + FrameBufferBytes); }

    // Runs `image` with the caches on or off through: 40 frames, a snapshot,
    // 25 frames recorded in a rewind ring, a step back of 9, one frame, the
    // snapshot restored, one frame. Returns the picture after each of the
    // last four steps.
    std::vector<std::vector<u8>> Play(const std::string& image, bool cached) {
        RenderWithCache = cached;
        // A load keeps some latches of the machine before (the fine X scroll
        // among them): each run starts from power-on so that both start alike.
        PowerOnState();
        EXPECT_GE(LoadCartridge(image.c_str()), 0);
        std::vector<std::vector<u8>> pictures;
        for (int f = 0; f < 40; ++f) RunFrame();
        std::vector<u8> state, held;
        TakeSnapshot(SnapshotFull, &state);
        RewindRing ring;
        for (int f = 0; f < 25; ++f) {
            RunFrame();
            ring.RecordMachine();
        }
        pictures.push_back(Picture());
        std::string fault;
        EXPECT_EQ(StepBackMachine(ring, 9, &held, &fault), 9) << fault;
        RunFrame();
        pictures.push_back(Picture());
        EXPECT_TRUE(RestoreSnapshot(SnapshotFull, state.data(), state.size(), &fault)) << fault;
        pictures.push_back(Picture());
        RunFrame();
        pictures.push_back(Picture());
        CloseCartridge();
        return pictures;
    }
};

TEST_F(PictureCacheMachine, RewindAndStateLoadShowAsWithoutTheCache) {
    struct Restore {
        bool Saved = RenderWithCache;
        ~Restore() { RenderWithCache = Saved; }
    } restore;
    for (const char* scene : {"scroll", "irq", "sprites"}) {
        SCOPED_TRACE(scene);
        const std::string image = std::string(VARNOK_BINARY_DIR) + "/cartridges/scenes/" + scene + ".nes";
        const auto plain = Play(image, false);
        const auto cached = Play(image, true);
        ASSERT_EQ(plain.size(), 4u);
        EXPECT_NE(plain[1], plain[0]) << "the rewind does not show";
        EXPECT_NE(plain[3], plain[1]) << "the state does not show";
        for (size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(cached[k], plain[k]) << "step " << k;
    }
}

}  // namespace
