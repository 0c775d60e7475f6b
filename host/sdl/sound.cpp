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
#include <algorithm>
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
// A reset closes the stream and opens it again at once: while the front end
// asks for it, a released buffer keeps its device open (holding its last
// level) for the next one of the same size. A closed and reopened device
// would drop out and come back with new latency on PulseAudio or PipeWire.
bool KeepDevice = false;
bool Parked = false;
int DeviceOpens = 0;

// The device is never paused: a paused device plays its own silence (0x80),
// far from the stream's level, and every pause would thump. Instead the
// callback ramps from that silence to the stream's level when the device
// opens, holds the last level played while the stream is stopped, and ramps
// back to the silence before the device closes.
constexpr u8 DeviceSilence = 0x80;
constexpr int RampFrames = 44100 * 15 / 1000;  // 15 ms
std::atomic<bool> StreamRuns{false};     // Play/Stop, as the main thread asks
std::atomic<bool> CloseAsked{false};
std::atomic<bool> RampedOut{false};      // the closing ramp has been handed out
std::atomic<u32> Callbacks{0};
// Callback thread only (set before the device starts):
enum class Phase { Opening, Open, Closing, Closed };
Phase CallbackPhase = Phase::Opening;
int RampDone = 0;
int Level[2] = {DeviceSilence, DeviceSilence};  // the last level played, per channel
int RampStart[2] = {DeviceSilence, DeviceSilence};

std::uint64_t NowMicros() {
    using namespace std::chrono;
    return std::uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// One stereo frame of a ramp or a hold, written to out[0..1].
void RampFrame(Uint8* out, u32 at) {
    for (int ch = 0; ch < 2; ++ch) {
        int to = CallbackPhase == Phase::Opening ? Buffer[(at + u32(ch)) % Buffer.size()] : DeviceSilence;
        int from = CallbackPhase == Phase::Opening ? DeviceSilence : RampStart[ch];
        int value = Level[ch];
        if (CallbackPhase == Phase::Opening || CallbackPhase == Phase::Closing)
            value = from + (to - from) * (RampDone + 1) / RampFrames;
        else if (CallbackPhase == Phase::Closed)
            value = DeviceSilence;
        out[ch] = Uint8(value);
        Level[ch] = value;
    }
    if (CallbackPhase == Phase::Opening || CallbackPhase == Phase::Closing) {
        if (++RampDone == RampFrames) {
            if (CallbackPhase == Phase::Closing) RampedOut.store(true, std::memory_order_release);
            CallbackPhase = CallbackPhase == Phase::Opening ? Phase::Open : Phase::Closed;
            RampDone = 0;
        }
    }
}

// Runs on SDL's audio thread; the main thread writes the buffer only under
// SDL_LockAudioDevice, which keeps this callback out meanwhile.
void PlayCallback(void*, Uint8* out, int len) {
    u32 size = u32(Buffer.size());
    u32 at = PlayPosition.load(std::memory_order_relaxed);
    if (CloseAsked.load(std::memory_order_acquire) && CallbackPhase != Phase::Closing &&
        CallbackPhase != Phase::Closed) {
        CallbackPhase = Phase::Closing;
        RampDone = 0;
        RampStart[0] = Level[0];
        RampStart[1] = Level[1];
    }
    // The position moves by whole callbacks, and only while the stream plays.
    if (CallbackPhase == Phase::Open && StreamRuns.load(std::memory_order_acquire)) {
        u32 left = u32(len);
        while (left) {
            u32 n = size - at < left ? size - at : left;
            std::memcpy(out, Buffer.data() + at, n);
            out += n;
            left -= n;
            at = (at + n) % size;
        }
        Level[0] = out[-2];
        Level[1] = out[-1];
        PlayPosition.store(at, std::memory_order_release);
    } else {
        for (int i = 0; i + 1 < len; i += 2) RampFrame(out + i, at);
    }
    Callbacks.fetch_add(1, std::memory_order_release);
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
    CallbackPhase = Phase::Opening;
    RampDone = 0;
    Level[0] = Level[1] = DeviceSilence;
    StreamRuns.store(false);
    CloseAsked.store(false);
    RampedOut.store(false);
    AlsaSetHandler setAlsaHandler = AlsaHandlerSetter();
    if (setAlsaHandler) setAlsaHandler(QuietAlsa);
    Device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (setAlsaHandler) setAlsaHandler(nullptr);
    if (Device) ++DeviceOpens;
    if (Device == 0) {
        std::string why = std::string("no audio device could be opened (") + SDL_GetError() + ")";
        ReportSoundOff(why.c_str());
        return false;
    }
    SDL_PauseAudioDevice(Device, 0);  // for good: the opening ramp starts now
    return true;
}

// Lets the callback ramp down to the device's silence and waits until that
// has been handed to the device (the next callback comes only after it),
// but not for a device that has stopped calling.
void RampOutAndClose() {
    if (SDL_GetAudioDeviceStatus(Device) == SDL_AUDIO_PLAYING) {
        CloseAsked.store(true, std::memory_order_release);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        u32 after = 0;
        bool out = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!out && RampedOut.load(std::memory_order_acquire)) {
                out = true;
                after = Callbacks.load(std::memory_order_acquire);
            }
            if (out && Callbacks.load(std::memory_order_acquire) != after) break;
            SDL_Delay(1);
        }
    }
    SDL_CloseAudioDevice(Device);  // waits for a running callback
    Device = 0;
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
int SdlSoundDeviceOpens() { return DeviceOpens; }

namespace {

// The parked device goes, with its ramp down to the device's silence.
void CloseParked() {
    if (!Parked) return;
    Parked = false;
    if (Device) RampOutAndClose();
    Buffer.clear();
}

}  // namespace

void SdlSoundKeepDevice(bool keep) {
    KeepDevice = keep;
    if (!keep) CloseParked();
}
int SdlSoundOffReported() { return OffReported; }

int SdlSoundCreate(u32 bufferBytes) {
    if (Parked && Device && bufferBytes == Buffer.size()) {
        // The same device, the stream from its start: silent, position 0.
        SDL_LockAudioDevice(Device);
        std::fill(Buffer.begin(), Buffer.end(), u8(0));
        PlayPosition.store(0);
        SDL_UnlockAudioDevice(Device);
        Parked = false;
        Playing = false;
        StandIn.Reset(bufferBytes);
        HaveBuffer = true;
        return 1;
    }
    CloseParked();
    SdlSoundRelease();
    if (bufferBytes == 0) return 0;
    SdlPrepare();
    Buffer.assign(bufferBytes, 0);
    PlayPosition.store(0);
    StandIn.Reset(bufferBytes);
    OpenDevice();  // holds the stream still until SdlSoundPlay; on failure the stand-in serves
    HaveBuffer = true;
    return 1;
}

void SdlSoundRelease() {
    if (Device && HaveBuffer && KeepDevice) {
        if (DeviceLocked) SDL_UnlockAudioDevice(Device);
        DeviceLocked = false;
        StreamRuns.store(false, std::memory_order_release);  // the callback holds the last level
        Parked = true;
        Playing = false;
        HaveBuffer = false;
        return;
    }
    CloseParked();
    if (Device) {
        if (DeviceLocked) SDL_UnlockAudioDevice(Device);
        DeviceLocked = false;
        RampOutAndClose();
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
    if (Device) StreamRuns.store(true, std::memory_order_release);
    else StandIn.Play(NowMicros());
}

void SdlSoundStop() {
    if (!HaveBuffer) return;
    Playing = false;
    // The callback holds the last level played; the position stays.
    if (Device) StreamRuns.store(false, std::memory_order_release);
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
