#include "host/desktop/video.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/host.h"
#include "machine/machine.h"
#include "host/desktop/shell.h"
#include "host/desktop/window.h"
#include "picture/renderer.h"
#include "picture/ppu.h"

VideoStateRecord* VideoState = nullptr;
int WindowWidth = 512;
int WindowHeight = 448;
int FullScreenDepth = 8;

namespace {

QScreen* WindowScreen() {
    if (VideoState && VideoState->Window)
        if (QScreen* s = VideoState->Window->QWidget::screen()) return s;
    return QGuiApplication::primaryScreen();
}

int ScreenHoldsMode(int width, int height, int depth) {
    QScreen* s = WindowScreen();
    return s && (depth == 8 || depth == 16) && s->geometry().width() >= width && s->geometry().height() >= height;
}

u8* SurfaceBits() {
    VideoStateRecord& v = *VideoState;
    return (v.DisplayFlags & DisplayFullScreen) ? v.BackSurface.data() : v.Front.bits();
}

// The screen's side of a flip: the canvas in the mode's depth becomes the
// 32-bit picture that Qt draws.
void ScanOutCanvas() {
    VideoStateRecord& v = *VideoState;
    u32* out = reinterpret_cast<u32*>(v.Front.bits());
    const int pixels = CanvasWidth * CanvasHeight;
    if (v.BitsPerPixel == 8) {
        const u8* in = v.BackSurface.data();
        for (int i = 0; i < pixels; ++i) out[i] = v.PaletteRgb[in[i]];
    } else {
        const u16* in = reinterpret_cast<const u16*>(v.BackSurface.data());
        for (int i = 0; i < pixels; ++i) {
            u32 p = in[i];
            u32 r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
            out[i] = 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
        }
    }
}

}  // namespace

int (*FullScreenModeAvailable)(int width, int height, int depth) = ScreenHoldsMode;

int CreateVideoState(DesktopWindow* window) {
    if (VideoState) ReleaseVideoState();
    VideoState = new VideoStateRecord;
    VideoState->Window = window;
    VideoState->DisplayFlags = DisplayNormal;
    VideoState->ClientWidth = WindowWidth;
    VideoState->ClientHeight = WindowHeight;
    VideoState->BitsPerPixel = 8;
    VideoState->BufferCount = 2;
    return 1;
}

void ReleaseVideoState() {
    delete VideoState;
    VideoState = nullptr;
}

int InitVideo() {
    if (!CreateVideoState(MainWindow)) return 0;
    if (!VideoState->Window || !ApplyDisplayMode()) return 0;
    QScreen* s = WindowScreen();
    int depth = s ? s->depth() : 0;
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        QMessageBox box(QMessageBox::NoIcon, "Error", "Color palette must be 8, 16, 24, or 32 bits !",
                        QMessageBox::Ok);
        box.exec();
        return 0;
    }
    return 1;
}

int ApplyDisplayMode() {
    if (!VideoState) return 0;
    VideoStateRecord& v = *VideoState;
    v.ModeApplied = 0;
    if (v.DisplayFlags & DisplayExclusive) {
        QScreen* s = WindowScreen();
        // A refused mode leaves the window as it was.
        if (!s || !FullScreenModeAvailable(CanvasWidth, CanvasHeight, FullScreenDepth)) return 0;
        v.Window->ShowFullScreenOn(s->geometry());
        v.BitsPerPixel = FullScreenDepth;
    } else {
        v.Window->ShowWindowed(v.ClientWidth, v.ClientHeight);
        // Qt composes windows at 32 bits whatever the screen's depth.
        v.BitsPerPixel = 32;
    }
    v.ModeApplied = 1;
    return CreateSurfaces();
}

void ReleaseSurfaces() {
    if (!VideoState) return;
    VideoState->BackSurface.clear();
    VideoState->BackSurface.shrink_to_fit();
    VideoState->Front = QImage();
    VideoState->Pitch = 0;
    // Full screen never changed the display mode itself, so there is nothing to restore.
    VideoState->ModeApplied = 0;
}

int SetDisplayFlags(int flags) {
    if (!VideoState) return 1;
    int applied = VideoState->ModeApplied;
    if (applied) ReleaseSurfaces();
    VideoState->DisplayFlags = flags;
    if (applied) ApplyDisplayMode();
    return 1;
}

int GetDisplayFlags() { return VideoState ? VideoState->DisplayFlags : DisplayNormal; }

