// varnok_bench: how fast the headless runner is, per cartridge.
//
//   build/varnok_bench [--rounds N] [--frames N] [IMAGE...]
//
// Runs every bundled cartridge (build/cartridges/*.nes), the fixed scenes
// (build/cartridges/scenes/*.nes from cartridges/scenes/scenes.s: a still
// screen, scrolling, 64 moving sprites, raster splits and a mapper-24 IRQ
// split) and every IMAGE given,
// each from a copy in a scratch directory so that battery saves stay there, and
// prints the median of N rounds (default 5, at least 5) of N frames (default
// 6000) for:
//   fps draw    - varnok-headless run IMAGE --frames N: no pacing, every frame
//                 drawn, sound rendered each frame (frame-skip mode 2);
//   fps skip5   - the same with --frame-skip 5 (one frame in four drawn);
//   cpu/render/sound/other ns per frame - an in-process mode-2 run of this
//                 program's own copy of the console, built with VARNOK_PROFILE:
//                 the interpreter's line runs (processor), the drawing of
//                 each visible line (rendering) and RenderSamples (sound) mark
//                 themselves in a variable that a 5 kHz timer samples; the
//                 shares of the samples split the processor time per frame
//                 of the same run without the timer. other is the rest
//                 (end-of-line work, host); the same split as shares of
//                 the frame in a table of its own;
//   peak KiB    - the largest ru_maxrss of the varnok-headless runs;
//   fps core    - the libretro core (varnok_libretro.so, dlopen'ed) running the
//                 same frames through retro_run with a front end that takes
//                 the picture and samples and does nothing with them, in
//                 processor time (other programs on the machine count less);
//   fps console - the in-process mode-2 run of the console above, in the same
//                 processor time, and share - fps core as a share of it.
// and, in a second table, the save states and the rewind ring:
//   full B      - a snapshot as a state file carries it (machine and picture);
//   ring B/f    - a frame as the rewind ring stores it: the mean over a minute
//                 of play of the compressed differences and whole snapshots;
//   key B       - one whole snapshot in the ring (compressed);
//   take us / restore us - one full snapshot taken / checked and restored;
//   record us   - the ring's work per frame (take, difference, compress);
//   ring KiB/min - what the ring holds after one minute (3600 frames) of play;
//   fps rewind  - fps draw with the ring recording every frame (--rewind 300),
//                 and its share of fps draw;
//   fps ra2     - fps draw with --run-ahead 2 (shown frames a second, each
//                 costing three of the machine's), and its share of fps draw.
// The fps figures are wall-clock figures of the real runner, so run this on a
// quiet machine. It is a benchmark, not a test: nothing checks the numbers.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>
#include <libretro-common/libretro.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/cpu.h"
#include "core/profile.h"
#include "machine/rewind.h"
#include "machine/snapshot.h"
#include "machine/frame.h"
#include "sound/synth.h"
#include "tests/support/fake_host.h"

#ifndef VARNOK_PROFILE
#error "varnok_bench needs the console built with VARNOK_PROFILE"
#endif

volatile std::sig_atomic_t ProfileCurrentPart = ProfileOther;

namespace fs = std::filesystem;

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct HeadlessResult {
    bool Ok = false;
    double Fps = 0;
    long PeakKiB = 0;
};

// One varnok-headless run: its fps line and its peak resident memory.
HeadlessResult RunHeadless(const std::string& runner, const std::string& image, long frames, int mode,
                           bool rewind = false, int runAhead = 0) {
    HeadlessResult result;
    int out[2];
    if (pipe(out) != 0) return result;
    std::string framesText = std::to_string(frames), modeText = std::to_string(mode);
    std::vector<const char*> argv = {runner.c_str(), "run", image.c_str(), "--frames", framesText.c_str()};
    if (mode != 2) {
        argv.push_back("--frame-skip");
        argv.push_back(modeText.c_str());
    }
    if (rewind) {
        argv.push_back("--rewind");
        argv.push_back("300");
    }
    const std::string runAheadText = std::to_string(runAhead);
    if (runAhead) {
        argv.push_back("--run-ahead");
        argv.push_back(runAheadText.c_str());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(runner.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "varnok_bench: %s run %s failed\n", runner.c_str(), image.c_str());
        return result;
    }
    size_t at = text.rfind("fps=");
    if (at == std::string::npos) return result;
    result.Fps = std::atof(text.c_str() + at + 4);
    result.PeakKiB = usage.ru_maxrss;  // KiB on Linux
    result.Ok = true;
    return result;
}

// Timer samples per part; only the signal handler writes them during a run.
volatile long Samples[ProfileParts];

void TakeSample(int) {
    const int part = ProfileCurrentPart;
    Samples[part] = Samples[part] + 1;
}

double ProcessSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct InProcessRun {
    bool Ok = false;
    double NsPerFrame = 0;           // processor time of the run
    double Share[ProfileParts] = {}; // of the timer's samples, when sampled
};

// A mode-2 run of `frames` frames; the host does what the headless runner's
// does: one frame of sound at each frame's end. With `sample`, a timer takes
// 5000 samples a second of the part running; the signals cost time of their
// own, so the time per frame is taken from a run without them.
InProcessRun RunInProcess(const std::string& image, long frames, bool sample) {
    InProcessRun run;
    ResetFakeHost();
    LoadCartridge(image.c_str());
    if (!MachineLoaded()) return run;
    if (cart.CartridgeInfo.MapperNumber != 0 && cart.CartridgeInfo.MapperNumber != 24) {
        CloseCartridge();
        return run;
    }
    pacing.FrameSkipMode = 2;
    frame.DrawFrame = 1;
    frame.FrameSkipCounter = 0;
    long done = 0;
    FakeHost.Pump = [&] {
        if (done >= frames) return 0;
        ++done;
        RenderSamples(0, SamplesPerFrame);
        return done < frames ? 1 : 0;
    };

    for (volatile long& n : Samples) n = 0;
    ProfileCurrentPart = ProfileOther;
    struct sigaction action {}, previous {};
    action.sa_handler = TakeSample;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const itimerval every200us = {{0, 200}, {0, 200}}, stop = {};
    if (sample) {
        sigaction(SIGALRM, &action, &previous);
        setitimer(ITIMER_REAL, &every200us, nullptr);
    }
    const double start = ProcessSeconds();
    RunMachine();
    const double seconds = ProcessSeconds() - start;
    if (sample) {
        setitimer(ITIMER_REAL, &stop, nullptr);
        sigaction(SIGALRM, &previous, nullptr);
    }
    CloseCartridge();
    if (done == 0) return run;
    run.NsPerFrame = seconds * 1e9 / double(done);
    if (sample) {
        long total = 0;
        for (long n : Samples) total += n;
        if (total == 0) return run;
        for (int p = 0; p < ProfileParts; ++p) run.Share[p] = double(Samples[p]) / double(total);
    }
    run.Ok = true;
    return run;
}

struct StateFigures {
    bool Ok = false;
    size_t FullBytes = 0;
    double RingBytesPerFrame = 0;
    size_t KeyBytes = 0;
    double TakeUs = 0, RestoreUs = 0, RecordUs = 0;
    size_t RingBytesPerMinute = 0;
};

double WallSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One minute of play in process with the ring recording each frame end, then
// full snapshots taken and restored at that frame end.
StateFigures MeasureStates(const std::string& image) {
    constexpr long Minute = 60 * 60;
    constexpr int Repeats = 500;
    StateFigures f;
    ResetFakeHost();
    LoadCartridge(image.c_str());
    if (!MachineLoaded()) return f;
    if (!MapperSupported(cart.CartridgeInfo.MapperNumber)) {
        CloseCartridge();
        return f;
    }
    pacing.FrameSkipMode = 2;
    frame.DrawFrame = 1;
    frame.FrameSkipCounter = 0;
    RewindRing ring;
    long done = 0;
    double recordSeconds = 0, entryBytes = 0;
    bool restored = true;
    FakeHost.Pump = [&] {
        ++done;
        RenderSamples(0, SamplesPerFrame);
        const double start = WallSeconds();
        ring.RecordMachine();
        recordSeconds += WallSeconds() - start;
        entryBytes += double(ring.NewestEntryBytes());
        if (done == 1) f.KeyBytes = ring.NewestEntryBytes();
        if (done < Minute) return 1;
        f.RingBytesPerMinute = ring.StoredBytes();
        std::vector<u8> full;
        double t0 = WallSeconds();
        for (int k = 0; k < Repeats; ++k) TakeSnapshot(SnapshotFull, &full);
        double t1 = WallSeconds();
        std::string fault;
        for (int k = 0; k < Repeats; ++k)
            restored = RestoreSnapshot(SnapshotFull, full.data(), full.size(), &fault) && restored;
        double t2 = WallSeconds();
        f.FullBytes = full.size();
        f.TakeUs = (t1 - t0) * 1e6 / Repeats;
        f.RestoreUs = (t2 - t1) * 1e6 / Repeats;
        return 0;
    };
    RunMachine();
    CloseCartridge();
    if (done < Minute || !restored) return f;
    f.RingBytesPerFrame = entryBytes / double(done);
    f.RecordUs = recordSeconds * 1e6 / double(done);
    f.Ok = true;
    return f;
}

