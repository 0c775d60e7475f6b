// The save-state, rewind and fast-forward keys, and the messages over the picture.
#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/memory.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "host/desktop/overlay.h"
#include "host/desktop/state_keys.h"
#include "tests/desktop/desktop_fixture.h"

namespace {

class StateKeysTest : public DesktopTest {
public:
    void SetUp() override {
        DesktopTest::SetUp();
        setenv("XDG_DATA_HOME", Dir.c_str(), 1);
    }
    void TearDown() override {
        SetRewindHeld(false);
        SetFastForwardHeld(false);
        DesktopTest::TearDown();
        unsetenv("XDG_DATA_HOME");
    }

    // Counts frames at 0x10 through the NMI, so that each frame's state differs.
    static TestImage Counter() {
        TestImage t(1, 1);
        t.SetProgram({0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x05, 0x80});  // NMI on; loop
        t.SetProgram({0xE6, 0x10, 0x40}, 0x9000);                        // NMI: INC $10; RTI
        t.SetVector(0xFFFC, 0x8000);
        t.SetVector(0xFFFA, 0x9000);
        return t;
    }
    void OpenCounter() {
        Open(Counter());
        ASSERT_EQ(MachineLoaded(), 1);
        pacing.FrameSkipMode = 2;  // no pacing: the frames run as fast as they can
    }
    // Runs frames as the main loop does, each up to and through its frame-end
    // pump (where the keys are served and the states work is done).
    void RunFrames(int frames) {
        for (int f = 0; f < frames; ++f) ASSERT_EQ(RunDesktopFrame(), 1);
    }
    static int Count() { return mem.CpuMemory[0x10]; }
    static std::string Message() { return OverlayMessage().toStdString(); }
};

TEST_F(StateKeysTest, TheStateCommandsAreTheirOwnAndNoneOfTheMenus) {
    for (int slot = 0; slot <= 9; ++slot) {
        StateKeyAction a = StateKeyFor(DesktopCommand(int(DesktopCommand::Slot0) + slot));
        EXPECT_EQ(a.Command, StateCommand::ChooseSlot);
        EXPECT_EQ(a.Slot, slot);
    }
    EXPECT_EQ(StateKeyFor(DesktopCommand::SaveState).Command, StateCommand::Save);
    EXPECT_EQ(StateKeyFor(DesktopCommand::LoadState).Command, StateCommand::Load);
    EXPECT_EQ(StateKeyFor(DesktopCommand::Rewind).Command, StateCommand::Rewind);
    EXPECT_EQ(StateKeyFor(DesktopCommand::FastForward).Command, StateCommand::FastForward);
    for (int c = int(DesktopCommand::None); c < int(DesktopCommand::Slot0); ++c)
        EXPECT_EQ(StateKeyFor(DesktopCommand(c)).Command, StateCommand::None) << CommandName(DesktopCommand(c));
}

TEST_F(StateKeysTest, ChooseASlotSaveToItAndLoadFromIt) {
    OpenCounter();
    Key(Qt::Key_3);
    EXPECT_EQ(StateSlot(), 3);
    EXPECT_EQ(Message(), "Slot 3");
    RunFrames(10);
    Press(Qt::Key_F5);
    RunFrames(1);
    Release(Qt::Key_F5);
    const std::string path = StateSlotPath(3);
    EXPECT_EQ(path.rfind(Dir + "/varnok/states/game.nes.", 0), 0u) << path;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(Message(), "State 3 saved");
    const int saved = Count();
    RunFrames(20);
    EXPECT_EQ(Count(), saved + 20);
    Press(Qt::Key_F7);
    RunFrames(1);
    Release(Qt::Key_F7);
    EXPECT_EQ(Message(), "State 3 loaded");
    EXPECT_EQ(Count(), saved);
    // The game goes on from there.
    RunFrames(3);
    EXPECT_EQ(Count(), saved + 3);

    Key(Qt::Key_5);
    Key(Qt::Key_F7);
    EXPECT_EQ(Message(), "No state in slot 5");
    RunFrames(1);
    EXPECT_EQ(Count(), saved + 4);
}

// Over the picture the slot and the point, short; the path and the whole
// reason on stderr.
TEST_F(StateKeysTest, ARefusedStateIsNamedOverThePictureAndChangesNothing) {
    OpenCounter();
    Key(Qt::Key_2);
    std::filesystem::create_directories(StateDirectory());
    const std::string path = StateSlotPath(2);
    WriteScratchFile(path, {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e'});
    RunFrames(5);
    const int before = Count();
    testing::internal::CaptureStderr();
    Press(Qt::Key_F7);
    RunFrames(1);
    Release(Qt::Key_F7);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Message(), "State 2: not a state file");
    EXPECT_EQ(err, "varnok: State 2: not a state file: " + path + ": not a VARNOK state file\n");
    EXPECT_EQ(Count(), before + 1);  // the frame ran on as if no key had been pressed
}

TEST_F(StateKeysTest, ASaveWithoutItsFolderSaysSoShortly) {
    OpenCounter();
    Key(Qt::Key_4);
    // A file where the states' folder should be.
    std::filesystem::create_directories(std::filesystem::path(StateDirectory()).parent_path());
    WriteScratchFile(StateDirectory(), {'x'});
    testing::internal::CaptureStderr();
    Press(Qt::Key_F5);
    RunFrames(1);
    Release(Qt::Key_F5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Message(), "State 4 not saved: cannot create the folder");
    EXPECT_NE(err.find("varnok: State 4 not saved: cannot create the folder: " + StateDirectory() + ": "),
              std::string::npos)
        << err;
}

TEST_F(StateKeysTest, BackspaceHeldRewindsAFramePerFrameSilentlyAndTheFutureGoes) {
    OpenCounter();
    ASSERT_TRUE(FakeDevices.Playing);
    RunFrames(30);
    const int c = Count();
    Press(Qt::Key_Backspace);
    RunFrames(1);
    EXPECT_TRUE(RewindHeld());
    EXPECT_EQ(Message(), "Rewinding");
    EXPECT_FALSE(FakeDevices.Playing);
    EXPECT_EQ(Count(), c - 1);
    // An auto-repeat keeps it held; each shown frame is one recorded frame further back.
    Repeat(Qt::Key_Backspace, false);
    Repeat(Qt::Key_Backspace, true);
    RunFrames(9);
    EXPECT_EQ(Count(), c - 10);
    Release(Qt::Key_Backspace);
    RunFrames(1);
    EXPECT_FALSE(RewindHeld());
    EXPECT_TRUE(FakeDevices.Playing);
    EXPECT_EQ(Count(), c - 9);
    RunFrames(4);
    EXPECT_EQ(Count(), c - 5);
    // Rewinding again goes back over the frames played since, then on into the
    // old past: the dropped future does not come back.
    Press(Qt::Key_Backspace);
    RunFrames(7);
    Release(Qt::Key_Backspace);
    EXPECT_EQ(Count(), c - 12);
}

TEST_F(StateKeysTest, RewindStopsAtTheOldestFrameKept) {
    OpenCounter();
    RunFrames(5);
    Press(Qt::Key_Backspace);
    RunFrames(20);
    // Frame 1 was the first recorded; its counter was 0.
    EXPECT_EQ(Count(), 0);
    Release(Qt::Key_Backspace);
}

TEST_F(StateKeysTest, TabHeldRunsAtFourTimesThePaceSilently) {
    OpenCounter();
    pacing.FrameSkipMode = 0;  // sound-synchronised: stood in for while sound is off
    Press(Qt::Key_Tab);
    Pump();  // between frames: no frame waits on the (standing) fake sound device
    RunFrames(1);
    EXPECT_TRUE(FastForwardHeld());
    EXPECT_EQ(Message(), "Fast forward");
    EXPECT_FALSE(FakeDevices.Playing);
    EXPECT_EQ(pacing.FrameSkipMode, 1);
    // Each frame end leaves a quarter of the 17 ms period to wait: 4, 4, 4, 5 ms.
    std::vector<u32> waits;
    for (int k = 0; k < 4; ++k) {
        RunFrames(1);
        waits.push_back(17 - (HostMilliseconds() - pacing.LastFrameTime));
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_EQ(waits[1], 4u);
    EXPECT_GE(waits[3], 4u);
    EXPECT_LE(waits[3], 5u);
    const int before = Count();
    RunFrames(3);
    EXPECT_EQ(Count(), before + 3);  // the game runs on, recorded as it goes
    Release(Qt::Key_Tab);
    RunFrames(1);
    EXPECT_FALSE(FastForwardHeld());
    EXPECT_TRUE(FakeDevices.Playing);
    EXPECT_EQ(pacing.FrameSkipMode, 0);
    pacing.FrameSkipMode = 2;  // the fake sound device stands still: no waiting on it
    // And what it ran through can be rewound.
    Press(Qt::Key_Backspace);
    RunFrames(4);
    Release(Qt::Key_Backspace);
    EXPECT_EQ(Count(), before);
}

// Over the picture in the window and in full screen, never into the frame, and
// gone after about two seconds.
TEST_F(StateKeysTest, MessagesAreDrawnOverThePictureAndGoAway) {
    OpenCounter();
    RunFrames(2);
    for (int mode : {int(CommandSize2), int(CommandFullScreen16)}) {
        Command(mode);
        ShowOverlayMessage("");  // none on show
        PresentFrame();
        QTest::qWait(50);
        const std::vector<u8> frame(ppu.FrameBuffer, ppu.FrameBuffer + FrameBufferBytes);
        const QImage plain = MainWindow->View()->grab().toImage();
        ShowOverlayMessage("State 3 saved");
        const QImage shown = MainWindow->View()->grab().toImage();
        EXPECT_NE(plain, shown) << mode;
        // Only the bottom left holds the message: the top half is untouched.
        EXPECT_EQ(plain.copy(0, 0, plain.width(), plain.height() / 2), shown.copy(0, 0, shown.width(), shown.height() / 2))
            << mode;
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), ppu.FrameBuffer)) << mode;
    }
    QTest::qWait(OverlayMilliseconds + 100);
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(MainWindow->View()->grab().toImage(), (PresentFrame(), MainWindow->View()->grab().toImage()));
    Command(CommandSize2);
}

}  // namespace
