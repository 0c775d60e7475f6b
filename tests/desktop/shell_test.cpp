// The desktop shell: menu, commands, keys, menu loop, dialogs and the ways out.
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/pad_sources.h"
#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/memory.h"
#include "host/desktop/dialogs.h"
#include "host/desktop/recorder.h"
#include "host/headless/input_script.h"
#include "tests/desktop/desktop_fixture.h"
#include "core/cpu.h"

// Tests the desktop shell through the DesktopTest fixture: the menu bar's texts, ids and check
// marks, the commands and keys that pause, continue, reset and switch the display, the ways the
// message pump ends, the modal boxes, the open dialog and the input recorder. Each test drives the
// window with QTest key events or Command ids, pumps events with Pump or PumpMessages, and then
// reads the shared machine, frame, pacing, cart, pad and fake device state. Modal boxes are
// answered by callbacks set up with WhenModal or AnswerMessageBox before the command that shows
// them. This line makes FullScreenModeAvailable the fixture's default full-screen mode check.
int (*const DesktopTest::DefaultModeCheck)(int, int, int) = FullScreenModeAvailable;

namespace {

using ShellTest = DesktopTest;

// Marks a table row that must be a separator; -1 cannot clash with the positive command ids.
constexpr int Separator = -1;
// One expected menu action: its text, with & before the mnemonic and a tab before the key label,
// and the command id the action carries in its data.
struct MenuItem {
    const char* Text;
    int Id;
};
// A top-level menu title and its items, in menu order.
struct Popup {
    const char* Text;
    std::vector<MenuItem> Items;
};

// The table is the whole contract: every popup's item count, order, texts, ids, enabled state,
// checkability and start-up check mark must match it exactly.
TEST_F(ShellTest, MenuTextsIdsAndCheckMarksAreTheTable) {
    const std::vector<Popup> want = {
        {"&File",
         {{"&Open", 40004}, {"", Separator}, {"Cart &Info\tF1", 40017}, {"Rese&t\tF2", 40014},
          {"&Pause\tF3", 40010}, {"&Continue\tF4", 40011}, {"", Separator}, {"E&xit\tEsc", 103}}},
        {"&Size",
         {{"&1:1 (Window)", 40005}, {"&2:2 (Window)", 40006}, {"&3:3 (Window)", 40007},
          {"320X200 : &8 (Full Screen)", 40008}, {"320X200 : 1&6 (Full Screen)", 40009}}},
        {"F&rame Skip",
         {{"&Auto 1", 40018}, {"A&uto 2", 40019}, {"&0", 40020}, {"&1", 40021}, {"&2", 40022}, {"&3", 40023}}},
    };
    // Four top-level actions: the three popups of the table, and About, which is checked after the
    // loop.
    QList<QAction*> top = MainWindow->menuBar()->actions();
    ASSERT_EQ(top.size(), 4);
    for (size_t p = 0; p < want.size(); ++p) {
        EXPECT_EQ(top[p]->text().toStdString(), want[p].Text);
        ASSERT_NE(top[p]->menu(), nullptr);
        QList<QAction*> items = top[p]->menu()->actions();
        // Counts must match first, so an added or dropped item fails here instead of reading past
        // either list.
        ASSERT_EQ(items.size(), qsizetype(want[p].Items.size())) << want[p].Text;
        for (size_t i = 0; i < want[p].Items.size(); ++i) {
            const MenuItem& w = want[p].Items[i];
            QAction* a = items[i];
            // Separator rows are checked only for being separators; their empty text is not
            // compared.
            if (w.Id == Separator) {
                EXPECT_TRUE(a->isSeparator()) << want[p].Text << " item " << i;
                continue;
            }
            EXPECT_EQ(a->text().toStdString(), w.Text);
            EXPECT_EQ(a->data().toInt(), w.Id) << w.Text;
            EXPECT_TRUE(a->isEnabled()) << w.Text;
            // The keys are the window's own: no item owns a shortcut.
            EXPECT_TRUE(a->shortcut().isEmpty()) << w.Text;
            // Ids 40018 to 40023 are the six Frame Skip items, and only they may be checkable.
            bool frameSkip = w.Id >= 40018 && w.Id <= 40023;
            EXPECT_EQ(a->isCheckable(), frameSkip) << w.Text;
            EXPECT_EQ(a->isChecked(), w.Id == 40019) << w.Text;  // "A&uto 2" at start-up
        }
    }
    // About is an action on the bar itself with no popup, carrying id 40016.
    EXPECT_EQ(top[3]->text().toStdString(), "&About");
    EXPECT_EQ(top[3]->menu(), nullptr);
    EXPECT_EQ(top[3]->data().toInt(), 40016);
}

// Collects the id of every checked action in the bar's popups, in menu order; About has no menu
// and is skipped. While the one-check-mark rule holds, the result has a single id.
std::vector<int> CheckedItems() {
    std::vector<int> ids;
    for (QAction* top : MainWindow->menuBar()->actions())
        if (top->menu())
            for (QAction* a : top->menu()->actions())
                if (a->isChecked()) ids.push_back(a->data().toInt());
    return ids;
}

// Each Frame Skip id sets FrameSkipMode to id - 40018, for example 40022 gives 4 and 40019 gives
// 1, and sets DrawFrame to 1. The repeated 40019 shows that choosing the checked item again keeps
// its mark instead of toggling it off.
TEST_F(ShellTest, FrameSkipItemsMoveTheOneCheckMark) {
    for (int id : {40022, 40018, 40023, 40020, 40021, 40019, 40019}) {
        // Zeroed before each command, so reading 1 afterwards shows the command itself set it.
        frame.DrawFrame = 0;
        Command(id);
        EXPECT_EQ(pacing.FrameSkipMode, id - 40018);
        EXPECT_EQ(frame.DrawFrame, 1);
        EXPECT_EQ(CheckedItems(), std::vector<int>{id});
    }
    // The Size items never take one.
    for (int id : {40005, 40006, 40007, 40008, 40009, 40006}) Command(id);
    // 40019 was the last Frame Skip item chosen, so its mark must be the only one left.
    EXPECT_EQ(CheckedItems(), std::vector<int>{40019});
}

// Each step lists the action and the EmulationRunning value expected after it; the resets follow a
// pause, so they also show that a reset starts a paused machine running.
TEST_F(ShellTest, PauseContinueAndResetFromKeysAndMenu) {
    Open(Spinner());
    ASSERT_EQ(CartridgeLoaded, 1);
    ASSERT_EQ(machine.EmulationRunning, 1);
    struct Step {
        const char* What;
        std::function<void(ShellTest*)> Do;
        int Running;
    } steps[] = {
        {"F3", [](ShellTest* t) { t->Key(Qt::Key_F3); }, 0},
        {"F4", [](ShellTest* t) { t->Key(Qt::Key_F4); }, 1},
        {"Pause", [](ShellTest* t) { t->Command(CommandPause); }, 0},
        {"Continue", [](ShellTest* t) { t->Command(CommandContinue); }, 1},
        {"F3 again", [](ShellTest* t) { t->Key(Qt::Key_F3); }, 0},
        {"F2", [](ShellTest* t) { t->Key(Qt::Key_F2); }, 1},
        {"Pause again", [](ShellTest* t) { t->Command(CommandPause); }, 0},
        {"Reset", [](ShellTest* t) { t->Command(CommandReset); }, 1},
    };
    for (const Step& s : steps) {
        cpu.CpuRegisters->PC = 0x1234;
        frame.CurrentScanline = 100;
        // Baseline for this step only, so each step is judged on its own release count.
        int held = FakeDevices.ReleasesHeld;
        s.Do(this);
        EXPECT_EQ(machine.EmulationRunning, s.Running) << s.What;
        // Only F2 and the Reset command are resets; they are picked out by the step's name.
        bool reset = std::string(s.What) == "F2" || std::string(s.What) == "Reset";
        // The stream's close and reopen keep the sound device open.
        EXPECT_EQ(FakeDevices.ReleasesHeld, held + (reset ? 1 : 0)) << s.What;
        EXPECT_FALSE(FakeDevices.HoldSoundDevice) << s.What;
        // A reset starts the machine again at its reset vector and line 0.
        EXPECT_EQ(cpu.CpuRegisters->PC, reset ? 0x8000 : 0x1234) << s.What;
        EXPECT_EQ(frame.CurrentScanline, reset ? 0 : 100) << s.What;
        EXPECT_EQ(CartridgeLoaded, 1) << s.What;
    }
}

// With no cartridge opened, F2 and the Reset command must neither create a machine nor start one
// running.
TEST_F(ShellTest, ResetWithoutAMachineDoesNothing) {
    Key(Qt::Key_F2);
    Command(CommandReset);
    EXPECT_EQ(MachineLoaded(), 0);
    EXPECT_EQ(machine.EmulationRunning, 0);
}

// Each way out must end the loop and also close the cartridge, stop the machine, hide the window
// and drop the video state.
TEST_F(ShellTest, EscF12AndExitCloseTheCartridgeAndEndTheLoop) {
    struct Way {
        const char* What;
        std::function<void(ShellTest*)> Do;
    } ways[] = {
        {"Esc", [](ShellTest* t) { QTest::keyClick(t->Win(), Qt::Key_Escape); }},
        {"F12", [](ShellTest* t) { QTest::keyClick(t->Win(), Qt::Key_F12); }},
        {"Exit", [](ShellTest*) { MainWindow->MenuAction(CommandExit)->trigger(); }},
    };
    for (const Way& w : ways) {
        // The first pass uses the fixture's window; later passes rebuild the window and video that
        // the previous pass's DestroyMainWindow removed.
        if (!MainWindow) {
            ASSERT_EQ(CreateMainWindow(), 1);
            ASSERT_EQ(InitVideo(), 1);
            ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow));
        }
        Open(Spinner());
        ASSERT_EQ(MachineLoaded(), 1) << w.What;
        w.Do(this);
        // PumpMessages returning 0 means the loop has been told to end.
        EXPECT_EQ(PumpMessages(), 0) << w.What;
        EXPECT_EQ(MachineLoaded(), 0) << w.What;
        EXPECT_EQ(CartridgeLoaded, 0) << w.What;
        EXPECT_EQ(machine.EmulationRunning, 0) << w.What;
        EXPECT_FALSE(MainWindow->isVisible()) << w.What;
        EXPECT_EQ(VideoState, nullptr) << w.What;
        EXPECT_EQ(PumpMessages(), 0) << w.What;  // the quit stays seen
        DestroyMainWindow();
    }
}

