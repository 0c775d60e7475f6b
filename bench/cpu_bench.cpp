// cpu_bench: emulated 6502 instructions per second on one core.
//
// A cartridge image holding a CPU-bound loop (loads, stores to work RAM and save
// RAM through the page tables, arithmetic, compares, taken and untaken branches)
// is loaded as usual and run by RunMachine. Two figures are printed, each
// measured in this thread's CPU time:
//   line 114  - the normal per-line budget: the loop pays every line end and
//               the frame driver's per-line work (the picture is off);
//   long line - one huge line, the interpreter alone.
// Usage: cpu_bench [SCALE]  (default 1: about 1e9 emulated cycles per run)
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "tests/support/fake_host.h"

namespace {

// Outer loop: 192 passes of the inner body, then a 24-bit pass counter at $10-$12.
constexpr u8 Program[] = {
    0xA2, 0x00,        // 8000 start: LDX #$00
    0xBD, 0x00, 0x03,  // 8002 loop:  LDA $0300,X
    0x18,              // 8005        CLC
    0x69, 0x07,        // 8006        ADC #$07
    0x9D, 0x00, 0x04,  // 8008        STA $0400,X
    0xA0, 0x03,        // 800B        LDY #$03
    0x51, 0x00,        // 800D        EOR ($00),Y
    0x45, 0x20,        // 800F        EOR $20
    0x9D, 0x00, 0x60,  // 8011        STA $6000,X
    0xC9, 0x80,        // 8014        CMP #$80
    0x90, 0x02,        // 8016        BCC skip
    0xE9, 0x40,        // 8018        SBC #$40
    0x85, 0x21,        // 801A skip:  STA $21
    0xE8,              // 801C        INX
    0xE0, 0xC0,        // 801D        CPX #$C0
    0xD0, 0xE1,        // 801F        BNE loop
    0xE6, 0x10,        // 8021        INC $10
    0xD0, 0xDB,        // 8023        BNE start
    0xE6, 0x11,        // 8025        INC $11
    0xD0, 0xD7,        // 8027        BNE start
    0xE6, 0x12,        // 8029        INC $12
    0x4C, 0x00, 0x80,  // 802B        JMP start
};

std::string WriteImage() {
    std::vector<u8> image(16 + 0x8000 + 0x2000, 0);
    const u8 header[8] = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0};
    std::copy(header, header + 8, image.begin());
    u8* prg = image.data() + 16;
    std::copy(std::begin(Program), std::end(Program), prg);
    prg[0x7FFC] = 0x00;  // reset vector: 0x8000
    prg[0x7FFD] = 0x80;
    std::filesystem::path path = std::filesystem::temp_directory_path() / "varnok-cpu-bench.nes";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return path.string();
}

// Data the loop reads: a pointer to 0x0500 and a table whose values send the
// compare both ways.
void SeedData() {
    mem.CpuMemory[0x00] = 0x00;
    mem.CpuMemory[0x01] = 0x05;
    mem.CpuMemory[0x20] = 0x5A;
    u32 seed = 12345;
    for (int i = 0; i < 0x100; ++i) {
        seed = seed * 1103515245u + 12345u;
        mem.CpuMemory[0x0300 + i] = u8(seed >> 16);
        mem.CpuMemory[0x0500 + i] = u8(seed >> 8);
    }
}

u32 Passes() { return mem.CpuMemory[0x10] | (mem.CpuMemory[0x11] << 8) | (mem.CpuMemory[0x12] << 16); }

// Instructions in one pass of the outer loop (the usual path, no counter carry),
// counted by stepping the interpreter one instruction at a time.
long InstructionsPerPass() {
    CpuReset();
    cpu.CpuRegisters->CycleCounter = 1 << 30;
    long n = 0;
    do {
        CpuStep();
        ++n;
    } while (cpu.CpuRegisters->PC != 0x8000);
    return n;
}

// CPU time of this thread: the figure is per core even on a busy machine.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Result {
    double seconds;
    double instructions;
};

// One run: RunMachine from reset until the frame-end pump says quit.
Result RunOnce(long instructionsPerPass, i32 lineBudget, int lines) {
    SeedData();
    mem.CpuMemory[0x10] = mem.CpuMemory[0x11] = mem.CpuMemory[0x12] = 0;
    cpu.CpuRegisters->LineBudget = lineBudget;
    CpuReset();
    machine.EmulationRunning = 1;
    pacing.FrameSkipMode = 2;  // no pacing
    frame.DrawFrame = 1;
    // The pump at the end of line 240 ends the run after `lines` lines.
    frame.CurrentScanline = (240 - (lines - 1) % 262 + 262) % 262;
    int framesLeft = (lines - 1) / 262;
    FakeHost.Pump = [&framesLeft] { return framesLeft-- > 0 ? 1 : 0; };
    double start = ThreadSeconds();
    RunMachine();
    double seconds = ThreadSeconds() - start;
    return {seconds, double(Passes()) * double(instructionsPerPass)};
}

void Report(const char* name, long perPass, i32 budget, int lines, int repeats) {
    std::vector<double> rates;
    double instructions = 0;
    for (int i = 0; i < repeats; ++i) {
        Result r = RunOnce(perPass, budget, lines);
        rates.push_back(r.instructions / r.seconds);
        instructions = r.instructions;
    }
    std::sort(rates.begin(), rates.end());
    std::printf("%-10s %6.1f M instructions/s (median of %d runs, best %.1f M; %.0f M instructions per run)\n", name,
                rates[rates.size() / 2] / 1e6, repeats, rates.back() / 1e6, instructions / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(scale > 0)) {
        std::fprintf(stderr, "usage: cpu_bench [SCALE]\n");
        return 2;
    }
    ResetFakeHost();
    std::string path = WriteImage();
    LoadCartridge(path.c_str());
    if (!MachineLoaded()) {
        std::fprintf(stderr, "cpu_bench: %s\n", CartridgeLoadError().c_str());
        return 1;
    }
    SeedData();
    long perPass = InstructionsPerPass();
    std::printf("loop: %ld instructions per pass\n", perPass);
    // About 1e9 cycles per run at scale 1.
    Report("line 114", perPass, 114, int(scale * 1e9 / 114), 5);
    Report("long line", perPass, i32(std::min(scale * 1e9, 2e9)), 1, 5);
    CloseCartridge();
    std::filesystem::remove(path);
    return 0;
}
