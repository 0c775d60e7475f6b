#include "tests/fuzz/fuzz_common.h"

#include <unistd.h>

#include <cstdio>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "core/controllers.h"
#include "host/pad_sources.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/apu.h"
#include "sound/stream.h"
#include "sound/vrc6.h"
#include "tests/support/fake_host.h"

namespace {

constexpr int MaxFrames = 8;

// What a program could do in its first frame: set the picture registers, fill
// sprite memory, the name tables, the palette and (when writable) the pattern
// memory, write every sound register, and for mapper 24 its sound and bank
// registers. Everything goes through CpuWrite, the processor's own path.
void SetUpRegisters(const FuzzOptions& o, const uint8_t* fill, size_t size) {
    if (!fill || size == 0) return;
    size_t at = 0;
    auto next = [&] { return fill[at++ % size]; };
    CpuWrite(0x2000, o.Control);
    CpuWrite(0x2001, o.Mask);
    CpuWrite(0x2003, 0);
    for (int i = 0; i < 256; ++i) CpuWrite(0x2004, next());
    auto upload = [&](u16 address, int bytes) {
        CpuWrite(0x2006, u8(address >> 8));
        CpuWrite(0x2006, u8(address));
        for (int i = 0; i < bytes; ++i) CpuWrite(0x2007, next());
    };
    if (cart.CartridgeInfo.ChrBanks == 0) upload(0x0000, 0x2000);
    upload(0x2000, 0x1000);
    upload(0x3F00, 0x20);
    CpuWrite(0x2005, next());
    CpuWrite(0x2005, next());
    CpuWrite(0x2000, o.Control);  // the name-table bits may have moved with the scroll
    for (u32 r = 0x4000; r <= 0x4013; ++r) CpuWrite(r, next());
    CpuWrite(0x4015, next());
    if (cart.CartridgeInfo.MapperNumber == 24) {
        for (u32 base : {0x9000u, 0xA000u, 0xB000u})
            for (u32 r = 0; r < 4; ++r) CpuWrite(base + r, next());
        for (u32 r = 0; r < 4; ++r) CpuWrite(0xD000 + r, next());
        for (u32 r = 0; r < 4; ++r) CpuWrite(0xE000 + r, next());
    }
}

// Joysticks arrive as the device layer delivers them (axes and four buttons),
// the keyboard as key presses.
void SetPads(const FuzzOptions& o, int frame) {
    auto turned = [frame](uint8_t b) { return uint8_t((b << (frame & 7)) | (b >> ((8 - frame) & 7))); };
    for (int slot = 0; slot < 2; ++slot) {
        uint8_t b = turned(o.Pads[slot]);
        static constexpr int Axis[4] = {0, -JoystickAxisRange, JoystickAxisRange, -1};
        JoystickReading r{Axis[b & 3], Axis[(b >> 2) & 3], {(b >> 4) & 1, (b >> 5) & 1, (b >> 6) & 1, (b >> 7) & 1}};
        SetJoystickReading(slot, r);
    }
    uint8_t keys = turned(o.Pads[2]);
    for (int b = 0; b < 8; ++b) SetKeyboardButton(b, (keys >> b) & 1);
}

// Everything a load resets that the options choose differently.
void AfterLoad(const FuzzOptions& o, const uint8_t* fill, size_t fillSize) {
    frame.ForcedIrqMode = o.ForcedIrqMode;
    if (o.SetUpPicture) SetUpRegisters(o, fill, fillSize);
}

}  // namespace

FuzzOptions FuzzOptionsFrom(const uint8_t* bytes, size_t size) {
    FuzzOptions o;
    uint8_t b[8] = {};
    for (size_t i = 0; i < 8 && i < size; ++i) b[i] = bytes[i];
    if (size == 0) return o;
    o.FrameSkipMode = (b[0] & 7) % 6;
    o.ForcedIrqMode = ((b[0] >> 3) & 3) % 3;
    o.SoundDevice = !(b[0] & 0x20);
    o.SetUpPicture = b[0] & 0x40;
    o.Frames = 2 + ((b[0] >> 7) ? 4 : 2);  // 4 or 6
    o.Control = b[1];
    o.Mask = b[2];
    o.ClockStep = 1 + (b[3] & 0x1F);
    static constexpr uint32_t SoundSteps[8] = {0, 1, 700, 1470, 1471, 2000, 2940, 5879};
    o.SoundStep = SoundSteps[b[3] >> 5];
    o.PumpScript = uint16_t(b[4] | (b[5] & 0x0F) << 8);
    o.Pads[0] = b[6];
    o.Pads[1] = b[7];
    o.Pads[2] = uint8_t(((b[5] >> 4) & 7) * 0x49);
    o.PortableRenderer = b[5] & 0x80;
    return o;
}

std::string FuzzWriteImage(const uint8_t* data, size_t size) {
    static std::string path = [] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/varnok-fuzz-" + std::to_string(getpid()) + ".nes";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

void FuzzRunImage(const std::string& path, const FuzzOptions& o, const uint8_t* fill, size_t fillSize) {
    // A save left by an earlier input would make this one depend on it.
    const std::string save = SavePathFor(path);
    std::remove(save.c_str());
    ResetFakeHost();
    // Some state outlives a cartridge (a load does not clear it); each input
    // starts from the same values so that a crash replays from its input alone.
    PowerOnState();
    static const bool haveSsse3 = RenderWithSsse3;  // as detected at start-up
    RenderWithSsse3 = haveSsse3 && !o.PortableRenderer;
    pacing.FrameSkipMode = o.FrameSkipMode;
    FakeHost.SoundAvailable = o.SoundDevice;
    int mapper = LoadCartridge(path.c_str());
    if (!MachineLoaded()) return;
    if (mapper == 0 || mapper == 24) {
        AfterLoad(o, fill, fillSize);
        // A clock that moves on every reading, so that the timer pacing never
        // spins forever; a play position that moves too (or stands still, which
        // the sound-synchronised pacing must survive through its time limit).
        u32 clock = 0;
        FakeHost.ClockFn = [&clock, &o] { return clock += o.ClockStep; };
        u32 position = 0;
        FakeHost.SoundPositionFn = [&position, &o] {
            return position = (position + o.SoundStep) % 5880;
        };
        const int frames = o.Frames < MaxFrames ? o.Frames : MaxFrames;
        int frame = 0;
        enum { Nothing, Resume, Reload } pending = Nothing;
        // Called at line 240 of every frame and while paused or without a machine.
        FakeHost.Pump = [&]() -> int {
            if (pending == Resume) {
                pending = Nothing;
                machine.EmulationRunning = 1;
                ResumeSound();
                return 1;
            }
            if (pending == Reload) {
                pending = Nothing;
                LoadCartridge(path.c_str());
                if (!MachineLoaded()) return 0;
                AfterLoad(o, fill, fillSize);
                return 1;
            }
            if (++frame >= frames) return 0;
            // What a menu command or key might do from inside the frame.
            switch ((o.PumpScript >> (2 * (frame - 1))) & 3) {
            case 1:
                ResetMachine();
                break;
            case 2:
                machine.EmulationRunning = 0;
                PauseSound();
                pending = Resume;
                break;
            case 3:
                CloseCartridge();
                pending = Reload;
                break;
            default:
                break;
            }
            return 1;
        };
        FakeHost.Poll = [&] { SetPads(o, frame); };
        SetPads(o, 0);
        RunMachine();
    }
    CloseCartridge();
    std::remove(save.c_str());
}
