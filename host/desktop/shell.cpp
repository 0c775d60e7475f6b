#include "host/desktop/shell.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include "cartridge/cartridge.h"
#include "core/cpu.h"
#include "core/host.h"
#include "core/scanline.h"
#include "host/desktop/devices.h"
#include "host/desktop/dialogs.h"
#include "host/desktop/overlay.h"
#include "host/desktop/recorder.h"
#include "host/desktop/settings.h"
#include "host/desktop/state_keys.h"
#include "host/desktop/video.h"
#include "host/desktop/window.h"
#include "core/controllers.h"
#include "picture/renderer.h"
#include "sound/stream.h"
#include "picture/ppu.h"

DesktopWindow* MainWindow = nullptr;
int CartridgeLoaded = 0;
std::string ImagePath;
int QuitPosted = 0;
int InMenuLoop = 0;
StartOptions StartWith;
bool ImageRefused = false;

namespace {

std::deque<HostMessage> Queue;
std::deque<std::string> DroppedPaths;  // one per queued DroppedFile message
int PumpDepth = 0;  // PumpMessages is running (a command acts between frames)
// A modal dialog or a menu held the thread: the frame clock starts afresh.
bool StoodStill = false;

bool IsControllerKey(int vk) {
    switch (vk) {
    case VkReturn: case VkShift: case VkX: case VkZ:
    case VkLeft: case VkUp: case VkRight: case VkDown:
        return true;
    default:
        return false;
    }
}

// Resumes sound only while the machine runs: a paused machine would loop its
// last blocks.
void ResumeSoundIfRunning() {
    if (cpu.EmulationRunning) ResumeSound();
}

// After a mode change while paused the window would stay black until Continue.
void ShowPausedPicture() {
    if (!cpu.EmulationRunning && MachineLoaded() && ppu.FrameBuffer) PresentFrame();
}

// A modal dialog or menu held the thread. Without a window manager nothing
// gives the keyboard back to the main window after a dialog closes.
void AfterModal() {
    StoodStill = true;
    if (MainWindow && MainWindow->isVisible() && !QuitPosted) MainWindow->activateWindow();
}

// A reset closes the sound stream and opens it again: the device stays open
// across it.
void ResetKeepingSound() {
    RecorderStop();
    DesktopHoldSoundDevice(true);
    ResetMachine();
    DesktopHoldSoundDevice(false);
}

void CloseCartridgeReporting() {
    RecorderStop();
    StatesMachineClosed();
    if (!CloseCartridge()) {
        ShowMessage(MainWindow, CartridgeSaveError());
        AfterModal();
    }
}

void PostClose() { PostHostMessage(MessageKind::Close); }

// The window closes: leave full screen, drop the video output, ask the loop to end.
void DestroyWindowState() {
    cpu.EmulationRunning = 0;
    ReleaseSurfaces();
    ReleaseVideoState();
    if (MainWindow) {
        if (MainWindow->isFullScreen()) MainWindow->showNormal();
        MainWindow->hide();
    }
    QuitPosted = 1;
}

void QuitKey() {
    PauseSound();
    if (CartridgeLoaded == 1) CloseCartridgeReporting();
    CartridgeLoaded = 0;
    PostClose();
}

void OnKeyDown(int vk) {
    if (IsControllerKey(vk)) {
        SetKeyButton(vk, 1);
        return;
    }
    switch (vk) {
    case KeyF1:
        PauseSound();
        ShowCartInfo(MainWindow);
        AfterModal();
        ResumeSoundIfRunning();
        break;
    case KeyF2:
        if (MachineLoaded()) ResetKeepingSound();
        break;
    case KeyF3:
        cpu.EmulationRunning = 0;
        PauseSound();
        break;
    case KeyF4:
        cpu.EmulationRunning = 1;
        ResumeSound();
        break;
    case KeyEscape:
    case KeyF12:
        QuitKey();
        break;
    case KeyF:
        ToggleFullScreen();
        break;
    default:
        HandleStateKey(vk, true);
        break;
    }
}

void SetWindowSize(int width, int height) {
    ReleaseSurfaces();
    SetDisplayFlags(DisplayNormal);
    WindowWidth = width;
    WindowHeight = height;
    if (VideoState) {
        VideoState->ClientWidth = width;
        VideoState->ClientHeight = height;
    }
    ApplyDisplayMode();
    ShowPausedPicture();
}

void SetFullScreen(int depth) {
    ReleaseSurfaces();
    FullScreenDepth = depth;
    SetDisplayFlags(FullScreenFlags);
    ApplyDisplayMode();
    ShowPausedPicture();
}

// An image chosen in the open dialog or dropped on the window: remembered
// (its folder for the next run too) and opened.
void ChooseImage(const QString& chosen) {
    ImagePath = QFile::encodeName(chosen).toStdString();
    QString folder = QFileInfo(chosen).absolutePath();
    if (folder != Settings.LastFolder) {
        Settings.LastFolder = folder;
        SaveSettings();
    }
    OpenImage(ImagePath);
}

// A setting the user changed from the menu is written at once.
void Remember(int& setting, int value) {
    if (setting == value) return;
    setting = value;
    SaveSettings();
}

void OpenCommand() {
    // The last file chosen, or else the folder it was in at the last run.
    QString last = ImagePath.empty() ? Settings.LastFolder : QFile::decodeName(ImagePath.c_str());
    QString chosen = RunOpenDialog(MainWindow, last);
    AfterModal();
    if (chosen.isEmpty()) return;  // a running game goes on untouched
    ChooseImage(chosen);
}

// Serves what Qt has for the window, then the messages its handlers queued.
// Returns how many messages it handled.
int ServeEvents() {
    QCoreApplication::processEvents();
    // Without an event loop deleteLater() would never run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int handled = 0;
    while (!Queue.empty()) {
        HostMessage m = Queue.front();
        Queue.pop_front();
        HandleHostMessage(m);
        ++handled;
    }
    return handled;
}

// How long a pump of a paused machine with nothing to do rests: short enough
// that a key still feels immediate, long enough to leave the processor alone.
constexpr auto PausedRest = std::chrono::milliseconds(4);

}  // namespace