int CreateSurfaces() {
    VideoStateRecord& v = *VideoState;
    if (v.DisplayFlags & DisplayFullScreen) {
        v.Pitch = long(CanvasWidth) * (v.BitsPerPixel / 8);
        v.BackSurface.assign(size_t(v.Pitch) * CanvasHeight, 0);
        v.Front = QImage(CanvasWidth, CanvasHeight, QImage::Format_RGB32);
    } else {
        v.BackSurface.clear();
        v.Front = QImage(PictureWidth, PictureHeight, QImage::Format_RGB32);
        v.Pitch = v.Front.bytesPerLine();
    }
    if (v.Front.isNull()) return 0;

    DisplayPixelMasks = v.BitsPerPixel == 16 ? Masks565 : MasksQtRgb32;
    PaletteEntry palette[256] = {};  // no system palette: what the console colours leave is black
    SetupColors(v.BitsPerPixel, StaticColorCount, palette);
    if (v.BitsPerPixel == 8)
        for (int i = 0; i < 256; ++i)
            v.PaletteRgb[i] = 0xFF000000u | u32(palette[i].Red) << 16 | u32(palette[i].Green) << 8 | palette[i].Blue;

    // The clears: the borders of the full-screen canvas stay black.
    u32 black = BlackPixel(v.BitsPerPixel);
    if (v.BackSurface.empty()) {
    } else if (v.BitsPerPixel == 8) {
        std::memset(v.BackSurface.data(), int(black), v.BackSurface.size());
    } else if (v.BitsPerPixel == 16) {
        u16* p = reinterpret_cast<u16*>(v.BackSurface.data());
        for (size_t i = 0; i < v.BackSurface.size() / 2; ++i) p[i] = u16(black);
    }
    v.Front.fill(Qt::black);
    return 1;
}

int ShowBackSurface() {
    if (!VideoState || VideoState->Front.isNull()) return 0;
    if (VideoState->DisplayFlags & DisplayFullScreen) ScanOutCanvas();
    VideoState->Window->View()->repaint();
    return 1;
}

void VideoPresentFrame() {
    if (!VideoState || !VideoState->Window || !ppu.FrameBuffer) return;
    if (!VideoState->ModeApplied) {
        // The last mode change failed: back to the window at its last size,
        // so that this frame is seen.
        std::fputs("varnok: display mode refused, back to the window\n", stderr);
        VideoState->DisplayFlags = DisplayNormal;
        if (!ApplyDisplayMode()) return;
    }
    VideoStateRecord& v = *VideoState;
    CopyFrameToSurface(ppu.FrameBuffer, SurfaceBits(), v.Pitch, v.BitsPerPixel, v.DisplayFlags & DisplayFullScreen);
    ShowBackSurface();
}

namespace {

// What a view of this many device pixels shows: the picture, or full screen
// the canvas, at the largest whole factor that fits, centred.
CanvasPlacement Placement(int width, int height) {
    if (VideoState && (VideoState->DisplayFlags & DisplayFullScreen)) return PlaceCanvas(width, height);
    return PlacePicture(width, height);
}

// VARNOK_SHOW_VIEW=1: one stderr line each time the view's device size or the
// factor changes, for measuring the program from outside.
void ShowViewChange(int width, int height, int factor) {
    static const bool wanted = std::getenv("VARNOK_SHOW_VIEW") != nullptr;
    static int last[3] = {-1, -1, -1};
    if (!wanted || (last[0] == width && last[1] == height && last[2] == factor)) return;
    last[0] = width, last[1] = height, last[2] = factor;
    std::fprintf(stderr, "varnok: view %dx%d device pixels, %s factor %d\n", width, height,
                 (GetDisplayFlags() & DisplayFullScreen) ? "full screen" : "window", factor);
}

void PaintInDevicePixels(QPainter& p, const QSize& viewSize) {
    // Draw in device pixels, on whole pixels of the window's surface: at a
    // fractional scale factor logical coordinates would make console pixels
    // of alternating widths.
    QTransform toDevice = p.deviceTransform();
    QRectF area = toDevice.mapRect(QRectF(QPointF(0, 0), QSizeF(viewSize)));
    p.setWorldTransform(toDevice.inverted());
    // The view's edges to the nearest device pixel, as the window's surface
    // rounds them (a menu bar 19 high starts the view at 28.5 at scale 1.5).
    int left = int(std::lround(area.left())), top = int(std::lround(area.top()));
    int width = int(std::lround(area.right())) - left, height = int(std::lround(area.bottom())) - top;
    p.fillRect(QRect(left, top, width, height), Qt::black);
    if (!VideoState || VideoState->Front.isNull()) return;
    // Nearest-neighbour scaling: no smooth transform.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The factor comes from what the window system shows of the view: the
    // surface may be a device pixel larger or smaller than the window. The
    // Size presets fit the picture; a larger (maximized) window leaves black
    // around it.
    QSize shown = VideoState->Window->ViewDeviceArea().size();
    if (shown.isEmpty()) shown = QSize(width, height);
    CanvasPlacement r = Placement(shown.width(), shown.height());
    ShowViewChange(shown.width(), shown.height(), r.Scale);
    if (r.Scale)
        p.drawImage(QRect(left + r.X, top + r.Y, r.Width, r.Height), VideoState->Front);
    else if (!(VideoState->DisplayFlags & DisplayFullScreen))
        p.drawImage(QRect(left, top, width, height), VideoState->Front);  // smaller than the picture
}

}  // namespace

void PaintPicture(QPainter& p, const QSize& viewSize) {
    // Whatever paints after this does so in the view's own coordinates again.
    p.save();
    PaintInDevicePixels(p, viewSize);
    p.restore();
}

ViewReport ReportView() {
    if (!VideoState || !VideoState->Window) return {};
    QRect area = VideoState->Window->ViewDeviceArea();
    return {area.width(), area.height(), Placement(area.width(), area.height()).Scale};
}
