#include "host/headless/host.h"

#include <chrono>

#include "core/host.h"
#include "core/scanline.h"
#include "core/controllers.h"
#include "host/sdl/devices.h"
#include "sound/synth.h"
#include "core/cpu.h"

HeadlessSession Headless;

namespace {
int ScriptPads[2][8] = {};
}

void HeadlessApplyInput() {
    if (!Headless.InputForFrame) return;
    Headless.InputForFrame(Headless.FramesDone, ScriptPads);
}

void PresentFrame() { ++Headless.FramesPresented; }

int PumpMessages() {
    // Reached once per frame from line 240, and in a loop while paused; the
    // headless runner never pauses, so a paused machine simply ends the run.
    if (Headless.FramesDone >= Headless.FramesWanted) return 0;
    ++Headless.FramesDone;
    // In the sound-synchronised mode the driver has already rendered this frame.
    if (Headless.RenderSound && cpu.FrameSkipMode != 0) RenderSamples(0, SamplesPerFrame);
    if (Headless.OnFrameEnd) Headless.OnFrameEnd(Headless.FramesDone);
    HeadlessApplyInput();
    return Headless.FramesDone < Headless.FramesWanted ? 1 : 0;
}

void PollJoysticks() {
    // Controller 1 takes the script through its joystick slot, controller 2 through slot 1.
    for (int p = 0; p < 2; ++p)
        for (int b = 0; b < 8; ++b) pads.JoystickButtons[p][b] = ScriptPads[p][b];
}

u32 HostMilliseconds() {
    using namespace std::chrono;
    return u32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Without --audio there is no device: a buffer whose play position never
// moves, so the stream never renders on its own and each frame's sound is
// rendered once, above. With --audio the SDL device plays in real time.
namespace {
u8 SilentBuffer[StreamBlocks * FrameBlockBytes];
}
int HostSoundCreate(u32 bufferBytes) {
    if (Headless.Audio) return SdlSoundCreate(bufferBytes);
    return bufferBytes <= sizeof SilentBuffer ? 1 : 0;
}
void HostSoundRelease() {
    if (Headless.Audio) SdlSoundRelease();
}
void HostSoundPlay() {
    if (Headless.Audio) SdlSoundPlay();
}
void HostSoundStop() {
    if (Headless.Audio) SdlSoundStop();
}
u32 HostSoundPosition() { return Headless.Audio ? SdlSoundPosition() : 0; }
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes) {
    if (Headless.Audio) return SdlSoundLock(offset, bytes, lockedBytes);
    if (offset + bytes > sizeof SilentBuffer) {
        *lockedBytes = 0;
        return nullptr;
    }
    *lockedBytes = bytes;
    return SilentBuffer + offset;
}
void HostSoundUnlock(u8* region, u32 bytes) {
    if (Headless.Audio) SdlSoundUnlock(region, bytes);
}
