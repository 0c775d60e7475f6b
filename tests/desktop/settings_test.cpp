// What the program remembers, the keys the user rebinds, the command line and
// files dropped on the window.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>

#include "host/pad_sources.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "host/desktop/bindings.h"
#include "host/desktop/command_line.h"
#include "host/desktop/devices.h"
#include "host/desktop/overlay.h"
#include "host/desktop/state_keys.h"
#include "tests/desktop/desktop_fixture.h"

namespace {

// Creates the parent folders first, so the settings path can be written even after the config
// folder has been removed. If the file cannot be opened, the ASSERT fails the test and returns.
void WriteText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A missing or unreadable file reads as empty, so any contains check on it then fails.
QByteArray ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Adds nothing to the desktop fixture; it only gives these tests their own suite name.
class SettingsTest : public DesktopTest {};

TEST_F(SettingsTest, EverySettingSurvivesARoundTrip) {
    EXPECT_EQ(SettingsPath(), QString::fromStdString(Dir + "/config/varnok/varnok.conf"));
    Settings.SizeMode = 3;
    Settings.FullScreenDepth = 16;
    Settings.FrameSkipMode = 4;
    // Commas, a semicolon and a non-ASCII letter check that the folder survives the way the file
    // quotes its values.
    Settings.LastFolder = "/somewhere/with, comma; and ü";
    Settings.RewindSeconds = 45;
    SetKeys(DesktopCommand::ButtonA, {Qt::Key_K, Qt::Key_Comma});
    // An emptied binding must come back empty, not as its default keys.
    SetKeys(DesktopCommand::Rewind, {});
    // Roles with an empty name keep their defaults, as DesktopPadButtonName(1) shows below.
    std::string pad[DesktopPadRoleCount] = {"x", "", "", "", "dpup", ""};
    EXPECT_TRUE(DesktopBindPadButtons(pad).empty());
    ASSERT_EQ(SaveSettings(), 1);

    // Resetting first proves that the later values come from the file: size drops back to 2 and A
    // back to X.
    ResetSettings();
    EXPECT_EQ(Settings.SizeMode, 2);
    EXPECT_EQ(KeysFor(DesktopCommand::ButtonA), QList<int>{Qt::Key_X});
    // An empty message means the file loaded without complaint.
    EXPECT_EQ(LoadSettings(), QString());
    EXPECT_EQ(Settings.SizeMode, 3);
    EXPECT_EQ(Settings.FullScreenDepth, 16);
    EXPECT_EQ(Settings.FrameSkipMode, 4);
    EXPECT_EQ(Settings.LastFolder, "/somewhere/with, comma; and ü");
    EXPECT_EQ(RewindLengthSeconds(), 45);
    EXPECT_EQ(KeysFor(DesktopCommand::ButtonA), (QList<int>{Qt::Key_K, Qt::Key_Comma}));
    EXPECT_TRUE(KeysFor(DesktopCommand::Rewind).isEmpty());
    // Quit was never set, so its default keys must come back unchanged.
    EXPECT_EQ(KeysFor(DesktopCommand::Quit), (QList<int>{Qt::Key_Escape, Qt::Key_F12}));
    EXPECT_EQ(DesktopPadButtonName(0), "x");
    EXPECT_EQ(DesktopPadButtonName(1), "b");
    EXPECT_EQ(DesktopPadButtonName(4), "dpup");
    // Keys are written under Qt's names.
    QByteArray text = ReadText(SettingsPath());
    EXPECT_TRUE(text.contains("Quit=Esc, F12")) << text.constData();
    // The file keeps frame skip in its own form, and mode 4 is written there as 2.
    EXPECT_TRUE(text.contains("frameSkip=2")) << text.constData();
}

TEST_F(SettingsTest, MenuChoicesAndTheOpenedFolderAreWrittenAtOnce) {
    // Sets the size twice, so only the last choice, 1, must be on disk. The first frame-skip entry
    // reads back as mode 0.
    EXPECT_FALSE(QFile::exists(SettingsPath()));  // nothing is written before something changes
    Command(CommandSize3);
    Command(CommandFrameSkipFirst);
    Command(CommandFullScreen16);
    Command(CommandSize1);
    std::string path = WriteScratchFile(Dir + "/roms/game.nes", Spinner().Bytes());
    // Armed before the Open command, because the file dialog it shows is modal.
    WhenModal([&](QWidget* w) { ChooseFile(w, path); });
    Command(CommandOpen);
    ASSERT_EQ(MachineLoaded(), 1);
    // Reading the file back shows that each menu choice and the opened folder were saved when they
    // happened, with no explicit save call.
    ResetSettings();
    EXPECT_EQ(LoadSettings(), QString());
    EXPECT_EQ(Settings.SizeMode, 1);
    EXPECT_EQ(Settings.FrameSkipMode, 0);
    EXPECT_EQ(Settings.FullScreenDepth, 16);
    EXPECT_EQ(Settings.LastFolder, QString::fromStdString(Dir + "/roms"));
    // A program that has chosen no file yet starts the dialog in that folder.
    ImagePath.clear();
    QString shown;
    // The dialog is only read, then rejected, so no file is opened.
    WhenModal([&](QWidget* w) {
        shown = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
        qobject_cast<QDialog*>(w)->reject();
    });
    Command(CommandOpen);
    EXPECT_EQ(shown, QString::fromStdString(Dir + "/roms"));
}

// A file that cannot be used gives the defaults (for its wrong values only,
// when the rest reads) and one message naming it; never a crash.
TEST_F(SettingsTest, AnUnusableFileGivesTheDefaultsAndSaysSo) {
    // sizeAfter is 2 when the whole file is refused. It is 3 when only the wrong values are
    // replaced, because size=3 is itself valid.
    struct Case {
        const char* what;
        QByteArray text;  // empty: a folder in the file's place
        const char* says;
        int sizeAfter;
    } cases[] = {
        {"malformed", QByteArray("[window\nsize=3\n\x01\xff garbage\n[keys]\nA=K\n", 38), "malformed", 2},
        {"a folder", QByteArray(), "cannot be read", 2},
        {"wrong values", "[window]\nsize=3\nfullScreenDepth=12\nframeSkip=fast\n[keys]\nA=NoSuchKey\nB=Ctrl+Z\n"
                         "[pad]\nStart=knob\n[states]\nrewindSeconds=-4\n",
         "window/fullScreenDepth = \"12\"; window/frameSkip = \"fast\"; states/rewindSeconds = \"-4\"; "
         "keys/A = \"NoSuchKey\"; keys/B = \"Ctrl+Z\"; pad/Start = \"knob\"", 3},
    };
    // Each case starts from a removed config folder, so nothing from the case before it remains.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(QString::fromStdString(Dir + "/config")).removeRecursively();
        // A folder where the file should be makes the file unreadable rather than malformed.
        if (c.text.isEmpty()) ASSERT_TRUE(QDir().mkpath(SettingsPath()));
        else WriteText(SettingsPath(), c.text);
        QString message = LoadSettings();
        EXPECT_TRUE(message.contains(SettingsPath())) << message.toStdString();
        EXPECT_TRUE(message.contains(c.says)) << message.toStdString();
        EXPECT_EQ(Settings.SizeMode, c.sizeAfter);
        // In the wrong-values case, each of these is a value the file gets wrong, so each falls
        // back to its default. In the other cases the whole file is refused.
        EXPECT_EQ(Settings.FullScreenDepth, 8);
        EXPECT_EQ(Settings.FrameSkipMode, 1);
        EXPECT_EQ(RewindLengthSeconds(), 300);
        EXPECT_EQ(KeysFor(DesktopCommand::ButtonA), QList<int>{Qt::Key_X});
        EXPECT_EQ(KeysFor(DesktopCommand::ButtonB), QList<int>{Qt::Key_Z});
        EXPECT_EQ(DesktopPadButtonName(3), "start");
    }
}

