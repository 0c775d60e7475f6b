// Battery saves around the player's own files: an image that is its own save,
// saves reached through links, hard-linked saves, permission bits, and the
// save written while the game runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "cartridge/battery.h"
#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> Pattern(u8 seed) {
    std::vector<u8> v(SaveRamBytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = u8(seed + i * 13 + (i >> 9));
    return v;
}

void SetSaveRam(const std::vector<u8>& bytes) { std::memcpy(mem.CpuMemory + 0x6000, bytes.data(), bytes.size()); }
std::vector<u8> SaveRam() { return std::vector<u8>(mem.CpuMemory + 0x6000, mem.CpuMemory + 0x8000); }

class BatterySaveTest : public MachineTest {
protected:
    std::vector<u8> Old = Pattern(0x11);
    std::vector<u8> New = Pattern(0x77);
    std::string Image;

    void SetUp() override {
        MachineTest::SetUp();
        Image = Write(TestImage(1, 1, 0x02));
    }
    // Loads the battery image, checks it read `expected`, stores New, closes.
    int RunSession(const std::vector<u8>& expected) {
        EXPECT_EQ(LoadCartridge(Image.c_str()), 0) << CartridgeLoadError();
        EXPECT_EQ(SaveRam(), expected);
        SetSaveRam(New);
        return CloseCartridge();
    }
    // Files in `dir` that are none of `names`: leftovers of a save.
    static std::vector<std::string> Strays(const std::string& dir, const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (std::find(names.begin(), names.end(), name) == names.end()) out.push_back(name);
        }
        return out;
    }
};

