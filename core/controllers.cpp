#include "core/controllers.h"

ControllerState pads;

namespace {

// Opposite directions cancel, tested on the combined source.
constexpr int Opposite[8] = {-1, -1, -1, -1, ButtonDown, ButtonUp, ButtonRight, ButtonLeft};

inline int Pad1Source(int b) { return pads.KeyboardButtons[b] | pads.JoystickButtons[0][b]; }
inline int Pad2Source(int b) { return pads.JoystickButtons[1][b]; }

template <int (*Source)(int)>
u8 ReadButton(int index) {
    index &= 7;  // the ports only ever ask for 0-7
    int pressed = Source(index) ? 1 : 0;
    int other = Opposite[index];
    if (other >= 0 && Source(other)) pressed = 0;
    return u8(pressed);
}

struct KeyBinding {
    int Key;
    int Button;
};
constexpr KeyBinding KeyTable[8] = {
    {VkX, ButtonA},       {VkZ, ButtonB},         {VkShift, ButtonSelect}, {VkReturn, ButtonStart},
    {VkUp, ButtonUp},     {VkDown, ButtonDown},   {VkLeft, ButtonLeft},    {VkRight, ButtonRight},
};

// Joystick buttons in device order: the first is B, the second A.
constexpr int JoystickButtonMap[4] = {ButtonB, ButtonA, ButtonSelect, ButtonStart};

}  // namespace

void SetJoystickReading(int slot, const JoystickReading& reading) {
    int* flags = pads.JoystickButtons[slot & 1];
    for (int b = 0; b < 8; ++b) flags[b] = 0;
    for (int n = 0; n < 4; ++n)
        if (reading.Buttons[n]) flags[JoystickButtonMap[n]] = 1;
    flags[ButtonLeft] = reading.X < 0;
    flags[ButtonRight] = reading.X > 0;
    flags[ButtonUp] = reading.Y < 0;
    flags[ButtonDown] = reading.Y > 0;
}

u8 ReadPad1Button(int index) { return ReadButton<Pad1Source>(index); }
u8 ReadPad2Button(int index) { return ReadButton<Pad2Source>(index); }

u8 ControllerPortRead(u32 address) {
    if ((address & 0xFFFF) == 0x4016) {
        u8 b = ReadPad1Button(pads.Pad1ReadIndex);
        pads.Pad1ReadIndex = (pads.Pad1ReadIndex + 1) & 7;
        return b;
    }
    u8 b = ReadPad2Button(pads.Pad2ReadIndex);
    pads.Pad2ReadIndex = (pads.Pad2ReadIndex + 1) & 7;
    return b;
}

void ControllerPortWrite(u32 address, u8 /*value: no strobe bit*/) {
    if ((address & 0xFFFF) == 0x4016)
        pads.Pad1ReadIndex = 0;
    else
        pads.Pad2ReadIndex = 0;
}

void SetKeyButton(int virtualKey, int pressed) {
    for (const KeyBinding& k : KeyTable)
        if (k.Key == virtualKey) pads.KeyboardButtons[k.Button] = pressed ? 1 : 0;
}

void ClearInputState() {
    for (int& b : pads.KeyboardButtons) b = 0;
    for (auto& set : pads.JoystickButtons)
        for (int& b : set) b = 0;
}

void ResetControllerState(MachineStart how) {
    if (how == MachineStart::PowerOn) pads = ControllerState{};
}
