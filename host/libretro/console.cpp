#include "host/libretro/console.h"

#include <cstring>
#include <vector>

#include "cartridge/cartridge.h"
#include "core/controllers.h"
#include "core/cpu.h"
#include "core/host.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "machine/snapshot.h"
#include "machine/state_file.h"
#include "host/steady_clock.h"
#include "picture/colors.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/stream.h"
#include "sound/synth.h"

static_assert(console::SamplesPerFrame == ::SamplesPerFrame);
static_assert(console::SampleRate == OutputSampleRate);
static_assert(console::PictureHeight == FrameRows);

namespace {

// The frame-skip mode in which every frame is drawn and nothing waits.
constexpr int EveryFrameNoWait = 2;

struct CoreSession {
    int Pads[2][8] = {};
    // No frame has run since the load (nor since a restored state of that moment).
    bool Fresh = false;
    std::uint64_t Frames = 0;
    Sha1Digest Digest;  // the image's, hashed once for every state
    std::vector<u8> Scratch;
} Session;

u8 SilentSamples[FrameBlockBytes];

// A state's payload: one kind byte, then a body of fixed size. A machine at a
// frame end is its snapshot. Before the first frame after a load the machine
// is the load's start, which depends only on the image and on the cartridge
// RAM the front end put back after the load: the body is that RAM.
enum StateKind : u8 { StateAtLoad = 0, StateAtFrameEnd = 1 };

size_t StateBodyBytes() { return SnapshotBytes(SnapshotFull); }

// Every frame drawn, no waiting: the front end paces the frames.
void StartFrames() {
    pacing.FrameSkipMode = EveryFrameNoWait;
    frame.DrawFrame = 1;
    frame.FrameSkipCounter = 0;
    frame.AtFrameEnd = false;
}

}  // namespace

// ---- the console's host seam (core/host.h) ----

u32 HostMilliseconds() { return SteadyMilliseconds(); }
void HostIdleUntil(u32) {}

// No device: a buffer whose play position never moves, so the stream never
// renders on its own and each frame's samples are rendered at its end.
namespace {
u8 SilentBuffer[StreamBlocks * FrameBlockBytes];
}
int HostSoundCreate(u32 bufferBytes) { return bufferBytes <= sizeof SilentBuffer ? 1 : 0; }
void HostSoundRelease() {}
void HostSoundPlay() {}
void HostSoundStop() {}
u32 HostSoundPosition() { return 0; }
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes) {
    if (offset + bytes > sizeof SilentBuffer) {
        *lockedBytes = 0;
        return nullptr;
    }
    *lockedBytes = bytes;
    return SilentBuffer + offset;
}
void HostSoundUnlock(u8*, u32) {}

// ---- the adapter ----