// Unlike Esc, F12 and Exit, a window close only ends the loop: the cartridge and machine stay
// loaded for the caller to close.
TEST_F(ShellTest, WindowCloseEndsTheLoopAndLeavesTheCloseToTheCaller) {
    Open(Spinner());
    // Two passes: a plain close() first, then Alt+F4 sent as a key.
    for (int withAltF4 = 0; withAltF4 < 2; ++withAltF4) {
        if (withAltF4)
            QTest::keyClick(Win(), Qt::Key_F4, Qt::AltModifier);
        else
            MainWindow->close();
        EXPECT_EQ(PumpMessages(), 0);
        EXPECT_EQ(machine.EmulationRunning, 0);
        // The program closes the cartridge after the loop returns.
        EXPECT_EQ(CartridgeLoaded, 1);
        EXPECT_EQ(MachineLoaded(), 1);
        // Clears the quit flag and rebuilds the video state and display mode, so the second pass
        // starts from a live, active window as the first did.
        QuitPosted = 0;
        ASSERT_EQ(CreateVideoState(MainWindow), 1);
        ASSERT_EQ(ApplyDisplayMode(), 1);
        MainWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow));
    }
}

// Both Return and keypad Enter give Start; Shift and keypad Enter are sent with the modifiers a
// real keyboard reports for them.
TEST_F(ShellTest, ControllerKeysHoldTheirButtons) {
    struct Case {
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        int Button;
    } cases[] = {
        {Qt::Key_X, Qt::NoModifier, ButtonA},          {Qt::Key_Z, Qt::NoModifier, ButtonB},
        {Qt::Key_Shift, Qt::ShiftModifier, ButtonSelect}, {Qt::Key_Return, Qt::NoModifier, ButtonStart},
        {Qt::Key_Enter, Qt::KeypadModifier, ButtonStart}, {Qt::Key_Up, Qt::NoModifier, ButtonUp},
        {Qt::Key_Down, Qt::NoModifier, ButtonDown},    {Qt::Key_Left, Qt::NoModifier, ButtonLeft},
        {Qt::Key_Right, Qt::NoModifier, ButtonRight},
    };
    for (const Case& c : cases) {
        Press(c.Key, c.Mods);
        Pump();
        // Exactly one of the eight buttons may be held, the one this key maps to.
        for (int b = 0; b < 8; ++b) EXPECT_EQ(padSources.Keyboard[b], b == c.Button ? 1 : 0) << c.Key;
        Release(c.Key, c.Mods);
        Pump();
        EXPECT_EQ(padSources.Keyboard[c.Button], 0) << c.Key;
    }
    // Two at once, and a key that is not a controller key changes nothing.
    Press(Qt::Key_X);
    Press(Qt::Key_Left);
    // A is no controller key, so after the pump only A and Left are held.
    Press(Qt::Key_A);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonA] + padSources.Keyboard[ButtonLeft], 2);
    EXPECT_EQ(padSources.Keyboard[ButtonB] + padSources.Keyboard[ButtonRight], 0);
}

