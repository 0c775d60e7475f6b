#pragma once
// What the desktop adds around the machine for players: run-ahead, Game
// Genie codes and screenshots.
#include <QString>
#include <QStringList>
#include <string>

// Frames run ahead (0-3): the settings' runAhead or the command line's.
extern int DesktopRunAhead;
// Codes given on the command line, added to every image's own.
extern QStringList DesktopGivenCheats;

// After a frame of the machine: runs ahead when the picture is shown.
void RunAheadFrameEnd();
// A new image runs: its cheats file and the given codes come into force.
void ToolsMachineLoaded(const std::string& imagePath);
// The cheats key: all codes off, or back on.
void ToggleCheats();

// $XDG_PICTURES_DIR/varnok (~/Pictures/varnok without it), where screenshots
// and recordings go.
QString PicturesFolder();
// Saves the picture on show as PicturesFolder()/IMAGE-DATE-TIME.png and says
// where; returns the path, empty when it could not be written.
QString SaveScreenshot();

// The recording key: starts recording the picture and the sound to
// PicturesFolder()/IMAGE-DATE-TIME.mkv (.mp4 with the mp4 setting), or stops it.
void ToggleRecording();
// Stops a recording (the machine closes, resets or is replaced); says where it went.
void StopRecording();
bool Recording();
// At a frame end, after the picture was presented: hands it to the recorder.
void RecordFrameEnd();
