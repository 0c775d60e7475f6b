// The looping sound buffer on an SDL2 audio device. SDL pulls samples through a
// callback; the callback plays the buffer round and round and publishes how far
// it got, which is all the stream needs to see. Without a device the same
// buffer runs on a clock instead.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/sdl/devices.h"
#include "host/sdl/internal.h"
#include "sound/stream.h"
#include "host/sdl/sound_clock.h"

namespace {

std::vector<u8> Buffer;
SDL_AudioDeviceID Device = 0;           // 0: no device (stand-in or nothing)
std::atomic<u32> PlayPosition{0};       // written by the callback only
bool HaveBuffer = false;
bool DeviceLocked = false;
bool Playing = false;
SoundClock StandIn;
bool OffReported = false;

std::uint64_t NowMicros() {
    using namespace std::chrono;
    return std::uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Runs on SDL's audio thread; the main thread writes the buffer only under
// SDL_LockAudioDevice, which keeps this callback out meanwhile.
void PlayCallback(void*, Uint8* out, int len) {
    u32 size = u32(Buffer.size());
    u32 at = PlayPosition.load(std::memory_order_relaxed);
    u32 left = u32(len);
    while (left) {
        u32 n = size - at < left ? size - at : left;
        std::memcpy(out, Buffer.data() + at, n);
        out += n;
        left -= n;
        at = (at + n) % size;
    }
    PlayPosition.store(at, std::memory_order_release);
}

void ReportSoundOff(const char* why) {
    if (OffReported) return;
    OffReported = true;
    std::fprintf(stderr, "varnok: sound is off: %s; the emulation keeps its pace by the clock\n", why);
}

// ALSA writes its own complaints to stderr when there is no card; the one line
// from ReportSoundOff says it better. Only the open itself is silenced.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetHandler = int (*)(AlsaErrorHandler);
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
AlsaSetHandler AlsaHandlerSetter() {
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver || std::strcmp(driver, "alsa") != 0) return nullptr;
    void* lib = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    return lib ? reinterpret_cast<AlsaSetHandler>(dlsym(lib, "snd_lib_error_set_handler")) : nullptr;
}

bool OpenDevice() {
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::string why = std::string("no audio driver (") + SDL_GetError() + ")";
        ReportSoundOff(why.c_str());
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = OutputSampleRate;
    want.format = AUDIO_U8;
    want.channels = 2;
    want.samples = 256;
    want.callback = PlayCallback;
    AlsaSetHandler setAlsaHandler = AlsaHandlerSetter();
    if (setAlsaHandler) setAlsaHandler(QuietAlsa);
    Device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (setAlsaHandler) setAlsaHandler(nullptr);
    if (Device == 0) {
        std::string why = std::string("no audio device could be opened (") + SDL_GetError() + ")";
        ReportSoundOff(why.c_str());
        return false;
    }
    return true;
}

// A device can go away while playing (unplugged, server gone); SDL then stops
// calling back and the position would freeze. The clock takes over from where
// playback stood.
void DropLostDevice() {
    u32 at = PlayPosition.load(std::memory_order_acquire);
    SDL_CloseAudioDevice(Device);
    Device = 0;
    StandIn.Reset(u32(Buffer.size()), at);
    if (Playing) StandIn.Play(NowMicros());
    ReportSoundOff("the audio device was lost");
}

}  // namespace

void SdlPrepare() {
    static bool done = false;
    if (done) return;
    done = true;
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

int SdlSoundHasDevice() { return Device != 0; }
int SdlSoundOffReported() { return OffReported; }

int SdlSoundCreate(u32 bufferBytes) {
    SdlSoundRelease();
    if (bufferBytes == 0) return 0;
    SdlPrepare();
    Buffer.assign(bufferBytes, 0);
    PlayPosition.store(0);
    StandIn.Reset(bufferBytes);
    OpenDevice();  // paused until SdlSoundPlay; on failure the stand-in serves
    HaveBuffer = true;
    return 1;
}

void SdlSoundRelease() {
    if (Device) {
        if (DeviceLocked) SDL_UnlockAudioDevice(Device);
        SDL_CloseAudioDevice(Device);  // waits for a running callback
        Device = 0;
    }
    DeviceLocked = false;
    Playing = false;
    HaveBuffer = false;
    Buffer.clear();
    StandIn.Reset(0);
}

void SdlSoundPlay() {
    if (!HaveBuffer) return;
    Playing = true;
    if (Device) SDL_PauseAudioDevice(Device, 0);
    else StandIn.Play(NowMicros());
}

void SdlSoundStop() {
    if (!HaveBuffer) return;
    Playing = false;
    if (Device) SDL_PauseAudioDevice(Device, 1);
    else StandIn.Stop(NowMicros());
}

u32 SdlSoundPosition() {
    if (Device && !DeviceLocked && SDL_GetAudioDeviceStatus(Device) == SDL_AUDIO_STOPPED) DropLostDevice();
    if (Device) return PlayPosition.load(std::memory_order_acquire);
    return HaveBuffer ? StandIn.Position(NowMicros()) : 0;
}

u8* SdlSoundLock(u32 offset, u32 bytes, u32* lockedBytes) {
    *lockedBytes = 0;
    if (!HaveBuffer || DeviceLocked || offset > Buffer.size() || bytes > Buffer.size() - offset) return nullptr;
    if (Device) {
        SDL_LockAudioDevice(Device);
        DeviceLocked = true;
    }
    *lockedBytes = bytes;
    return Buffer.data() + offset;
}

void (*SdlSoundWriteObserver)(const u8* region, u32 bytes) = nullptr;

void SdlSoundUnlock(u8* region, u32 bytes) {
    if (region && SdlSoundWriteObserver) SdlSoundWriteObserver(region, bytes);
    if (!region || !DeviceLocked) return;
    SDL_UnlockAudioDevice(Device);
    DeviceLocked = false;
}
