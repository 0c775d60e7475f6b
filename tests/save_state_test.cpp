// Save states and rewind: a state saved after N frames and loaded in a fresh
// runner gives, M frames on, the same RAM, video memory, picture and sound as
// one run of N + M frames; stepping back J frames and replaying the same input
// does too; damaged state files are refused without touching the machine.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "picture/ppu.h"
#include "machine/rewind.h"
#include "machine/snapshot.h"
#include "machine/state_file.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t WavHeader = 44;
constexpr size_t FrameSoundBytes = 2 * 735;

struct Outcome {
    int ExitCode;
    std::string Err;
};

Outcome Headless(const std::string& dir, const std::string& args) {
    std::string command = std::string(VARNOK_BINARY_DIR) + "/varnok-headless " + args + " >" + dir +
                          "/stdout.txt 2>" + dir + "/stderr.txt";
    int status = std::system(command.c_str());
    std::vector<u8> err = ReadWholeFile(dir + "/stderr.txt");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end())};
}

// Mapper 24's scanline IRQ every 240 lines, so that it runs across frame ends
// at a different line each frame; each IRQ keeps the main loop's count.
TestImage IrqAcrossFrames() {
    TestImage image(2, 1, 0x80, 0x10);
    image.SetProgram({0x78,                           // SEI
                      0xA9, 0x10, 0x8D, 0x00, 0xF0,   // LDA #16; STA $F000 (latch)
                      0xA9, 0x03, 0x8D, 0x01, 0xF0,   // LDA #3; STA $F001 (count, after-acknowledge)
                      0x58,                           // CLI
                      0xE6, 0x21, 0x4C, 0x0C, 0x80}); // loop: INC $21; JMP loop
    image.SetProgram({0xE6, 0x20,                     // INC $20
                      0xA5, 0x21, 0xA6, 0x20,         // LDA $21; LDX $20
                      0x9D, 0x00, 0x03,               // STA $0300,X
                      0x8D, 0x02, 0xF0, 0x40},        // STA $F002; RTI
                     0x8100);
    image.SetVector(0xFFFC, 0x8000);
    image.SetVector(0xFFFE, 0x8100);
    return image;
}

struct Cartridge {
    std::string Name;
    std::string Path;     // a bundled cartridge, or
    TestImage (*Make)();  // a made one, or
    int Mapper;           // a random program for this mapper
    unsigned Seed;
};

void PrintTo(const Cartridge& c, std::ostream* os) { *os << c.Name; }

const Cartridge Cartridges[] = {
    {"demo", "/cartridges/demo.nes", nullptr, 0, 0},
    {"vrc6demo", "/cartridges/vrc6demo.nes", nullptr, 24, 0},
    {"random0", "", nullptr, 0, 11},
    {"random24", "", nullptr, 24, 23},
    {"irq24", "", IrqAcrossFrames, 24, 0},
};

class StateRoundTrip : public ::testing::TestWithParam<Cartridge> {
protected:
    std::string Dir;
    std::string Image;
    std::string Script;

    void SetUp() override {
        Dir = ScratchDir();
        const Cartridge& c = GetParam();
        if (!c.Path.empty())
            Image = WriteScratchFile(Dir + "/" + c.Name + ".nes", ReadWholeFile(VARNOK_BINARY_DIR + c.Path));
        else if (c.Make)
            Image = WriteScratchFile(Dir + "/" + c.Name + ".nes", c.Make().Bytes());
        else
            Image = WriteScratchFile(Dir + "/" + c.Name + ".nes", RandomProgramImage(c.Mapper, c.Seed).Bytes());
        // Buttons held across the save and rewind points, so that input matters there.
        const std::string text = "0 -\n90 Start\n95 -\n110 A+Right B\n150 Left\n170 - Up\n230 -\n";
        Script = WriteScratchFile(Dir + "/input.txt", std::vector<u8>(text.begin(), text.end()));
    }
    // Each run starts without a battery save, as the first run did.
    Outcome RunFresh(const std::string& args) {
        fs::remove(fs::path(Image).replace_extension(".sav"));
        return Headless(Dir, "run " + Image + " --input " + Script + " " + args);
    }
    std::vector<u8> Sound(const std::string& name) {
        std::vector<u8> w = ReadWholeFile(Dir + "/" + name);
        return std::vector<u8>(w.begin() + std::min(w.size(), WavHeader), w.end());
    }
    void ExpectSameMachine(const std::string& a, const std::string& b) {
        for (const char* kind : {".ram", ".vram", ".png"})
            EXPECT_EQ(ReadWholeFile(Dir + "/" + a + kind), ReadWholeFile(Dir + "/" + b + kind)) << kind;
    }
    std::string Outputs(const std::string& name) {
        return " --dump-ram " + Dir + "/" + name + ".ram --dump-vram " + Dir + "/" + name + ".vram --png " + Dir +
               "/" + name + ".png --wav " + Dir + "/" + name + ".wav";
    }
};