// Alt+Enter switches the display only when Enter is released while Alt is still down; the press
// does nothing and never counts as Start.
TEST_F(ShellTest, AltEnterSwitchesOnTheReleaseOfEnterOnly) {
    Press(Qt::Key_Alt, Qt::AltModifier);
    Press(Qt::Key_Return, Qt::AltModifier);
    Pump();
    EXPECT_EQ(GetDisplayFlags(), DisplayNormal) << "the press must not switch";
    EXPECT_EQ(padSources.Keyboard[ButtonStart], 0) << "Alt+Enter is no Start";
    Release(Qt::Key_Return, Qt::AltModifier);
    Pump();
    EXPECT_EQ(GetDisplayFlags(), FullScreenFlags);
    // Letting go of Alt afterwards must not switch a second time.
    Release(Qt::Key_Alt);
    Pump();
    EXPECT_EQ(GetDisplayFlags(), FullScreenFlags);

    // Alt let go before Enter: nothing switches, as the Enter release is a plain one.
    Press(Qt::Key_Alt, Qt::AltModifier);
    Press(Qt::Key_Return, Qt::AltModifier);
    Release(Qt::Key_Alt);
    Release(Qt::Key_Return);
    Pump();
    // Still full screen from the first switch; the Enter release without Alt is not taken as Start
    // either.
    EXPECT_EQ(GetDisplayFlags(), FullScreenFlags);
    EXPECT_EQ(padSources.Keyboard[ButtonStart], 0);

    // And back.
    Press(Qt::Key_Alt, Qt::AltModifier);
    Press(Qt::Key_Return, Qt::AltModifier);
    Release(Qt::Key_Return, Qt::AltModifier);
    Release(Qt::Key_Alt);
    Pump();
    // The same order as the first switch brings the window back.
    EXPECT_EQ(GetDisplayFlags(), DisplayNormal);
}

