#pragma once
// The video output on Qt: the five display modes, the surfaces in each mode's
// depth, and the presentation of FrameBuffer once per drawn frame.
//
// Windowed, the back surface is a 256x224 32-bit image stretched onto the
// client area without smoothing. Full screen, the window covers the screen and
// shows a 320x240 canvas at the largest whole scale, centred; the back surface
// is an 8-bit (palette) or 16-bit (5-6-5) canvas that a flip turns into
// what the screen shows.
#include <QImage>
#include <QSize>
#include <vector>

#include "core/types.h"
#include "host/desktop/palette.h"

class DesktopWindow;
class QPainter;

// Display flags; the full-screen value also asks for exclusive mode.
enum DisplayFlag : int {
    DisplayFullScreen = 0x01,
    DisplayNormal = 0x08,
    DisplayExclusive = 0x10,
    DisplayAllowModeX = 0x40,
};
constexpr int FullScreenFlags = DisplayFullScreen | DisplayExclusive | DisplayAllowModeX;  // 0x51

struct VideoStateRecord {
    DesktopWindow* Window = nullptr;
    int ModeApplied = 0;
    int DisplayFlags = DisplayNormal;
    int ClientWidth = 0;
    int ClientHeight = 0;
    int BitsPerPixel = 8;
    int BufferCount = 2;
    // The back surface, in the mode's depth; empty while released.
    std::vector<u8> BackSurface;
    long Pitch = 0;
    // What the window shows: 256x224 windowed (also the windowed back
    // surface), 320x240 full screen. Null while released.
    QImage Front;
    u32 PaletteRgb[256] = {};  // the 8-bit palette as the screen shows it
};

extern VideoStateRecord* VideoState;
extern int WindowWidth;
extern int WindowHeight;
extern int FullScreenDepth;

// Qt's 32-bit pixels: 8-8-8 with the top byte set.
constexpr PixelMasks MasksQtRgb32 = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000};
// Colours the platform keeps out of an 8-bit palette: Qt keeps none.
constexpr int StaticColorCount = 0;

// Whether a full-screen mode of this size and depth can be set; replaceable so
// that a refused mode can be tried. The default asks for a screen that holds it.
extern int (*FullScreenModeAvailable)(int width, int height, int depth);

int InitVideo();
int CreateVideoState(DesktopWindow* window);
void ReleaseVideoState();
int ApplyDisplayMode();
void ReleaseSurfaces();
int SetDisplayFlags(int flags);
int GetDisplayFlags();
int CreateSurfaces();
int ShowBackSurface();
// PresentFrame of core/host.h (host/desktop/host.cpp).
void VideoPresentFrame();

// The view's size in device pixels and the whole factor the picture (full
// screen: the canvas) is drawn at there.
struct ViewReport {
    int Width = 0;
    int Height = 0;
    int Factor = 0;
};
ViewReport ReportView();

// The view's paint: the current picture, or black. Places it in device pixels.
void PaintPicture(QPainter& p, const QSize& viewSize);
