#pragma once
// The desktop program's devices for the tests: a sound buffer that counts
// plays and stops, and joysticks that read as set by the test.
#include <string>
#include <vector>
#include "core/types.h"

struct FakeDeviceState {
    std::vector<u8> SoundBuffer;
    bool Playing = false;
    int Plays = 0;
    int Stops = 0;
    u32 Position = 0;
    int Joystick[2][8] = {};
    int JoystickPolls = 0;
    int PadButtons[6] = {0, 1, 4, 6, 9, 10};  // SDL's a, b, back, start, leftshoulder, rightshoulder
    std::string PadMappingFile;
    bool HoldsRewind = false;  // what the pads' shoulder buttons read as
    bool HoldsFastForward = false;
    bool SoundOff = false;  // as if the sound device had not opened
    bool HoldSoundDevice = false;  // the shell asks that a release keep the device
    int ReleasesHeld = 0;          // buffers released while it did
};

extern FakeDeviceState FakeDevices;
void ResetFakeDevices();
