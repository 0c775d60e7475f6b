// Game Genie codes: decoding, cheats files, and what the processor reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cartridge/cheats.h"
#include "cartridge/mapper24.h"
#include "core/memory.h"
#include "host/cheats.h"
#include "machine/frame.h"
#include "machine/snapshot.h"
#include "tests/support/headless_run.h"
#include "tests/support/machine.h"

namespace {

CheatCode Code(const char* text) {
    CheatCode c;
    EXPECT_TRUE(DecodeGameGenie(text, &c)) << text;
    return c;
}

TEST(GameGenie, DecodesKnownCodes) {
    struct Case {
        const char* Code;
        u16 Address;
        u8 Value;
        int Compare;
    } cases[] = {
        // Published examples of the format.
        {"SXIOPO", 0x91D9, 0xAD, -1},
        {"GOSSIP", 0xD1DD, 0x14, -1},
        {"ZEXPYGLA", 0x94A7, 0x02, 0x03},
        {"sxiopo", 0x91D9, 0xAD, -1},  // either case
        // The ones the tests below give the demo cartridge: its robot's start column (116).
        {"AZYEAZ", 0x8278, 0x20, -1},
        {"AZNEAZGY", 0x8278, 0x20, 0x74},
        {"AZNEAZIY", 0x8278, 0x20, 0x75},
        // Every bit of address and value at its extreme.
        {"AAAAAA", 0x8000, 0x00, -1},
        {"NNNNNN", 0xFFFF, 0xFF, -1},
        {"NNNNNNNN", 0xFFFF, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        CheatCode code;
        ASSERT_TRUE(DecodeGameGenie(c.Code, &code));
        EXPECT_EQ(code.Address, c.Address);
        EXPECT_EQ(code.Value, c.Value);
        EXPECT_EQ(code.Compare, c.Compare);
    }
}

TEST(GameGenie, RefusesWhatIsNoCode) {
    for (const char* bad : {"", "SXIOP", "SXIOPOA", "SXIOPOPOP", "SXIOPB", "SXIO-PO", "SXIOPO ", "12345678"}) {
        CheatCode code;
        EXPECT_FALSE(DecodeGameGenie(bad, &code)) << "'" << bad << "'";
        std::string error;
        EXPECT_FALSE(ParseGivenCheat(bad, &code, &error));
        EXPECT_NE(error.find(std::string("'") + bad + "'"), std::string::npos) << error;
    }
}

TEST(GameGenie, CheatsFileTakesCodesAndNamesAndNamesTheBadLines) {
    std::vector<CheatCode> codes;
    std::vector<std::string> refusals;
    ParseCheatsText("# lives\nSXIOPO Infinite lives\r\n\n  ZEXPYGLA\nQQQQQQ broken\nGOSSIP\tTab named\n", "g.cht",
                    &codes, &refusals);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0].Text, "SXIOPO");
    EXPECT_EQ(codes[0].Name, "Infinite lives");
    EXPECT_EQ(codes[1].Name, "");
    EXPECT_EQ(codes[2].Name, "Tab named");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].rfind("g.cht:5: 'QQQQQQ'", 0), 0u) << refusals[0];
    EXPECT_EQ(CheatsPathBeside("/roms/game.zip"), "/roms/game.cht");
}

// A machine the tests load: 32 KiB of program, every byte its 8 KiB page's number.
class CheatsTest : public MachineTest {
protected:
    void LoadPages(int prgBanks, int mapper) {
        TestImage image(prgBanks, 1, u8(mapper << 4), u8(mapper & 0xF0));
        for (size_t i = 0; i < image.Prg.size(); ++i) image.Prg[i] = u8(i / 0x2000);
        image.SetProgram({0x4C, 0x00, 0x80});
        ASSERT_GE(Load(image), 0);
    }
};

TEST_F(CheatsTest, ReadsFollowTheCodesAndTheirCompareValueAndNothingElse) {
    LoadPages(2, 0);
    const u8 before = CpuRead(0x9000);  // page 0
    SetCheats({Code("AZYEAZ")});        // 0x8278 := 0x20
    EXPECT_EQ(CpuRead(0x8278), 0x20);
    EXPECT_EQ(DirectRead(0x8278), 0x20);  // the instruction stream sees it too
    EXPECT_EQ(CpuRead(0x8279), 0x00);
    EXPECT_EQ(CpuRead(0x9000), before);
    EnableCheats(false);
    EXPECT_EQ(CpuRead(0x8278), 0x00);
    EnableCheats(true);
    EXPECT_EQ(CpuRead(0x8278), 0x20);
    // An 8-letter code acts only where the ROM holds its compare value.
    SetCheats({Code("AZNEAZGY")});  // compare 0x74: page 0 holds 0
    EXPECT_EQ(CpuRead(0x8278), 0x00);
    SetCheats({});
    EXPECT_EQ(PrgWindows[0], cart.PrgRom);  // back on the ROM itself
}

