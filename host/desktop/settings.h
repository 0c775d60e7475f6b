#pragma once
// What the desktop program remembers between runs, in
// $XDG_CONFIG_HOME/varnok/varnok.conf (~/.config/varnok/ without it): the
// window size, the frame-skip mode, the full-screen depth, the open dialog's
// last folder, the rewind length and every key and pad binding. Written
// whole, through a file that replaces the old one only once complete.
#include <QString>

struct DesktopSettings {
    int SizeMode = 2;          // 1, 2, 3: the 1:1, 2:2 and 3:3 windows
    int FullScreenDepth = 8;   // 8 or 16
    int FrameSkipMode = 1;     // as the Frame Skip menu: 0 "Auto 1" ... 5 "3"
    QString LastFolder;        // where the open dialog starts without a last file
    int RewindSeconds = 300;   // how far back rewinding reaches
    int RunAhead = 0;          // 0-3 frames run ahead of the shown picture
    bool RecordMp4 = false;    // recordings as H.264/AAC MP4 rather than lossless Matroska
};
extern DesktopSettings Settings;

// The settings file and its folder (which may also hold gamecontrollerdb.txt).
QString SettingsFolder();
QString SettingsPath();

// Reads the file into Settings and the key and pad bindings; anything
// missing or wrong keeps its default. Returns the one message to show, or
// an empty text when the file was read as it is (or is simply not there yet:
// the program then writes the defaults and says so on stderr).
QString LoadSettings();
// Writes Settings and the bindings; 0 when the file cannot be written (said
// once on stderr).
int SaveSettings();
// The defaults, in Settings and in the bindings.
void ResetSettings();

// The frame-skip modes by name: "auto1", "auto2", "0", "1", "2", "3".
const char* FrameSkipName(int mode);
int FrameSkipFromName(const QString& name);  // -1 for an unknown name

// The rewind length other parts read, in seconds.
int RewindLengthSeconds();
