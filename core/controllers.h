#pragma once
// Controller state and the serial ports 0x4016/0x4017 (no platform code here).
#include "core/start.h"
#include "core/types.h"

enum PadButton : int { ButtonA = 0, ButtonB, ButtonSelect, ButtonStart, ButtonUp, ButtonDown, ButtonLeft, ButtonRight };

// The two controllers. Stored: the read indices. The buttons are the front
// end's input of the moment, so a restored state keeps the current ones.
struct ControllerState {
    int Buttons[2][8] = {};  // [controller][PadButton], non-zero while held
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

u8 ReadPad1Button(int index);
u8 ReadPad2Button(int index);
u8 ControllerPortRead(u32 address);
void ControllerPortWrite(u32 address, u8 value);
// The front end's input: controller 0 or 1, a PadButton.
void SetButton(int pad, int button, bool pressed);
void ReleaseAllButtons();
// A power-on forgets every button and read position; a load or reset keeps them.
void ResetControllerState(MachineStart how);
