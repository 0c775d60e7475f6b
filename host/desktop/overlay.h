#pragma once
// Short messages drawn over the picture ("State 3 saved", "Rewinding", ...):
// painted by the view after the picture, in the window and in full screen,
// never into FrameBuffer, so neither the emulated frame nor the headless
// pictures ever hold them.
#include <QString>

class QPainter;
class QSize;

constexpr int OverlayMilliseconds = 2000;

// Shows `text` for about two seconds, replacing the message shown before.
void ShowOverlayMessage(const QString& text);
// The message on show now; empty once it has gone.
QString OverlayMessage();
// Paints the message on show, if any, in the view's coordinates.
void PaintOverlay(QPainter& p, const QSize& viewSize);
