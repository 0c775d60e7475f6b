// Up to two joysticks through SDL's joystick API (no SDL video): slot 0 drives
// controller 1 together with the keyboard, slot 1 drives controller 2.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "core/controllers.h"
#include "host/sdl/devices.h"
#include "host/sdl/internal.h"

namespace {

SDL_Joystick* Slots[2] = {};
bool JoystickReady = false;

constexpr int AxisRange = JoystickAxisRange;
constexpr int DeadZone = AxisRange / 2;  // half the travel reads as centred

bool InSlot(SDL_JoystickID id) {
    for (SDL_Joystick* stick : Slots)
        if (stick && SDL_JoystickInstanceID(stick) == id) return true;
    return false;
}

// Fills empty slots with attached sticks not yet in a slot, in SDL's
// enumeration order. A stick that will not open is tried again next time.
// Returns 0 when a stick failed to open.
int FillSlots() {
    int ok = 1;
    int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        int slot = !Slots[0] ? 0 : !Slots[1] ? 1 : -1;
        if (slot < 0) break;
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        if (id < 0 || InSlot(id)) continue;
        Slots[slot] = SDL_JoystickOpen(index);
        if (!Slots[slot]) ok = 0;
    }
    return ok;
}

// SDL axes and buttons a stick lacks read as 0, but asking for them sets an
// error each time; look only at what the stick has.
int Axis(SDL_Joystick* stick, int axis) {
    return axis < SDL_JoystickNumAxes(stick) ? ScaleJoystickAxis(SDL_JoystickGetAxis(stick, axis)) : 0;
}
int Button(SDL_Joystick* stick, int button) {
    return button < SDL_JoystickNumButtons(stick) && SDL_JoystickGetButton(stick, button) ? 1 : 0;
}

void ReadStick(SDL_Joystick* stick, int slot) {
    SetJoystickReading(slot, {Axis(stick, 0), Axis(stick, 1),
                              {Button(stick, 0), Button(stick, 1), Button(stick, 2), Button(stick, 3)}});
}

}  // namespace

int ScaleJoystickAxis(int raw) {
    int value = raw * AxisRange / 32767;
    if (value < -AxisRange) value = -AxisRange;
    if (value > AxisRange) value = AxisRange;
    int magnitude = value < 0 ? -value : value;
    if (magnitude <= DeadZone) return 0;
    int scaled = (magnitude - DeadZone) * AxisRange / (AxisRange - DeadZone);
    return value < 0 ? -scaled : scaled;
}

int JoystickSlotInstance(int slot) {
    return slot >= 0 && slot < 2 && Slots[slot] ? SDL_JoystickInstanceID(Slots[slot]) : -1;
}

int InitInput() {
    for (SDL_Joystick*& stick : Slots) {
        if (stick) SDL_JoystickClose(stick);
        stick = nullptr;
    }
    SdlPrepare();
    JoystickReady = SDL_WasInit(SDL_INIT_JOYSTICK) || SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if (!JoystickReady) return 0;
    // The state is read by polling once per frame; nobody drains SDL's queue.
    SDL_JoystickEventState(SDL_IGNORE);
    int ok = FillSlots();
    return ok && Slots[0] ? 1 : 0;
}

void SdlPollJoysticks() {
    for (int* flags : pads.JoystickButtons)
        for (int b = 0; b < 8; ++b) flags[b] = 0;
    if (!JoystickReady) return;
    SDL_JoystickUpdate();  // refreshes the state and notices sticks coming and going
    for (SDL_Joystick*& stick : Slots) {
        if (stick && !SDL_JoystickGetAttached(stick)) {
            SDL_JoystickClose(stick);
            stick = nullptr;
        }
    }
    if (!Slots[0] || !Slots[1]) FillSlots();
    for (int slot = 0; slot < 2; ++slot)
        if (Slots[slot]) ReadStick(Slots[slot], slot);
}