// The first press of F switches to full screen; each repeat pair then switches once more (window,
// full, window), and the final real release switches nothing, so the window stays.
TEST_F(ShellTest, AutoRepeatPressesActAgainAndRepeatReleasesNever) {
    Press(Qt::Key_F);
    Pump();
    EXPECT_EQ(GetDisplayFlags(), FullScreenFlags);
    for (int flags : {int(DisplayNormal), FullScreenFlags, int(DisplayNormal)}) {
        // Each pass sends a repeat release and a repeat press; only the press may act.
        Repeat(Qt::Key_F, false);
        Repeat(Qt::Key_F, true);
        Pump();
        EXPECT_EQ(GetDisplayFlags(), flags);
    }
    Release(Qt::Key_F);
    Pump();
    EXPECT_EQ(GetDisplayFlags(), DisplayNormal);

    // A held arrow: the repeat release in between must not let go of it.
    Press(Qt::Key_Right);
    Pump();
    Repeat(Qt::Key_Right, false);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonRight], 1);
    Repeat(Qt::Key_Right, true);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonRight], 1);
    Release(Qt::Key_Right);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonRight], 0);
}

// While a menu is open the pump stays inside it, every held keyboard and joystick button reads as
// released, and nothing comes back as held after the menu closes.
TEST_F(ShellTest, AnOpenMenuReleasesHeldKeysAndHoldsTheMachine) {
    Open(Spinner());
    Press(Qt::Key_Right);
    Press(Qt::Key_X);
    Pump();
    ASSERT_EQ(padSources.Keyboard[ButtonRight], 1);
    // Pad 0 Up is held as well, so the check also covers joystick buttons.
    SetJoystickButton(0, ButtonUp, true);

    QMenu* file = MainWindow->menuBar()->actions()[0]->menu();
    int heldWhileOpen = -1;
    // The popup opens from a zero timer so that it opens inside Pump; the 250 ms timer samples the
    // buttons while it is open and then hides it.
    QTimer::singleShot(0, [file] { file->popup(MainWindow->mapToGlobal(QPoint(0, 0))); });
    QTimer::singleShot(250, [&] {
        heldWhileOpen = padSources.Keyboard[ButtonRight] + padSources.Keyboard[ButtonA] + padSources.Joystick[0][ButtonUp];
        file->hide();
    });
    QElapsedTimer clock;
    clock.start();
    // Pump returns 1: closing a menu does not end the program.
    EXPECT_EQ(Pump(), 1);
    // The pump stayed with the menu: no frame could run meanwhile.
    EXPECT_GE(clock.elapsed(), 240);
    // The sum covers keyboard Right and A and joystick Up; all three must read 0 while the menu is
    // open.
    EXPECT_EQ(heldWhileOpen, 0);
    EXPECT_EQ(InMenuLoop, 0);
    EXPECT_EQ(machine.EmulationRunning, 1);
    // The keys were never physically released, yet they stay released after the menu.
    EXPECT_EQ(padSources.Keyboard[ButtonRight] + padSources.Keyboard[ButtonA], 0);
    // Pressed again, a key works as before.
    Press(Qt::Key_Right);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonRight], 1);
}

// (A tap of Alt arming the menu bar shows only with a real X server: see e2e.sh.)
TEST_F(ShellTest, AltLetterOpensItsMenuAndIsNoKeyOfItsOwn) {
    // Alt+F opens the File menu; it is no F key, so the display mode stays.
    QWidget* popup = nullptr;
    // Closes whatever popup Alt+F opened 200 ms later, so the pump can return, and keeps it for
    // the checks.
    QTimer::singleShot(200, [&] {
        popup = QApplication::activePopupWidget();
        if (popup) popup->hide();
    });
    QTest::keyClick(Win(), Qt::Key_F, Qt::AltModifier);
    Pump();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup, MainWindow->menuBar()->actions()[0]->menu());
    EXPECT_EQ(GetDisplayFlags(), DisplayNormal);
}

// An action triggered inside the open Frame Skip menu: its command must have run, and the menu
// loop flag be cleared, by the time Pump returns.
TEST_F(ShellTest, AMenuCommandRunsAfterItsMenuCloses) {
    QMenu* skip = MainWindow->menuBar()->actions()[2]->menu();
    QTimer::singleShot(0, [skip] { skip->popup(MainWindow->mapToGlobal(QPoint(0, 0))); });
    // Item 4 of Frame Skip is "&2" (id 40022), so FrameSkipMode must become 4.
    QTimer::singleShot(50, [skip] { skip->actions()[4]->trigger(); skip->hide(); });
    EXPECT_EQ(Pump(), 1);
    EXPECT_EQ(pacing.FrameSkipMode, 4);
    EXPECT_EQ(InMenuLoop, 0);
}

