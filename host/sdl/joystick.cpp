// Up to two joysticks through SDL (no SDL video): slot 0 drives controller 1
// together with the keyboard, slot 1 drives controller 2. A device SDL has a
// game-controller mapping for (its own database, SDL_GAMECONTROLLERCONFIG,
// or PadMappingFile) is read as a pad; any other keeps the raw joystick rule.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <string>
#include <vector>

#include "core/controllers.h"
#include "host/pad_sources.h"
#include "host/sdl/devices.h"
#include "host/sdl/internal.h"

int PadButtons[PadRoleCount] = {
    SDL_CONTROLLER_BUTTON_A,              // B: the bottom face button...
    SDL_CONTROLLER_BUTTON_B,              // ...A the right one, as the console has them left to right
    SDL_CONTROLLER_BUTTON_BACK,           // Select
    SDL_CONTROLLER_BUTTON_START,          // Start
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,   // held: rewind
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,  // held: fast-forward
};
std::string PadMappingFile;
int PadSlotGraceMs = 3000;

namespace {

struct Slot {
    SDL_Joystick* Stick = nullptr;
    SDL_GameController* Pad = nullptr;  // set when the device is read as a pad
    // The device that was last here (GUID and name): the slot waits for it
    // after an unplug, so a replugged pad keeps its controller number.
    std::string Owner;
    Uint64 EmptySince = 0;
};
Slot Slots[2];
bool JoystickReady = false;
bool HoldsRewind = false;
bool HoldsFastForward = false;

constexpr int AxisRange = JoystickAxisRange;
constexpr int DeadZone = AxisRange / 2;  // half the travel reads as centred

bool InSlot(SDL_JoystickID id) {
    for (const Slot& s : Slots)
        if (s.Stick && SDL_JoystickInstanceID(s.Stick) == id) return true;
    return false;
}

std::string DeviceIdentity(int index) {
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    const char* name = SDL_JoystickNameForIndex(index);
    return std::string(guid) + " " + (name ? name : "");
}

// The empty slot a device may take in one round of choosing: first the slot
// it had, then a slot nobody had, then a slot empty for longer than the grace
// time. -1 when none.
int SlotFor(int round, const std::string& identity, Uint64 now) {
    for (int s = 0; s < 2; ++s) {
        const Slot& slot = Slots[s];
        if (slot.Stick) continue;
        if (round == 0 && !slot.Owner.empty() && slot.Owner == identity) return s;
        if (round == 1 && slot.Owner.empty()) return s;
        if (round == 2 && now - slot.EmptySince >= Uint64(PadSlotGraceMs)) return s;
    }
    return -1;
}

bool OpenInto(int index, Slot& slot, const std::string& identity) {
    if (SDL_IsGameController(index)) {
        slot.Pad = SDL_GameControllerOpen(index);
        slot.Stick = slot.Pad ? SDL_GameControllerGetJoystick(slot.Pad) : nullptr;
    } else {
        slot.Pad = nullptr;
        slot.Stick = SDL_JoystickOpen(index);
    }
    if (slot.Stick) slot.Owner = identity;
    return slot.Stick != nullptr;
}

// Puts attached devices not yet in a slot into empty slots; all devices take
// part in each round, so pads replugged in any order find their own slots.
// A device that will not open is tried again next time. Returns 0 when one failed.
int FillSlots() {
    int ok = 1;
    int count = SDL_NumJoysticks();
    Uint64 now = SDL_GetTicks64();
    std::vector<bool> placed(size_t(count > 0 ? count : 0), false);
    for (int round = 0; round < 3; ++round) {
        for (int index = 0; index < count; ++index) {
            if (Slots[0].Stick && Slots[1].Stick) return ok;
            SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
            if (placed[size_t(index)] || id < 0 || InSlot(id)) continue;
            std::string identity = DeviceIdentity(index);
            int s = SlotFor(round, identity, now);
            if (s < 0) continue;
            placed[size_t(index)] = true;
            if (!OpenInto(index, Slots[s], identity)) ok = 0;
        }
    }
    return ok;
}

void Empty(Slot& slot) {
    if (slot.Pad) SDL_GameControllerClose(slot.Pad);
    else if (slot.Stick) SDL_JoystickClose(slot.Stick);
    slot.Pad = nullptr;
    slot.Stick = nullptr;
    slot.EmptySince = SDL_GetTicks64();
}

// SDL axes and buttons a stick lacks read as 0, but asking for them sets an
// error each time; look only at what the stick has.
int Axis(SDL_Joystick* stick, int axis) {
    return axis < SDL_JoystickNumAxes(stick) ? ScaleJoystickAxis(SDL_JoystickGetAxis(stick, axis)) : 0;
}
int Button(SDL_Joystick* stick, int button) {
    return button < SDL_JoystickNumButtons(stick) && SDL_JoystickGetButton(stick, button) ? 1 : 0;
}

int PadButton(SDL_GameController* pad, int role) {
    return SDL_GameControllerGetButton(pad, SDL_GameControllerButton(PadButtons[role])) ? 1 : 0;
}

// The d-pad wins over the left stick.
int PadAxis(SDL_GameController* pad, SDL_GameControllerButton less, SDL_GameControllerButton more,
            SDL_GameControllerAxis stick) {
    if (SDL_GameControllerGetButton(pad, less)) return -AxisRange;
    if (SDL_GameControllerGetButton(pad, more)) return AxisRange;
    return ScaleJoystickAxis(SDL_GameControllerGetAxis(pad, stick));
}

void ReadSlot(const Slot& s, int slot) {
    if (s.Pad) {
        SDL_GameController* p = s.Pad;
        SetJoystickReading(slot, {PadAxis(p, SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                                          SDL_CONTROLLER_AXIS_LEFTX),
                                  PadAxis(p, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                          SDL_CONTROLLER_AXIS_LEFTY),
                                  {PadButton(p, PadB), PadButton(p, PadA), PadButton(p, PadSelect),
                                   PadButton(p, PadStart)}});
        HoldsRewind = HoldsRewind || PadButton(p, PadRewind);
        HoldsFastForward = HoldsFastForward || PadButton(p, PadFastForward);
        return;
    }
    SDL_Joystick* stick = s.Stick;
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
    return slot >= 0 && slot < 2 && Slots[slot].Stick ? SDL_JoystickInstanceID(Slots[slot].Stick) : -1;
}

int JoystickSlotIsPad(int slot) { return slot >= 0 && slot < 2 && Slots[slot].Pad ? 1 : 0; }

int PadButtonFromName(const char* name) {
    SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : int(b);
}

const char* PadButtonName(int button) {
    const char* name = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
    return name ? name : "";
}

bool PadHoldsRewind() { return HoldsRewind; }
bool PadHoldsFastForward() { return HoldsFastForward; }

int InitInput() {
    for (Slot& s : Slots) {
        Empty(s);
        s = Slot{};
    }
    HoldsRewind = HoldsFastForward = false;
    SdlPrepare();
    JoystickReady = SDL_WasInit(SDL_INIT_GAMECONTROLLER) || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!JoystickReady) return 0;
    if (!PadMappingFile.empty()) SDL_GameControllerAddMappingsFromFile(PadMappingFile.c_str());
    // The state is read by polling once per frame; nobody drains SDL's queue.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    int ok = FillSlots();
    return ok && Slots[0].Stick ? 1 : 0;
}

void SdlPollJoysticks() {
    ReleaseJoysticks();
    HoldsRewind = HoldsFastForward = false;
    if (!JoystickReady) return;
    SDL_JoystickUpdate();  // refreshes the state and notices devices coming and going
    for (Slot& s : Slots)
        if (s.Stick && !SDL_JoystickGetAttached(s.Stick)) Empty(s);
    if (!Slots[0].Stick || !Slots[1].Stick) FillSlots();
    for (int slot = 0; slot < 2; ++slot)
        if (Slots[slot].Stick) ReadSlot(Slots[slot], slot);
}
