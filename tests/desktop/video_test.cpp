// The video output on Qt: the five size modes, the full-screen canvas and the
// picture as it reaches the window.
#include <QScreen>
#include <qpa/qplatformscreen.h>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "host/pad_sources.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "host/desktop/palette.h"
#include "picture/colors.h"
#include "picture/renderer.h"
#include "tests/desktop/desktop_fixture.h"
#include "picture/ppu.h"
#include "core/cpu.h"

namespace {

class VideoTest : public DesktopTest {
protected:
    // The factor preset N:N gives at this scale: N times the scale rounded
    // down, less while a larger picture's window would not fit the screen.
    static int PresetFactorAt(int n, qreal s, QSize work, int menuDevice) {
        int k = std::max(1, int(std::floor(n * s + 1e-6)));
        while (k > 1 && (std::ceil(PictureWidth * k / s) > work.width() ||
                         std::ceil((menuDevice + PictureHeight * k) / s) > work.height()))
            --k;
        return k;
    }
    // Preset w/256: the view right under the menu bar holds the picture at the
    // preset's factor in device pixels, with nothing around it but what Qt's
    // whole logical pixels add (at most two device pixels, right and bottom).
    void ExpectClientArea(int w, int h) {
        QMenuBar* bar = MainWindow->menuBar();
        EXPECT_FALSE(MainWindow->isFullScreen());
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(MainWindow->View()->mapTo(MainWindow, QPoint(0, 0)), QPoint(0, bar->height()));
        EXPECT_EQ(MainWindow->cursor().shape(), Qt::ArrowCursor);
        qreal s = MainWindow->devicePixelRatioF();
        QRect work = MainWindow->screen()->availableGeometry();
        int menuDevice = MainWindow->ViewDeviceArea().top();
        EXPECT_EQ(menuDevice, int(std::lround(bar->height() * s)));
        int k = PresetFactorAt(w / PictureWidth, s, work.size(), menuDevice);
        ViewReport v = ReportView();
        EXPECT_EQ(v.Factor, k) << "preset " << w / PictureWidth << " at scale " << s;
        EXPECT_EQ(MainWindow->PresetFactor(), k);
        EXPECT_GE(v.Width, PictureWidth * k);
        EXPECT_GE(v.Height, PictureHeight * k);
        EXPECT_LE(v.Width, PictureWidth * k + 2);
        EXPECT_LE(v.Height, PictureHeight * k + 2);
        EXPECT_TRUE(work.contains(MainWindow->frameGeometry())) << "window larger than the screen's work area";
        if (s == 1) {
            // At scale 1 the client area is exactly the picture's (the preset's,
            // on a screen that holds it).
            EXPECT_EQ(MainWindow->View()->size(), QSize(PictureWidth * k, PictureHeight * k));
            EXPECT_EQ(MainWindow->size(), QSize(PictureWidth * k, bar->height() + PictureHeight * k));
            if (work.height() >= 1000) {
                EXPECT_EQ(MainWindow->View()->size(), QSize(w, h));
            }
        }
    }
    // Every console colour somewhere, the 0x3F margins never shown.
    void FillFrame() {
        ASSERT_NE(ppu.FrameBuffer, nullptr);
        for (int r = 0; r < FrameRows; ++r)
            for (int x = 0; x < FrameRowBytes; ++x)
                ppu.FrameBuffer[r * FrameRowBytes + x] = (x < 8 || x >= 264) ? 0x3F : u8((3 * r + x) % 64);
    }
    static QRgb Console(u8 c) {
        const ConsoleColor& k = ConsoleColorRgb[c & 63];
        return qRgb(k.Red, k.Green, k.Blue);
    }
    static QRgb Console565(u8 c) {
        const ConsoleColor& k = ConsoleColorRgb[c & 63];
        int r = k.Red >> 3, g = k.Green >> 2, b = k.Blue >> 3;
        return qRgb(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
    }
    QImage Shot() { return MainWindow->View()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The whole window as its surface holds it, in device pixels.
    QImage WindowShot() { return MainWindow->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Every device pixel of `area` in `shot`: a `w`x`h` source at the largest
    // whole factor that fits, centred, each source pixel one block of device
    // pixels, black around it. Returns the factor. (The window's surface can
    // be a device pixel smaller or larger than the area the window system
    // shows: only what both hold is compared.)
    static int ExpectBlocks(const QImage& shot, QRect area, int w, int h, const std::function<QRgb(int, int)>& source) {
        int k = std::min(area.width() / w, area.height() / h);
        EXPECT_GE(k, 1) << "area " << area.width() << "x" << area.height();
        if (k < 1) return 0;
        int x0 = area.x() + (area.width() - w * k) / 2, y0 = area.y() + (area.height() - h * k) / 2;
        area &= shot.rect();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x) {
                bool inside = x >= x0 && x < x0 + w * k && y >= y0 && y < y0 + h * k;
                QRgb want = inside ? source((x - x0) / k, (y - y0) / k) : qRgb(0, 0, 0);
                if ((line[x] & 0xFFFFFF) != (want & 0xFFFFFF)) {
                    ADD_FAILURE() << "device pixel " << x << "," << y << " (factor " << k << ", picture at " << x0
                                  << "," << y0 << ")";
                    return k;
                }
            }
        }
        return k;
    }
    QRgb PictureAt(int x, int y) const { return Console(ppu.FrameBuffer[y * FrameRowBytes + 8 + x]); }
    // The windowed picture, in the view alone and in the window's surface
    // (where the view may start half a device pixel down), over the part of
    // the view the window system shows; the factor, as the program reports it.
    int ExpectWindowedPicture() {
        QRect shown = MainWindow->ViewDeviceArea();
        QImage view = Shot();
        int k = ExpectBlocks(view, QRect(QPoint(0, 0), shown.size()), 256, 224,
                             [this](int x, int y) { return PictureAt(x, y); });
        QImage window = WindowShot();
        EXPECT_EQ(ExpectBlocks(window, shown, 256, 224, [this](int x, int y) { return PictureAt(x, y); }), k);
        EXPECT_EQ(ReportView().Factor, k);
        return k;
    }

    // The whole 320x240 canvas as it appears on the screen-sized view.
    void ExpectCanvas(QRgb (*colour)(u8)) {
        QImage shot = Shot();
        QRect shown(QPoint(0, 0), MainWindow->ViewDeviceArea().size());
        int k = ExpectBlocks(shot, shown, CanvasWidth, CanvasHeight, [&](int cx, int cy) {
            bool picture = cx >= 32 && cx < 288 && cy >= 8 && cy < 232;
            return picture ? colour(ppu.FrameBuffer[(cy - 8) * FrameRowBytes + 8 + (cx - 32)]) : qRgb(0, 0, 0);
        });
        EXPECT_EQ(k, PlaceCanvas(shown.width(), shown.height()).Scale);
    }
    // The window covers every device pixel of the screen (at a fractional
    // scale Qt's logical screen is a rounded one: a logical pixel more may
    // hang over), and the canvas takes the largest whole factor of the screen.
    void ExpectFullScreen(int depth) {
        QRect screen = MainWindow->screen()->geometry();
        QSize device = MainWindow->screen()->handle()->geometry().size();
        auto covers = [&] {
            QRect g = MainWindow->geometry();
            return g.width() >= screen.width() && g.width() <= screen.width() + 1 && g.height() >= screen.height() &&
                   g.height() <= screen.height() + 1;
        };
        // A compositor answers in its own time.
        EXPECT_TRUE(QTest::qWaitFor(covers));
        EXPECT_TRUE(MainWindow->isFullScreen());
        EXPECT_TRUE(covers()) << MainWindow->geometry().width() << "x" << MainWindow->geometry().height();
        // Wayland tells a client nothing of where its window is.
        if (!QGuiApplication::platformName().startsWith("wayland")) {
            EXPECT_EQ(MainWindow->geometry().topLeft(), screen.topLeft());
        }
        EXPECT_FALSE(MainWindow->menuBar()->isVisible());
        EXPECT_EQ(MainWindow->View()->size(), MainWindow->size());
        ViewReport v = ReportView();
        EXPECT_GE(v.Width, device.width());
        EXPECT_GE(v.Height, device.height());
        EXPECT_EQ(v.Factor, PlaceCanvas(device.width(), device.height()).Scale);
        EXPECT_EQ(MainWindow->cursor().shape(), Qt::BlankCursor);
        EXPECT_EQ(VideoState->BitsPerPixel, depth);
        EXPECT_EQ(GetDisplayFlags(), FullScreenFlags);
    }
};

TEST_F(VideoTest, SizeItemsGiveExactClientAreasUnderTheMenu) {
    ExpectClientArea(512, 448);  // at start-up
    struct Case {
        int Id, W, H;
    } cases[] = {{CommandSize1, 256, 224}, {CommandSize3, 768, 672}, {CommandSize2, 512, 448}, {CommandSize1, 256, 224}};
    for (const Case& c : cases) {
        Command(c.Id);
        ExpectClientArea(c.W, c.H);
        EXPECT_EQ(WindowWidth, c.W);
        EXPECT_EQ(WindowHeight, c.H);
        EXPECT_EQ(VideoState->BitsPerPixel, 32);
    }
}

TEST_F(VideoTest, WindowedPictureIsScaledWithoutSmoothing) {
    Open(Spinner());
    FillFrame();
    for (int n : {1, 2, 3}) {
        Command(CommandSize1 + n - 1);
        PresentFrame();
        // Whole blocks at the preset's factor at any scale: at 1.5 the 1:1
        // view is 256 device pixels wide and takes the picture once.
        ExpectClientArea(256 * n, 224 * n);
        EXPECT_EQ(ExpectWindowedPicture(), MainWindow->PresetFactor()) << "size " << n;
    }
}

TEST_F(VideoTest, FullScreenEightBitsPutsTheCanvasCentredWithBlackBorders) {
    Open(Spinner());
    Command(CommandSize3);
    Command(CommandFullScreen8);
    ExpectFullScreen(8);
    FillFrame();
    PresentFrame();
    ExpectCanvas(Console);
    // F goes back to the last window size.
    Key(Qt::Key_F);
    ExpectClientArea(768, 672);
    EXPECT_EQ(GetDisplayFlags(), DisplayNormal);
}

TEST_F(VideoTest, FullScreenSixteenBitsShowsFiveSixFiveColours) {
    Open(Spinner());
    Command(CommandFullScreen16);
    ExpectFullScreen(16);
    FillFrame();
    PresentFrame();
    ExpectCanvas(Console565);
    // The toggle keeps the chosen depth.
    Key(Qt::Key_F);
    ExpectClientArea(512, 448);
    Key(Qt::Key_F);
    ExpectFullScreen(16);
    // 1:1 while full screen leaves it for a 256x224 window.
    Command(CommandSize1);
    ExpectClientArea(256, 224);
}

TEST_F(VideoTest, PausedPictureSurvivesAModeChange) {
    Open(Spinner());
    FillFrame();
    Key(Qt::Key_F3);
    Command(CommandSize1);
    ExpectWindowedPicture();
}

TEST_F(VideoTest, RefusedModeLeavesARunningProgramThatShowsTheNextFrame) {
    Open(Spinner());
    Command(CommandSize1);
    FullScreenModeAvailable = [](int, int, int) { return 0; };
    Command(CommandFullScreen16);
    EXPECT_EQ(VideoState->ModeApplied, 0);
    EXPECT_FALSE(MainWindow->isFullScreen());
    FillFrame();
    PresentFrame();  // the next frame: back in the window at its last size
    EXPECT_EQ(VideoState->ModeApplied, 1);
    EXPECT_EQ(GetDisplayFlags(), DisplayNormal);
    ExpectClientArea(256, 224);
    ExpectWindowedPicture();
    // The keys still work.
    Key(Qt::Key_F3);
    EXPECT_EQ(machine.EmulationRunning, 0);
}

TEST_F(VideoTest, FullScreenKeepsTheKeys) {
    Open(Spinner());
    Command(CommandFullScreen8);
    Key(Qt::Key_F3);
    EXPECT_EQ(machine.EmulationRunning, 0);
    Key(Qt::Key_F4);
    EXPECT_EQ(machine.EmulationRunning, 1);
    Press(Qt::Key_Left);
    Pump();
    EXPECT_EQ(padSources.Keyboard[ButtonLeft], 1);
    Release(Qt::Key_Left);
    // Esc leaves full screen on the way out.
    EXPECT_EQ(Key(Qt::Key_Escape), 0);
    EXPECT_FALSE(MainWindow->isFullScreen());
    EXPECT_FALSE(MainWindow->isVisible());
}

// What a window manager or a Wayland compositor may do to the windows: the
// same checks run offscreen and under weston (tests/desktop/wayland.sh).
using WindowManagerTest = VideoTest;

TEST_F(WindowManagerTest, MaximizedWindowShowsWholeBlocksAndSizeItemsStayPresets) {
    Open(Spinner());
    FillFrame();
    Command(CommandSize1);
    MainWindow->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindow->isMaximized() && ReportView().Width > 256 * MainWindow->PresetFactor(); }));
    PresentFrame();
    EXPECT_TRUE(MainWindow->menuBar()->isVisible());
    // The largest whole factor of the client area below the menu, more than 1:1's.
    EXPECT_GT(ExpectWindowedPicture(), MainWindow->PresetFactor());
    // A Size item is still its preset, un-maximized.
    Command(CommandSize2);
    ASSERT_TRUE(QTest::qWaitFor([] { return !MainWindow->isMaximized() && !MainWindow->isFullScreen(); }));
    ExpectClientArea(512, 448);
    // And the window may be resized by hand, never below the picture at factor 1.
    MainWindow->resize(100, 100);
    QCoreApplication::processEvents();
    EXPECT_GE(ReportView().Width, 256);
    EXPECT_GE(ReportView().Height, 224);
}

