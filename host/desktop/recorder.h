#pragma once
// Records what the controllers held in every frame, in the headless runner's
// input-script format ("FRAME PAD1 PAD2", one line per change), so that a
// desktop session can be replayed with `varnok-headless run --input`.
// It covers one machine from its load at start-up to its first reset, close
// or replacement; the file ends with "# frames N", the frames that ran.
#include <string>

// Starts recording the machine just loaded into `path` (empty: no recording).
void RecorderStart(const std::string& path);
// A frame ended; the controllers as they are now hold for the next one.
void RecorderFrameEnd();
// The keys changed while the machine stood still between two frames.
void RecorderNoteInput();
// The recorded machine is reset, closed or replaced: write the file and stop.
void RecorderStop();
int RecorderActive();
