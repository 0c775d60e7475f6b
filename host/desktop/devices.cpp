/*
 * Passes the desktop's device calls through to the SDL layer and keeps the pad's role-to-button
 * table. Bindings by name change PadButtons in place, and a reset restores the defaults copied
 * when this file's statics are set up.
 */
#include "host/desktop/devices.h"

#include "host/sdl/devices.h"
#include "host/sdl/internal.h"

int DesktopInitInput() { return InitInput(); }
void DesktopPollJoysticks() { SdlPollJoysticks(); }

namespace {
// Holds PadButtons as they stood when this file's statics were set up; DesktopResetPadButtons
// restores them.
const int DefaultPadButtons[PadRoleCount] = {PadButtons[0], PadButtons[1], PadButtons[2],
                                             PadButtons[3], PadButtons[4], PadButtons[5]};
}

std::vector<int> DesktopBindPadButtons(const std::string names[DesktopPadRoleCount]) {
    std::vector<int> unknown;
    for (int r = 0; r < DesktopPadRoleCount; ++r) {
        if (names[r].empty()) continue;
        // A negative result means the name is unknown, so the role keeps its binding and is
        // reported.
        int b = PadButtonFromName(names[r].c_str());
        if (b < 0) unknown.push_back(r);
        else PadButtons[r] = b;
    }
    return unknown;
}
// A role outside 0 to PadRoleCount - 1 gives an empty name.
std::string DesktopPadButtonName(int role) { return role >= 0 && role < PadRoleCount ? PadButtonName(PadButtons[role]) : ""; }
void DesktopResetPadButtons() {
    for (int r = 0; r < PadRoleCount; ++r) PadButtons[r] = DefaultPadButtons[r];
}
void DesktopSetPadMappingFile(const std::string& path) { PadMappingFile = path; }
bool DesktopPadHoldsRewind() { return PadHoldsRewind(); }
bool DesktopPadHoldsFastForward() { return PadHoldsFastForward(); }
int DesktopSoundIsOff() { return SdlSoundOffReported(); }
void DesktopHoldSoundDevice(bool hold) { SdlSoundKeepDevice(hold); }
void DesktopObserveSound(void (*observer)(const u8* region, u32 bytes)) { SdlSoundWriteObserver = observer; }