// The program says what is wrong with its settings once, in a box that shows
// the whole text in the middle of the main window, and the same on stderr;
// then it runs.
TEST_F(SettingsTest, TheProgramShowsOneWholeMessageForAnUnusableFileAndRuns) {
    struct Case {
        const char* what;
        QByteArray text;
        const char* says;
    } cases[] = {
        {"malformed", QByteArray("[window\n\x01\xff\n", 11), "malformed"},
        {"wrong values",
         "[window]\nsize=7\nframeSkip=very fast indeed\n[keys]\nA=NoSuchKey\nB=Ctrl+Z\nStart=Hyper+Q\n"
         "[pad]\nStart=knob\nA=lever\n[states]\nrewindSeconds=-4\n",
         "window/size = \"7\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // DesktopMain builds its own main window, so the fixture's window is destroyed first and
        // made again at the end of each case.
        DestroyMainWindow();
        QDir(QString::fromStdString(Dir + "/config")).removeRecursively();
        WriteText(SettingsPath(), c.text);
        std::string image = WriteScratchFile(Dir + "/game.nes", Spinner().Bytes());
        int boxes = 0;
        QString text;
        bool whole = false, centred = false;
        QPoint offset;
        // The box is counted so that a second box fails the test. Its text must name the settings
        // path with .bad appended, and a file by that name must exist afterwards.
        WhenModal([&](QWidget* w) {
            ++boxes;
            auto* box = qobject_cast<QMessageBox*>(w);
            text = box->text();
            QLabel* label = box->findChild<QLabel*>("qt_msgbox_label");
            // The label is whole when its height is at least what its width needs for the full
            // text, so no line is cut off.
            whole = label && label->height() >= label->heightForWidth(label->width());
            // Centred, give or take the odd pixels of the halves.
            QPoint off = offset = box->frameGeometry().center() - MainWindow->frameGeometry().center();
            centred = std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
            box->button(QMessageBox::Ok)->click();
            // After OK, Esc goes to the main window later on, which ends DesktopMain's loop so the
            // call returns.
            QTimer::singleShot(300, [] { QTest::keyClick(MainWindow->windowHandle(), Qt::Key_Escape); });
        });
        // stderr is captured around the run to check that the same text is printed there after the
        // program's prefix.
        testing::internal::CaptureStderr();
        int status = DesktopMain(image.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(text.contains(c.says)) << text.toStdString();
        EXPECT_TRUE(text.contains(SettingsPath() + ".bad")) << text.toStdString();
        EXPECT_TRUE(whole) << "the box cuts its text";
        EXPECT_TRUE(centred) << "the box is not centred on the main window: " << offset.x() << "," << offset.y();
        EXPECT_NE(err.find("varnok: " + text.toStdString() + "\n"), std::string::npos) << err;
        EXPECT_TRUE(QFile::exists(SettingsPath() + ".bad"));
        ASSERT_EQ(CreateMainWindow(), 1);  // for the next case and the fixture's tear-down
    }
}

TEST_F(SettingsTest, ARemappedKeyDrivesItsButtonAndTheOldKeyNothing) {
    // Quit on Q and an empty FullScreen show that a binding replaces the default keys instead of
    // adding to them. Start on Space takes Return away from Start.
    WriteText(SettingsPath(), "[keys]\nA=K\nQuit=Q\nFullScreen=\nStart=Space\n");
    ASSERT_EQ(LoadSettings(), QString());
    Open(Spinner());
    Press(Qt::Key_K);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonA], 1);
    Release(Qt::Key_K);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonA], 0);
    // X and Return are the default keys of A and Start, and neither may drive its button now.
    Press(Qt::Key_X);
    Press(Qt::Key_Return);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonA], 0);
    EXPECT_EQ(padSources.Keyboard[ButtonStart], 0);
    // Alt+Enter stays the window's own; Start let go under Alt is let go.
    Press(Qt::Key_Space);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonStart], 1);
    // Released while Alt is held, the key must still let Start go, so Start does not stay held.
    Release(Qt::Key_Space, Qt::AltModifier);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonStart], 0);
    EXPECT_FALSE(MainWindow->isFullScreen());
    Key(Qt::Key_F);  // unbound now
    EXPECT_FALSE(MainWindow->isFullScreen());
    // Key returns PumpMessages' result: 1 while the program goes on and 0 once it quits.
    EXPECT_EQ(Key(Qt::Key_Escape), 1);  // no longer quits...
    EXPECT_EQ(Key(Qt::Key_Q), 0);       // ...Q does
}

