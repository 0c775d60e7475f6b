#include "host/desktop/window.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformwindow.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "host/desktop/bindings.h"
#include "host/desktop/overlay.h"
#include "host/desktop/shell.h"
#include "host/desktop/video.h"

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FrameView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintPicture(p, size());
    PaintOverlay(p, size());
}

namespace {

// Program icon: a controller, 32x32 in six colours.
const char* const IconImage[] = {
    "32 32 6 1",
    ". c None",
    "k c #000000",
    "g c #9C9C9C",
    "d c #404040",
    "r c #D82800",
    "w c #FFFFFF",
    "................................",
    "................................",
    "................................",
    "...............kk...............",
    "...............kk...............",
    "...............kk...............",
    "...............kk...............",
    "...............kk...............",
    "...............kk...............",
    "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
    ".kggggggggggggggggggggggggggggk.",
    ".kggggggggggggggggggggggggggggk.",
    ".kgggggggggddddddddddgggggggggk.",
    ".kggggkkgggdrrrrrrrrdgggggggggk.",
    ".kggggkkgggddddddddddggggggrggk.",
    ".kggkkkkkkgddddddddddgggggrwrgk.",
    ".kggkkkkkkgdkkkddkkkdggrgggrggk.",
    ".kggggkkgggdkkkddkkkdgrwrgggggk.",
    ".kggggkkgggddddddddddggrggggggk.",
    ".kgggggggggddddddddddgggggggggk.",
    ".kggggggggggggggggggggggggggggk.",
    ".kggggggggggggggggggggggggggggk.",
    "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
    "................................",
};

}  // namespace

QPixmap ProgramIcon() { return QPixmap(IconImage); }

namespace {

// A tap of Alt would arm the menu bar and swallow the next arrow or Enter as
// the controller's; Alt+letter still opens the menus. The menu bar notices
// the tap by the Alt key's shortcut override, which this filter (installed
// after the menu bar's own) keeps from it.
class NoAltTapArming : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::ShortcutOverride) return false;
        int key = static_cast<QKeyEvent*>(e)->key();
        return key == Qt::Key_Alt || key == Qt::Key_Meta;
    }
};

}  // namespace

DesktopWindow::DesktopWindow() {
    setWindowTitle("RAZIZEDERE");
    setWindowIcon(QIcon(ProgramIcon()));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    view_ = new FrameView(this);
    setCentralWidget(view_);
    setAcceptDrops(true);
    BuildMenu();
    installEventFilter(new NoAltTapArming(this));
}

QMenu* DesktopWindow::AddPopup(const char* text) {
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8(text));
    // A menu stands the machine still and releases held keys, as a modal menu loop would.
    connect(menu, &QMenu::aboutToShow, [] { PostHostMessage(MessageKind::EnterMenuLoop); });
    connect(menu, &QMenu::aboutToHide, [] { PostHostMessage(MessageKind::ExitMenuLoop); });
    return menu;
}

QAction* DesktopWindow::AddItem(QMenu* menu, const char* text, int commandId) {
    // The text after the tab only names the key; the keys themselves are the
    // window procedure's, so no shortcut is registered.
    QAction* a = menu ? menu->addAction(QString::fromUtf8(text)) : menuBar()->addAction(QString::fromUtf8(text));
    a->setData(commandId);
    connect(a, &QAction::triggered, [commandId] { PostHostMessage(MessageKind::Command, commandId); });
    return a;
}

void DesktopWindow::BuildMenu() {
    QMenu* file = AddPopup("&File");
    AddItem(file, "&Open", CommandOpen);
    file->addSeparator();
    AddItem(file, "Cart &Info\tF1", CommandCartInfo);
    AddItem(file, "Rese&t\tF2", CommandReset);
    AddItem(file, "&Pause\tF3", CommandPause);
    AddItem(file, "&Continue\tF4", CommandContinue);
    file->addSeparator();
    AddItem(file, "E&xit\tEsc", CommandExit);

    QMenu* size = AddPopup("&Size");
    AddItem(size, "&1:1 (Window)", CommandSize1);
    AddItem(size, "&2:2 (Window)", CommandSize2);
    AddItem(size, "&3:3 (Window)", CommandSize3);
    AddItem(size, "320X200 : &8 (Full Screen)", CommandFullScreen8);
    AddItem(size, "320X200 : 1&6 (Full Screen)", CommandFullScreen16);

    QMenu* skip = AddPopup("F&rame Skip");
    const char* skipTexts[6] = {"&Auto 1", "A&uto 2", "&0", "&1", "&2", "&3"};
    for (int i = 0; i < 6; ++i) AddItem(skip, skipTexts[i], CommandFrameSkipFirst + i)->setCheckable(true);

    AddItem(nullptr, "&About", CommandAbout);
}

