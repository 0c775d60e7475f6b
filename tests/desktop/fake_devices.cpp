#include "tests/desktop/fake_devices.h"

#include "core/host.h"
#include "host/desktop/devices.h"
#include "core/controllers.h"

FakeDeviceState FakeDevices;

void ResetFakeDevices() { FakeDevices = FakeDeviceState{}; }

int DesktopInitInput() { return 0; }
void DesktopPollJoysticks() {
    ++FakeDevices.JoystickPolls;
    for (int s = 0; s < 2; ++s)
        for (int b = 0; b < 8; ++b) pads.JoystickButtons[s][b] = FakeDevices.Joystick[s][b];
}

int HostSoundCreate(u32 bufferBytes) {
    FakeDevices.SoundBuffer.assign(bufferBytes, 0);
    return 1;
}
void HostSoundRelease() {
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
    if (offset + bytes > FakeDevices.SoundBuffer.size()) {
        *lockedBytes = 0;
        return nullptr;
    }
    *lockedBytes = bytes;
    return FakeDevices.SoundBuffer.data() + offset;
}
void HostSoundUnlock(u8*, u32) {}
