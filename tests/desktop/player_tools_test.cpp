// The desktop's run-ahead, screenshots, cheats key and zipped images.
#include <QDir>

#include <filesystem>

#include "cartridge/cheats.h"
#include "core/memory.h"
#include "host/desktop/bindings.h"
#include "host/desktop/overlay.h"
#include "host/desktop/player_tools.h"
#include "machine/pacing.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/support/archives.h"
#include "tests/support/headless_run.h"

namespace {

// Points the pictures and data folders into the test's scratch folder, so screenshots and
// recordings land under Dir/pictures. Tear-down clears the run-ahead setting and the given cheats,
// which are globals that would otherwise carry over into the next test.
class PlayerToolsTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        setenv("XDG_PICTURES_DIR", (Dir + "/pictures").c_str(), 1);
        setenv("XDG_DATA_HOME", (Dir + "/data").c_str(), 1);
    }
    void TearDown() override {
        DesktopRunAhead = 0;
        DesktopGivenCheats.clear();
        unsetenv("XDG_PICTURES_DIR");
        unsetenv("XDG_DATA_HOME");
        DesktopTest::TearDown();
    }
    // The demo cartridge built with the program. Each test writes its own copy, so files that
    // belong beside it, such as a .cht, go in the test's own folder.
    static std::vector<u8> Demo() { return ReadWholeFile(std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes"); }
};

// Frames run by the desktop's own loop step, every one drawn, unpaced; the
// screenshot is then what the headless runner writes for that frame, with
// the same run-ahead and the same held button.
TEST_F(PlayerToolsTest, TheScreenshotIsTheHeadlessPictureOfThatFrame) {
    std::string image = WriteScratchFile(Dir + "/play/demo.nes", Demo());
    OpenImage(image);
    ASSERT_TRUE(MachineStarted());
    // The frame-skip mode and the run-ahead are set before the first step, so every desktop step
    // runs under the same settings the headless run is given.
    pacing.FrameSkipMode = 2;
    DesktopRunAhead = 2;
    constexpr int Frames = 40;
    for (int n = 0; n < Frames; ++n) {
        // Pressed before the step of frame 20 and never released, so Right stays held to the last
        // frame, as the input file's single line says from frame 21 on.
        if (n == 20) Press(Qt::Key_Right);
        ASSERT_EQ(RunDesktopFrame(), 1);
    }
    Key(Qt::Key_F8);
    // F8 must have written exactly one picture named after the game.
    QStringList shots = QDir(QString::fromStdString(Dir + "/pictures/varnok")).entryList({"demo-*.png"});
    ASSERT_EQ(shots.size(), 1);
    QString shot = QString::fromStdString(Dir + "/pictures/varnok/") + shots.first();
    EXPECT_EQ(OverlayMessage(), "Screenshot saved to " + shot);

    // The headless run gets its own copy of the image, in another folder.
    std::string other = WriteScratchFile(Dir + "/headless/demo.nes", Demo());
    // The key pressed before the loop step of frame 20 is read at that frame's end: it holds from frame 21.
    WriteScratchFile(Dir + "/input", {'2', '1', ' ', 'R', 'i', 'g', 'h', 't', '\n'});
    RunResult r = RunHeadless(Dir, "run " + other + " --frames 40 --run-ahead 2 --input " + Dir + "/input --png " +
                                       Dir + "/headless.png");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The two files are compared byte for byte, not only as decoded pictures.
    EXPECT_TRUE(ReadWholeFile(shot.toStdString()) == ReadWholeFile(Dir + "/headless.png"));
}

TEST_F(PlayerToolsTest, TheCheatsKeyTurnsEveryCodeOffAndOn) {
    std::string image = WriteScratchFile(Dir + "/demo.nes", Demo());
    // One code comes from the .cht file beside the image and one is given directly, which makes
    // the two codes counted below.
    WriteScratchFile(Dir + "/demo.cht", {'A', 'Z', 'Y', 'E', 'A', 'Z', '\n'});
    DesktopGivenCheats = {"SXIOPO"};
    OpenImage(image);
    ASSERT_TRUE(MachineStarted());
    EXPECT_EQ(cheats.Codes.size(), 2u);
    // The byte read at this address changes with the cheats on and off, which shows that the
    // cheats key reaches what the CPU reads.
    EXPECT_EQ(CpuRead(0x8278), 0x20);
    Key(Qt::Key_G);
    EXPECT_EQ(OverlayMessage(), "Cheats off");
    EXPECT_EQ(CpuRead(0x8278), 116);
    Key(Qt::Key_G);
    EXPECT_EQ(OverlayMessage(), "Cheats on (2)");
    EXPECT_EQ(CpuRead(0x8278), 0x20);
}

TEST_F(PlayerToolsTest, AZippedImageOpensAndABadArchiveLeavesTheGameRunning) {
    // The archive lists b.nes before a.nes. The overlay must say that a.nes was opened, so the
    // entry is not simply the first one in the archive.
    std::string zip = WriteScratchFile(Dir + "/game.zip", MakeArchive(ArchiveKind::Zip, {{"b.nes", Demo()}, {"a.nes", Demo()}}));
    OpenImage(zip);
    ASSERT_TRUE(MachineStarted());
    EXPECT_EQ(OverlayMessage().toStdString(), zip + ": 2 images inside; opened a.nes");
    ASSERT_EQ(RunDesktopFrame(), 1);
    std::string bad = WriteScratchFile(Dir + "/bad.7z", {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4});
    QString text;
    // Armed before OpenImage because the error box is modal, and OpenImage would not return while
    // the box is open.
    AnswerMessageBox(&text);
    OpenImage(bad);
    // rfind at position 0 checks that the message begins with the path and the reason.
    EXPECT_EQ(text.toStdString().rfind(bad + ": damaged archive", 0), 0u) << text.toStdString();
    EXPECT_TRUE(MachineStarted());
    EXPECT_EQ(machine.EmulationRunning, 1);
    EXPECT_EQ(ImagePath, "");  // OpenImage alone does not choose; the running game is the zip's
    EXPECT_EQ(RunDesktopFrame(), 1);
}

}  // namespace

