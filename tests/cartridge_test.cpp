/*
 * Loads test images and checks the shared globals cart, mem, ppu, frame, cpu and machine against
 * what each load, reset and close should leave. LoadCartridge returns the mapper number, or -1
 * when the image is refused and nothing is built; CloseCartridge frees every buffer and returns 1,
 * or 0 when the battery save could not be written, with the reason in CartridgeSaveError. Save RAM
 * is the 8192 bytes at 0x6000, written to the image's .sav file on close and read back on load and
 * on reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "cartridge/battery.h"
#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

using CartridgeTest = MachineTest;

// The i >> 8 term shifts each 256-byte block, so a block copied to the wrong offset no longer
// matches, which a plain i * 7 pattern repeating every 256 bytes would miss.
std::vector<u8> Pattern(size_t size, u8 seed) {
    std::vector<u8> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = u8(seed + i * 7 + (i >> 8));
    return v;
}

// The 8192 bytes from 0x6000 to 0x7FFF: save RAM as the CPU sees it.
std::vector<u8> SaveRam() { return std::vector<u8>(mem.CpuMemory + 0x6000, mem.CpuMemory + 0x8000); }

// Files in the directory other than the image and its save: leftovers of a save.
std::vector<std::string> StrayFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name != "game.nes" && name != "game.sav") out.push_back(name);
    }
    return out;
}

// Byte 6 gives the mirroring (bit 0 set gives 2, clear gives 1), the battery (0x02) and the
// mapper's low nibble; byte 7's high nibble is added only when the header is read as valid, e.g.
// 0x10 and 0x20 give mapper 0x21, while 0x81 with junk 0x44 gives 8.
TEST_F(CartridgeTest, HeaderBytesSixAndSeven) {
    struct Case {
        u8 flags6, flags7;
        int mapper, mirroring, battery;
    } cases[] = {
        {0x81, 0x44, 8, 2, 0},     // junk in byte 7: ignored
        {0x80, 0x10, 24, 1, 0},
        {0x02, 0x00, 0, 1, 1},
        {0x01, 0x00, 0, 2, 0},
        {0x10, 0x20, 0x21, 1, 0},
        {0x80, 0x18, 24, 1, 0},    // NES 2.0 layout: byte 7's high bits count
        {0x03, 0x08, 0, 2, 1},     // NES 2.0 with mapper 0
        {0x40, 0x0C, 4, 1, 0},     // bits 2-3 = 11 is not NES 2.0: byte 7 ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "flags6=0x" << int(c.flags6) << " flags7=0x" << int(c.flags7));
        TestImage image(2, 1, c.flags6, c.flags7);
        // Load returns the mapper number on success, so an unsupported mapper still counts as
        // loaded.
        ASSERT_EQ(Load(image), c.mapper) << CartridgeLoadError();
        ASSERT_TRUE(MachineLoaded());
        EXPECT_EQ(cart.CartridgeInfo.MapperNumber, c.mapper);
        EXPECT_EQ(cart.CartridgeInfo.Mirroring, c.mirroring);
        EXPECT_EQ(cart.CartridgeInfo.HasBattery, c.battery);
        EXPECT_EQ(cart.CartridgeInfo.PrgSize, 32768);
        EXPECT_EQ(cart.CartridgeInfo.ChrSize, 8192);
        // Of the mappers in this table, only 0 and 24 start emulation.
        bool supported = c.mapper == 0 || c.mapper == 24;
        // Every buffer is built either way; only a supported mapper is started.
        EXPECT_NE(mem.CpuMemory, nullptr);
        EXPECT_NE(cart.PrgRom, nullptr);
        EXPECT_NE(ppu.FrameBuffer, nullptr);
        EXPECT_EQ(machine.EmulationRunning, supported ? 1 : 0);
        // Closing with no battery returns 1 and frees the CPU memory.
        EXPECT_EQ(CloseCartridge(), 1);
        EXPECT_EQ(mem.CpuMemory, nullptr);
    }
}

// Byte 7 bits 2-3 = binary 10 marks NES 2.0 only when the sizes that layout
// gives (byte 9 holds their high bits) fit in the file; junk text in bytes
// 7-15 of an old header must not turn mapper 0 into mapper 64.
TEST_F(CartridgeTest, Nes2MarkBelievedOnlyWhenItsSizesFit) {
    // Each case rewrites header bytes 8-15 of a two-bank image, and PRG must come out as 32768
    // bytes in every case.
    struct Case {
        const char* name;
        u8 flags6, flags7;
        std::string tail;  // header bytes 8-15
        int mapper;
    } cases[] = {
        {"old header, junk text", 0x00, 0x48, "ELLOWRLD", 0},  // byte 9 'L': 50 MiB of PRG
        {"old header, CHR high bits", 0x00, 0x48, std::string("\0\x30", 2) + "ABCDEF", 0},  // 6 MiB of CHR
        {"NES 2.0 mapper 24", 0x80, 0x18, std::string(8, '\0'), 24},
        {"NES 2.0 with the high bits that fit", 0x00, 0x48, std::string(8, '\0'), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes = TestImage(2, 1, c.flags6, c.flags7).Bytes();
        for (size_t i = 0; i < 8; ++i) bytes[8 + i] = u8(c.tail[i]);
        std::string path = WriteScratchFile(Dir + "/nes2.nes", bytes);
        EXPECT_EQ(LoadCartridge(path.c_str()), c.mapper) << CartridgeLoadError();
        EXPECT_EQ(cart.CartridgeInfo.PrgSize, 32768);
        CloseCartridge();
    }
}

// A trainer lands at 0x7000-0x71FF and 100 trailing bytes are ignored; the load also sets 0x4015
// to 0x40, a line budget of 114, scanline 0, and four CPU windows 0x2000 apart in CpuMemory.
TEST_F(CartridgeTest, BufferContentsAfterLoad) {
    TestImage image(1, 1);
    image.Prg = Pattern(16384, 3);
    image.Chr = Pattern(8192, 9);
    image.Trainer = Pattern(512, 5);
    std::vector<u8> bytes = image.Bytes();
    bytes.resize(bytes.size() + 100, 0xEE);  // trailing bytes are ignored
    std::string path = WriteScratchFile(Dir + "/game.nes", bytes);
    ASSERT_EQ(LoadCartridge(path.c_str()), 0) << CartridgeLoadError();
    EXPECT_EQ(std::vector<u8>(cart.PrgRom, cart.PrgRom + 16384), image.Prg);
    EXPECT_EQ(std::vector<u8>(cart.ChrRom, cart.ChrRom + 8192), image.Chr);
    EXPECT_EQ(std::vector<u8>(mem.CpuMemory + 0x7000, mem.CpuMemory + 0x7200), image.Trainer);
    EXPECT_EQ(mem.CpuMemory[0x4015], 0x40);
    EXPECT_EQ(CpuRead(0x4015), 0x40);
    EXPECT_EQ(cpu.CpuRegisters->LineBudget, 114);
    EXPECT_EQ(frame.CurrentScanline, 0);
    EXPECT_EQ(frame.ForcedIrqMode, 0);
    EXPECT_TRUE(SaveRamPath.empty());  // no battery, no save path
    for (int k = 0; k < 4; ++k) EXPECT_EQ(mem.CpuWindows[k], mem.CpuMemory + k * 0x2000);
}

TEST_F(CartridgeTest, RefusedImagesBuildNothing) {
    // withBytes wraps a fixed vector in a callable that ignores the path; truncated keeps the
    // first size bytes of a valid battery image, so each case fails at one later check.
    auto withBytes = [](std::vector<u8> b) { return [b](const std::string&) { return b; }; };
    TestImage good(1, 1, 0x02);
    std::vector<u8> goodBytes = good.Bytes();
    auto truncated = [&](size_t size) {
        return withBytes(std::vector<u8>(goodBytes.begin(), goodBytes.begin() + long(size)));
    };
    // Byte 3 of the signature is replaced, byte 4 (the PRG count) is zeroed, and the trainer bit
    // 0x04 of byte 6 is set with only 300 bytes after the 16-byte header.
    std::vector<u8> badSignature = goodBytes;
    badSignature[3] = 0x1B;
    std::vector<u8> noPrg = goodBytes;
    noPrg[4] = 0;
    std::vector<u8> trainerFlag = goodBytes;
    trainerFlag[6] |= 4;
    trainerFlag.resize(16 + 300);

    struct Case {
        const char* name;
        std::function<std::vector<u8>(const std::string&)> bytes;  // empty: no file
        const char* says;
    } cases[] = {
        {"missing", nullptr, "cannot open the file"},
        {"directory", nullptr, "is a directory"},
        {"empty", withBytes({}), "too short to be a cartridge image"},
        {"short-header", truncated(10), "shorter than its header"},
        {"signature", withBytes(badSignature), "no \"NES\" signature"},
        {"no-prg", withBytes(noPrg), "no PRG ROM"},
        {"trainer", withBytes(trainerFlag), "the trainer has 300 of 512 bytes"},
        {"short-prg", truncated(16 + 1000), "the PRG ROM has 1000 of 16384 bytes"},
        {"short-chr", truncated(16 + 16384 + 8191), "the CHR ROM has 8191 of 8192 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = Dir + "/" + c.name;
        fs::create_directories(dir);
        std::string path = dir + "/game.nes";
        // The directory case makes the image path itself a directory; the missing case, with no
        // callable, writes nothing.
        if (std::string(c.name) == "directory") fs::create_directories(path);
        else if (c.bytes) WriteScratchFile(path, c.bytes(path));
        // Every refusal returns -1, leaves each buffer null and gives one line starting with the
        // path and containing the reason.
        EXPECT_EQ(LoadCartridge(path.c_str()), -1);
        EXPECT_FALSE(MachineLoaded());
        const std::string& error = CartridgeLoadError();
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_EQ(cpu.CpuRegisters, nullptr);
        EXPECT_EQ(mem.CpuMemory, nullptr);
        EXPECT_EQ(cart.PrgRom, nullptr);
        EXPECT_EQ(cart.ChrRom, nullptr);
        EXPECT_EQ(ppu.FrameBuffer, nullptr);
        EXPECT_FALSE(fs::exists(dir + "/game.sav"));  // the battery image's save is not touched
        // With nothing loaded, reset does nothing and close still returns 1.
        ResetMachine();  // nothing loaded: must not touch anything
        EXPECT_EQ(CloseCartridge(), 1);
    }
}

// Only the extension after the last dot of the file name is replaced; dots in directory names are
// ignored, a name without one gets .sav appended, and "title." becomes "title.sav".
TEST(SavePath, LastDotOfTheFileNameOnly) {
    struct Case {
        const char* image;
        const char* save;
    } cases[] = {
        {"/games/title.nes", "/games/title.sav"},
        {"C:\\games\\title.nes", "C:\\games\\title.sav"},
        {"title", "title.sav"},
        {"games.d/title", "games.d/title.sav"},
        {"/a.b/c.d/title.v1.nes", "/a.b/c.d/title.v1.sav"},
        {"./title", "./title.sav"},
        {"title.", "title.sav"},
    };
    for (const Case& c : cases) EXPECT_EQ(SavePathFor(c.image), c.save) << c.image;
}

// The first load finds no save and reads zeros; RAM written through CpuWrite is stored on close
// and read back whole by the next load, with no temporary file left beside the save.
TEST_F(CartridgeTest, BatteryRamSurvivesCloseAndLoad) {
    TestImage image(1, 1, 0x02);
    std::string path = Write(image);
    ASSERT_EQ(LoadCartridge(path.c_str()), 0);
    EXPECT_EQ(SaveRamPath, Dir + "/game.sav");
    EXPECT_EQ(SaveRam(), std::vector<u8>(8192, 0));  // no save file yet
    std::vector<u8> ram = Pattern(8192, 1);
    for (int i = 0; i < 8192; ++i) CpuWrite(0x6000 + i, ram[i]);
    ASSERT_EQ(CloseCartridge(), 1) << CartridgeSaveError();
    EXPECT_EQ(ReadWholeFile(Dir + "/game.sav"), ram);
    EXPECT_TRUE(StrayFiles(Dir).empty());

    ASSERT_EQ(LoadCartridge(path.c_str()), 0);
    EXPECT_EQ(SaveRam(), ram);
    // A second close replaces the file whole.
    CpuWrite(0x6000, 0xAB);
    ram[0] = 0xAB;
    ASSERT_EQ(CloseCartridge(), 1);
    EXPECT_EQ(ReadWholeFile(Dir + "/game.sav"), ram);
    EXPECT_TRUE(StrayFiles(Dir).empty());
}

// A shorter save fills the start of RAM and leaves the rest zero, a longer one supplies only its
// first 8192 bytes; for 100 bytes, entries 0-99 come from the file. Every close writes exactly
// 8192 bytes.
TEST_F(CartridgeTest, SaveFilesOfOtherSizes) {
    struct Case {
        size_t size;
    } cases[] = {{0}, {100}, {8191}, {8192}, {9000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<u8> file = Pattern(c.size, 0x31);
        WriteScratchFile(Dir + "/game.sav", file);
        ASSERT_EQ(Load(TestImage(1, 1, 0x02)), 0);
        std::vector<u8> expected(8192, 0);
        for (size_t i = 0; i < std::min<size_t>(c.size, 8192); ++i) expected[i] = file[i];
        EXPECT_EQ(SaveRam(), expected);
        ASSERT_EQ(CloseCartridge(), 1);
        EXPECT_EQ(ReadWholeFile(Dir + "/game.sav").size(), 8192u);
    }
}

// The trainer's 0x7000 area lies inside save RAM, yet the whole file comes back, so the save is
// read after the trainer is placed.
TEST_F(CartridgeTest, BatterySaveReadAfterTheTrainer) {
    TestImage image(1, 1, 0x02);
    image.Trainer = Pattern(512, 0x70);
    std::vector<u8> file = Pattern(8192, 0x20);
    WriteScratchFile(Dir + "/game.sav", file);
    ASSERT_EQ(Load(image), 0);
    EXPECT_EQ(SaveRam(), file);
}

// Reset brings save RAM back from the file written at the last close, not from RAM written since,
// zeroes other memory and PPU state, restores 0x4015 to 0x40, keeps the machine running and writes
// no file.
TEST_F(CartridgeTest, ResetRestoresRamFromTheFileAsLastWritten) {
    TestImage image(1, 1, 0x02);
    std::string path = Write(image);
    ASSERT_EQ(LoadCartridge(path.c_str()), 0);
    std::vector<u8> closed = Pattern(8192, 0x44);
    std::memcpy(mem.CpuMemory + 0x6000, closed.data(), 8192);
    ASSERT_EQ(CloseCartridge(), 1);

    ASSERT_EQ(LoadCartridge(path.c_str()), 0);
    for (u32 a = 0x6000; a < 0x8000; a += 3) CpuWrite(a, 0x99);
    CpuWrite(0x0123, 0x55);
    ppu.FrameBuffer[100] = 7;
    ppu.SpriteMemory[5] = 9;
    ppu.VideoMemory[0x2000] = 3;
    frame.CurrentScanline = 120;
    ppu.VramAddress = 0x1234;
    ResetMachine();
    EXPECT_EQ(SaveRam(), closed);  // not the 0x99s written since
    EXPECT_EQ(mem.CpuMemory[0x0123], 0);
    EXPECT_EQ(mem.CpuMemory[0x4015], 0x40);
    EXPECT_EQ(ppu.FrameBuffer[100], 0);
    EXPECT_EQ(ppu.SpriteMemory[5], 0);
    EXPECT_EQ(ppu.VideoMemory[0x2000], 0);
    EXPECT_EQ(frame.CurrentScanline, 0);
    EXPECT_EQ(ppu.VramAddress, 0);
    EXPECT_EQ(machine.EmulationRunning, 1);
    // The reset did not write the file.
    EXPECT_EQ(ReadWholeFile(Dir + "/game.sav"), closed);
}

// Without a battery, reset zeroes the trainer area while ForcedIrqMode survives; only a new load
// clears it.
TEST_F(CartridgeTest, ResetDropsTheTrainerAndKeepsTheGamePatch) {
    TestImage image(1, 1);
    image.Trainer = Pattern(512, 0x70);
    ASSERT_EQ(Load(image), 0);
    EXPECT_EQ(std::vector<u8>(mem.CpuMemory + 0x7000, mem.CpuMemory + 0x7200), image.Trainer);
    frame.ForcedIrqMode = 2;
    ResetMachine();
    EXPECT_EQ(std::vector<u8>(mem.CpuMemory + 0x7000, mem.CpuMemory + 0x7200), std::vector<u8>(512, 0));
    EXPECT_EQ(frame.ForcedIrqMode, 2);
    ASSERT_EQ(CloseCartridge(), 1);
    ASSERT_EQ(Load(image), 0);
    EXPECT_EQ(frame.ForcedIrqMode, 0);  // a load clears it
}

// The save is broken after the load, so close returns 0 with a one-line error starting with the
// save path; the machine is freed anyway, and if the directory remains no stray file is left.
TEST_F(CartridgeTest, SaveThatCannotBeWrittenIsReported) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> breakIt;  // after the load
    } cases[] = {
        {"save path is a directory", [](const std::string& dir) { fs::create_directories(dir + "/game.sav"); }},
        {"directory removed", [](const std::string& dir) { fs::remove_all(dir); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = Dir + "/" + c.name;
        std::string path = WriteScratchFile(dir + "/game.nes", TestImage(1, 1, 0x02).Bytes());
        ASSERT_EQ(LoadCartridge(path.c_str()), 0);
        c.breakIt(dir);
        EXPECT_EQ(CloseCartridge(), 0);
        EXPECT_EQ(CartridgeSaveError().rfind(dir + "/game.sav: ", 0), 0u) << CartridgeSaveError();
        EXPECT_EQ(CartridgeSaveError().find('\n'), std::string::npos);
        // The machine is gone all the same, and no temporary file is left behind.
        EXPECT_FALSE(MachineLoaded());
        EXPECT_EQ(mem.CpuMemory, nullptr);
        if (fs::exists(dir)) {
            EXPECT_TRUE(StrayFiles(dir).empty());
        }
    }
}

// With no machine, reset does nothing, close returns 1 and RunFrame leaves the scanline but clears
// AtFrameEnd.
TEST_F(CartridgeTest, NothingHappensWithoutAMachine) {
    ResetMachine();
    EXPECT_EQ(CloseCartridge(), 1);
    frame.CurrentScanline = 240;
    frame.AtFrameEnd = true;
    RunFrame();
    EXPECT_EQ(frame.CurrentScanline, 240);
    EXPECT_FALSE(frame.AtFrameEnd);
    EXPECT_EQ(mem.CpuMemory, nullptr);
}

// Mapper 8 is loaded and returned but never started, and reset does not start it.
TEST_F(CartridgeTest, UnsupportedMapperIsBuiltButNotStarted) {
    ASSERT_EQ(Load(TestImage(1, 1, 0x81, 0x44)), 8);
    EXPECT_TRUE(MachineLoaded());
    EXPECT_EQ(machine.EmulationRunning, 0);
    ResetMachine();  // nothing to reset: it was never started
    EXPECT_EQ(machine.EmulationRunning, 0);
    EXPECT_EQ(CloseCartridge(), 1);
}

// The second Load closes the first machine, whose battery RAM is written to game.sav before the
// other image replaces it.
TEST_F(CartridgeTest, LoadingOverAMachineClosesItFirst) {
    TestImage image(1, 1, 0x02);
    ASSERT_EQ(Load(image), 0);
    CpuWrite(0x6000, 0x77);
    ASSERT_EQ(Load(TestImage(1, 1), "other.nes"), 0);
    EXPECT_EQ(ReadWholeFile(Dir + "/game.sav").at(0), 0x77);
}

}  // namespace