TEST_P(StateRoundTrip, SaveThenLoadInAFreshRunnerEqualsOneRun) {
    constexpr int N = 120, M = 150;
    Outcome one = RunFresh("--frames " + std::to_string(N + M) + Outputs("whole"));
    ASSERT_EQ(one.ExitCode, 0) << one.Err;
    const std::string state = Dir + "/at120.state";
    Outcome first = RunFresh("--frames " + std::to_string(N) + " --save-state " + state + " --wav " + Dir + "/first.wav");
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    Outcome second = RunFresh("--frames " + std::to_string(M) + " --load-state " + state + Outputs("second"));
    ASSERT_EQ(second.ExitCode, 0) << second.Err;
    ExpectSameMachine("whole", "second");
    std::vector<u8> joined = Sound("first.wav"), rest = Sound("second.wav");
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined.size(), size_t(N + M) * FrameSoundBytes);
    EXPECT_TRUE(joined == Sound("whole.wav"));
}

TEST_P(StateRoundTrip, RewindThenReplayEqualsOneRun) {
    constexpr int N = 200, J = 75, M = 60;
    Outcome one = RunFresh("--frames " + std::to_string(N + M) + Outputs("whole"));
    ASSERT_EQ(one.ExitCode, 0) << one.Err;
    Outcome r = RunFresh("--frames " + std::to_string(N + M) + " --rewind-at " + std::to_string(N) + ":" +
                     std::to_string(J) + Outputs("rewound"));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    ExpectSameMachine("whole", "rewound");
    // The sound: frames 1..N, then N-J+1..N+M again.
    std::vector<u8> whole = Sound("whole.wav"), rewound = Sound("rewound.wav");
    ASSERT_EQ(rewound.size(), size_t(N + J + M) * FrameSoundBytes);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + N * FrameSoundBytes, rewound.begin()));
    EXPECT_TRUE(std::equal(whole.begin() + (N - J) * FrameSoundBytes, whole.end(),
                           rewound.begin() + N * FrameSoundBytes));
}

INSTANTIATE_TEST_SUITE_P(Cartridges, StateRoundTrip, ::testing::ValuesIn(Cartridges),
                         [](const auto& info) { return info.param.Name; });

// ---- refusals ----

// Field offsets in the payload, in the order the snapshot writes them.
constexpr size_t Payload = StateHeaderBytes;
constexpr size_t PrgPageField = Payload + 5 + 2 + 4 + 4 + 4 * 4;
constexpr size_t ScanlineField = Payload + 5 + 2 + 4 + 4;

void PutU32(std::vector<u8>& b, size_t at, u32 v) {
    for (int k = 0; k < 4; ++k) b[at + k] = u8(v >> (8 * k));
}
// A damaged field behind a correct CRC: only the field checks can catch it.
void Recrc(std::vector<u8>& b) { PutU32(b, b.size() - 4, Crc32(b.data(), b.size() - 4)); }

struct Damage {
    const char* Name;
    void (*Apply)(std::vector<u8>& file, const std::vector<u8>& otherCartridge);
    const char* Fault;
};

