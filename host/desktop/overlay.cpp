/*
 * Keeps one overlay message and the time it was shown, and draws it over the view until
 * OverlayMilliseconds have passed. ShowOverlayMessage replaces the text, restarts the clock, arms
 * a single-shot timer and asks for a repaint. OverlayMessage reports the text only while it is
 * still fresh. PaintOverlay draws that text in a rounded box at the bottom left of the view.
 */
#include "host/desktop/overlay.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <algorithm>
#include <QPainter>
#include <QTimer>

#include "host/desktop/shell.h"
#include "host/desktop/window.h"

namespace {

QString Text;
QElapsedTimer Shown;

void RepaintView() {
    if (MainWindow && MainWindow->View()) MainWindow->View()->update();
}

// Clears the message from the view when it runs out, also while the machine
// stands still and nothing else repaints.
QTimer* ExpiryTimer() {
    // Created once, on the first message, and kept for the rest of the run; restarting a
    // single-shot timer drops any timeout still pending.
    static QTimer* timer = [] {
        auto* t = new QTimer;
        t->setSingleShot(true);
        QObject::connect(t, &QTimer::timeout, RepaintView);
        return t;
    }();
    return timer;
}

}  // namespace

void ShowOverlayMessage(const QString& text) {
    Text = text;
    Shown.start();
    // The 20 ms margin means that when the timeout repaints, the elapsed time is already past
    // OverlayMilliseconds, so OverlayMessage is empty and the box disappears.
    ExpiryTimer()->start(OverlayMilliseconds + 20);
    RepaintView();
}

QString OverlayMessage() {
    // Shown is invalid until the first ShowOverlayMessage, so nothing shows before any message is
    // set.
    if (Text.isEmpty() || !Shown.isValid() || Shown.elapsed() >= OverlayMilliseconds) return QString();
    return Text;
}

void PaintOverlay(QPainter& p, const QSize& viewSize) {
    const QString text = OverlayMessage();
    if (text.isEmpty()) return;
    p.save();
    QFont font = p.font();
    // The text scales with the view: a 672-pixel-high view gives 672 / 22 = 30-pixel text, and no
    // view goes below 11.
    font.setPixelSize(std::max(11, viewSize.height() / 22));
    font.setBold(true);
    p.setFont(font);
    // The painter's metrics: the view's device may differ from the screen's.
    const QFontMetrics metrics = p.fontMetrics();
    // Continuing the 672-high example: pad = 10 and margin = max(4, 16) = 16. The box is clamped
    // to the view width minus both margins and sits on the bottom margin.
    const int pad = std::max(3, font.pixelSize() / 3);
    const int margin = std::max(4, viewSize.height() / 40);
    const int width = std::min(metrics.horizontalAdvance(text) + 2 * pad + 2, viewSize.width() - 2 * margin);
    const QRect box(margin, viewSize.height() - margin - metrics.height() - 2 * pad, width, metrics.height() + 2 * pad);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawRoundedRect(box, pad, pad);
    p.setPen(Qt::white);
    const QRect inside = box.adjusted(pad, pad, -pad, -pad);
    // Text wider than the box is elided in the middle, so both its start and its end stay
    // readable.
    p.drawText(inside, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideMiddle, inside.width()));
    p.restore();
}