namespace {

TEST_F(PlayerToolsTest, TheRecordingKeyRecordsEveryFrameUntilPressedAgain) {
    // ffprobe is what counts the frames in the recording, so the test cannot run without it.
    if (std::system("command -v ffprobe >/dev/null") != 0) GTEST_SKIP() << "ffprobe is not installed";
    OpenImage(WriteScratchFile(Dir + "/demo.nes", Demo()));
    ASSERT_TRUE(MachineStarted());
    pacing.FrameSkipMode = 2;
    Key(Qt::Key_F9);
    ASSERT_TRUE(Recording());
    QString started = OverlayMessage();
    ASSERT_TRUE(started.startsWith("Recording to " + QString::fromStdString(Dir) + "/pictures/varnok/demo-"))
        << started.toStdString();
    // The path is whatever follows the overlay's prefix. The message shown when recording stops
    // must name the same file.
    QString path = started.mid(QString("Recording to ").size());
    EXPECT_TRUE(path.endsWith(".mkv"));
    for (int n = 0; n < 45; ++n) ASSERT_EQ(RunDesktopFrame(), 1);
    Key(Qt::Key_F9);
    EXPECT_FALSE(Recording());
    EXPECT_EQ(OverlayMessage(), "Recording saved to " + path);
    RunResult r = RunProgram(Dir, "-v error -select_streams v:0 -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" +
                                      path.toStdString() + "'", "ffprobe");
    // ffprobe prints the codec and the number of frames: 45, one for each loop step run between
    // the two F9 presses.
    EXPECT_EQ(r.Out, "ffv1,45\n") << r.Err;
}

}  // namespace
