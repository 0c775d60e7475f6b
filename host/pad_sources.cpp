/*
 * Merges each controller's button sources and passes the merged result to the console. Each setter
 * first records what one source holds in the shared padSources, then republishes the buttons that
 * change could affect through SetButton. Controller 0 gets keyboard OR joystick 0, and controller
 * 1 gets joystick 1 alone. Button numbers outside 0-7 are ignored, and a joystick slot is folded
 * to 0 or 1 by its low bit.
 */
#include "host/pad_sources.h"

#include "core/controllers.h"

PadSources padSources = {};

namespace {

PadSources& Held = padSources;

// Joystick buttons in device order: the first is B, the second A.
constexpr int JoystickButtonMap[4] = {ButtonB, ButtonA, ButtonSelect, ButtonStart};

void Publish(int button) {
    SetButton(0, button, Held.Keyboard[button] | Held.Joystick[0][button]);
    SetButton(1, button, Held.Joystick[1][button] != 0);
}

void PublishAll() {
    for (int b = 0; b < 8; ++b) Publish(b);
}

}  // namespace

void SetKeyboardButton(int button, bool pressed) {
    if (button < 0 || button >= 8) return;
    Held.Keyboard[button] = pressed ? 1 : 0;
    Publish(button);
}

void SetJoystickReading(int slot, const JoystickReading& reading) {
    int* flags = Held.Joystick[slot & 1];
    // All eight flags are cleared first, so anything missing from this reading is let go. For
    // example, X = -300 gives Left 1 and Right 0.
    for (int b = 0; b < 8; ++b) flags[b] = 0;
    for (int n = 0; n < 4; ++n)
        if (reading.Buttons[n]) flags[JoystickButtonMap[n]] = 1;
    flags[ButtonLeft] = reading.X < 0;
    flags[ButtonRight] = reading.X > 0;
    flags[ButtonUp] = reading.Y < 0;
    flags[ButtonDown] = reading.Y > 0;
    PublishAll();
}

void SetJoystickButton(int slot, int button, bool pressed) {
    if (button < 0 || button >= 8) return;
    Held.Joystick[slot & 1][button] = pressed ? 1 : 0;
    Publish(button);
}

void ReleaseJoysticks() {
    for (auto& set : Held.Joystick)
        for (int& b : set) b = 0;
    PublishAll();
}

void ReleaseAllSources() {
    Held = PadSources{};
    PublishAll();
}