TEST_F(SettingsTest, DefaultKeysIncludeTheSaveStateCommands) {
    struct Case {
        int key;
        DesktopCommand command;
    } cases[] = {
        {Qt::Key_X, DesktopCommand::ButtonA},        {Qt::Key_Enter, DesktopCommand::Start},
        {Qt::Key_F12, DesktopCommand::Quit},         {Qt::Key_F, DesktopCommand::FullScreen},
        {Qt::Key_0, DesktopCommand::Slot0},          {Qt::Key_9, DesktopCommand::Slot9},
        {Qt::Key_F5, DesktopCommand::SaveState},     {Qt::Key_F7, DesktopCommand::LoadState},
        {Qt::Key_Backspace, DesktopCommand::Rewind}, {Qt::Key_Tab, DesktopCommand::FastForward},
        {Qt::Key_Insert, DesktopCommand::None},
    };
    // The key's name goes with each failure, so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(CommandForKey(c.key), c.command) << KeyName(c.key).toStdString();
    EXPECT_STREQ(CommandName(DesktopCommand::FastForward), "FastForward");
    EXPECT_EQ(KeyFromName("Backspace"), int(Qt::Key_Backspace));
    // A name with a modifier gives 0, the same as an unknown name.
    EXPECT_EQ(KeyFromName("Ctrl+X"), 0);
    EXPECT_EQ(KeyFromName("Nonsense"), 0);
}

