#pragma once
// The desktop program's devices for the tests: a sound buffer that counts
// plays and stops, and joysticks that read as set by the test.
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
};

extern FakeDeviceState FakeDevices;
void ResetFakeDevices();
