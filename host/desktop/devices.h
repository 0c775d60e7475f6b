#pragma once
// The devices of the desktop program: sound and joysticks, through SDL in the
// program and through fakes in the tests, which also replace the HostSound*
// functions of core/host.h (host/sdl/host_sound.cpp in the program).

// Opens the joysticks; the result is only informative.
int DesktopInitInput();
// Rewrites JoystickButtons; once per frame.
void DesktopPollJoysticks();
