// The video output on Qt: the five size modes, the full-screen canvas and the
// picture as it reaches the window.
#include <QScreen>

#include "host/desktop/palette.h"
#include "picture/colors.h"
#include "picture/renderer.h"
#include "tests/desktop/desktop_fixture.h"

namespace {

class VideoTest : public DesktopTest {
protected:
    void ExpectClientArea(int w, int h) {
        QMenuBar* bar = MainWindow->menuBar();
        EXPECT_FALSE(MainWindow->isFullScreen());
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(MainWindow->View()->size(), QSize(w, h));
        // Right under the menu bar, and nothing else around it.
        EXPECT_EQ(MainWindow->View()->mapTo(MainWindow, QPoint(0, 0)), QPoint(0, bar->height()));
        EXPECT_EQ(MainWindow->size(), QSize(w, bar->height() + h));
        EXPECT_EQ(MainWindow->cursor().shape(), Qt::ArrowCursor);
    }
    // Every console colour somewhere, the 0x3F margins never shown.
    void FillFrame() {
        ASSERT_NE(FrameBuffer, nullptr);
        for (int r = 0; r < FrameRows; ++r)
            for (int x = 0; x < FrameRowBytes; ++x)
                FrameBuffer[r * FrameRowBytes + x] = (x < 8 || x >= 264) ? 0x3F : u8((3 * r + x) % 64);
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

    // The whole 320x240 canvas as it appears on the screen-sized view.
    void ExpectCanvas(QRgb (*colour)(u8)) {
        QImage shot = Shot();
        CanvasPlacement c = PlaceCanvas(shot.width(), shot.height());
        ASSERT_GE(c.Scale, 1);
        for (int cy = 0; cy < CanvasHeight; ++cy)
            for (int cx = 0; cx < CanvasWidth; ++cx) {
                bool picture = cx >= 32 && cx < 288 && cy >= 8 && cy < 232;
                QRgb want = picture ? colour(FrameBuffer[(cy - 8) * FrameRowBytes + 8 + (cx - 32)]) : qRgb(0, 0, 0);
                for (int corner = 0; corner < 2; ++corner) {
                    int sx = c.X + cx * c.Scale + corner * (c.Scale - 1);
                    int sy = c.Y + cy * c.Scale + corner * (c.Scale - 1);
                    ASSERT_EQ(shot.pixel(sx, sy) & 0xFFFFFF, want & 0xFFFFFF) << "canvas " << cx << "," << cy;
                }
            }
        // Outside the canvas: black.
        if (c.X > 0) {
            EXPECT_EQ(shot.pixel(c.X - 1, c.Y) & 0xFFFFFF, 0u);
        }
        if (c.Y > 0) {
            EXPECT_EQ(shot.pixel(c.X, c.Y - 1) & 0xFFFFFF, 0u);
        }
        EXPECT_EQ(shot.pixel(shot.width() - 1, shot.height() - 1) & 0xFFFFFF, 0u);
    }
    void ExpectFullScreen(int depth) {
        QRect screen = MainWindow->screen()->geometry();
        EXPECT_TRUE(MainWindow->isFullScreen());
        EXPECT_EQ(MainWindow->geometry(), screen);
        EXPECT_FALSE(MainWindow->menuBar()->isVisible());
        EXPECT_EQ(MainWindow->View()->size(), screen.size());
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
    for (int id : {CommandSize1, CommandSize2, CommandSize3}) {
        Command(id);
        PresentFrame();
        QImage shot = Shot();
        int s = shot.width() / 256;
        ASSERT_EQ(shot.size(), QSize(256 * s, 224 * s));
        for (int y = 0; y < 224; ++y)
            for (int x = 0; x < 256; ++x) {
                QRgb want = Console(FrameBuffer[y * FrameRowBytes + 8 + x]);
                ASSERT_EQ(shot.pixel(x * s, y * s) & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y << " x" << s;
                ASSERT_EQ(shot.pixel(x * s + s - 1, y * s + s - 1) & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y;
            }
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
    QImage shot = Shot();
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, Console(FrameBuffer[8]) & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(255, 223) & 0xFFFFFF, Console(FrameBuffer[223 * FrameRowBytes + 263]) & 0xFFFFFF);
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
    EXPECT_EQ(Shot().pixel(10, 20) & 0xFFFFFF, Console(FrameBuffer[20 * FrameRowBytes + 18]) & 0xFFFFFF);
    // The keys still work.
    Key(Qt::Key_F3);
    EXPECT_EQ(EmulationRunning, 0);
}

TEST_F(VideoTest, FullScreenKeepsTheKeys) {
    Open(Spinner());
    Command(CommandFullScreen8);
    Key(Qt::Key_F3);
    EXPECT_EQ(EmulationRunning, 0);
    Key(Qt::Key_F4);
    EXPECT_EQ(EmulationRunning, 1);
    Press(Qt::Key_Left);
    Pump();
    EXPECT_EQ(KeyboardButtons[ButtonLeft], 1);
    Release(Qt::Key_Left);
    // Esc leaves full screen on the way out.
    EXPECT_EQ(Key(Qt::Key_Escape), 0);
    EXPECT_FALSE(MainWindow->isFullScreen());
    EXPECT_FALSE(MainWindow->isVisible());
}

}  // namespace