void PostHostMessage(MessageKind kind, int code) { Queue.push_back({kind, code}); }

void PostDroppedFile(const std::string& path) {
    DroppedPaths.push_back(path);
    PostHostMessage(MessageKind::DroppedFile);
}

int CreateMainWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    QApplication::setQuitOnLastWindowClosed(false);
    Queue.clear();
    DroppedPaths.clear();
    QuitPosted = 0;
    InMenuLoop = 0;
    MainWindow = new DesktopWindow;
    // No position: the window manager places the window (0,0 would put its
    // title bar off the screen).
    MainWindow->resize(WindowWidth, WindowHeight);
    MainWindow->show();
    MainWindow->activateWindow();
    MainWindow->setFocus();
    MainWindow->CheckMenuItem(CommandFrameSkipFirst + cpu.FrameSkipMode, true);
    return 1;
}

void DestroyMainWindow() {
    ReleaseSurfaces();
    ReleaseVideoState();
    delete MainWindow;
    MainWindow = nullptr;
    Queue.clear();
    DroppedPaths.clear();
    InMenuLoop = 0;
}

void HandleHostMessage(const HostMessage& m) {
    switch (m.Kind) {
    case MessageKind::KeyDown:
        OnKeyDown(m.Code);
        break;
    case MessageKind::KeyUp:
        if (IsControllerKey(m.Code)) SetKeyButton(m.Code, 0);
        else HandleStateKey(m.Code, false);
        break;
    case MessageKind::SysKeyDown:
        // Alt+F4 closes the window, as the window manager's close does.
        if (m.Code == KeyF4) PostClose();
        break;
    case MessageKind::SysKeyUp:
        // Enter let go while Alt is held switches the display mode.
        if (IsControllerKey(m.Code)) SetKeyButton(m.Code, 0);
        if (m.Code == VkReturn) ToggleFullScreen();
        break;
    case MessageKind::Command:
        if (cpu.EmulationRunning) PauseSound();
        HandleMenuCommand(m.Code);
        if (cpu.EmulationRunning) ResumeSound();
        break;
    case MessageKind::Close:
        if (!QuitPosted) DestroyWindowState();
        break;
    case MessageKind::EnterMenuLoop:
        if (InMenuLoop) break;
        InMenuLoop = 1;
        StoodStill = true;
        ClearInputState();
        if (cpu.EmulationRunning) PauseSound();
        break;
    case MessageKind::ExitMenuLoop:
        // Moving from one menu to the next closes one before opening the other.
        if (!InMenuLoop || QApplication::activePopupWidget()) break;
        InMenuLoop = 0;
        // A menu closed with Esc leaves its title highlighted, taking the keys
        // from the game: they go back to the window.
        if (MainWindow) MainWindow->LeaveMenuBar();
        if (cpu.EmulationRunning) ResumeSound();
        break;
    case MessageKind::ReleaseKeys:
        ClearInputState();
        SetRewindHeld(false);
        SetFastForwardHeld(false);
        break;
    case MessageKind::DroppedFile: {
        if (DroppedPaths.empty()) break;
        std::string path = DroppedPaths.front();
        DroppedPaths.pop_front();
        // As File > Open after its dialog, with the sound stopped around it as for a command.
        if (cpu.EmulationRunning) PauseSound();
        ChooseImage(QFile::decodeName(path.c_str()));
        if (cpu.EmulationRunning) ResumeSound();
        break;
    }
    }
}

