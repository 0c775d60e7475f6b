// varnok-headless: runs a cartridge without a window, as fast as the machine allows.
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "core/cpu.h"
#include "core/host.h"
#include "core/memory.h"
#include "core/rewind.h"
#include "core/scanline.h"
#include "core/snapshot.h"
#include "host/headless/host.h"
#include "host/headless/input_script.h"
#include "host/headless/png_writer.h"
#include "host/headless/wav_writer.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/synth.h"

namespace {

constexpr int ExitUsage = 2;
constexpr int ExitBadImage = 3;  // also a refused state file
constexpr int ExitOutput = 4;

const char* Usage =
    "usage: varnok-headless run IMAGE --frames N [--png FILE] [--png-every K DIR] [--wav FILE]\n"
    "                           [--input FILE] [--dump-ram FILE] [--dump-vram FILE] [--frame-skip MODE]\n"
    "                           [--audio] [--load-state FILE] [--save-state FILE]\n"
    "                           [--rewind SECONDS] [--rewind-at FRAME:J]...\n"
    "       varnok-headless trace IMAGE --count N [--pc HEX] [--p HEX] [--sp HEX]\n";

int UsageError(const std::string& why) {
    std::fprintf(stderr, "varnok-headless: %s\n%s", why.c_str(), Usage);
    return ExitUsage;
}

bool ParseNumber(const char* text, int base, long min, long max, long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long v = std::strtol(text, &end, base);
    if (*end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

// Frame counts: --frames N and frame numbers are at most 2^40 (about 580
// years of frames), and a run goes on from a state's frame number, so a run
// never reaches 2^48. A state whose frame number is beyond that was not saved
// by a run: it is refused rather than counted past the end of the range.
constexpr u64 MaxRunFrames = u64(1) << 40;
constexpr u64 MaxStateFrame = u64(1) << 48;

bool ParseFrames(const char* text, u64 min, u64* out) {
    long v = 0;
    if (!ParseNumber(text, 10, long(min), long(MaxRunFrames), &v)) return false;
    *out = u64(v);
    return true;
}

// Loads the image or explains why not; exit code 0 when it is running.
int Load(const std::string& image) {
    int mapper = LoadCartridge(image.c_str());
    if (!MachineLoaded()) {
        std::fprintf(stderr, "varnok-headless: %s\n", CartridgeLoadError().c_str());
        return ExitBadImage;
    }
    if (!MapperSupported(mapper)) {
        CloseCartridge();
        std::fprintf(stderr, "varnok-headless: %s\n", UnsupportedMapperMessage(image, mapper).c_str());
        return ExitBadImage;
    }
    if (!CartridgeLoadNotice().empty()) std::fprintf(stderr, "varnok-headless: %s\n", CartridgeLoadNotice().c_str());
    return 0;
}

int Close() {
    if (!CloseCartridge()) {
        std::fprintf(stderr, "varnok-headless: %s\n", CartridgeSaveError().c_str());
        return ExitOutput;
    }
    return 0;
}

int Trace(const std::vector<std::string>& args) {
    std::string image;
    long count = -1, pc = -1, p = -1, sp = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const char* next = i + 1 < args.size() ? args[i + 1].c_str() : nullptr;
        bool ok = true;
        if (a == "--count") ok = ParseNumber(next, 10, 0, 1L << 40, &count), ++i;
        else if (a == "--pc") ok = ParseNumber(next, 16, 0, 0xFFFF, &pc), ++i;
        else if (a == "--p") ok = ParseNumber(next, 16, 0, 0xFF, &p), ++i;
        else if (a == "--sp") ok = ParseNumber(next, 16, 0, 0xFF, &sp), ++i;
        else if (!a.empty() && a[0] != '-' && image.empty()) image = a;
        else return UsageError("unexpected argument '" + a + "'");
        if (!ok) return UsageError("bad value for " + a);
    }
    if (image.empty() || count < 0) return UsageError("trace needs IMAGE and --count N");
    if (int rc = Load(image)) return rc;
    CpuRegisterRecord& r = *cpu.CpuRegisters;
    if (pc >= 0) r.PC = u16(pc);
    if (p >= 0) r.P = u8(p);
    if (sp >= 0) r.S = u8(sp);
    // The cycle total starts at 7, the cost of the reset sequence, as the usual logs do.
    long long cycles = 7;
    r.CycleCounter = 1 << 30;
    std::string out;
    char line[96];
    for (long n = 0; n < count; ++n) {
        u8 op = DirectRead(r.PC);
        char bytes[12] = "";
        int len = InstructionLength(op);
        for (int k = 0, at = 0; k < len; ++k)
            at += std::snprintf(bytes + at, sizeof bytes - at, k ? " %02X" : "%02X", DirectRead(u16(r.PC + k)));
        std::snprintf(line, sizeof line, "%04X  %-8s  A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%lld\n", r.PC, bytes,
                      r.A, r.X, r.Y, r.P, r.S, cycles);
        out += line;
        if (out.size() > 1 << 16) {
            std::fputs(out.c_str(), stdout);
            out.clear();
        }
        i32 before = r.CycleCounter;
        CpuStep();
        cycles += before - r.CycleCounter;
        if (r.CycleCounter < (1 << 29)) r.CycleCounter = 1 << 30;
    }
    std::fputs(out.c_str(), stdout);
    return Close();
}

bool WriteFile(const std::string& path, const u8* data, size_t size, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(data, 1, size, f) == size;
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) *error = path + ": cannot write the file";
    return ok;
}

// A step back of the rewind ring: at the end of frame At, back Frames frames.
struct RewindStep {
    u64 At;
    u64 Frames;
    bool Done = false;  // each runs once: the frame comes again after it
};

bool ParseRewindStep(const char* text, RewindStep* step) {
    if (!text) return false;
    std::string t = text;
    size_t colon = t.find(':');
    if (colon == std::string::npos) return false;
    long back = 0;
    if (!ParseFrames(t.substr(0, colon).c_str(), 1, &step->At) ||
        !ParseNumber(t.substr(colon + 1).c_str(), 10, 1, 1L << 30, &back))
        return false;
    step->Frames = u64(back);
    return true;
}

int Run(const std::vector<std::string>& args) {
    std::string image, png, pngDir, wav, inputPath, ramPath, vramPath, loadState, saveState;
    u64 frames = 0, pngEvery = 0;
    long skipMode = 2, rewindSeconds = 0;
    bool audio = false, skipGiven = false;
    std::vector<RewindStep> rewinds;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has1 = i + 1 < args.size(), has2 = i + 2 < args.size();
        const char* next = has1 ? args[i + 1].c_str() : nullptr;
        bool ok = true;
        if (a == "--frames") ok = ParseFrames(next, 1, &frames), ++i;
        else if (a == "--frame-skip") ok = ParseNumber(next, 10, 2, 5, &skipMode), skipGiven = true, ++i;
        else if (a == "--audio") audio = true;
        else if (a == "--png") ok = has1, png = has1 ? next : "", ++i;
        else if (a == "--png-every") {
            ok = has2 && ParseFrames(next, 1, &pngEvery);
            if (has2) pngDir = args[i + 2];
            i += 2;
        } else if (a == "--wav") ok = has1, wav = has1 ? next : "", ++i;
        else if (a == "--input") ok = has1, inputPath = has1 ? next : "", ++i;
        else if (a == "--dump-ram") ok = has1, ramPath = has1 ? next : "", ++i;
        else if (a == "--dump-vram") ok = has1, vramPath = has1 ? next : "", ++i;
        else if (a == "--load-state") ok = has1, loadState = has1 ? next : "", ++i;
        else if (a == "--save-state") ok = has1, saveState = has1 ? next : "", ++i;
        else if (a == "--rewind") ok = ParseNumber(next, 10, 1, 24 * 3600, &rewindSeconds), ++i;
        else if (a == "--rewind-at") {
            RewindStep step{};
            ok = ParseRewindStep(next, &step), ++i;
            rewinds.push_back(step);
        }
        else if (!a.empty() && a[0] != '-' && image.empty()) image = a;
        else return UsageError("unexpected argument '" + a + "'");
        if (!ok) return UsageError("bad or missing value for " + a);
    }
    if (image.empty() || frames == 0) return UsageError("run needs IMAGE and --frames N");
    // For listening: the sound device paces the run (mode 0) in real time.
    if (audio && skipGiven) return UsageError("--audio paces by the sound device and takes no --frame-skip");
    if (audio) skipMode = 0;
    Headless.Audio = audio;
    // Stepping back needs the ring: five minutes unless told otherwise.
    if (!rewinds.empty() && rewindSeconds == 0) rewindSeconds = RewindDefaultSeconds;