// The libretro core's frames per second through retro_run: a front end that
// answers the pixel format and otherwise takes what it is given.
namespace null_front_end {
bool Environment(unsigned cmd, void*) { return cmd == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT; }
void Video(const void*, unsigned, unsigned, size_t) {}
size_t Audio(const int16_t*, size_t frames) { return frames; }
void Sample(int16_t, int16_t) {}
void Poll() {}
int16_t Input(unsigned, unsigned, unsigned, unsigned) { return 0; }
}  // namespace null_front_end

double RunCore(const std::string& corePath, const std::string& image, long frames) {
    void* handle = dlopen(corePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "varnok_bench: %s\n", dlerror());
        return 0;
    }
    auto entry = [&](const char* name) { return dlsym(handle, name); };
    using namespace null_front_end;
    reinterpret_cast<void (*)(retro_environment_t)>(entry("retro_set_environment"))(Environment);
    reinterpret_cast<void (*)(retro_video_refresh_t)>(entry("retro_set_video_refresh"))(Video);
    reinterpret_cast<void (*)(retro_audio_sample_t)>(entry("retro_set_audio_sample"))(Sample);
    reinterpret_cast<void (*)(retro_audio_sample_batch_t)>(entry("retro_set_audio_sample_batch"))(Audio);
    reinterpret_cast<void (*)(retro_input_poll_t)>(entry("retro_set_input_poll"))(Poll);
    reinterpret_cast<void (*)(retro_input_state_t)>(entry("retro_set_input_state"))(Input);
    reinterpret_cast<void (*)()>(entry("retro_init"))();
    std::vector<u8> bytes;
    if (FILE* f = std::fopen(image.c_str(), "rb")) {
        u8 buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    retro_game_info game{image.c_str(), bytes.data(), bytes.size(), nullptr};
    double fps = 0;
    if (reinterpret_cast<bool (*)(const retro_game_info*)>(entry("retro_load_game"))(&game)) {
        auto run = reinterpret_cast<void (*)()>(entry("retro_run"));
        const double start = ProcessSeconds();
        for (long n = 0; n < frames; ++n) run();
        const double seconds = ProcessSeconds() - start;
        fps = seconds > 0 ? double(frames) / seconds : 0;
        reinterpret_cast<void (*)()>(entry("retro_unload_game"))();
    }
    reinterpret_cast<void (*)()>(entry("retro_deinit"))();
    dlclose(handle);
    return fps;
}

std::string ExecutableDir() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