// exit -1 means parsing lets the program go on, and only then are the options and the image
// checked. A size of 0 and a frameSkip of -1 mean the option was not given. A name that starts
// with a dash is an image only after --.
TEST(CommandLineTest, EachOption) {
    struct Case {
        QStringList args;
        int exit;
        const char* output;  // part of what is printed
        bool fullScreen;
        int size;
        int frameSkip;
        const char* image;
    } cases[] = {
        {{}, -1, "", false, 0, -1, ""},
        {{"--help"}, 0, "Usage: varnok [options] [--] [IMAGE]", false, 0, -1, ""},
        {{"--help"}, 0, "--frame-skip <MODE>", false, 0, -1, ""},
        {{"-h"}, 0, "--fullscreen", false, 0, -1, ""},
        {{"--version"}, 0, "varnok 1.0.0", false, 0, -1, ""},
        {{"--fullscreen", "game.nes"}, -1, "", true, 0, -1, "game.nes"},
        {{"--size", "1"}, -1, "", false, 1, -1, ""},
        {{"--size=3"}, -1, "", false, 3, -1, ""},
        {{"--size", "4"}, 2, "--size takes 1, 2 or 3", false, 0, -1, ""},
        {{"--frame-skip", "auto1"}, -1, "", false, 0, 0, ""},
        {{"--frame-skip", "3"}, -1, "", false, 0, 5, ""},
        {{"--frame-skip", "9"}, 2, "--frame-skip takes", false, 0, -1, ""},
        {{"--", "-odd.nes"}, -1, "", false, 0, -1, "-odd.nes"},
        {{"-odd.nes"}, 2, "Unknown option", false, 0, -1, ""},
        {{"a.nes", "b.nes"}, 2, "one image at most", false, 0, -1, ""},
        {{"--size"}, 2, "Missing value", false, 0, -1, ""},
    };
    // Each case is prefixed with a program name, as argv would be, and its joined command line
    // labels any failure.
    for (const Case& c : cases) {
        QStringList args = QStringList{"varnok"} + c.args;
        SCOPED_TRACE(args.join(' ').toStdString());
        CommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.Exit, c.exit);
        EXPECT_TRUE(line.Output.contains(c.output)) << line.Output.toStdString();
        // A case that exits (help, version or an error) has no options to check.
        if (c.exit >= 0) continue;
        EXPECT_EQ(line.Options.FullScreen, c.fullScreen);
        EXPECT_EQ(line.Options.SizeMode, c.size);
        EXPECT_EQ(line.Options.FrameSkipMode, c.frameSkip);
        EXPECT_EQ(line.Image, c.image);
    }
}

