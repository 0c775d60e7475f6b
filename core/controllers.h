#pragma once
// Controller state and the serial ports 0x4016/0x4017 (no platform code here).
#include "core/start.h"
#include "core/types.h"

enum PadButton : int { ButtonA = 0, ButtonB, ButtonSelect, ButtonStart, ButtonUp, ButtonDown, ButtonLeft, ButtonRight };

// Virtual-key codes of the controller keys.
enum VirtualKey : int {
    VkShift = 0x10, VkReturn = 0x0D, VkLeft = 0x25, VkUp = 0x26, VkRight = 0x27, VkDown = 0x28,
    VkX = 0x58, VkZ = 0x5A,
};

// The two controllers. Stored: the read indices. The button flags are the
// host's input of the moment (keys held, joysticks polled each frame), so a
// restored state should keep the current ones.
struct ControllerState {
    int KeyboardButtons[8] = {};
    int JoystickButtons[2][8] = {};
    int Pad1ReadIndex = 0;
    int Pad2ReadIndex = 0;
};
extern ControllerState pads;

// The stored fields, once (the buttons held are the host's input of the moment).
template <class V>
void Visit(V& v, ControllerState& c) {
    v.Int(c.Pad1ReadIndex, 0, 7, "controller read position");
    v.Int(c.Pad2ReadIndex, 0, 7, "controller read position");
}

// One joystick's state as its device reports it: axes in
// -JoystickAxisRange..JoystickAxisRange after the device's dead zone (so 0 is
// centred), buttons non-zero while held.
constexpr int JoystickAxisRange = 1000;
struct JoystickReading {
    int X;
    int Y;
    int Buttons[4];
};
// Rewrites JoystickButtons[slot] from a reading: the first button is B, the
// second A, then Select and Start; an axis below or above 0 gives a direction.
void SetJoystickReading(int slot, const JoystickReading& reading);

u8 ReadPad1Button(int index);
u8 ReadPad2Button(int index);
u8 ControllerPortRead(u32 address);
void ControllerPortWrite(u32 address, u8 value);
void SetKeyButton(int virtualKey, int pressed);
void ClearInputState();
// A power-on forgets every button and read position; a load or reset keeps them.
void ResetControllerState(MachineStart how);