void DesktopWindow::LeaveMenuBar() {
    QMenuBar* bar = menuBar();
    bar->setActiveAction(nullptr);
    // Losing the focus takes the menu bar out of its keyboard mode.
    if (bar->hasFocus() || QApplication::focusWidget() == bar) setFocus(Qt::OtherFocusReason);
}

QAction* DesktopWindow::MenuAction(int commandId) const {
    for (QAction* top : menuBar()->actions()) {
        if (top->data().toInt() == commandId && !top->menu()) return top;
        if (QMenu* m = top->menu())
            for (QAction* a : m->actions())
                if (!a->isSeparator() && a->data().toInt() == commandId) return a;
    }
    return nullptr;
}

void DesktopWindow::CheckMenuItem(int commandId, bool checked) {
    if (QAction* a = MenuAction(commandId)) a->setChecked(checked);
}

namespace {

// Notes the window system's own word on the window's state (Qt's local
// changes of it send no event to the QWindow).
class StateAnswer : public QObject {
public:
    bool Normal = false;
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange && e->spontaneous())
            if (auto* w = qobject_cast<QWindow*>(watched))
                Normal = !(w->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen));
        return false;
    }
};

}  // namespace

void DesktopWindow::LeaveMaximizedOrFullScreen() {
    if (!isFullScreen() && !isMaximized()) return;
    QWindow* w = windowHandle();
    StateAnswer answer;
    if (w) w->installEventFilter(&answer);
    showNormal();
    // A Wayland compositor ends a client that commits another size while it
    // still holds the window maximized or full screen: wait for its answer.
    // X11 window managers take the new size in any order.
    if (w && QGuiApplication::platformName().startsWith("wayland")) {
        QElapsedTimer waited;
        waited.start();
        while (!answer.Normal && waited.elapsed() < 1000) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (w) w->removeEventFilter(&answer);
}

namespace {

// Whole logical pixels that cover `device` device pixels at `scale`: Qt keeps
// window sizes in logical pixels, so a size in device pixels is reached from
// above, never lost to rounding.
int CoverLogical(int device, qreal scale) { return int(std::ceil(device / scale - 1e-6)); }

}  // namespace

int DesktopWindow::MenuHeightFor(int logicalWidth) const {
    // A narrow window wraps its menu bar onto a second row.
    QMenuBar* bar = menuBar();
    int h = bar->hasHeightForWidth() ? bar->heightForWidth(logicalWidth) : -1;
    return h > 0 ? h : bar->sizeHint().height();
}

QSize DesktopWindow::ClientDeviceSize() const {
    // The window system's own size: at a fractional scale Qt's logical size
    // times the scale may be a device pixel off either way.
    if (QWindow* w = windowHandle())
        if (QPlatformWindow* p = w->handle()) return p->geometry().size();
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

QRect DesktopWindow::ViewDeviceArea() const {
    // The view starts where the window's surface rounds its logical top (a
    // menu bar 22 high starts it at 27.5 at scale 1.25: device row 28) and
    // takes the rest of the client area.
    int top = int(std::lround(view_->mapTo(this, QPoint(0, 0)).y() * devicePixelRatioF()));
    QSize client = ClientDeviceSize();
    return QRect(0, top, client.width(), std::max(0, client.height() - top));
}

bool DesktopWindow::MendPresetSize() {
    // Qt rounds a window's logical edges to device pixels by where the window
    // sits, and a window manager's answer comes back through that rounding:
    // the view can end a device row or column short of the preset. Two
    // logical pixels more mend it (a few tries; the picture never gets cut).
    if (!mendTries_ || isFullScreen() || isMaximized() || !menuBar()->isVisible()) return false;
    // Only the rounding of the size asked for: whole scales are exact, and a
    // size the window manager or the user chose is left alone.
    qreal s = devicePixelRatioF();
    if (std::abs(s - std::round(s)) < 1e-6) return false;
    if (std::abs(width() - presetSize_.width()) > 2 || std::abs(height() - presetSize_.height()) > 2) return false;
    QRect view = ViewDeviceArea();
    int dw = view.width() < PictureWidth * presetFactor_ ? 1 : 0;
    int dh = view.height() < PictureHeight * presetFactor_ ? 1 : 0;
    if (!dw && !dh) return false;
    --mendTries_;
    presetSize_ = QSize(width() + 2 * dw, height() + 2 * dh);
    resize(presetSize_);
    return true;
}

void DesktopWindow::ShowWindowed(int clientWidth, int) {
    // The Size items are presets: they leave full screen and maximized alike.
    bool wasFullScreen = isFullScreen();
    LeaveMaximizedOrFullScreen();
    unsetCursor();
    view_->unsetCursor();
    menuBar()->show();
    // Preset N:N is the picture at a whole factor of device pixels: N times the
    // scale, rounded down, and smaller while the window would not fit the
    // screen's work area (frame included, once the window manager has framed it).
    const int preset = std::max(1, clientWidth / PictureWidth);
    const qreal s = devicePixelRatioF();
    QSize work(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (QScreen* screen = QWidget::screen()) work = screen->availableGeometry().size();
    QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    int k = std::max(1, int(std::floor(preset * s + 1e-6)));
    int width = 0, height = 0;
    for (;; --k) {
        width = CoverLogical(PictureWidth * k, s);
        int menuTop = int(std::lround(MenuHeightFor(width) * s));
        height = CoverLogical(menuTop + PictureHeight * k, s);
        if (k == 1 || (width + frame.width() <= work.width() && height + frame.height() <= work.height())) break;
    }
    presetFactor_ = k;
    mendTries_ = 3;
    // The view may take any size; the window manager may resize or maximize
    // the window (a window that refuses the size a Wayland compositor
    // configures is disconnected), never below the picture at factor 1.
    layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    view_->setMinimumSize(CoverLogical(PictureWidth, s), CoverLogical(PictureHeight, s));
    view_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize exact(width, height);
    presetSize_ = exact;
    // Back where the client area was before full screen (the frame's place
    // is unknown while the window has no frame); otherwise the window
    // manager's place.
    if (wasFullScreen && windowedPlace_)
        setGeometry(QRect(*windowedPlace_, exact));
    else
        resize(exact);
    // Keep the top-left corner inside the screen's work area.
    if (QScreen* screen = QWidget::screen()) {
        QRect area = screen->availableGeometry();
        QPoint corner = frameGeometry().topLeft(), to = corner;
        if (to.x() < area.left()) to.setX(area.left());
        if (to.y() < area.top()) to.setY(area.top());
        if (to != corner) move(to);
    }
    show();
}

void DesktopWindow::ShowFullScreenOn(const QRect& screenGeometry) {
    // Where the client area is, to come back to it.
    if (!isFullScreen() && isVisible())
        windowedPlace_ = isMaximized() ? normalGeometry().topLeft() : geometry().topLeft();
    menuBar()->hide();
    layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    view_->setMinimumSize(0, 0);
    view_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Without a window manager showFullScreen() alone leaves the window where
    // it was. At a fractional scale the screen's logical size is rounded: one
    // logical pixel more covers its last device column and row. A Wayland
    // compositor sizes a full-screen window itself, and ends a client that
    // commits a size of its own while the window is maximized.
    if (!QGuiApplication::platformName().startsWith("wayland")) {
        qreal s = devicePixelRatioF();
        QRect cover = screenGeometry;
        if (std::abs(s - std::round(s)) > 1e-6) cover.setSize(cover.size() + QSize(1, 1));
        setGeometry(cover);
    }
    showFullScreen();
    setCursor(Qt::BlankCursor);
    view_->setCursor(Qt::BlankCursor);
}

void DesktopWindow::KeyEvent(QKeyEvent* e, bool press) {
    // Auto-repeat comes as release+press pairs: the presses act again, the releases never.
    if (!press && e->isAutoRepeat()) return;
    // What the key is bound to; the shell acts on the command, not on the key.
    const DesktopCommand bound = CommandForKey(e->key());
    const bool isBound = bound != DesktopCommand::None;
    if (e->modifiers() & Qt::AltModifier) {
        // Alt+Enter and Alt+F4 are the window's own, whatever the bindings.
        // The keypad's Enter is Enter too.
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        if (enter || e->key() == Qt::Key_F4)
            PostHostMessage(press ? MessageKind::SysKeyDown : MessageKind::SysKeyUp, enter ? VkReturn : KeyF4);
        // A held key let go while Alt is held is let go all the same.
        if (!press && isBound) PostHostMessage(MessageKind::KeyUp, int(bound));
        return;
    }
    if (isBound) PostHostMessage(press ? MessageKind::KeyDown : MessageKind::KeyUp, int(bound));
}

bool DesktopWindow::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::KeyPress:
        KeyEvent(static_cast<QKeyEvent*>(e), true);
        return true;
    case QEvent::KeyRelease:
        KeyEvent(static_cast<QKeyEvent*>(e), false);
        return true;
    case QEvent::Resize:
    case QEvent::Move:
        MendPresetSize();
        break;
    case QEvent::WindowDeactivate:
    case QEvent::WindowBlocked:
        // The release of a key held now would go elsewhere and leave it stuck.
        PostHostMessage(MessageKind::ReleaseKeys);
        break;
    default:
        break;
    }
    return QMainWindow::event(e);
}

void DesktopWindow::closeEvent(QCloseEvent* e) {
    // The shell closes the window itself, between two frames.
    e->ignore();
    PostHostMessage(MessageKind::Close);
}

namespace {

// The one local file a drag carries, or empty.
QString DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl& url = data->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

void DesktopWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (!DroppedFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void DesktopWindow::dropEvent(QDropEvent* e) {
    QString file = DroppedFile(e->mimeData());
    if (file.isEmpty()) return;
    e->acceptProposedAction();
    PostDroppedFile(QFile::encodeName(file).toStdString());
}
