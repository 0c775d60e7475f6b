#pragma once
// Where a desktop's controller buttons come from: controller 1 is the keyboard
// together with the first joystick, controller 2 the second joystick. A button
// is held while any of its sources holds it; every change reaches the console
// through SetButton.

// One joystick's state as its device reports it: axes in
// -JoystickAxisRange..JoystickAxisRange after the device's dead zone (so 0 is
// centred), buttons non-zero while held.
constexpr int JoystickAxisRange = 1000;
struct JoystickReading {
    int X;
    int Y;
    int Buttons[4];
};

// What each source holds, [PadButton] non-zero while held.
struct PadSources {
    int Keyboard[8];
    int Joystick[2][8];
};
extern PadSources padSources;

// Controller 1's keyboard: a PadButton held or let go.
void SetKeyboardButton(int button, bool pressed);
// Rewrites joystick `slot` (0 or 1) from a reading: the first button is B, the
// second A, then Select and Start; an axis below or above 0 gives a direction.
void SetJoystickReading(int slot, const JoystickReading& reading);
// One joystick button (a PadButton) held or let go.
void SetJoystickButton(int slot, int button, bool pressed);
// Every joystick button let go (before the joysticks are read again).
void ReleaseJoysticks();
// Every source let go, until pressed again.
void ReleaseAllSources();
