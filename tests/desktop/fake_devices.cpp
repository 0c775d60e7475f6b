/*
 * Stands in for the desktop program's input and sound devices and its pad mapping. It keeps all
 * their state in the one global FakeDevices, so tests can set what the devices read and count what
 * the program asked of them. ResetFakeDevices sets every field back to its initializer. A joystick
 * poll copies the test's button grid into the controller state. The sound calls hand out slices of
 * a byte buffer sized when it is created. Pad roles map to indexes into one table of button names.
 */
#include "host/pad_sources.h"
#include "tests/desktop/fake_devices.h"

#include "core/host.h"
#include "host/desktop/devices.h"
#include "core/controllers.h"

FakeDeviceState FakeDevices;

void ResetFakeDevices() { FakeDevices = FakeDeviceState{}; }

int DesktopInitInput() { return 0; }
// Two ports of eight buttons each: any nonzero entry in the test's grid reads as pressed, and the
// poll count shows that a poll happened.
void DesktopPollJoysticks() {
    ++FakeDevices.JoystickPolls;
    for (int s = 0; s < 2; ++s)
        for (int b = 0; b < 8; ++b) SetJoystickButton(s, b, FakeDevices.Joystick[s][b] != 0);
}

int HostSoundCreate(u32 bufferBytes) {
    FakeDevices.SoundBuffer.assign(bufferBytes, 0);
    return 1;
}
void HostSoundRelease() {
    if (FakeDevices.HoldSoundDevice) ++FakeDevices.ReleasesHeld;
    FakeDevices.SoundBuffer.clear();
    FakeDevices.Playing = false;
}
void HostSoundPlay() {
    ++FakeDevices.Plays;
    FakeDevices.Playing = true;
}
void HostSoundStop() {
    ++FakeDevices.Stops;
    FakeDevices.Playing = false;
}
u32 HostSoundPosition() { return FakeDevices.Position; }
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes) {
    // A region that runs past the buffer's end gets a null pointer and zero locked bytes. After a
    // release has cleared the buffer, that is every region.
    if (offset + bytes > FakeDevices.SoundBuffer.size()) {
        *lockedBytes = 0;
        return nullptr;
    }
    *lockedBytes = bytes;
    return FakeDevices.SoundBuffer.data() + offset;
}
namespace {
void (*SoundObserver)(const u8*, u32) = nullptr;
}
void HostSoundUnlock(u8* region, u32 bytes) {
    // Only a region that was actually locked reaches the observer, so the null from a refused lock
    // is passed over.
    if (region && SoundObserver) SoundObserver(region, bytes);
}
void DesktopObserveSound(void (*observer)(const u8*, u32)) { SoundObserver = observer; }

namespace {
const char* const FakePadButtonNames[] = {"a", "b", "x", "y", "back", "guide", "start", "leftstick",
                                          "rightstick", "leftshoulder", "rightshoulder", "dpup", "dpdown",
                                          "dpleft", "dpright"};
// Indexes into FakePadButtonNames, the same as the defaults in FakeDeviceState.
const int FakeDefaultPadButtons[DesktopPadRoleCount] = {0, 1, 4, 6, 9, 10};
}  // namespace

// A role with an empty name keeps its button. An unknown name leaves its role alone and returns
// that role's index. For example, {"x","knob","","","",""} binds role 0 to button 2 and returns
// {1}.
std::vector<int> DesktopBindPadButtons(const std::string names[DesktopPadRoleCount]) {
    std::vector<int> unknown;
    for (int r = 0; r < DesktopPadRoleCount; ++r) {
        if (names[r].empty()) continue;
        int found = -1;
        for (int b = 0; b < 15; ++b)
            if (names[r] == FakePadButtonNames[b]) found = b;
        if (found < 0) unknown.push_back(r);
        else FakeDevices.PadButtons[r] = found;
    }
    return unknown;
}
std::string DesktopPadButtonName(int role) { return FakePadButtonNames[FakeDevices.PadButtons[role]]; }
void DesktopResetPadButtons() {
    for (int r = 0; r < DesktopPadRoleCount; ++r) FakeDevices.PadButtons[r] = FakeDefaultPadButtons[r];
}
void DesktopSetPadMappingFile(const std::string& path) { FakeDevices.PadMappingFile = path; }
bool DesktopPadHoldsRewind() { return FakeDevices.HoldsRewind; }
bool DesktopPadHoldsFastForward() { return FakeDevices.HoldsFastForward; }
int DesktopSoundIsOff() { return FakeDevices.SoundOff ? 1 : 0; }
void DesktopHoldSoundDevice(bool hold) { FakeDevices.HoldSoundDevice = hold; }