// Help and version are answered without a display; anything else needs one.
TEST(CommandLineTest, HelpAndVersionNeedNoDisplay) {
    struct Case {
        QStringList args;
        int exit;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "Usage: varnok"},
        {{"--version"}, 0, "varnok 1.0.0"},
        {{"--size", "2"}, 1, "no display"},
    };
    for (const Case& c : cases) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With every display variable removed, the program finds no window system. Only the
        // options that need no display may succeed; the rest must exit with 1.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(env);
        program.start(VARNOK_BINARY_DIR "/varnok", c.args);
        // Ten seconds at most, so a program stuck waiting for a display fails the test instead of
        // hanging it.
        ASSERT_TRUE(program.waitForFinished(10000));
        // Both streams are joined, since the checks do not care which one carries the text.
        QByteArray said = program.readAllStandardOutput() + program.readAllStandardError();
        EXPECT_EQ(program.exitCode(), c.exit) << c.args.join(' ').toStdString();
        EXPECT_TRUE(said.contains(c.says)) << said.constData();
    }
}

// The options reach the program and override the remembered settings for
// this run only.
TEST_F(SettingsTest, CommandLineOptionsStartTheProgramThatWay) {
    DestroyMainWindow();
    // The file asks for size 3 and auto1, and each case's options must win over it. For example,
    // {false, 1, 3} gives a 256x224 view and mode 3. {false, 0, -1} gives no options, so the
    // file's size 3 makes 768x672 and auto1 makes mode 0.
    WriteText(SettingsPath(), "[window]\nsize=3\nframeSkip=auto1\n");
    std::string image = WriteScratchFile(Dir + "/game.nes", Spinner().Bytes());
    struct Case {
        StartOptions options;
        QSize client;  // the view's size in the window; empty in full screen
        int frameSkip;
    } cases[] = {
        {{false, 1, 3}, QSize(256, 224), 3},
        {{false, 0, -1}, QSize(768, 672), 0},
        {{true, 0, 4}, QSize(), 4},
    };
    for (const Case& c : cases) {
        StartWith = c.options;
        bool fullScreen = false;
        QSize client;
        int mode = -1;
        bool checked = false;
        // Read 300 ms after the program starts its own loop, then Esc ends that loop so
        // DesktopMain returns.
        QTimer::singleShot(300, [&] {
            fullScreen = MainWindow->isFullScreen();
            client = MainWindow->View()->size();
            mode = pacing.FrameSkipMode;
            // The checked menu entry must be the one for the mode in force, CommandFrameSkipFirst
            // plus the mode.
            checked = MainWindow->MenuAction(CommandFrameSkipFirst + pacing.FrameSkipMode)->isChecked();
            QTest::keyClick(MainWindow->windowHandle(), Qt::Key_Escape);
        });
        EXPECT_EQ(DesktopMain(image.c_str()), 0);
        EXPECT_EQ(fullScreen, c.client.isEmpty());
        if (!c.client.isEmpty()) {
            EXPECT_EQ(client, c.client);
        }
        EXPECT_EQ(mode, c.frameSkip);
        EXPECT_TRUE(checked);
    }
    // Cleared so that later runs of DesktopMain start without these overrides.
    StartWith = StartOptions{};
    EXPECT_TRUE(ReadText(SettingsPath()).contains("size=3"));  // not written over
    ASSERT_EQ(CreateMainWindow(), 1);
}