void HandleMenuCommand(int id) {
    switch (id) {
    case CommandOpen:
        OpenCommand();
        break;
    case CommandCartInfo:
        ShowCartInfo(MainWindow);
        AfterModal();
        break;
    case CommandReset:
        if (MachineLoaded()) ResetKeepingSound();
        break;
    case CommandPause:
        cpu.EmulationRunning = 0;
        PauseSound();
        break;
    case CommandContinue:
        cpu.EmulationRunning = 1;
        ResumeSound();
        break;
    case CommandExit:
        if (CartridgeLoaded == 1) CloseCartridgeReporting();
        CartridgeLoaded = 0;
        PostClose();
        break;
    case CommandSize1:
    case CommandSize2:
    case CommandSize3: {
        int n = id - CommandSize1 + 1;
        SetWindowSize(256 * n, 224 * n);
        Remember(Settings.SizeMode, n);
        break;
    }
    case CommandFullScreen8:
    case CommandFullScreen16: {
        int depth = id == CommandFullScreen8 ? 8 : 16;
        SetFullScreen(depth);
        Remember(Settings.FullScreenDepth, depth);
        break;
    }
    case CommandAbout:
        ShowAboutBox(MainWindow);
        AfterModal();
        break;
    default:
        if (id >= CommandFrameSkipFirst && id <= CommandFrameSkipLast && MainWindow) {
            MainWindow->CheckMenuItem(CommandFrameSkipFirst + cpu.FrameSkipMode, false);
            cpu.FrameSkipMode = id - CommandFrameSkipFirst;
            MainWindow->CheckMenuItem(id, true);
            cpu.DrawFrame = 1;
            Remember(Settings.FrameSkipMode, cpu.FrameSkipMode);
        }
        break;
    }
}

void ToggleFullScreen() {
    int flags = GetDisplayFlags();
    PauseSound();
    ReleaseSurfaces();
    // Back to the window at its last size, or full screen at the chosen depth.
    SetDisplayFlags((flags & DisplayFullScreen) ? DisplayNormal : FullScreenFlags);
    ApplyDisplayMode();
    ShowPausedPicture();
    ResumeSoundIfRunning();
}

void OpenImage(const std::string& path) {
    // A file that is no image must not cost the running game: it is checked
    // before anything of the machine is touched.
    if (MachineLoaded() && !CheckCartridgeImage(path)) {
        ShowMessage(MainWindow, CartridgeLoadError());
        AfterModal();
        return;
    }
    if (CartridgeLoaded == 1) CloseCartridgeReporting();
    int mapper = LoadCartridge(path.c_str());
    CartridgeLoaded = 1;
    if (MachineLoaded() && MapperSupported(mapper)) {
        StatesMachineLoaded(path);
        if (!CartridgeLoadNotice().empty()) {
            ShowMessage(MainWindow, CartridgeLoadNotice());
            AfterModal();
        }
        // Only a machine loaded before the loop starts begins at a frame's
        // start, so only that one can be replayed from its first frame.
        const char* record = std::getenv("VARNOK_RECORD_INPUT");
        if (record && !PumpDepth) RecorderStart(record);
        return;
    }
    std::string message = MachineLoaded() ? UnsupportedMapperMessage(path, mapper) : CartridgeLoadError();
    ImageRefused = !MachineLoaded();
    CloseCartridgeReporting();
    CartridgeLoaded = 0;
    ShowMessage(MainWindow, message);
    AfterModal();
    PostClose();
}