    std::vector<InputScriptLine> script;
    if (!inputPath.empty()) {
        std::ifstream in(inputPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "varnok-headless: %s: cannot read the input script\n", inputPath.c_str());
            return ExitUsage;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!ParseInputScript(text.str(), &script, &error)) {
            std::fprintf(stderr, "varnok-headless: %s: %s\n", inputPath.c_str(), error.c_str());
            return ExitUsage;
        }
    }

    WavWriter wavWriter;
    std::string error;
    if (!wav.empty() && !wavWriter.Open(wav, &error)) {
        std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
        return ExitOutput;
    }
    if (!pngDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(pngDir, ec);
        if (ec) {
            std::fprintf(stderr, "varnok-headless: %s: cannot create the directory (%s)\n", pngDir.c_str(),
                         ec.message().c_str());
            return ExitOutput;
        }
    }
    if (int rc = Load(image)) return rc;

    cpu.FrameSkipMode = int(skipMode);
    cpu.DrawFrame = 1;
    cpu.FrameSkipCounter = 0;
    // A state continues its own frame count: frame numbers (input script,
    // --png-every, --rewind-at) stay those of the run that saved it.
    u64 firstFrame = 0;
    if (!loadState.empty()) {
        u64 stateFrame = 0;
        if (!LoadStateFile(loadState, &stateFrame, &error)) {
            std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
            CloseCartridge();
            return ExitBadImage;
        }
        if (stateFrame > MaxStateFrame) {
            std::fprintf(stderr, "varnok-headless: %s: frame number %llu is beyond any run (at most %llu)\n",
                         loadState.c_str(), static_cast<unsigned long long>(stateFrame),
                         static_cast<unsigned long long>(MaxStateFrame));
            CloseCartridge();
            return ExitBadImage;
        }
        firstFrame = stateFrame;
    }
    Headless.FramesDone = firstFrame;
    Headless.FramesWanted = firstFrame + frames;
    RewindRing ring(rewindSeconds > 0 ? int(rewindSeconds) : 1);
    std::vector<u8> snapshot;
    bool rescanInput = false;
    bool outputFailed = false;
    u64 framesRun = 0;
    Headless.OnFrameEnd = [&](u64 frame) {
        ++framesRun;
        if (!wav.empty() && stream.MixBuffer) wavWriter.Append(stream.MixBuffer, FrameBlockBytes);
        if (pngEvery && frame % pngEvery == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(frame));
            std::string err;
            if (!WriteFramePng(pngDir + name, ppu.FrameBuffer, &err) && !outputFailed) {
                std::fprintf(stderr, "varnok-headless: %s\n", err.c_str());
                outputFailed = true;
            }
        }
        if (frame == Headless.FramesWanted && !saveState.empty()) {
            std::string err;
            if (!SaveStateFile(saveState, frame, &err)) {
                std::fprintf(stderr, "varnok-headless: %s\n", err.c_str());
                outputFailed = true;
            }
        }
        if (rewindSeconds > 0) ring.RecordMachine();
        for (RewindStep& step : rewinds) {
            if (step.At != frame || step.Done) continue;
            step.Done = true;
            u64 back = 0;
            while (back < step.Frames && ring.StepBack(&snapshot)) ++back;
            if (back < step.Frames)
                std::fprintf(stderr, "varnok-headless: rewind at frame %llu: only %llu of %llu frames recorded\n",
                             static_cast<unsigned long long>(frame), static_cast<unsigned long long>(back),
                             static_cast<unsigned long long>(step.Frames));
            if (back == 0) continue;
            std::string fault;
            if (!RestoreSnapshot(SnapshotMachine, snapshot.data(), snapshot.size(), &fault)) {
                std::fprintf(stderr, "varnok-headless: rewind at frame %llu: %s\n",
                             static_cast<unsigned long long>(frame), fault.c_str());
                outputFailed = true;
                continue;
            }
            // The frames stepped over run again, with the same input.
            Headless.FramesDone = frame - back;
            rescanInput = true;
        }
    };
    size_t scriptLine = 0;
    Headless.InputForFrame = [&](u64 frame, int pads[2][8]) {
        if (rescanInput) {
            rescanInput = false;
            scriptLine = 0;
            for (int p = 0; p < 2; ++p)
                for (int b = 0; b < 8; ++b) pads[p][b] = 0;
        }
        while (scriptLine < script.size() && script[scriptLine].Frame <= frame) {
            for (int p = 0; p < 2; ++p)
                for (int b = 0; b < 8; ++b) pads[p][b] = script[scriptLine].Pads[p][b];
            ++scriptLine;
        }
    };
    HeadlessApplyInput();
    auto start = std::chrono::steady_clock::now();
    if (loadState.empty()) {
        PollJoysticks();
        RunMachine();
    } else {
        // The machine stands where the state was taken: inside a frame end.
        RunMachineFromFrameEnd();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int rc = outputFailed ? ExitOutput : 0;
    if (MachineLoaded()) {
        if (!png.empty() && !WriteFramePng(png, ppu.FrameBuffer, &error)) {
            std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
            rc = ExitOutput;
        }
        if (!ramPath.empty() && !WriteFile(ramPath, mem.CpuMemory, 0x8000, &error)) {
            std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
            rc = ExitOutput;
        }
        if (!vramPath.empty() && !WriteFile(vramPath, ppu.VideoMemory, 0x4000, &error)) {
            std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
            rc = ExitOutput;
        }
        if (int closeRc = Close()) rc = closeRc;
    }
    if (!wav.empty() && !wavWriter.Close(&error)) {
        std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
        rc = ExitOutput;
    }
    std::printf("frames=%llu seconds=%.3f fps=%.1f\n", static_cast<unsigned long long>(framesRun), seconds,
                seconds > 0 ? double(framesRun) / seconds : 0.0);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "trace") return Trace(args);
    if (command == "run") return Run(args);
    if (command == "--help" || command == "-h") {
        std::fputs(Usage, stdout);
        return 0;
    }
    return UsageError("unknown command '" + command + "'");
}