// A file dropped on the window opens as File > Open does; anything but one
// local file is refused at the door.
TEST_F(SettingsTest, ADroppedImageOpensLikeFileOpen) {
    // Two PRG banks here and one in the dropped file, so the bank count tells which image is
    // running.
    std::string first = Open(Spinner(2));
    ASSERT_EQ(cart.CartridgeInfo.PrgBanks, 2);
    std::string second = WriteScratchFile(Dir + "/dropped/other.nes", Spinner(1).Bytes());
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QPoint at = MainWindow->View()->geometry().center();
        // The drag-enter event decides whether the drop is accepted. The drop itself is sent only
        // after an accept, as a real drag would do.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(MainWindow, &enter);
        bool accepted = enter.isAccepted();
        if (accepted) {
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(MainWindow, &drop);
        }
        Pump();
        return accepted;
    };
    // A remote URL and two local files at once must both be refused at the drag-enter. The first
    // image then stays loaded.
    EXPECT_FALSE(drop({QUrl("https://example.org/game.nes")}));
    EXPECT_FALSE(drop({QUrl::fromLocalFile(QString::fromStdString(second)),
                       QUrl::fromLocalFile(QString::fromStdString(first))}));
    EXPECT_EQ(cart.CartridgeInfo.PrgBanks, 2);
    EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(second))}));
    EXPECT_EQ(MachineLoaded(), 1);
    EXPECT_EQ(cart.CartridgeInfo.PrgBanks, 1);
    EXPECT_EQ(ImagePath, second);
    EXPECT_EQ(machine.EmulationRunning, 1);
    EXPECT_TRUE(FakeDevices.Playing);
    // A dropped file also records its folder, as Open does.
    EXPECT_EQ(Settings.LastFolder, QString::fromStdString(Dir + "/dropped"));
    // A dropped file that is no image leaves the running game alone, as Open does.
    std::string junk = WriteScratchFile(Dir + "/junk.nes", {1, 2, 3});
    // The error box for the bad file is answered with OK. The drop itself is still accepted; the
    // refusal comes when the image is opened.
    WhenModal([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
    EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(junk))}));
    EXPECT_EQ(MachineLoaded(), 1);
    EXPECT_EQ(cart.CartridgeInfo.PrgBanks, 1);
}

}  // namespace

namespace {

// A menu closed with Esc leaves its title highlighted, and Enter or Down then
// opens that menu again instead of reaching the controller; a bare tap of Alt
// highlights nothing, so the arrows stay the controller's.
// A menu closed with Esc gives the keys back to the game at once: no title
// stays highlighted to take the arrows, and one more Esc quits.
TEST_F(SettingsTest, AMenuClosedWithEscGivesTheKeysBackToTheGame) {
    Open(Spinner());
    QMenuBar* bar = MainWindow->menuBar();
    // A bare tap of Alt must leave no menu title highlighted, since a highlighted title would take
    // the arrow keys.
    QTest::keyClick(Win(), Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(bar->activeAction(), nullptr);
    // Down and Return are keys a highlighted title would take. After Esc closes the menu, each
    // must reach the controller instead, as Down and Start.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Return}) {
        QTest::keyClick(Win(), Qt::Key_F, Qt::AltModifier);
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        QTest::keyClick(popup, Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        Pump();
        EXPECT_EQ(bar->activeAction(), nullptr);
        QTest::keyPress(Win(), key);
        Pump();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << key;
        EXPECT_EQ(padSources.Keyboard[key == Qt::Key_Down ? ButtonDown : ButtonStart], 1) << key;
        QTest::keyRelease(Win(), key);
        Pump();
    }
    // A second menu is opened and closed with Esc. With no menu left to take it, the next Esc must
    // quit.
    QTest::keyClick(Win(), Qt::Key_S, Qt::AltModifier);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    Pump();
    EXPECT_EQ(Key(Qt::Key_Escape), 0);  // the program ends
}

}  // namespace

namespace {

// The values of the information box start in one column, past their labels.
TEST_F(SettingsTest, CartInfoValuesLineUp) {
    Open(Spinner());
    std::vector<qreal> starts;
    std::vector<qreal> labelEnds;
    // Each text block is one line of the box. Its value starts after the last tab and its label
    // ends at the first tab.
    WhenModal([&](QWidget* w) {
        auto* label = w->findChild<QLabel*>("qt_msgbox_label");
        QTextDocument* document = label ? label->findChild<QTextDocument*>() : nullptr;
        if (document) {
            for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
                QTextLine line = b.layout()->lineAt(0);
                int value = int(b.text().lastIndexOf('\t')) + 1;
                // cursorToX gives the x position of that character within the block's first
                // laid-out line.
                starts.push_back(line.cursorToX(value));
                labelEnds.push_back(line.cursorToX(int(b.text().indexOf('\t'))));
            }
        }
        qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
    });
    Key(Qt::Key_F1);
    // The spinner image must give six lines in the box.
    ASSERT_EQ(starts.size(), 6u);
    for (size_t i = 0; i < starts.size(); ++i) {
        // Equal starts make one column, and each start must lie past the end of its own label.
        EXPECT_EQ(starts[i], starts[0]) << "line " << i;
        EXPECT_GT(starts[i], labelEnds[i]) << "line " << i;
    }
}

}  // namespace