const Damage Damages[] = {
    {"empty", [](std::vector<u8>& b, const std::vector<u8>&) { b.clear(); }, "not a VARNOK state file"},
    {"wrong magic", [](std::vector<u8>& b, const std::vector<u8>&) { b[3] ^= 0x20; }, "not a VARNOK state file"},
    {"cut in the header", [](std::vector<u8>& b, const std::vector<u8>&) { b.resize(20); }, "truncated"},
    {"cut in the payload", [](std::vector<u8>& b, const std::vector<u8>&) { b.resize(b.size() / 2); }, "truncated"},
    {"cut before the CRC", [](std::vector<u8>& b, const std::vector<u8>&) { b.pop_back(); }, "truncated"},
    {"newer version", [](std::vector<u8>& b, const std::vector<u8>&) { PutU32(b, 8, StateFormatVersion + 1), Recrc(b); },
     "made by a newer version (2)"},
    {"another cartridge", [](std::vector<u8>& b, const std::vector<u8>& other) { b = other; },
     "belongs to another cartridge"},
    {"flipped payload bit", [](std::vector<u8>& b, const std::vector<u8>&) { b[b.size() / 2] ^= 0x04; },
     "damaged (CRC mismatch)"},
    {"bytes after the end", [](std::vector<u8>& b, const std::vector<u8>&) { b.push_back(0); },
     "damaged (bytes after the end)"},
    {"huge payload length", [](std::vector<u8>& b, const std::vector<u8>&) { PutU32(b, 40, 0x7FFFFFFF); },
     "damaged (payload length 2147483647 out of range)"},
    {"PRG bank out of range", [](std::vector<u8>& b, const std::vector<u8>&) { PutU32(b, PrgPageField, 9), Recrc(b); },
     "bank number out of range (PRG page 9)"},
    {"negative PRG bank", [](std::vector<u8>& b, const std::vector<u8>&) { PutU32(b, PrgPageField + 8, u32(-1)), Recrc(b); },
     "bank number out of range (-1)"},
    {"not at a frame end", [](std::vector<u8>& b, const std::vector<u8>&) { PutU32(b, ScanlineField, 17), Recrc(b); },
     "scanline (not taken at a frame end) out of range (17)"},
};

// Four frames of a small mapper-24 program that switches banks and writes video memory.
TestImage BankSwitcher() {
    TestImage image(4, 2, 0x80, 0x10);
    image.SetProgram({0xA9, 0x05, 0x8D, 0x00, 0xC0,   // LDA #5; STA $C000 (8 KiB bank at 0xC000)
                      0xA9, 0x03, 0x8D, 0x00, 0xD0,   // LDA #3; STA $D000 (CHR page)
                      0xE6, 0x10, 0x4C, 0x0A, 0x80}); // INC $10; JMP
    return image;
}

class SaveStateTest : public MachineTest {};

// Each damaged file is refused with its one message naming the file, and the
// running machine is byte for byte what it was.
TEST_F(SaveStateTest, EachDamagedFileIsRefusedAndTheMachineStaysAsItWas) {
    TestImage otherImage(1, 1);
    otherImage.SetProgram({0x4C, 0x00, 0x80});
    ASSERT_EQ(Load(otherImage, "other.nes"), 0);
    ASSERT_EQ(CloseCartridge(), 1);
    ASSERT_EQ(Load(BankSwitcher()), 24);
    const std::string good = Dir + "/good.state";
    const std::string damaged = Dir + "/damaged.state";
    int frames = 0;
    std::vector<u8> before, after;
    FakeHost.Pump = [&] {
        if (++frames < 4) return 1;
        std::string error;
        EXPECT_TRUE(SaveStateFile(good, 4, &error)) << error;
        TakeSnapshot(SnapshotFull, &before);
        for (const Damage& d : Damages) {
            std::vector<u8> file = ReadWholeFile(good);
            // Another cartridge's state: the same file with another image's digest.
            std::vector<u8> other = file;
            Sha1Digest digest;
            digest.Bytes[0] = 1;
            std::copy(digest.Bytes, digest.Bytes + 20, other.begin() + 12);
            Recrc(other);
            d.Apply(file, other);
            WriteScratchFile(damaged, file);
            u64 frame = 99;
            EXPECT_FALSE(LoadStateFile(damaged, &frame, &error)) << d.Name;
            EXPECT_EQ(error, damaged + ": " + d.Fault) << d.Name;
            EXPECT_EQ(frame, 99u) << d.Name;
            TakeSnapshot(SnapshotFull, &after);
            EXPECT_TRUE(after == before) << d.Name << ": the machine changed";
        }
        // The undamaged file loads, and gives its frame number.
        u64 frame = 0;
        EXPECT_TRUE(LoadStateFile(good, &frame, &error)) << error;
        EXPECT_EQ(frame, 4u);
        return 0;
    };
    RunMachine();
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(before.size(), SnapshotBytes(SnapshotFull));
}

