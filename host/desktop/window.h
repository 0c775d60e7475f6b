#pragma once
// The main window of the desktop program: the menu, the picture view, and the
// translation of Qt's key, close and focus events into queued host messages.
// Nothing here acts on the machine: PumpMessages does, after Qt returns.
#include <QMainWindow>
#include <QWidget>
#include <optional>

#include "core/controllers.h"

class QAction;
class QMenu;

// Command ids of the menu items.
enum CommandId : int {
    CommandOpen = 40004,
    CommandCartInfo = 40017,
    CommandReset = 40014,
    CommandPause = 40010,
    CommandContinue = 40011,
    CommandExit = 103,
    CommandSize1 = 40005,
    CommandSize2 = 40006,
    CommandSize3 = 40007,
    CommandFullScreen8 = 40008,
    CommandFullScreen16 = 40009,
    CommandFrameSkipFirst = 40018,  // "&Auto 1"; the six items follow in order
    CommandFrameSkipLast = 40023,
    CommandAbout = 40016,
};

// The two keys that are the window's own while Alt is held, whatever the
// bindings: Alt+Enter switches the display mode, Alt+F4 closes.
enum HostKey : int { VkReturn = 0x0D, KeyF4 = 0x73 };

class FrameView : public QWidget {
public:
    explicit FrameView(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
};

class DesktopWindow : public QMainWindow {
public:
    DesktopWindow();

    FrameView* View() const { return view_; }
    QAction* MenuAction(int commandId) const;
    void CheckMenuItem(int commandId, bool checked);

    // Window treatment of the two kinds of display mode. The windowed client
    // size is the preset's (256N x 224N at scale 1); at other scales the view
    // takes the picture at a whole factor of device pixels.
    void ShowWindowed(int clientWidth, int clientHeight);
    void ShowFullScreenOn(const QRect& screenGeometry);
    // Gives the keys back to the window from a menu bar left highlighted.
    void LeaveMenuBar();
    // The whole factor the last Size preset gave the picture.
    int PresetFactor() const { return presetFactor_; }
    // The client area and the view's part of it, in the window system's device pixels.
    QSize ClientDeviceSize() const;
    QRect ViewDeviceArea() const;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void BuildMenu();
    QMenu* AddPopup(const char* text);
    QAction* AddItem(QMenu* menu, const char* text, int commandId);
    void KeyEvent(QKeyEvent* e, bool press);
    void LeaveMaximizedOrFullScreen();
    int MenuHeightFor(int logicalWidth) const;
    bool MendPresetSize();

    FrameView* view_;
    std::optional<QPoint> windowedPlace_;
    int presetFactor_ = 0;
    int mendTries_ = 0;  // corrections left for the last preset
    QSize presetSize_;   // the logical size asked for it  // the client area's place before full screen
};