// Sound plays only while the machine runs and nothing holds it: open menus, commands and modal
// boxes stop it, and pausing keeps it stopped until continued.
TEST_F(ShellTest, SoundStandsStillWheneverTheMachineDoes) {
    Open(Spinner());
    ASSERT_TRUE(FakeDevices.Playing);  // the stream plays from its opening

    // A menu: stopped while open, playing again after.
    QMenu* size = MainWindow->menuBar()->actions()[1]->menu();
    bool playingWhileOpen = true;
    QTimer::singleShot(0, [size] { size->popup(MainWindow->mapToGlobal(QPoint(0, 0))); });
    QTimer::singleShot(100, [&] {
        playingWhileOpen = FakeDevices.Playing;
        size->hide();
    });
    Pump();
    EXPECT_FALSE(playingWhileOpen);
    EXPECT_TRUE(FakeDevices.Playing);

    // A command: stopped around it.
    int stops = FakeDevices.Stops, plays = FakeDevices.Plays;
    // A Frame Skip command; the stream stops once and plays once around it.
    Command(CommandFrameSkipFirst + 2);
    EXPECT_EQ(FakeDevices.Stops, stops + 1);
    EXPECT_EQ(FakeDevices.Plays, plays + 1);
    EXPECT_TRUE(FakeDevices.Playing);

    // A dialog: stopped while it is up.
    bool playingInBox = true;
    WhenModal([&](QWidget* w) {
        playingInBox = FakeDevices.Playing;
        qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
    });
    // F1 shows the Cart Info box; the callback reads the device state while the box is up.
    Key(Qt::Key_F1);
    EXPECT_FALSE(playingInBox);
    EXPECT_TRUE(FakeDevices.Playing);

    // Paused: silent, and neither the mode switch nor a dialog brings the
    // sound back while the machine stands still (it would loop its last blocks).
    Key(Qt::Key_F3);
    EXPECT_FALSE(FakeDevices.Playing);
    // F switches to full screen while paused; the sound must stay off.
    Key(Qt::Key_F);
    EXPECT_FALSE(FakeDevices.Playing);
    WhenModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
    Key(Qt::Key_F1);
    EXPECT_FALSE(FakeDevices.Playing);
    Command(CommandSize1);
    EXPECT_FALSE(FakeDevices.Playing);
    // F4 continues, and only that brings the sound back; switching the display mode afterwards
    // keeps it playing.
    Key(Qt::Key_F4);
    EXPECT_TRUE(FakeDevices.Playing);
    Key(Qt::Key_F);
    EXPECT_TRUE(FakeDevices.Playing);

    // Esc: stopped, and the device let go with the cartridge.
    EXPECT_EQ(Key(Qt::Key_Escape), 0);
    EXPECT_FALSE(FakeDevices.Playing);
    // The sound buffer is emptied when the device goes with the cartridge.
    EXPECT_TRUE(FakeDevices.SoundBuffer.empty());
}

// The third Spinner argument is taken here as the iNES flags 6 byte: 0x00 gives horizontal
// mirroring and no battery, 0x03 sets vertical mirroring (bit 0) and battery (bit 1). The expected
// texts are matched character for character, tabs and spellings included.
TEST_F(ShellTest, CartInfoShowsTheHeaderInItsOwnWords) {
    struct Case {
        TestImage Image;
        const char* Text;
    } cases[] = {
        {Spinner(2, 1, 0x00),
         "Mapper number :\t0\nPRG size :\t\t2\nCHR size :\t\t1\nMirroring :\tHorzontal\nBattery :\t\tNo\nTrainer :\t\tNo"},
        {Spinner(1, 2, 0x03),
         "Mapper number :\t0\nPRG size :\t\t1\nCHR size :\t\t2\nMirroring :\tVertical\nBattery :\t\tYes\nTrainer :\t\tNo"},
    };
    for (Case& c : cases) {
        Open(c.Image);
        // The text is checked first from CartInfoText directly, then as the box shows it.
        EXPECT_EQ(CartInfoText(), c.Text);
        // F1 shows it in a box titled "Cart information".
        QString title, text;
        WhenModal([&](QWidget* w) {
            title = w->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Ok)->click();
        });
        Key(Qt::Key_F1);
        EXPECT_EQ(title.toStdString(), "Cart information");
        EXPECT_EQ(text.toStdString(), c.Text);
        // Closing the box leaves the machine running as before.
        EXPECT_EQ(machine.EmulationRunning, 1);
    }
    // The menu's Cart Info shows the same box.
    QString text;
    // Collects the next message box's text and answers it; cases[1] is the cartridge opened last.
    AnswerMessageBox(&text);
    Command(CommandCartInfo);
    EXPECT_EQ(text.toStdString(), cases[1].Text);
}

// A box shown while paused must not start the machine on its way out, and keys must work again
// after it.
TEST_F(ShellTest, CartInfoWhilePausedLeavesTheMachinePaused) {
    Open(Spinner());
    Key(Qt::Key_F3);
    bool shown = false;
    WhenModal([&](QWidget* w) {
        shown = true;
        qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
    });
    Key(Qt::Key_F1);
    EXPECT_TRUE(shown);
    EXPECT_EQ(machine.EmulationRunning, 0);
    // Keys work again once the box is gone.
    Key(Qt::Key_F4);
    EXPECT_EQ(machine.EmulationRunning, 1);
}

