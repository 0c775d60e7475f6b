#pragma once
// The headless runner's side of the console's seam: no window, and a sound
// device only when asked to play.
struct HeadlessSession {
    bool Audio = false;  // play through the SDL sound device (set before loading)
};

extern HeadlessSession Headless;
