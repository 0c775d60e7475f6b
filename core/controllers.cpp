/*
 * Emulates the two serial controller ports from the front end's held buttons. Reading 0x4016
 * returns pad 1's button at its read index and advances that index, wrapping after 8. Any other
 * address is treated as pad 2's port. Any write to a port resets its index to 0, whatever the
 * value.
 */
#include "core/controllers.h"

ControllerState pads;

namespace {

// Opposite directions cancel, tested on the buttons as the front end holds them.
constexpr int Opposite[8] = {-1, -1, -1, -1, ButtonDown, ButtonUp, ButtonRight, ButtonLeft};

inline int Pad1Source(int b) { return pads.Buttons[0][b]; }
inline int Pad2Source(int b) { return pads.Buttons[1][b]; }

template <int (*Source)(int)>
u8 ReadButton(int index) {
    index &= 7;  // the ports only ever ask for 0-7
    int pressed = Source(index) ? 1 : 0;
    int other = Opposite[index];
    // When both opposite directions are held, both read 0: Up with Down held reads 0, and Down
    // with Up held reads 0 too.
    if (other >= 0 && Source(other)) pressed = 0;
    return u8(pressed);
}

}  // namespace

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

void SetButton(int pad, int button, bool pressed) {
    // `(pad & ~1) == 0` admits only pads 0 and 1; any other pad or button is ignored.
    if ((pad & ~1) == 0 && button >= 0 && button < 8) pads.Buttons[pad][button] = pressed ? 1 : 0;
}

void ReleaseAllButtons() {
    for (auto& set : pads.Buttons)
        for (int& b : set) b = 0;
}

void ResetControllerState(MachineStart how) {
    if (how == MachineStart::PowerOn) pads = ControllerState{};
}