// Five minutes of a bundled cartridge's play fit the ring with room to spare,
// and its oldest frame can still be reached.
TEST_F(SaveStateTest, TheRingHoldsFiveMinutesOfPlayWithinItsBound) {
    const std::string image = WriteScratchFile(Dir + "/vrc6demo.nes",
                                               ReadWholeFile(VARNOK_BINARY_DIR + std::string("/cartridges/vrc6demo.nes")));
    ASSERT_EQ(LoadCartridge(image.c_str()), 24);
    constexpr long Frames = 5 * 60 * 60 + 600;
    RewindRing ring;
    long frames = 0;
    FakeHost.Pump = [&] {
        ring.RecordMachine();
        return ++frames < Frames ? 1 : 0;
    };
    RunMachine();
    EXPECT_GE(ring.Frames(), size_t(5 * 60 * 60));
    EXPECT_LT(ring.Frames(), size_t(5 * 60 * 60 + RewindKeyframeEvery));
    EXPECT_LE(ring.StoredBytes(), RewindDefaultMaxBytes);
    std::vector<u8> oldest;
    while (ring.StepBack(&oldest)) {
    }
    std::string fault;
    EXPECT_TRUE(RestoreSnapshot(SnapshotMachine, oldest.data(), oldest.size(), &fault)) << fault;
    EXPECT_EQ(ring.Frames(), 1u);
}

// The bank numbers a state holds are rebuilt into the windows on load.
TEST_F(SaveStateTest, BanksComeBackFromTheirNumbers) {
    ASSERT_EQ(Load(BankSwitcher()), 24);
    std::vector<u8> saved;
    int frames = 0;
    FakeHost.Pump = [&] {
        ++frames;
        if (frames == 2) TakeSnapshot(SnapshotMachine, &saved);
        if (frames < 3) return 1;
        // Banks back to the power-on layout, then the snapshot's banks restored.
        SetupMapper();
        EXPECT_EQ(PrgWindows[2], cart.PrgRom + 6 * 0x2000);
        std::string fault;
        EXPECT_TRUE(RestoreSnapshot(SnapshotMachine, saved.data(), saved.size(), &fault)) << fault;
        EXPECT_EQ(PrgWindows[2], cart.PrgRom + 5 * 0x2000);
        EXPECT_EQ(ppu.PatternBanks[0], cart.ChrRom + 3 * 0x400);
        return 0;
    };
    RunMachine();
}

TEST(StateRefusalHeadless, ARefusedStateEndsTheRunWithCode3) {
    std::string dir = ScratchDir();
    TestImage image(1, 1);
    image.SetProgram({0x4C, 0x00, 0x80});
    std::string path = WriteScratchFile(dir + "/game.nes", image.Bytes());
    std::string state = WriteScratchFile(dir + "/bad.state", {'N', 'E', 'S', 0x1A});
    Outcome r = Headless(dir, "run " + path + " --frames 5 --load-state " + state);
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Err, "varnok-headless: " + state + ": not a VARNOK state file\n");
}

// A state whose frame number no run reaches (valid in every other way) is
// refused with one line, not run on with a frame count at the end of its range.
TEST(StateRefusalHeadless, AFrameNumberBeyondAnyRunIsRefused) {
    std::string dir = ScratchDir();
    TestImage image(1, 1);
    image.SetProgram({0x4C, 0x00, 0x80});
    std::string path = WriteScratchFile(dir + "/game.nes", image.Bytes());
    // A state a run saved, its frame number rewritten (the check sums made anew).
    std::string near = dir + "/near.state";
    ASSERT_EQ(Headless(dir, "run " + path + " --frames 3 --save-state " + near).ExitCode, 0);
    std::ifstream in(near, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoadCartridge(path.c_str());
    ASSERT_TRUE(MachineLoaded());
    Sha1Digest digest = ImageDigest();
    CloseCartridge();
    u64 stored = 0;
    std::vector<u8> payload;
    std::string fault;
    ASSERT_TRUE(DecodeStateFile(bytes.data(), bytes.size(), digest, &stored, &payload, &fault)) << fault;
    const u64 frames[] = {(u64(1) << 63) - 5, (u64(1) << 48) + 1, ~u64(0)};
    for (u64 frame : frames) {
        SCOPED_TRACE(frame);
        std::string state = WriteScratchFile(dir + "/far.state", EncodeStateFile(digest, frame, payload));
        std::string saved = dir + "/again.state";
        Outcome r = Headless(dir, "run " + path + " --frames 120 --load-state " + state + " --save-state " + saved);
        EXPECT_EQ(r.ExitCode, 3);
        EXPECT_EQ(r.Err, "varnok-headless: " + state + ": frame number " + std::to_string(frame) +
                             " is beyond any run (at most " + std::to_string(u64(1) << 48) + ")\n");
        EXPECT_FALSE(std::filesystem::exists(saved));
    }
}

// ---- the container's pieces ----

TEST(StateFile, Sha1AndCrc32MatchTheirPublishedValues) {
    struct Case {
        std::string Text;
        const char* Sha1;
        u32 Crc;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", 0x00000000},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", 0x352441C2},
        {"123456789", "f7c3bc1d808e04732adf679965ccc34ca7ae3441", 0xCBF43926},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f", 0xDC25BFBC},
    };
    for (const Case& c : cases) {
        const u8* p = reinterpret_cast<const u8*>(c.Text.data());
        Sha1 h;
        // In uneven pieces, so that the block buffering is crossed.
        for (size_t at = 0; at < c.Text.size(); at += 63) h.Update(p + at, std::min<size_t>(63, c.Text.size() - at));
        EXPECT_EQ(Sha1Hex(h.Finish()), c.Sha1) << c.Text.size();
        EXPECT_EQ(Crc32(p, c.Text.size()), c.Crc) << c.Text.size();
    }
}