TEST_F(CheatsTest, BankSwitchesAndRestoresKeepTheCodesAndSnapshotsNeverSeeThem) {
    LoadPages(8, 24);  // 128 KiB: pages 0-15
    RunFrame();
    std::vector<u8> plain;
    TakeSnapshot(SnapshotMachine, &plain);
    // 0xC123 := 0x77 where the ROM holds 5: only page 5 in the window at 0xC000.
    CheatCode c;
    c.Address = 0xC123, c.Value = 0x77, c.Compare = 5;
    SetCheats({c});
    std::vector<u8> withCodes;
    TakeSnapshot(SnapshotMachine, &withCodes);
    EXPECT_TRUE(plain == withCodes);
    for (int page : {4, 5, 6, 5}) {
        Mapper24Write(0xC000, u8(page));
        EXPECT_EQ(CpuRead(0xC123), page == 5 ? 0x77 : page) << page;
        EXPECT_EQ(CpuRead(0xC124), page) << page;
    }
    std::string fault;
    ASSERT_TRUE(RestoreSnapshot(SnapshotMachine, plain.data(), plain.size(), &fault)) << fault;
    Mapper24Write(0xC000, 5);
    EXPECT_EQ(CpuRead(0xC123), 0x77);
    ASSERT_TRUE(RestoreSnapshot(SnapshotMachine, withCodes.data(), withCodes.size(), &fault)) << fault;
    EXPECT_EQ(CpuRead(0xC124), cart.PrgWindowOffsets[2] / 0x2000);
    // A new image starts without codes.
    LoadPages(2, 0);
    EXPECT_TRUE(cheats.Codes.empty());
    EXPECT_EQ(PrgWindows[0], cart.PrgRom);
}

// The demo cartridge's robot starts at column 116 (RAM 0x08); a code moves it.
TEST(GameGenieDemo, ACodeChangesWhatTheDemoShows) {
    std::string dir = ScratchDir();
    // A copy: the demo counts its power-ons in its battery save, which each run removes.
    std::string demo = WriteScratchFile(dir + "/demo.nes", ReadWholeFile(std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes"));
    struct Case {
        const char* Name;
        std::string Args;
        bool Moved;
    } cases[] = {
        {"none", "", false},
        {"six letters", " --cheat AZYEAZ", true},
        {"eight, compare met", " --cheat azneazgy", true},
        {"eight, compare not met", " --cheat AZNEAZIY", false},
    };
    std::vector<u8> plainPicture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(dir + "/demo.sav");
        std::string png = dir + "/shown.png", ram = dir + "/ram.bin";
        RunResult r = RunHeadless(dir, "run " + demo + " --frames 30 --png " + png + " --dump-ram " + ram + c.Args);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(ReadWholeFile(ram).at(0x08), c.Moved ? 0x20 : 116);
        if (plainPicture.empty()) plainPicture = ReadWholeFile(png);
        else EXPECT_EQ(ReadWholeFile(png) != plainPicture, c.Moved);
    }
    // From a cheats file beside the image; a bad code there is named and left out.
    std::string copy = WriteScratchFile(dir + "/game.nes", ReadWholeFile(demo));
    WriteScratchFile(dir + "/game.cht", {'A', 'Z', 'Y', 'E', 'A', 'Z', ' ', 'x', '\n', 'B', 'A', 'D', '\n'});
    RunResult r = RunHeadless(dir, "run " + copy + " --frames 30 --dump-ram " + dir + "/ram.bin");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadWholeFile(dir + "/ram.bin").at(0x08), 0x20);
    EXPECT_NE(r.Err.find(dir + "/game.cht:2: 'BAD' is not a Game Genie code"), std::string::npos) << r.Err;
    // A bad code on the command line is refused before anything runs.
    r = RunHeadless(dir, "run " + copy + " --frames 30 --cheat SXIOPB");
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("'SXIOPB' is not a Game Genie code"), std::string::npos) << r.Err;
}

}  // namespace
