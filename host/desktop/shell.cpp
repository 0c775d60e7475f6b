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
#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "host/desktop/bindings.h"
#include "host/desktop/debugger.h"
#include "host/desktop/viewers.h"
#include "host/desktop/devices.h"
#include "host/pad_sources.h"
#include "host/desktop/dialogs.h"
#include "host/desktop/overlay.h"
#include "host/desktop/player_tools.h"
#include "host/archive.h"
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

// Resumes sound only while the machine runs: a paused machine would loop its
// last blocks.
void ResumeSoundIfRunning() {
    if (machine.EmulationRunning) ResumeSound();
}

// After a mode change while paused the window would stay black until Continue.
void ShowPausedPicture() {
    if (!machine.EmulationRunning && MachineLoaded() && ppu.FrameBuffer) PresentFrame();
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
    StopRecording();
    StatesMachineClosed();
    if (!CloseCartridge()) {
        ShowMessage(MainWindow, CartridgeSaveError());
        AfterModal();
    }
}

void PostClose() { PostHostMessage(MessageKind::Close); }

// The window closes: leave full screen, drop the video output, ask the loop to end.
void DestroyWindowState() {
    machine.EmulationRunning = 0;
    ReleaseSurfaces();
    ReleaseVideoState();
    if (MainWindow) {
        if (MainWindow->isFullScreen()) MainWindow->showNormal();
        MainWindow->hide();
    }
    QuitPosted = 1;
}

// What a key bound to a command, or the menu item for it, does: one place
// for both. `pressed` false is a key let go; only held commands care.
void RunCommand(DesktopCommand command, bool pressed) {
    if (command >= DesktopCommand::ButtonA && command <= DesktopCommand::Right) {
        SetKeyboardButton(int(command) - int(DesktopCommand::ButtonA), pressed);
        return;
    }
    if (HandleStateKey(command, pressed) || !pressed) return;
    switch (command) {
    case DesktopCommand::CartInfo:
        PauseSound();
        ShowCartInfo(MainWindow);
        AfterModal();
        ResumeSoundIfRunning();
        break;
    case DesktopCommand::Reset:
        if (MachineLoaded()) {
            ResetKeepingSound();
            ViewersRefresh();
        }
        break;
    case DesktopCommand::Pause:
        machine.EmulationRunning = 0;
        PauseSound();
        break;
    case DesktopCommand::Continue:
        machine.EmulationRunning = 1;
        ResumeSound();
        break;
    case DesktopCommand::Quit:
        PauseSound();
        if (CartridgeLoaded == 1) CloseCartridgeReporting();
        CartridgeLoaded = 0;
        PostClose();
        break;
    case DesktopCommand::FullScreen:
        ToggleFullScreen();
        break;
    case DesktopCommand::Debugger:
        ToggleDebugger();
        break;
    case DesktopCommand::MemoryViewer:
        ToggleMemoryViewer();
        break;
    case DesktopCommand::PictureViewer:
        TogglePictureViewer();
        break;
    case DesktopCommand::Cheats:
        if (MachineLoaded()) ToggleCheats();
        break;
    case DesktopCommand::Screenshot:
        SaveScreenshot();
        break;
    case DesktopCommand::Record:
        ToggleRecording();
        break;
    default:
        break;
    }
}

