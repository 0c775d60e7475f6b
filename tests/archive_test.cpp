// Images in archives: which image is opened, what is refused and how, and
// where the saves go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/archive.h"
#include "machine/machine.h"
#include "tests/support/archives.h"
#include "tests/support/headless_run.h"
#include "tests/support/images.h"

namespace {

// A one-instruction image built by TestImage; the marker byte in its PRG makes a and b differ so
// the test can tell which entry was opened.
std::vector<u8> ImageBytes(u8 marker) {
    TestImage t(1, 1);
    t.SetProgram({0x4C, 0x00, 0x80});
    t.Prg[0x100] = marker;  // tells the images apart
    return t.Bytes();
}

// Every case is read from memory, never the disk; the damaged archives come from halving a zip,
// XOR-ing every byte of a 7z from offset 40 with 0x5A, and cutting 20 bytes off a gzip.
TEST(Archives, TableOfCases) {
    const std::vector<u8> a = ImageBytes(0xA), b = ImageBytes(0xB);
    const std::vector<u8> readme = {'h', 'i', '\n'};
    std::vector<u8> damaged = MakeArchive(ArchiveKind::Zip, {{"game.nes", a}});
    damaged.resize(damaged.size() / 2);
    std::vector<u8> damaged7z = MakeArchive(ArchiveKind::SevenZip, {{"game.nes", a}});
    for (size_t i = 40; i < damaged7z.size(); ++i) damaged7z[i] ^= 0x5A;
    std::vector<u8> damagedGz = MakeArchive(ArchiveKind::Gzip, {{"game.nes", a}});
    damagedGz.resize(damagedGz.size() - 20);
    struct Case {
        const char* Name;
        std::string File;
        std::vector<u8> Bytes;
        const std::vector<u8>* Expect;  // null: refused
        std::string Says;               // the note, or the refusal after "FILE: "
    } cases[] = {
        {"zip", "g.zip", MakeArchive(ArchiveKind::Zip, {{"readme.txt", readme}, {"game.nes", a}}), &a, ""},
        {"7z", "g.7z", MakeArchive(ArchiveKind::SevenZip, {{"game.nes", a}}), &a, ""},
        {"gz", "game.nes.gz", MakeArchive(ArchiveKind::Gzip, {{"game.nes", a}}), &a, ""},
        {"upper-case name, folder inside", "G.ZIP", MakeArchive(ArchiveKind::Zip, {{"roms/Game.NES", a}}), &a, ""},
        {"several: the first by name", "g.zip",
         MakeArchive(ArchiveKind::Zip, {{"b.nes", b}, {"a.nes", a}, {"c.nes", b}}), &a,
         "3 images inside; opened a.nes"},
        {"several in a 7z", "g.7z", MakeArchive(ArchiveKind::SevenZip, {{"z.nes", b}, {"m.nes", a}}), &a,
         "2 images inside; opened m.nes"},
        {"none", "g.zip", MakeArchive(ArchiveKind::Zip, {{"readme.txt", readme}}), nullptr, "no .nes image inside"},
        {"empty file", "g.zip", {}, nullptr, "the archive is empty"},
        {"empty zip", "g.zip", MakeArchive(ArchiveKind::Zip, {}), nullptr, "the archive is empty"},
        {"empty 7z", "g.7z", MakeArchive(ArchiveKind::SevenZip, {}), nullptr, "the archive is empty"},
        {"damaged zip", "g.zip", damaged, nullptr, "damaged archive"},
        {"damaged 7z", "g.7z", damaged7z, nullptr, "damaged archive"},
        {"damaged gz", "game.nes.gz", damagedGz, nullptr, "damaged archive"},
        {"not an archive", "g.zip", ImageBytes(1), nullptr, ""},
        {"an entry claiming 4 GiB", "g.zip", ZipClaimingSize({{"game.nes", a}}, 0xFFFFFFF0u), nullptr,
         "game.nes is too large for an image (4294967280 bytes)"},
        {"other entries claiming 4 GiB together", "g.zip",
         ZipClaimingSize({{"a.txt", readme}, {"b.txt", readme}, {"game.nes", a}}, 0x7FFFFFF0u), nullptr,
         "too large when unpacked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ArchiveImage image;
        std::string error;
        bool ok = ReadArchiveImageFromMemory(c.Bytes.data(), c.Bytes.size(), c.File, &image, &error);
        // An accepted image must match byte for byte; its Note is empty unless several images were
        // inside, when it reads the file name, ": " and the expected text.
        if (c.Expect) {
            ASSERT_TRUE(ok) << error;
            EXPECT_TRUE(image.Bytes == *c.Expect);
            EXPECT_EQ(image.Note, c.Says.empty() ? "" : c.File + ": " + c.Says);
        } else {
            EXPECT_FALSE(ok);
            // rfind at position 0 is a prefix test: the refusal begins with the file name and
            // reason and may continue; the "not an archive" case, with empty Says, checks only the
            // name prefix.
            EXPECT_EQ(error.rfind(c.File + ": " + c.Says, 0), 0u) << "error: " << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        }
    }
}

// An archive's saves are named as a .nes beside it, with .gz stripped from .nes.gz and a plain
// .nes kept as is.
TEST(Archives, SavesAreNamedAfterTheImageItHolds) {
    EXPECT_EQ(SavesNameFor("/r/game.zip"), "/r/game.nes");
    EXPECT_EQ(SavesNameFor("/r/game.7z"), "/r/game.nes");
    EXPECT_EQ(SavesNameFor("/r/game.nes.gz"), "/r/game.nes");
    EXPECT_EQ(SavesNameFor("/r/game.nes"), "/r/game.nes");
    // Through the headless runner: the battery save is game.sav, the image
    // inside is refused like a file, and a bad archive is one line, exit 3.
    std::string dir = ScratchDir();
    TestImage battery(1, 1, 0x02);
    battery.SetProgram({0xA9, 0x42, 0x8D, 0x00, 0x60, 0x4C, 0x05, 0x80});  // STA $6000; loop
    std::string zip = WriteScratchFile(dir + "/game.zip", MakeArchive(ArchiveKind::Zip, {{"inner.nes", battery.Bytes()}}));
    // Three frames of the headless runner; the byte the program stores at 0x6000 must reach
    // game.sav, named after the archive rather than inner.nes.
    RunResult r = RunHeadless(dir, "run " + zip + " --frames 3");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadWholeFile(dir + "/game.sav").at(0), 0x42);
    EXPECT_FALSE(std::filesystem::exists(dir + "/inner.nes")) << "nothing is unpacked";
    std::string none = WriteScratchFile(dir + "/none.7z", MakeArchive(ArchiveKind::SevenZip, {{"a.txt", {1}}}));
    r = RunHeadless(dir, "run " + none + " --frames 3");
    // Exit code 3 and the exact single stderr line, prefixed by the program name.
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Err, "varnok-headless: " + none + ": no .nes image inside\n");
    // Three bytes are too short for an image, so the refusal is checked only by its prefix.
    std::string broken = WriteScratchFile(dir + "/broken.zip", MakeArchive(ArchiveKind::Zip, {{"x.nes", {'N', 'E', 'S'}}}));
    r = RunHeadless(dir, "run " + broken + " --frames 3");
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Err.rfind("varnok-headless: " + broken + ": ", 0), 0u) << r.Err;
}

}  // namespace