TEST_F(BatterySaveTest, AnImageIsNeverItsOwnSave) {
    // Named like its save, or with its save path a link back to it.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& dir)> make;  // returns the image path
    } cases[] = {
        {"named .sav", [](const std::string& dir) { return WriteScratchFile(dir + "/x.sav", TestImage(1, 1, 0x02).Bytes()); }},
        {"save links to image",
         [](const std::string& dir) {
             std::string image = WriteScratchFile(dir + "/game.nes", TestImage(1, 1, 0x02).Bytes());
             fs::create_symlink("game.nes", dir + "/game.sav");
             return image;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = Dir + "/" + c.name;
        fs::create_directories(dir);
        std::string image = c.make(dir);
        std::vector<u8> before = ReadWholeFile(image);
        ASSERT_EQ(LoadCartridge(image.c_str()), 0) << CartridgeLoadError();
        EXPECT_EQ(SaveRam(), std::vector<u8>(SaveRamBytes, 0));  // the image was not read as RAM
        EXPECT_EQ(CartridgeLoadNotice(), image + ": battery save is off for this session: its save file " +
                                             SavePathFor(image) + " is the image itself");
        SetSaveRam(New);
        ResetMachine();
        EXPECT_EQ(SaveRam(), std::vector<u8>(SaveRamBytes, 0));
        SetSaveRam(New);
        EXPECT_EQ(CloseCartridge(), 1) << CartridgeSaveError();
        EXPECT_EQ(ReadWholeFile(image), before);
        EXPECT_TRUE(Strays(dir, {"x.sav", "game.nes", "game.sav"}).empty());
        // An ordinary image afterwards gets no notice.
        ASSERT_EQ(LoadCartridge(Image.c_str()), 0);
        EXPECT_EQ(CartridgeLoadNotice(), "");
        CloseCartridge();
    }
}

TEST_F(BatterySaveTest, ALinkedSaveIsWrittenThroughAndStaysALink) {
    fs::create_directories(Dir + "/synced");
    WriteScratchFile(Dir + "/synced/store.sav", Old);
    fs::create_symlink("synced/store.sav", Dir + "/game.sav");
    ASSERT_EQ(RunSession(Old), 1) << CartridgeSaveError();
    EXPECT_TRUE(fs::is_symlink(Dir + "/game.sav"));
    EXPECT_EQ(fs::read_symlink(Dir + "/game.sav"), "synced/store.sav");
    EXPECT_EQ(ReadWholeFile(Dir + "/synced/store.sav"), New);
    EXPECT_TRUE(Strays(Dir + "/synced", {"store.sav"}).empty());
    EXPECT_TRUE(Strays(Dir, {"game.nes", "game.sav", "synced"}).empty());
}

TEST_F(BatterySaveTest, ALinkToSomethingElseIsNeitherWrittenNorReplaced) {
    std::vector<u8> profile = {'e', 'x', 'p', 'o', 'r', 't', '\n'};
    std::string target = WriteScratchFile(Dir + "/profile", profile);
    fs::create_symlink(target, Dir + "/game.sav");
    EXPECT_EQ(LoadCartridge(Image.c_str()), 0);
    SetSaveRam(New);
    EXPECT_EQ(CloseCartridge(), 0);
    EXPECT_EQ(CartridgeSaveError(), Dir + "/game.sav: battery save not written: it is a link to " + target +
                                        ", which is not a .sav file; both are left as they were");
    EXPECT_EQ(ReadWholeFile(target), profile);
    EXPECT_TRUE(fs::is_symlink(Dir + "/game.sav"));
    EXPECT_TRUE(Strays(Dir, {"game.nes", "game.sav", "profile"}).empty());
}

TEST_F(BatterySaveTest, AHardLinkedSaveIsWrittenInPlace) {
    WriteScratchFile(Dir + "/game.sav", Old);
    fs::create_hard_link(Dir + "/game.sav", Dir + "/backup.sav");
    ASSERT_EQ(RunSession(Old), 1) << CartridgeSaveError();
    EXPECT_EQ(ReadWholeFile(Dir + "/game.sav"), New);
    EXPECT_EQ(ReadWholeFile(Dir + "/backup.sav"), New);
    EXPECT_EQ(fs::hard_link_count(Dir + "/game.sav"), 2u);
    EXPECT_TRUE(Strays(Dir, {"game.nes", "game.sav", "backup.sav"}).empty());
}

TEST_F(BatterySaveTest, PermissionBitsAreKept) {
    std::string save = Dir + "/game.sav";
    for (mode_t mode : {0600, 0640, 0664, 0444}) {
        SCOPED_TRACE(mode);
        WriteScratchFile(save, Old);
        ASSERT_EQ(chmod(save.c_str(), mode), 0);
        ASSERT_EQ(RunSession(Old), 1) << CartridgeSaveError();
        struct stat st;
        ASSERT_EQ(stat(save.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(ReadWholeFile(save), New);
        fs::remove(save);
    }
}

// NMI handler that stores its frame count to 0x6000 in frames 1-4 and 50-54,
// so the save RAM changes, settles, changes again and settles.
TestImage TwoBurstWriter() {
    TestImage image(1, 1, 0x02);
    image.SetProgram({0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x05, 0x80});  // enable NMI; loop
    image.SetProgram({0xE6, 0x10,         // INC $10
                      0xA5, 0x10,         // LDA $10
                      0xC9, 0x05,         // CMP #5
                      0x90, 0x08,         // BCC store
                      0xC9, 0x32,         // CMP #50
                      0x90, 0x07,         // BCC done
                      0xC9, 0x37,         // CMP #55
                      0xB0, 0x03,         // BCS done
                      0x8D, 0x00, 0x60,   // store: STA $6000
                      0x40},              // done: RTI
                     0x9000);
    image.SetVector(0xFFFC, 0x8000);
    image.SetVector(0xFFFA, 0x9000);
    return image;
}

TEST_F(BatterySaveTest, WrittenWhileRunningOnceTheRamHasSettled) {
    std::string image = Write(TwoBurstWriter(), "burst.nes");
    std::string save = Dir + "/burst.sav";
    ASSERT_EQ(LoadCartridge(image.c_str()), 0);
    // 100 ms a frame; what the file holds at some frames' pumps.
    struct Seen {
        int frame;
        int value;  // first byte of the save file; -1: no file
    } expected[] = {
        {20, -1},   // changed at 0.4 s: not settled for 2 s yet
        {40, 4},    // settled: written
        {84, 4},    // changed again at 5.4 s and settled, but too soon after the last write
        {120, 54},  // written again
    };
    std::vector<Seen> seen;
    FakeHost.Pump = [&] {
        FakeHost.Clock += 100;
        for (const Seen& e : expected) {
            if (e.frame != FakeHost.Pumps) continue;
            std::vector<u8> file = ReadWholeFile(save);
            seen.push_back({e.frame, file.empty() ? -1 : int(file[0])});
        }
        return FakeHost.Pumps < 120 ? 1 : 0;
    };
    RunMachine();
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].frame);
        EXPECT_EQ(seen[i].value, expected[i].value);
    }
    std::vector<u8> file = ReadWholeFile(save);
    ASSERT_EQ(file.size(), size_t(SaveRamBytes));
    EXPECT_EQ(file, SaveRam());
    EXPECT_TRUE(Strays(Dir, {"game.nes", "burst.nes", "burst.sav"}).empty());

    // A reset still brings back the file as it was when read, as without these saves.
    ResetMachine();
    EXPECT_EQ(SaveRam(), std::vector<u8>(SaveRamBytes, 0));
    EXPECT_EQ(CloseCartridge(), 1);
}

}  // namespace
