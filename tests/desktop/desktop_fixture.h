#pragma once
// A fixture for the desktop program's tests: a fresh main window with its
// video output, fake devices, the machine state back at its start-up values,
// and helpers to send real key events and to answer modal dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "core/cpu.h"
#include "core/host.h"
#include "machine/frame.h"
#include "host/desktop/settings.h"
#include "host/desktop/shell.h"
#include "host/desktop/video.h"
#include "host/desktop/window.h"
#include "core/controllers.h"
#include "tests/desktop/fake_devices.h"
#include "tests/support/images.h"

// Runs `act` on the first modal dialog to appear, from inside its own loop.
// While that dialog stays open, any other dialog that shows up (a complaint
// of the first one) is reported and closed, so that a failing test ends
// instead of waiting for a user. Without any dialog for five seconds, gives up.
inline void RunWhenModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) {
            if (started->elapsed() > 5000) timer->stop(), timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        // A second timer watches while `act` may be inside a nested dialog loop.
        QPointer<QWidget> first = w;
        auto* watch = new QTimer;
        QObject::connect(watch, &QTimer::timeout, [watch, first] {
            QWidget* other = QApplication::activeModalWidget();
            if (first.isNull() || !first->isVisible()) {
                watch->stop();
                watch->deleteLater();
            } else if (other && other != first.data() && other->isVisible()) {
                std::string text;
                for (QLabel* l : other->findChildren<QLabel*>()) {
                    text += ' ';
                    text += l->text().toStdString();
                }
                ADD_FAILURE() << "unexpected dialog \"" << other->windowTitle().toStdString() << "\":" << text;
                if (auto* d = qobject_cast<QDialog*>(other)) d->done(0);
                if (auto* d = qobject_cast<QDialog*>(first.data())) d->done(0);
            }
        });
        watch->start(10);
        act(w);
    });
    timer->start(10);
}

// Answers the next modal dialog, which must be a message box, with OK and keeps its text.
inline void AnswerMessageBox(QString* text) {
    RunWhenModal([text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << "a dialog that is not a message box";
        *text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
}

// Types a path into an open dialog's file-name field and presses Open, as a
// user would. (selectFile() leaves the field alone while it has the focus.)
inline void ChooseFile(QWidget* dialog, const std::string& path) {
    auto* d = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(d, nullptr);
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // As typed: a file proposed by the dialog would otherwise stay selected.
    d->selectFile(QString::fromStdString(path));
    name->setText(QString::fromStdString(path));
    QMetaObject::invokeMethod(d, "accept");
}

class DesktopTest : public ::testing::Test {
public:
    std::string Dir;

    void SetUp() override {
        ResetFakeDevices();
        Dir = ScratchDir();
        // Settings the test writes stay in its own folder.
        setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
        ResetSettings();
        PowerOnState();
        CartridgeLoaded = 0;
        ImagePath.clear();
        WindowWidth = 512;
        WindowHeight = 448;
        FullScreenDepth = 8;
        ASSERT_EQ(CreateMainWindow(), 1);
        ASSERT_EQ(InitVideo(), 1);
        // Wayland has no way to ask for activation: a shown window is enough there.
        if (QGuiApplication::platformName().startsWith("wayland"))
            ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow));
        else
            ASSERT_TRUE(QTest::qWaitForWindowActive(MainWindow));
        Pump();
    }
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
        CartridgeLoaded = 0;
        DestroyMainWindow();
        FullScreenModeAvailable = DefaultModeCheck;
        QuitPosted = 0;
    }

    // Writes the image and opens it as the Open command does.
    std::string Open(const TestImage& image, const std::string& name = "game.nes") {
        std::string path = WriteScratchFile(Dir + "/" + name, image.Bytes());
        OpenImage(path);
        return path;
    }
    // A mapper-0 image whose program spins at 0x8000.
    static TestImage Spinner(int prgBanks = 2, int chrBanks = 1, u8 flags6 = 0) {
        TestImage t(prgBanks, chrBanks, flags6);
        t.SetProgram({0x4C, 0x00, 0x80});
        return t;
    }

    QWindow* Win() const { return MainWindow->windowHandle(); }
    int Pump() { return PumpMessages(); }
    void Press(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyPress(Win(), k, m); }
    void Release(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyRelease(Win(), k, m); }
    // A key pressed and let go, then served.
    int Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(Win(), k, m);
        return Pump();
    }
    // An auto-repeated press or release, as X11 delivers them while a key is held.
    void Repeat(Qt::Key k, bool press) { QTest::simulateEvent(Win(), press, k, Qt::NoModifier, QString(), true); }

    void Command(int id) {
        QAction* a = MainWindow->MenuAction(id);
        ASSERT_NE(a, nullptr) << id;
        a->trigger();
        Pump();
    }

    static void WhenModal(std::function<void(QWidget*)> act) { RunWhenModal(std::move(act)); }

    static int (*const DefaultModeCheck)(int, int, int);
};