TEST(StateFile, FieldsAreLittleEndianAndAShortReadFailsForGood) {
    std::vector<u8> out;
    ByteWriter w(&out);
    w.U16(0x1234), w.U32(0x89ABCDEF), w.U64(0x0102030405060708ull), w.I32(-2);
    EXPECT_EQ(out, (std::vector<u8>{0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 8, 7, 6, 5, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF}));
    ByteReader r(out.data(), out.size());
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.U32(), 0x89ABCDEFu);
    EXPECT_EQ(r.U64(), 0x0102030405060708ull);
    EXPECT_EQ(r.I32(), -2);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.U8(), 0);
    EXPECT_FALSE(r.Ok());
    ByteReader cut(out.data(), 3);
    cut.U16();
    cut.U16();  // one byte short
    EXPECT_FALSE(cut.Ok());
    EXPECT_EQ(cut.Remaining(), 0u);
}

// ---- the ring ----

// Snapshots of a made-up machine: a block of bytes of which a few change per frame.
std::vector<u8> Frame(int n) {
    std::vector<u8> b(50000, 0);
    for (size_t i = 0; i < b.size(); i += 997) b[i] = u8(i * 7 + n / 3);
    for (int k = 0; k < 40; ++k) b[(size_t(n) * 131 + size_t(k) * 17) % b.size()] = u8(n + k);
    return b;
}

TEST(RewindRing, StepsBackFrameByFrameAcrossWholeSnapshots) {
    RewindRing ring(10, 64 << 20, 7);
    for (int n = 0; n < 40; ++n) {
        std::vector<u8> f = Frame(n);
        SnapshotPiece pieces[2] = {{f.data(), 1000}, {f.data() + 1000, f.size() - 1000}};
        ring.Record(pieces, 2);
    }
    EXPECT_EQ(ring.Frames(), 40u);
    std::vector<u8> got;
    for (int n = 38; n >= 0; --n) {
        ASSERT_TRUE(ring.StepBack(&got)) << n;
        ASSERT_TRUE(got == Frame(n)) << "frame " << n;
    }
    EXPECT_FALSE(ring.StepBack(&got));
    EXPECT_EQ(ring.Frames(), 1u);
    // Recording goes on from the frame returned to.
    std::vector<u8> f = Frame(100);
    SnapshotPiece piece{f.data(), f.size()};
    ring.Record(&piece, 1);  // another layout: starts afresh
    EXPECT_EQ(ring.Frames(), 1u);
}

TEST(RewindRing, KeepsItsLengthAndItsMemoryBound) {
    RewindRing bySeconds(1, 64 << 20, 10);  // 60 frames
    RewindRing byBytes(300, 200000, 10);
    for (int n = 0; n < 400; ++n) {
        std::vector<u8> f = Frame(n);
        SnapshotPiece piece{f.data(), f.size()};
        bySeconds.Record(&piece, 1);
        byBytes.Record(&piece, 1);
    }
    // Whole groups (a whole snapshot and its differences) go at once, and never
    // below the length asked for.
    EXPECT_GE(bySeconds.Frames(), 60u);
    EXPECT_LT(bySeconds.Frames(), 70u);
    EXPECT_LE(byBytes.StoredBytes(), 200000u);
    EXPECT_GT(byBytes.Frames(), 10u);
    // The oldest frame kept is still reachable.
    std::vector<u8> got;
    size_t frames = bySeconds.Frames();
    for (size_t k = 1; k < frames; ++k) ASSERT_TRUE(bySeconds.StepBack(&got));
    EXPECT_TRUE(got == Frame(int(400 - frames)));
}

}  // namespace