int Usage() {
    std::fprintf(stderr, "usage: varnok_bench [--rounds N (>= 5)] [--frames N] [IMAGE...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long rounds = 5, frames = 6000;
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--rounds" || a == "--frames") && i + 1 < argc) {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 1) return Usage();
            (a == "--rounds" ? rounds : frames) = v;
        } else if (!a.empty() && a[0] != '-') {
            images.push_back(a);
        } else {
            return Usage();
        }
    }
    if (rounds < 5) return Usage();

    const std::string dir = ExecutableDir();
    const std::string runner = dir + "/varnok-headless";
    if (access(runner.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "varnok_bench: %s not found; build the project first\n", runner.c_str());
        return 1;
    }
    std::vector<std::string> bundled;
    std::error_code error;
    for (const char* folder : {"/cartridges", "/cartridges/scenes"}) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir + folder, error))
            if (entry.path().extension() == ".nes") found.push_back(entry.path().string());
        std::sort(found.begin(), found.end());
        bundled.insert(bundled.end(), found.begin(), found.end());
    }
    images.insert(images.begin(), bundled.begin(), bundled.end());
    if (images.empty()) {
        std::fprintf(stderr, "varnok_bench: no cartridge images (none in %s/cartridges, none given)\n", dir.c_str());
        return 1;
    }

    char scratchTemplate[] = "/tmp/varnok-bench-XXXXXX";
    if (!mkdtemp(scratchTemplate)) {
        std::fprintf(stderr, "varnok_bench: cannot make a scratch directory\n");
        return 1;
    }
    const fs::path scratch = scratchTemplate;

    std::printf("varnok_bench: medians of %ld rounds of %ld frames each\n", rounds, frames);
    const std::string corePath = dir + "/varnok_libretro.so";
    const bool haveCore = access(corePath.c_str(), R_OK) == 0;
    if (!haveCore) std::fprintf(stderr, "varnok_bench: %s not found: no fps core figures\n", corePath.c_str());
    std::printf("%-20s %10s %10s %9s %9s %9s %9s %9s %9s %11s %6s\n", "cartridge", "fps draw", "fps skip5", "cpu ns/f",
                "render", "sound", "other", "peak KiB", "fps core", "fps console", "share");
    int failures = 0;
    std::vector<std::string> stateLines, shareLines;
    for (size_t n = 0; n < images.size(); ++n) {
        // Each image runs from its own copy, its save file beside it, removed
        // before every run so that every round starts alike.
        const fs::path copyDir = scratch / std::to_string(n);
        fs::create_directories(copyDir);
        const fs::path copy = copyDir / fs::path(images[n]).filename();
        fs::path save = copy;
        save.replace_extension(".sav");
        if (!fs::copy_file(images[n], copy, fs::copy_options::overwrite_existing, error)) {
            std::fprintf(stderr, "varnok_bench: %s: cannot copy the image\n", images[n].c_str());
            ++failures;
            continue;
        }
        std::vector<double> drawn, skipped, rewinding, runningAhead, core, console, parts[ProfileParts];
        long peak = 0;
        bool ok = true;
        for (long r = 0; r < rounds && ok; ++r) {
            for (int mode : {2, 5}) {
                fs::remove(save, error);
                HeadlessResult h = RunHeadless(runner, copy.string(), frames, mode);
                ok = ok && h.Ok;
                (mode == 2 ? drawn : skipped).push_back(h.Fps);
                peak = std::max(peak, h.PeakKiB);
            }
            fs::remove(save, error);
            HeadlessResult h = RunHeadless(runner, copy.string(), frames, 2, true);
            ok = ok && h.Ok;
            rewinding.push_back(h.Fps);
            fs::remove(save, error);
            h = RunHeadless(runner, copy.string(), frames, 2, false, 2);
            ok = ok && h.Ok;
            runningAhead.push_back(h.Fps);
            if (haveCore) core.push_back(RunCore(corePath, copy.string(), frames));
            fs::remove(save, error);
            const InProcessRun sampled = RunInProcess(copy.string(), frames, true);
            fs::remove(save, error);
            const InProcessRun plain = RunInProcess(copy.string(), frames, false);
            ok = ok && sampled.Ok && plain.Ok;
            for (int p = 0; p < ProfileParts; ++p) parts[p].push_back(sampled.Share[p] * plain.NsPerFrame);
            console.push_back(plain.NsPerFrame > 0 ? 1e9 / plain.NsPerFrame : 0);
        }
        const std::string name = fs::path(images[n]).filename().string();
        if (!ok) {
            std::printf("%-20s failed (see above)\n", name.c_str());
            ++failures;
            continue;
        }
        std::printf("%-20s %10.0f %10.0f %9.0f %9.0f %9.0f %9.0f %9ld %9.0f %11.0f %5.0f%%\n", name.c_str(),
                    Median(drawn), Median(skipped), Median(parts[ProfileProcessor]), Median(parts[ProfileRendering]),
                    Median(parts[ProfileSound]), Median(parts[ProfileOther]), peak, Median(core), Median(console),
                    100.0 * Median(core) / Median(console));
        std::fflush(stdout);
        {
            double total = 0, share[ProfileParts];
            for (int p = 0; p < ProfileParts; ++p) total += share[p] = Median(parts[p]);
            char line[160];
            std::snprintf(line, sizeof line, "%-20s %8.1f%% %8.1f%% %8.1f%% %8.1f%%\n", name.c_str(),
                          100 * share[ProfileProcessor] / total, 100 * share[ProfileRendering] / total,
                          100 * share[ProfileSound] / total, 100 * share[ProfileOther] / total);
            shareLines.push_back(line);
        }
        fs::remove(save, error);
        const StateFigures st = MeasureStates(copy.string());
        char line[256];
        if (!st.Ok) {
            std::snprintf(line, sizeof line, "%-20s failed\n", name.c_str());
            ++failures;
        } else {
            std::snprintf(line, sizeof line,
                          "%-20s %8zu %8.0f %8zu %8.1f %10.1f %9.1f %12.0f %10.0f %5.0f%% %9.0f %5.0f%%\n",
                          name.c_str(), st.FullBytes, st.RingBytesPerFrame, st.KeyBytes, st.TakeUs, st.RestoreUs,
                          st.RecordUs, double(st.RingBytesPerMinute) / 1024.0, Median(rewinding),
                          100.0 * Median(rewinding) / Median(drawn), Median(runningAhead),
                          100.0 * Median(runningAhead) / Median(drawn));
        }
        stateLines.push_back(line);
    }
    std::printf("\n%-20s %9s %9s %9s %9s\n", "share of a frame", "cpu", "render", "sound", "other");
    for (const std::string& line : shareLines) std::fputs(line.c_str(), stdout);
    std::printf("\n%-20s %8s %8s %8s %8s %10s %9s %12s %10s %6s %9s %6s\n", "save states", "full B", "ring B/f",
                "key B", "take us", "restore us", "record us", "ring KiB/min", "fps rewind", "share", "fps ra2", "share");
    for (const std::string& line : stateLines) std::fputs(line.c_str(), stdout);
    fs::remove_all(scratch, error);
    return failures ? 1 : 0;
}