// The menu items that a key can do too.
DesktopCommand CommandForMenuItem(int id) {
    switch (id) {
    case CommandCartInfo: return DesktopCommand::CartInfo;
    case CommandReset: return DesktopCommand::Reset;
    case CommandPause: return DesktopCommand::Pause;
    case CommandContinue: return DesktopCommand::Continue;
    case CommandExit: return DesktopCommand::Quit;
    default: return DesktopCommand::None;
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
    MainWindow->CheckMenuItem(CommandFrameSkipFirst + pacing.FrameSkipMode, true);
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
    case MessageKind::KeyUp:
        RunCommand(DesktopCommand(m.Code), m.Kind == MessageKind::KeyDown);
        break;
    case MessageKind::SysKeyDown:
        // Alt+F4 closes the window, as the window manager's close does.
        if (m.Code == KeyF4) PostClose();
        break;
    case MessageKind::SysKeyUp:
        // Enter let go while Alt is held switches the display mode (the key's
        // own command is let go by the KeyUp that follows).
        if (m.Code == VkReturn) ToggleFullScreen();
        break;
    case MessageKind::Command:
        if (machine.EmulationRunning) PauseSound();
        HandleMenuCommand(m.Code);
        if (machine.EmulationRunning) ResumeSound();
        break;
    case MessageKind::Close:
        if (!QuitPosted) DestroyWindowState();
        break;
    case MessageKind::EnterMenuLoop:
        if (InMenuLoop) break;
        InMenuLoop = 1;
        StoodStill = true;
        ReleaseAllSources();
        if (machine.EmulationRunning) PauseSound();
        break;
    case MessageKind::ExitMenuLoop:
        // Moving from one menu to the next closes one before opening the other.
        if (!InMenuLoop || QApplication::activePopupWidget()) break;
        InMenuLoop = 0;
        // A menu closed with Esc leaves its title highlighted, taking the keys
        // from the game: they go back to the window.
        if (MainWindow) MainWindow->LeaveMenuBar();
        if (machine.EmulationRunning) ResumeSound();
        break;
    case MessageKind::ReleaseKeys:
        ReleaseAllSources();
        SetRewindHeld(false);
        SetFastForwardHeld(false);
        break;
    case MessageKind::DroppedFile: {
        if (DroppedPaths.empty()) break;
        std::string path = DroppedPaths.front();
        DroppedPaths.pop_front();
        // As File > Open after its dialog, with the sound stopped around it as for a command.
        if (machine.EmulationRunning) PauseSound();
        ChooseImage(QFile::decodeName(path.c_str()));
        if (machine.EmulationRunning) ResumeSound();
        break;
    }
    }
}

void HandleMenuCommand(int id) {
    if (DesktopCommand command = CommandForMenuItem(id); command != DesktopCommand::None) {
        RunCommand(command, true);
        return;
    }
    switch (id) {
    case CommandOpen:
        OpenCommand();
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
            MainWindow->CheckMenuItem(CommandFrameSkipFirst + pacing.FrameSkipMode, false);
            pacing.FrameSkipMode = id - CommandFrameSkipFirst;
            MainWindow->CheckMenuItem(id, true);
            frame.DrawFrame = 1;
            Remember(Settings.FrameSkipMode, pacing.FrameSkipMode);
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
    std::string error, note;
    if (MachineLoaded() && !CheckImageFile(path, &error)) {
        ShowMessage(MainWindow, error);
        AfterModal();
        return;
    }
    if (CartridgeLoaded == 1) CloseCartridgeReporting();
    int mapper = LoadImageFile(path, &error, &note);
    CartridgeLoaded = 1;
    if (MachineLoaded() && MapperSupported(mapper)) {
        StatesMachineLoaded(SavesNameFor(path));
        DebuggerMachineChanged(path);
        ToolsMachineLoaded(path);
        ViewersRefresh();
        if (!note.empty()) ShowOverlayMessage(QString::fromStdString(note));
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
    std::string message = MachineLoaded() ? UnsupportedMapperMessage(path, mapper) : error;
    ImageRefused = !MachineLoaded();
    CloseCartridgeReporting();
    CartridgeLoaded = 0;
    ShowMessage(MainWindow, message);
    AfterModal();
    PostClose();
}

int ShellPumpMessages(bool atFrameEnd) {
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
        pacing.LastFrameTime = HostMilliseconds();
    }
    if (QuitPosted) {
        machine.EmulationRunning = 0;
        return 0;
    }
    // At a frame end the machine still stands there unless a command reset or
    // replaced it; otherwise the machine is paused.
    const bool frameEnd = atFrameEnd && StandsAtFrameEnd();
    if (frameEnd && machine.EmulationRunning && MachineLoaded()) StatesFrameEnd();
    if (!frameEnd) {
        RecorderNoteInput();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if ((!machine.EmulationRunning || !cpu.CpuRegisters) && !handled) {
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
    pacing.FrameSkipMode = StartWith.FrameSkipMode >= 0 ? StartWith.FrameSkipMode : Settings.FrameSkipMode;
    FullScreenDepth = Settings.FullScreenDepth;
    DesktopRunAhead = StartWith.RunAhead >= 0 ? StartWith.RunAhead : Settings.RunAhead;
    DesktopGivenCheats.clear();
    for (const std::string& code : StartWith.Cheats) DesktopGivenCheats << QString::fromStdString(code);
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
    machine.EmulationRunning = 0;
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
    if (CartridgeLoaded) RunDesktopLoop();
    if (CartridgeLoaded == 1) CloseCartridgeReporting();
    DestroyMainWindow();
    return 0;
}