// The callback inspects the About box, tries Esc and close(), and finally clicks its single OK
// button.
TEST_F(ShellTest, AboutBoxIgnoresEscAndClosesOnlyThroughOk) {
    QString caption;
    bool closeBox = true, survivedEsc = false, survivedClose = false;
    QStringList texts;
    WhenModal([&](QWidget* w) {
        caption = w->windowTitle();
        // Stays true if the box's window still has a close button hint.
        closeBox = w->windowFlags() & Qt::WindowCloseButtonHint;
        for (QLabel* l : w->findChildren<QLabel*>())
            if (!l->text().isEmpty()) texts << l->text();
        // Esc is sent to the box's own window; the box must still be visible afterwards.
        QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        survivedEsc = w->isVisible();
        // Even close() on the box must leave it open.
        w->close();
        QCoreApplication::processEvents();
        survivedClose = w->isVisible();
        QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text().toStdString(), "OK");
        EXPECT_TRUE(buttons[0]->isDefault());
        buttons[0]->click();
    });
    Command(CommandAbout);
    EXPECT_EQ(caption.toStdString(), "VARNOK");
    EXPECT_FALSE(closeBox);
    EXPECT_TRUE(survivedEsc);
    EXPECT_TRUE(survivedClose);
    EXPECT_EQ(texts, QStringList({"VARNOK  DEMO", "*Only Support\nmapper 0 and 24", "Easy document:",
                                  "Enter : Start\nShift : Select\nX : A\nZ : B\nF or Alt+Enter :\nFull screen <-> Window"}));
    // Once OK is clicked no modal widget remains.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Enter presses the default button; the box returns OK's id.
    WhenModal([](QWidget* w) { QTest::keyClick(w->windowHandle(), Qt::Key_Return); });
    // With a parent the box returns 1 for OK; with a null parent -1 is expected.
    EXPECT_EQ(ShowAboutBox(MainWindow), 1);
    EXPECT_EQ(ShowAboutBox(nullptr), -1);
}

// Cancelling the open dialog must leave the loaded machine as it was: same PRG pointer, same PC,
// still running, and no path remembered.
TEST_F(ShellTest, OpenDialogCancelledLeavesTheRunningGameAlone) {
    std::string first = Open(Spinner(2, 1));
    // Kept to show the cartridge was not reloaded: a reload would be expected to allocate anew.
    u8* prg = cart.PrgRom;
    // Marker PC that a reload or reset would change.
    cpu.CpuRegisters->PC = 0x8001;
    QString title;
    QStringList filters;
    int fileMode = -1;
    WhenModal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(d, nullptr);
        title = d->windowTitle();
        filters = d->nameFilters();
        fileMode = d->fileMode();
        d->reject();
    });
    Command(CommandOpen);
    EXPECT_EQ(title.toStdString(), "Open a NES file");
    EXPECT_EQ(filters, QStringList({"NES files(*.NES;*.NEZ)", "All files(*.*)"}));
    EXPECT_EQ(fileMode, int(QFileDialog::ExistingFile));
    EXPECT_EQ(MachineLoaded(), 1);
    EXPECT_EQ(CartridgeLoaded, 1);
    EXPECT_EQ(machine.EmulationRunning, 1);
    EXPECT_EQ(cart.PrgRom, prg);
    EXPECT_EQ(cpu.CpuRegisters->PC, 0x8001);
    EXPECT_EQ(ImagePath, "");  // only a chosen file is remembered
}

// Choosing a file in the dialog loads it at once, and the next dialog proposes that file again.
TEST_F(ShellTest, OpenDialogLoadsTheChosenImageAndProposesItNextTime) {
    Open(Spinner(2, 1), "first.nes");
    // The upper-case .NEZ extension must pass the NES filter.
    std::string second = WriteScratchFile(Dir + "/second.NEZ", Spinner(1, 2).Bytes());
    WhenModal([&](QWidget* w) { ChooseFile(w, second); });
    Command(CommandOpen);
    EXPECT_EQ(ImagePath, second);
    EXPECT_EQ(MachineLoaded(), 1);
    // One PRG bank and two CHR banks come from the second image, not the first.
    EXPECT_EQ(cart.CartridgeInfo.PrgBanks, 1);
    EXPECT_EQ(cart.CartridgeInfo.ChrBanks, 2);
    EXPECT_EQ(machine.EmulationRunning, 1);

    // The second dialog is only inspected and cancelled.
    QStringList proposed;
    WhenModal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        proposed = d->selectedFiles();
        d->reject();
    });
    Command(CommandOpen);
    ASSERT_EQ(proposed.size(), 1);
    // Compared as paths, element by element, instead of as strings.
    EXPECT_EQ(std::filesystem::path(proposed[0].toStdString()), std::filesystem::path(second));
}