namespace console {

bool LoadImageFromBytes(const std::uint8_t* data, std::size_t size, const std::string& name, std::string* error) {
    if (MachineLoaded()) UnloadImage();
    // Every load starts from the values the program starts with, whatever ran
    // before in this process: the same image gives the same machine.
    PowerOnState();
    int mapper = LoadCartridgeFromMemory(data, size, name.c_str());
    if (!MachineLoaded()) {
        *error = CartridgeLoadError();
        return false;
    }
    if (!MapperSupported(mapper)) {
        CloseCartridge();
        *error = UnsupportedMapperMessage(name, mapper);
        return false;
    }
    StartFrames();
    Session.Fresh = true;
    Session.Frames = 0;
    std::memset(Session.Pads, 0, sizeof Session.Pads);
    Session.Digest = ImageDigest();
    return true;
}

void UnloadImage() {
    // Such a machine has no save file of its own: nothing is written here.
    CloseCartridge();
    frame.AtFrameEnd = false;
    Session.Fresh = false;
}

bool ImageLoaded() { return MachineLoaded() && cpu.CpuRegisters; }

void ResetConsole() {
    if (!ImageLoaded()) return;
    // The reset clears 0x6000-0x7FFF and would read the battery RAM back from a
    // save file; here the front end holds the save, so the RAM is carried over.
    u8 battery[CartridgeRamBytes];
    const bool keep = HasBatteryRam();
    if (keep) std::memcpy(battery, CartridgeRam(), sizeof battery);
    ResetMachine();
    if (keep) std::memcpy(CartridgeRam(), battery, sizeof battery);
    // The reset machine starts with a whole frame from line 0.
    frame.AtFrameEnd = false;
    Session.Fresh = false;
}

void SetPadButtons(int pad, unsigned mask) {
    for (int b = 0; b < 8; ++b) Session.Pads[pad & 1][b] = (mask >> b) & 1;
}

void RunOneFrame() {
    if (!ImageLoaded()) return;
    for (int p = 0; p < 2; ++p)
        for (int b = 0; b < 8; ++b) SetButton(p, b, Session.Pads[p][b] != 0);
    RunFrame();
    // The frame's samples, rendered once at its end as the headless runner does.
    RenderSamples(0, ::SamplesPerFrame);
    Session.Fresh = false;
    ++Session.Frames;
}

std::uint64_t FramesRun() { return Session.Frames; }

const std::uint8_t* PictureRow(int y) { return ppu.FrameBuffer + y * FrameRowBytes + 8; }
bool PictureRowChanged(int y) { return PictureRowsWritten[y] != 0; }
const std::uint8_t* TakePictureRow(int y) {
    PictureRowsWritten[y] = 0;
    return PictureRow(y);
}

std::uint32_t ColorRgb(std::uint8_t color) {
    const ConsoleColor& c = ConsoleColorRgb[color & 63];
    return (u32(c.Red) << 16) | (u32(c.Green) << 8) | c.Blue;
}

const std::uint8_t* FrameSamples() { return stream.MixBuffer ? stream.MixBuffer : SilentSamples; }

std::size_t SnapshotSize() {
    if (!ImageLoaded()) return 0;
    return StateHeaderBytes + 1 + StateBodyBytes() + StateTrailerBytes;
}

bool SaveSnapshot(std::uint8_t* out, std::size_t size) {
    // Between a reset and the next frame's end there is nothing to save.
    if (!ImageLoaded() || !(StandsAtFrameEnd() || Session.Fresh) || !out || size < SnapshotSize()) return false;
    std::vector<u8>& payload = Session.Scratch;
    if (StandsAtFrameEnd()) {
        payload.assign(1, StateAtFrameEnd);
        SnapshotPiece pieces[MaxSnapshotPieces];
        const int n = SnapshotPieces(SnapshotFull, pieces);
        for (int k = 0; k < n; ++k) AppendBytes(&payload, pieces[k].Data, pieces[k].Size);
    } else {
        payload.assign(1 + StateBodyBytes(), 0);
        payload[0] = StateAtLoad;
        std::memcpy(payload.data() + 1, CartridgeRam(), CartridgeRamBytes);
    }
    const std::vector<u8> state = EncodeStateFile(Session.Digest, Session.Frames, payload);
    if (state.size() > size) return false;
    std::memcpy(out, state.data(), state.size());
    // A front end's buffer may be larger than asked for: the rest reads as nothing.
    std::memset(out + state.size(), 0, size - state.size());
    return true;
}

bool RestoreSnapshot(const std::uint8_t* data, std::size_t size, std::string* fault) {
    if (!ImageLoaded()) {
        *fault = "no cartridge is running";
        return false;
    }
    if (!data) {
        *fault = "no data";
        return false;
    }
    // A front end may hand over a larger buffer than the state: only the
    // container's own length counts.
    if (size > SnapshotSize()) size = SnapshotSize();
    u64 frame = 0;
    std::vector<u8>& payload = Session.Scratch;
    if (!DecodeStateFile(data, size, Session.Digest, &frame, &payload, fault)) return false;
    if (payload.size() != 1 + StateBodyBytes()) {
        *fault = "damaged (wrong payload length)";
        return false;
    }
    if (payload[0] == StateAtFrameEnd) {
        // The restored machine stands at a frame end, which the next frame leaves first.
        if (!::RestoreSnapshot(SnapshotFull, payload.data() + 1, payload.size() - 1, fault)) return false;
        Session.Fresh = false;
    } else if (payload[0] == StateAtLoad) {
        if (!Session.Fresh) {
            PowerOnState();
            RestartMachine();
            StartFrames();
        }
        std::memcpy(CartridgeRam(), payload.data() + 1, CartridgeRamBytes);
        Session.Fresh = true;
    } else {
        *fault = "damaged (unknown kind of state)";
        return false;
    }
    Session.Frames = frame;
    return true;
}

std::uint8_t* WorkRam() { return ImageLoaded() ? mem.CpuMemory : nullptr; }
std::uint8_t* CartridgeRam() { return ImageLoaded() ? mem.CpuMemory + CartridgeRamAddress : nullptr; }
bool HasBatteryRam() { return ImageLoaded() && cart.CartridgeInfo.HasBattery; }

}  // namespace console
