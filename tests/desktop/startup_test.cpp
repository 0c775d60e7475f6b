// The program from start-up to its end: the first Open, the machine loop, the ways out.
#include <QMessageBox>
#include <filesystem>
#include <QAbstractButton>
#include <QFileDialog>

#include "machine/machine.h"
#include "tests/desktop/desktop_fixture.h"
#include "core/cpu.h"

namespace {

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeDevices();
        Dir = ScratchDir();
        // Settings the test writes stay in its own folder.
        setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
        ResetSettings();
        StartWith = StartOptions{};
        PowerOnState();
        CartridgeLoaded = 0;
        ImagePath.clear();     // a fresh program proposes no file
        machine.EmulationRunning = 1;  // start-up must clear it
    }
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
        if (MainWindow) DestroyMainWindow();
    }
    std::string Write(const TestImage& image, const std::string& name) {
        return WriteScratchFile(Dir + "/" + name, image.Bytes());
    }
    std::string Dir;
};

TEST_F(StartUp, AnImageOnTheCommandLineRunsUntilEsc) {
    TestImage image(2, 1);
    image.SetProgram({0x4C, 0x00, 0x80});
    std::string path = Write(image, "game.nes");
    int framesAtEsc = -1;
    QTimer::singleShot(400, [&] {
        framesAtEsc = FakeDevices.JoystickPolls;
        QTest::keyClick(MainWindow->windowHandle(), Qt::Key_Escape);
    });
    EXPECT_EQ(DesktopMain(path.c_str()), 0);
    // Paced at 60 frames a second, the machine ran a score of frames.
    EXPECT_GE(framesAtEsc, 10);
    EXPECT_LE(framesAtEsc, 40);
    EXPECT_EQ(ImagePath, path);
    EXPECT_EQ(MachineLoaded(), 0);
    EXPECT_EQ(CartridgeLoaded, 0);
    EXPECT_EQ(MainWindow, nullptr);
}

TEST_F(StartUp, TheOpenDialogComesFirstAndCancellingItEndsTheProgram) {
    QString title;
    RunWhenModal([&](QWidget* w) {
        title = w->windowTitle();
        // The window exists and shows the start-up size behind the dialog.
        EXPECT_NE(MainWindow, nullptr);
        EXPECT_EQ(MainWindow->windowTitle().toStdString(), "RAZIZEDERE");
        EXPECT_EQ(MainWindow->View()->size(), QSize(512, 448));
        EXPECT_EQ(machine.EmulationRunning, 0);
        qobject_cast<QDialog*>(w)->reject();
    });
    EXPECT_EQ(DesktopMain(nullptr), 0);
    EXPECT_EQ(title.toStdString(), "Open a NES file");
    EXPECT_EQ(FakeDevices.JoystickPolls, 0);  // no machine ran
    EXPECT_EQ(MainWindow, nullptr);
}

TEST_F(StartUp, AChosenImageRunsAndTheWindowCloseClosesIt) {
    TestImage image(1, 1, 0x02);  // battery: the save is written at the end
    image.SetProgram({0xA9, 0x5A, 0x8D, 0x00, 0x60, 0x4C, 0x05, 0x80});  // LDA #$5A; STA $6000; spin
    std::string path = Write(image, "saved.nes");
    RunWhenModal([&](QWidget* w) { ChooseFile(w, path); });
    QTimer::singleShot(300, [] { MainWindow->close(); });
    EXPECT_EQ(DesktopMain(nullptr), 0);
    EXPECT_GT(FakeDevices.JoystickPolls, 5);
    EXPECT_EQ(MachineLoaded(), 0);
    std::vector<u8> save = ReadWholeFile(SavePathFor(path));
    ASSERT_EQ(save.size(), 8192u);
    EXPECT_EQ(save[0], 0x5A);
}

// An image named on the command line that cannot be read: the box, then a
// line on stderr and status 1, as a bad option ends the run.
TEST_F(StartUp, ARefusedImageOnTheCommandLineEndsWithAnErrorStatus) {
    std::filesystem::create_directories(Dir + "/folder.nes");
    std::string notImage = WriteScratchFile(Dir + "/text.nes", {'h', 'e', 'l', 'l', 'o'});
    for (std::string path : {Dir + "/missing.nes", Dir + "/folder.nes", notImage}) {
        SCOPED_TRACE(path);
        QString text;
        AnswerMessageBox(&text);
        testing::internal::CaptureStderr();
        int status = DesktopMain(path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_NE(err.find("varnok: " + text.toStdString() + "\n"), std::string::npos) << err;
        EXPECT_EQ(MachineLoaded(), 0);
        EXPECT_EQ(MainWindow, nullptr);
    }
}

TEST_F(StartUp, AnUnsupportedFirstImageIsReportedAndNothingRuns) {
    TestImage image(2, 1, 0x10);  // mapper 1
    std::string path = Write(image, "mmc1.nes");
    QString text;
    AnswerMessageBox(&text);
    EXPECT_EQ(DesktopMain(path.c_str()), 0);
    EXPECT_NE(text.indexOf("mapper 1 is not supported"), -1) << text.toStdString();
    EXPECT_EQ(FakeDevices.JoystickPolls, 0);
    EXPECT_EQ(MachineLoaded(), 0);
}

}  // namespace