// A file that is refused as an image costs the running game nothing: the box
// names the file and the fault, and the game goes on where it was.
TEST_F(ShellTest, ARefusedImageLeavesTheRunningGameAlone) {
    // The demo cartridge is copied to the scratch directory and runs there as the game that
    // refusals must not disturb.
    std::string demo = std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes";
    std::string running = WriteScratchFile(Dir + "/demo.nes", ReadWholeFile(demo));
    OpenImage(running);
    ASSERT_EQ(MachineLoaded(), 1);
    // A snapshot of the first 0x8000 bytes of CPU memory, with the PRG pointer and PC, compared
    // after each refused file.
    std::vector<u8> ram(mem.CpuMemory, mem.CpuMemory + 0x8000);
    u8* prg = cart.PrgRom;
    u16 pc = cpu.CpuRegisters->PC;
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        const char* fault;
    } cases[] = {
        {"truncated.nes", {'N', 'E', 'S', 0x1A, 2, 1, 0, 0}, "shorter than its header"},
        {"text.nes", {'h', 'e', 'l', 'l', 'o'}, "no \"NES\" signature"},
        {"no-prg.nes", {'N', 'E', 'S', 0x1A, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "no PRG ROM"},
    };
    // All three files exist before any dialog runs. The first has only 8 header bytes, the second
    // lacks the signature, and the third is a full 16-byte header with a PRG count of 0.
    for (const Case& c : cases) WriteScratchFile(Dir + "/" + c.name, c.bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = Dir + "/" + c.name;
        QString text;
        // The outer callback answers the file dialog; the inner one, set before the choice,
        // answers the error box that the choice then raises.
        WhenModal([&](QWidget* w) {
            WhenModal([&](QWidget* box) {
                auto* m = qobject_cast<QMessageBox*>(box);
                ASSERT_NE(m, nullptr);
                text = m->text();
                m->button(QMessageBox::Ok)->click();
            });
            ChooseFile(w, bad);
        });
        Command(CommandOpen);
        // rfind from 0 returning 0 means the text starts with the file's path followed by ": ".
        EXPECT_EQ(text.toStdString().rfind(bad + ": ", 0), 0u) << text.toStdString();
        EXPECT_NE(text.toStdString().find(c.fault), std::string::npos) << text.toStdString();
        EXPECT_EQ(MachineLoaded(), 1);
        EXPECT_EQ(CartridgeLoaded, 1);
        EXPECT_EQ(machine.EmulationRunning, 1);
        EXPECT_EQ(cart.PrgRom, prg);
        EXPECT_EQ(cpu.CpuRegisters->PC, pc);
        EXPECT_EQ(std::vector<u8>(mem.CpuMemory, mem.CpuMemory + 0x8000), ram);
    }
    // After the refusals the pump still returns 1.
    EXPECT_EQ(Pump(), 1);  // the program goes on
}

// The image is named x.sav with the battery bit (0x02) set, so its save file would be the image
// itself; a box reports the battery save off, and leaving must not write over the file.
TEST_F(ShellTest, AnImageNamedLikeItsSaveSaysTheBatterySaveIsOff) {
    QString text;
    AnswerMessageBox(&text);
    std::string path = Open(Spinner(2, 1, 0x02), "x.sav");
    EXPECT_EQ(text.toStdString(), path + ": battery save is off for this session: its save file " + path +
                                      " is the image itself");
    EXPECT_EQ(MachineLoaded(), 1);
    EXPECT_EQ(machine.EmulationRunning, 1);
    std::vector<u8> image = ReadWholeFile(path);
    QTest::keyClick(Win(), Qt::Key_Escape);
    EXPECT_EQ(Pump(), 0);
    // Same bytes after Esc, so no save was written into the image.
    EXPECT_EQ(ReadWholeFile(path), image);
}

// The NES filter matches .nes and .nez in any case, and only as the name's last extension; the
// all-files filter matches every name, even one without a dot.
TEST_F(ShellTest, OpenFiltersMatchBothCasesAndSemicolonLists) {
    struct Case {
        const char* Name;
        bool Nes;
        bool All;
    } cases[] = {
        {"game.nes", true, true}, {"GAME.NES", true, true}, {"x.Nez", true, true},
        {"notes.txt", false, true}, {"nes", false, true},   {"game.nes.bak", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesOpenFilter(c.Name, OpenFilters[0]), c.Nes) << c.Name;
        EXPECT_EQ(MatchesOpenFilter(c.Name, OpenFilters[1]), c.All) << c.Name;
    }
}

// The names the dialog's file list shows, once its directory has been read.
QStringList ListedNames(QFileDialog* d, int atLeast) {
    auto* list = d->findChild<QListView*>("listView");
    QStringList names;
    QElapsedTimer clock;
    clock.start();
    do {
        QTest::qWait(20);
        names.clear();
        QAbstractItemModel* m = list->model();
        for (int r = 0; r < m->rowCount(list->rootIndex()); ++r) {
            QModelIndex i = m->index(r, 0, list->rootIndex());
            if (m->flags(i) & Qt::ItemIsEnabled) names << i.data().toString();
        }
    } while (names.size() < atLeast && clock.elapsed() < 3000);
    names.sort();
    return names;
}

// Directories are listed under both filters; plain files only where the filter names them.
TEST_F(ShellTest, OpenDialogListsWhatItsFiltersName) {
    for (const char* name : {"game.nes", "GAME2.NEZ", "notes.txt", "readme"})
        WriteScratchFile(Dir + "/" + name, {1, 2, 3});
    std::filesystem::create_directory(Dir + "/more");
    // Makes the dialog open in the scratch directory.
    ImagePath = Dir + "/game.nes";
    QStringList nes, all;
    WhenModal([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        nes = ListedNames(d, 3);
        // Switches to the all-files filter and reads the list again, waiting for five names.
        d->selectNameFilter(OpenFilters[1]);
        all = ListedNames(d, 5);
        d->reject();
    });
    Command(CommandOpen);
    EXPECT_EQ(nes, QStringList({"GAME2.NEZ", "game.nes", "more"}));
    EXPECT_EQ(all, QStringList({"GAME2.NEZ", "game.nes", "more", "notes.txt", "readme"}));
}

