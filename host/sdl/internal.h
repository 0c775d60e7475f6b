#pragma once
// What the SDL device files share with each other and show their tests.
#include "core/types.h"

// Sets up SDL the way every front end needs it (once): SIGINT/SIGTERM stay
// with the program, and SDL does not expect to own main().
void SdlPrepare();

// 1 while a real device plays the buffer; 0 on the clock stand-in or without a buffer.
int SdlSoundHasDevice();
// How many times a device has been opened since the program started.
int SdlSoundDeviceOpens();
// 1 once the user has been told that sound is off.
int SdlSoundOffReported();

// A raw SDL axis value (-32768..32767) on the -1000..1000 range, with positions in
// the central half of the travel reading 0 and the rest spread over the range.
int ScaleJoystickAxis(int raw);
// The SDL instance id of the stick in a slot (0 or 1), or -1 when the slot is empty.
int JoystickSlotInstance(int slot);
// 1 when the device in a slot is read as a game-controller pad.
int JoystickSlotIsPad(int slot);