namespace {

// Without a file the program runs on the defaults and writes them, saying so once.
TEST_F(SettingsTest, TheFirstRunWritesTheDefaults) {
    DestroyMainWindow();
    // The fixture's config folder holds no settings file yet, so DesktopMain must run on the
    // defaults and write them out.
    std::string image = WriteScratchFile(Dir + "/game.nes", Spinner().Bytes());
    QTimer::singleShot(300, [] { QTest::keyClick(MainWindow->windowHandle(), Qt::Key_Escape); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(DesktopMain(image.c_str()), 0);
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("defaults in " + SettingsPath().toStdString()), std::string::npos) << told;
    QByteArray text = ReadText(SettingsPath());
    // The written file lists key and pad bindings by name, alongside the window values.
    EXPECT_TRUE(text.contains("size=2")) << text.constData();
    EXPECT_TRUE(text.contains("Start=Return, Enter")) << text.constData();
    EXPECT_TRUE(text.contains("FastForward=rightshoulder")) << text.constData();
    ASSERT_EQ(CreateMainWindow(), 1);
}

}  // namespace

namespace {

// The save-state commands go through the bindings too, and the pads'
// shoulder buttons hold rewind and fast-forward as Backspace and Tab do.
TEST_F(SettingsTest, StateCommandsFollowTheirBindingsAndThePads) {
    // Slot3 moves to K and Slot4 is unbound. Slot5 is not named, so it keeps its default key 5.
    WriteText(SettingsPath(), "[keys]\nSlot3=K\nSlot4=\nRewind=R\n");
    ASSERT_EQ(LoadSettings(), QString());
    Open(Spinner());
    Key(Qt::Key_K);
    EXPECT_EQ(StateSlot(), 3);
    Key(Qt::Key_4);  // unbound now
    EXPECT_EQ(StateSlot(), 3);
    Key(Qt::Key_5);  // as before
    EXPECT_EQ(StateSlot(), 5);
    Press(Qt::Key_R);
    Pump();
    EXPECT_TRUE(RewindHeld());
    Release(Qt::Key_R);
    Pump();
    EXPECT_FALSE(RewindHeld());

    // Each pad flag, set on its own, must hold only its own command, and the next poll must see
    // the flag both set and cleared.
    for (bool* pad : {&FakeDevices.HoldsRewind, &FakeDevices.HoldsFastForward}) {
        *pad = true;
        PollJoysticks();
        EXPECT_EQ(RewindHeld(), pad == &FakeDevices.HoldsRewind);
        EXPECT_EQ(FastForwardHeld(), pad == &FakeDevices.HoldsFastForward);
        *pad = false;
        PollJoysticks();
        EXPECT_FALSE(RewindHeld());
        EXPECT_FALSE(FastForwardHeld());
    }
}

// Without sound the program says so on the picture once, at start.
TEST_F(SettingsTest, SoundOffIsShownOnThePictureAtStart) {
    DestroyMainWindow();
    std::string image = WriteScratchFile(Dir + "/game.nes", Spinner().Bytes());
    // The message is cleared before each run, so one left over from an earlier run cannot make the
    // check pass.
    for (bool off : {true, false}) {
        FakeDevices.SoundOff = off;
        ShowOverlayMessage("");
        QString shown = "-";
        // Read 200 ms after start, then Esc ends the run.
        QTimer::singleShot(200, [&] {
            shown = OverlayMessage();
            QTest::keyClick(MainWindow->windowHandle(), Qt::Key_Escape);
        });
        EXPECT_EQ(DesktopMain(image.c_str()), 0);
        EXPECT_EQ(shown, off ? "Sound is off" : "") << off;
    }
    ASSERT_EQ(CreateMainWindow(), 1);
}

}  // namespace
