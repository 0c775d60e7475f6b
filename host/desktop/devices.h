#pragma once
#include <string>
#include <vector>

#include "core/types.h"

// The devices of the desktop program: sound and joysticks, through SDL in the
// program and through fakes in the tests, which also replace the HostSound*
// functions of core/host.h (host/sdl/host_sound.cpp in the program).

// Opens the joysticks; the result is only informative.
int DesktopInitInput();
// Reads the joysticks into the pad sources; once per frame.
void DesktopPollJoysticks();

// Pad bindings by role: B, A, Select, Start, Rewind, FastForward.
constexpr int DesktopPadRoleCount = 6;
// Binds the roles to SDL's button names ("a", "back", "leftshoulder"...); an
// empty name keeps the role's binding. Returns the roles whose name is unknown
// (they keep their binding).
std::vector<int> DesktopBindPadButtons(const std::string names[DesktopPadRoleCount]);
std::string DesktopPadButtonName(int role);
void DesktopResetPadButtons();
// Whether a pad's shoulder button (as bound) held rewind or fast-forward at
// the last DesktopPollJoysticks.
bool DesktopPadHoldsRewind();
bool DesktopPadHoldsFastForward();
// Keeps the sound device open across the stream's close and reopen (a reset).
void DesktopHoldSoundDevice(bool hold);
// 1 once the user has been told on stderr that there is no sound.
int DesktopSoundIsOff();
// Sees every region of sound written to the device (null: none): what is played.
void DesktopObserveSound(void (*observer)(const u8* region, u32 bytes));
// gamecontrollerdb.txt in the settings folder, for DesktopInitInput.
void DesktopSetPadMappingFile(const std::string& path);
