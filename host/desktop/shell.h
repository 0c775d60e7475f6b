#pragma once
// The desktop program's shell: start-up, the message queue that PumpMessages
// serves, the window procedure (keys, commands, menu loop, close) and the
// commands themselves. One thread; Qt's exec() is never called.
#include <string>
#include <vector>

class DesktopWindow;

enum class MessageKind {
    KeyDown,        // a key press without Alt (auto-repeats included)
    KeyUp,          // a key release without Alt
    SysKeyDown,     // a key press with Alt held
    SysKeyUp,       // a key release with Alt held
    Command,        // a menu command id
    Close,          // the window is to close
    EnterMenuLoop,  // a menu opened
    ExitMenuLoop,   // a menu closed
    ReleaseKeys,    // the window lost the keyboard (deactivated or blocked by a dialog)
    DroppedFile,    // a file was dropped on the window (the path waits in DroppedPath)
};

struct HostMessage {
    MessageKind Kind;
    int Code;  // a DesktopCommand (keys), a virtual-key code (keys with Alt) or a menu command id
};

extern DesktopWindow* MainWindow;
extern int CartridgeLoaded;     // 1 from a successful Open until this shell closes the cartridge
extern std::string ImagePath;   // the last image chosen; the open dialog proposes it
extern int QuitPosted;          // the window has closed: PumpMessages answers 0
extern int InMenuLoop;          // a menu of the main window is open

// Queues a message for the window procedure; called from Qt's handlers.
void PostHostMessage(MessageKind kind, int code = 0);
// Queues the opening of a file dropped on the window.
void PostDroppedFile(const std::string& path);

// Creates and shows the main window (title "RAZIZEDERE"); 1 on success.
int CreateMainWindow();
// Deletes the main window and forgets every queued message.
void DestroyMainWindow();

// The window procedure: acts on one message.
void HandleHostMessage(const HostMessage& m);
// What the Command message does for a command id, without the sound pause around it.
void HandleMenuCommand(int commandId);
void ToggleFullScreen();
// Opens an image as the Open command does after its dialog.
void OpenImage(const std::string& path);

// What the command line asks of this run, over the remembered settings; not remembered.
struct StartOptions {
    bool FullScreen = false;
    int SizeMode = 0;        // 1, 2, 3; 0: as remembered
    int FrameSkipMode = -1;  // 0-5; -1: as remembered
    int RunAhead = -1;       // 0-3; -1: as remembered
    std::vector<std::string> Cheats = {};  // Game Genie codes, checked
};
extern StartOptions StartWith;
// The last image OpenImage was given could not be read as an image at all
// (missing, a folder, not an image); an unsupported mapper is not this.
extern bool ImageRefused;

// The whole program after QApplication exists: start-up, the machine loop, shut-down.
int DesktopMain(const char* imagePath);
// The steps of the desktop's loop at a frame end (host/desktop/host.cpp):
// show the picture, serve the window's events (0 once the program should
// quit; atFrameEnd false while paused or without a machine), read the pads.
void PresentFrame();
int PumpMessages(bool atFrameEnd = true);
void PollJoysticks();
int ShellPumpMessages(bool atFrameEnd);
// One frame of the machine and the frame end's steps; 0 when the program should quit.
int RunDesktopFrame();

// The program's main loop: frames while the machine runs, the pump while it is paused.
void RunDesktopLoop();
