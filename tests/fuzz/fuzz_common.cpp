#include "tests/fuzz/fuzz_common.h"

#include <unistd.h>

#include <cstdio>

#include "cartridge/cartridge.h"
#include "core/cpu.h"
#include "core/scanline.h"
#include "sound/synth.h"
#include "tests/support/fake_host.h"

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

void FuzzRunImage(const std::string& path, int frames, int mode) {
    ResetFakeHost();
    int mapper = LoadCartridge(path.c_str());
    if (!MachineLoaded()) return;
    if (mapper == 0 || mapper == 24) {
        FrameSkipMode = mode;
        FrameSkipCounter = 0;
        DrawFrame = 1;
        LastFrameTime = 0;
        // A clock that moves on every reading, so the timer pacing never spins forever;
        // a sound position that moves too, so the sound-synchronised mode never waits forever.
        u32 clock = 0;
        FakeHost.ClockFn = [&clock] { return clock += 7; };
        u32 position = 0;
        FakeHost.SoundPositionFn = [&position] { return position = (position + 1471) % 5880; };
        int done = 0;
        FakeHost.Pump = [&] {
            if (FrameSkipMode != 0) RenderSamples(0, 735);
            return ++done < frames ? 1 : 0;
        };
        RunMachine();
    }
    CloseCartridge();
    std::remove((path.substr(0, path.size() - 4) + ".sav").c_str());
}