TEST_F(WindowManagerTest, FullScreenFromAMaximizedWindowComesBackToThePreset) {
    Open(Spinner());
    FillFrame();
    MainWindow->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([] { return MainWindow->isMaximized() && ReportView().Width > 256 * MainWindow->PresetFactor(); }));
    Key(Qt::Key_F);
    ExpectFullScreen(8);
    PresentFrame();
    ExpectCanvas(Console);
    Key(Qt::Key_F);
    ASSERT_TRUE(QTest::qWaitFor([] { return !MainWindow->isMaximized() && !MainWindow->isFullScreen(); }));
    ExpectClientArea(512, 448);
    EXPECT_FALSE(MainWindow->isMaximized());
}

// The union of what a dialog shows: its visible child widgets.
QRect ContentOf(QWidget* dialog) {
    QRect r;
    for (QWidget* c : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c->isVisible()) r |= c->geometry();
    return r;
}

TEST_F(WindowManagerTest, DialogsKeepTheirContentCentredWhenMaximized) {
    Open(Spinner());
    for (int command : {CommandAbout, CommandCartInfo}) {
        QSize box, maximized;
        QRect before, after;
        WhenModal([&](QWidget* w) {
            box = w->size();
            before = ContentOf(w);
            w->showMaximized();
            EXPECT_TRUE(QTest::qWaitFor([&] { return w->width() > box.width() && w->height() > box.height(); }));
            maximized = w->size();
            after = ContentOf(w);
            QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
            ASSERT_EQ(buttons.size(), 1);
            buttons[0]->click();
        });
        Command(command);
        SCOPED_TRACE(command);
        EXPECT_GT(maximized.width(), box.width());
        // The content keeps its size and sits in the middle, give or take the
        // odd pixel of the halves.
        EXPECT_EQ(after.size(), before.size());
        EXPECT_LE(std::abs(after.left() - (maximized.width() - after.right() - 1)), 1) << after.left();
        EXPECT_LE(std::abs(after.top() - (maximized.height() - after.bottom() - 1)), 1) << after.top();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// The program from start to its end with both windows maximized on the way:
// the demo cartridge (battery-backed) runs, and its save is written at the end.
TEST(WindowManagerRun, MaximizedProgramEndsCleanlyWithTheSaveWritten) {
    ResetFakeDevices();
    pacing.FrameSkipMode = 1;
    CartridgeLoaded = 0;
    ImagePath.clear();
    std::string dir = ScratchDir();
    std::filesystem::copy_file(VARNOK_BINARY_DIR "/cartridges/demo.nes", dir + "/demo.nes");
    std::filesystem::remove(dir + "/demo.sav");

    int stage = 0, factor = 0, presetFactor = 0, blocksWrong = -1;
    bool lit = false;
    QSize view;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        if (!MainWindow || QApplication::activeModalWidget()) return;
        if (stage == 0 && MainWindow->isVisible() && machine.EmulationRunning) {
            MainWindow->showMaximized();
            stage = 1;
        } else if (stage == 1 && MainWindow->isMaximized() &&
                   ReportView().Width > 256 * MainWindow->PresetFactor()) {
            // Whatever the demo shows: whole blocks of the largest factor, centred.
            view = MainWindow->ViewDeviceArea().size();
            presetFactor = MainWindow->PresetFactor();
            QImage shot = MainWindow->View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            PicturePlacement r = PlacePicture(view.width(), view.height());
            factor = r.Scale;
            blocksWrong = 0;
            for (int y = 0; y < std::min(shot.height(), view.height()); ++y)
                for (int x = 0; x < std::min(shot.width(), view.width()); ++x) {
                    bool inside = x >= r.X && x < r.X + r.Width && y >= r.Y && y < r.Y + r.Height;
                    QRgb want = inside ? shot.pixel(r.X + (x - r.X) / r.Scale * r.Scale, r.Y + (y - r.Y) / r.Scale * r.Scale)
                                       : qRgb(0, 0, 0);
                    blocksWrong += (shot.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF);
                    lit |= inside && (shot.pixel(x, y) & 0xFFFFFF) != 0;
                }
            stage = 2;
            RunWhenModal([&](QWidget* about) {
                QSize before = about->size();
                about->showMaximized();
                EXPECT_TRUE(QTest::qWaitFor([&] { return about->width() > before.width(); }));
                for (QPushButton* b : about->findChildren<QPushButton*>()) b->click();
                stage = 3;
            });
            PostHostMessage(MessageKind::Command, CommandAbout);
        } else if (stage == 3) {
            QTest::keyClick(MainWindow->windowHandle(), Qt::Key_Escape);
            stage = 4;
        }
    });
    steps.start(20);
    QTimer::singleShot(20000, [] {
        ADD_FAILURE() << "the run did not end";
        PostHostMessage(MessageKind::Close);
    });
    EXPECT_EQ(DesktopMain((dir + "/demo.nes").c_str()), 0);
    EXPECT_EQ(stage, 4);
    EXPECT_GT(view.width(), 256 * presetFactor);
    EXPECT_GE(factor, presetFactor);
    EXPECT_GE(presetFactor, 1);
    EXPECT_EQ(blocksWrong, 0);
    EXPECT_TRUE(lit);
    EXPECT_EQ(MainWindow, nullptr);
    std::error_code e;
    EXPECT_EQ(std::filesystem::file_size(dir + "/demo.sav", e), 8192u) << e.message();
}

}  // namespace