// Even after a good cartridge has run, an image with an unsupported mapper shows a box naming the
// mapper, the supported ones and the path, unloads everything and ends the loop.
TEST_F(ShellTest, UnsupportedMapperIsReportedAndEndsTheProgram) {
    Open(Spinner());
    TestImage mapper1 = Spinner();
    // Flags 6 0x10 puts 1 in the iNES mapper's low nibble, giving mapper 1.
    mapper1.Flags6 = 0x10;
    QString text;
    AnswerMessageBox(&text);
    std::string path = Open(mapper1, "mapper1.nes");
    EXPECT_NE(text.indexOf("mapper 1 "), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("only mappers 0 and 24"), -1) << text.toStdString();
    EXPECT_NE(text.indexOf(QString::fromStdString(path)), -1) << text.toStdString();
    EXPECT_EQ(MachineLoaded(), 0);
    EXPECT_EQ(CartridgeLoaded, 0);
    EXPECT_EQ(Pump(), 0);
}

// A 5-byte file is refused at load; the box shows exactly the loader's own error text, and the
// loop ends.
TEST_F(ShellTest, RefusedImageShowsTheLoadersMessageAndEndsTheProgram) {
    std::string path = WriteScratchFile(Dir + "/short.nes", {'N', 'E', 'S', 0x1A, 2});
    QString text;
    AnswerMessageBox(&text);
    OpenImage(path);
    ASSERT_FALSE(CartridgeLoadError().empty());
    EXPECT_EQ(text.toStdString(), CartridgeLoadError());
    EXPECT_EQ(CartridgeLoaded, 0);
    EXPECT_EQ(Pump(), 0);
}

// A failed battery save at exit is shown in a box before the loop ends, with the save error's
// text.
TEST_F(ShellTest, AFailedSaveIsShownBeforeTheProgramEnds) {
    std::string image = Open(Spinner(2, 1, 0x02));
    ASSERT_EQ(MachineLoaded(), 1);
    // A directory where the save file should go makes the save fail.
    std::filesystem::create_directory(SavePathFor(image));
    QString text;
    AnswerMessageBox(&text);
    QTest::keyClick(Win(), Qt::Key_Escape);
    EXPECT_EQ(Pump(), 0);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(text.toStdString(), CartridgeSaveError());
    EXPECT_EQ(MachineLoaded(), 0);
}

// Recording is armed when a cartridge opens with VARNOK_RECORD_INPUT set; the file holds one line
// for each frame where the held input changes, and a trailer with the frame count.
TEST_F(ShellTest, RecordedInputReplaysFrameForFrame) {
    std::string record = Dir + "/input.txt";
    // Set only around Open, so it is read at that open.
    setenv("VARNOK_RECORD_INPUT", record.c_str(), 1);
    Open(Spinner());
    unsetenv("VARNOK_RECORD_INPUT");
    ASSERT_EQ(RecorderActive(), 1);
    // Frame ends as the loop makes them: the machine at line 240, the pump, the
    // poll, and the frame end left.
    auto frameEnd = [this] {
        frame.CurrentScanline = 240;
        frame.AtFrameEnd = true;
        Pump();
        PollJoysticks();
        frame.AtFrameEnd = false;
        frame.CurrentScanline = 0;
    };
    frameEnd();                       // frame 0 ends, nothing held
    Press(Qt::Key_Right);
    frameEnd();                       // Right from frame 2
    frameEnd();
    // Pad 2's A is held on the fake joystick so that the poll sees it.
    FakeDevices.Joystick[1][ButtonA] = 1;
    Press(Qt::Key_X);
    frameEnd();                       // Right+A, pad 2 A, from frame 4
    FakeDevices.Joystick[1][ButtonA] = 0;
    Release(Qt::Key_Right);
    Release(Qt::Key_X);
    // F3 pauses before the next frame end.
    QTest::keyClick(Win(), Qt::Key_F3);
    frameEnd();                       // frame 4 ends paused, nothing held from frame 5
    ASSERT_EQ(machine.EmulationRunning, 0);
    Press(Qt::Key_Down);
    Pump();                           // pressed while paused: holds from frame 5
    // The record file is read only after Esc has closed the cartridge.
    Key(Qt::Key_Escape);

    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<InputScriptLine> lines;
    std::string error;
    ASSERT_TRUE(ParseInputScript(text.str(), &lines, &error)) << error << "\n" << text.str();
    // Four lines, one for each change of held input: frames 0, 2, 4 and 5.
    ASSERT_EQ(lines.size(), 4u) << text.str();
    EXPECT_EQ(lines[0].Frame, 0);
    EXPECT_EQ(lines[1].Frame, 2);
    EXPECT_EQ(lines[1].Pads[0][ButtonRight], 1);
    EXPECT_EQ(lines[2].Frame, 4);
    // Right, A and pad 2's A are all held on frame 4, giving a sum of 3.
    EXPECT_EQ(lines[2].Pads[0][ButtonA] + lines[2].Pads[0][ButtonRight] + lines[2].Pads[1][ButtonA], 3);
    EXPECT_EQ(lines[3].Frame, 5);
    EXPECT_EQ(lines[3].Pads[0][ButtonDown], 1);
    // Frame 5 holds only Down: Right and pad 2's A have been let go.
    EXPECT_EQ(lines[3].Pads[0][ButtonRight] + lines[3].Pads[1][ButtonA], 0);
    // The trailer line records 5 frames.
    EXPECT_NE(text.str().find("# frames 5\n"), std::string::npos) << text.str();
}

}  // namespace
