// TEMPORARY stand-in for the SDL device layer (host/sdl_devices.h) until the
// real varnok_sdl library is merged; delete this file then. No device: a
// looping buffer whose play position follows the clock, and no joysticks.
#include <chrono>
#include <cstdint>
#include <vector>

#include "host/input.h"
#include "host/sdl_devices.h"

namespace {
std::vector<u8> Buffer;
bool Playing = false;
u32 Position = 0;
std::chrono::steady_clock::time_point Since;

void Advance() {
    if (!Playing || Buffer.empty()) return;
    auto now = std::chrono::steady_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - Since).count();
    u32 bytes = u32(us * 88200 / 1000000);
    if (bytes) {
        Position = u32((Position + bytes) % Buffer.size());
        Since += std::chrono::microseconds(std::uint64_t(bytes) * 1000000 / 88200);
    }
}
}  // namespace

int SdlSoundCreate(u32 bufferBytes) {
    Buffer.assign(bufferBytes, 0);
    Position = 0;
    Playing = false;
    return 1;
}
void SdlSoundRelease() {
    Buffer.clear();
    Playing = false;
}
void SdlSoundPlay() {
    Advance();
    if (!Playing) Since = std::chrono::steady_clock::now();
    Playing = true;
}
void SdlSoundStop() {
    Advance();
    Playing = false;
}
u32 SdlSoundPosition() {
    Advance();
    return Position;
}
u8* SdlSoundLock(u32 offset, u32 bytes, u32* lockedBytes) {
    if (std::uint64_t(offset) + bytes > Buffer.size()) {
        *lockedBytes = 0;
        return nullptr;
    }
    *lockedBytes = bytes;
    return Buffer.data() + offset;
}
void SdlSoundUnlock(u8*, u32) {}

int InitInput() { return 0; }
void SdlPollJoysticks() {
    for (auto& set : JoystickButtons)
        for (int& b : set) b = 0;
}