int ShellPumpMessages() {
    if (!QCoreApplication::instance()) return 1;
    ++PumpDepth;
    int handled = ServeEvents();
    // Qt's menus do not hold the thread: stand the machine still while one is open.
    while (InMenuLoop && !QuitPosted) {
        if (!QApplication::activePopupWidget()) {
            PostHostMessage(MessageKind::ExitMenuLoop);
            ServeEvents();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ServeEvents();
    }
    --PumpDepth;
    if (StoodStill) {
        StoodStill = false;
        cpu.LastFrameTime = HostMilliseconds();
    }
    if (QuitPosted) {
        cpu.EmulationRunning = 0;
        return 0;
    }
    // Between frames the pump runs at line 240; anywhere else the machine is paused.
    if (cpu.CurrentScanline == 240 && cpu.EmulationRunning && MachineLoaded()) StatesFrameEnd();
    if (cpu.CurrentScanline != 240) {
        RecorderNoteInput();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if ((!cpu.EmulationRunning || !cpu.CpuRegisters) && !handled) {
        // Paused between frames: the machine loop only pumps, so rest here.
        std::this_thread::sleep_for(PausedRest);
    }
    return 1;
}

int DesktopMain(const char* imagePath) {
    bool settingsExisted = QFileInfo::exists(SettingsPath());
    QString settingsMessage = LoadSettings();
    // The first run writes the defaults, for the user to find and edit.
    if (!settingsExisted && SaveSettings())
        std::fprintf(stderr, "varnok: the settings start from their defaults in %s\n",
                     SettingsPath().toLocal8Bit().constData());
    SetRewindSeconds(Settings.RewindSeconds);
    int size = StartWith.SizeMode ? StartWith.SizeMode : Settings.SizeMode;
    WindowHeight = 224 * size;
    WindowWidth = 256 * size;
    cpu.FrameSkipMode = StartWith.FrameSkipMode >= 0 ? StartWith.FrameSkipMode : Settings.FrameSkipMode;
    FullScreenDepth = Settings.FullScreenDepth;
    if (!CreateMainWindow()) return 1;
    if (!InitVideo()) {
        DestroyMainWindow();
        return 1;
    }
    if (!settingsMessage.isEmpty()) {
        std::fprintf(stderr, "varnok: %s\n", settingsMessage.toLocal8Bit().constData());
        ShowMessage(MainWindow, settingsMessage.toStdString());
        AfterModal();
    }
    if (StartWith.FullScreen) ToggleFullScreen();
    QString mappings = SettingsFolder() + "/gamecontrollerdb.txt";
    if (QFileInfo::exists(mappings)) DesktopSetPadMappingFile(mappings.toStdString());
    DesktopInitInput();
    cpu.EmulationRunning = 0;
    if (imagePath) {
        ImagePath = imagePath;
        ImageRefused = false;
        OpenImage(ImagePath);
        // An image named on the command line that cannot be read ends the run
        // as a bad option does: a line on stderr (after the box) and status 1.
        if (ImageRefused) {
            std::fprintf(stderr, "varnok: %s\n", CartridgeLoadError().c_str());
            DestroyMainWindow();
            return 1;
        }
    } else {
        HandleHostMessage({MessageKind::Command, CommandOpen});
    }
    // Said once on stderr when the first machine opened its sound; once on the picture too.
    if (CartridgeLoaded && DesktopSoundIsOff()) ShowOverlayMessage("Sound is off");
    if (CartridgeLoaded) RunMachine();
    if (CartridgeLoaded == 1) CloseCartridgeReporting();
    DestroyMainWindow();
    return 0;
}
