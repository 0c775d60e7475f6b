#pragma once
// The devices of the desktop program: sound and joysticks, through SDL in the
// program and through fakes in the tests. HostSound* (core/host.h) live with them.

// Opens the joysticks; the result is only informative.
int DesktopInitInput();
// Rewrites JoystickButtons; once per frame.
void DesktopPollJoysticks();
