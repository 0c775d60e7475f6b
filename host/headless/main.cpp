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
#include "core/controllers.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "sound/stream.h"
#include "machine/rewind.h"
#include "machine/frame.h"
#include "machine/snapshot.h"
#include "machine/run_ahead.h"
#include "host/archive.h"
#include "host/cheats.h"
#include "host/headless/host.h"
#include "host/headless/input_script.h"
#include "host/headless/png_writer.h"
#include "host/headless/test_runner.h"
#include "host/headless/wav_writer.h"
#include "host/recorder/video.h"
#include "host/tools/disassembler.h"
#include "host/tools/symbols.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/synth.h"

namespace {

// These are the process exit codes; 0 is success.
constexpr int ExitUsage = 2;
constexpr int ExitBadImage = 3;  // also a refused state file
constexpr int ExitOutput = 4;
// Frame counts a run takes, and the frame numbers a state may carry: far
// beyond any run, and far from overflowing when added up.
constexpr long MaxFrames = 1L << 40;
constexpr u64 MaxStateFrame = u64(1) << 48;

const char* Usage =
    "usage: varnok-headless run IMAGE --frames N [--png FILE] [--png-every K DIR] [--wav FILE]\n"
    "                           [--input FILE] [--dump-ram FILE] [--dump-vram FILE] [--frame-skip MODE]\n"
    "                           [--audio] [--load-state FILE] [--save-state FILE]\n"
    "                           [--rewind SECONDS] [--rewind-at FRAME:J]... [--run-ahead N]\n"
    "                           [--cheat CODE]... [--video FILE]\n"
    "       varnok-headless trace IMAGE --count N [--pc HEX] [--p HEX] [--sp HEX] [--symbols FILE]... [--no-symbols]\n";

// Prints the reason and both usage texts, then returns the usage exit code so callers can return
// it directly.
int UsageError(const std::string& why) {
    std::fprintf(stderr, "varnok-headless: %s\n%s%s", why.c_str(), Usage, TestUsage);
    return ExitUsage;
}

// Accepts only a whole, non-empty number within [min, max]; trailing characters or an out-of-range
// value leave *out untouched and return false.
bool ParseNumber(const char* text, int base, long min, long max, long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long v = std::strtol(text, &end, base);
    if (*end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

// Loads the image or explains why not; exit code 0 when it is running.
int Load(const std::string& image) {
    std::string error, note;
    int mapper = LoadImageFile(image, &error, &note);
    if (!MachineLoaded()) {
        std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
        return ExitBadImage;
    }
    if (!note.empty()) std::fprintf(stderr, "varnok-headless: %s\n", note.c_str());
    if (!MapperSupported(mapper)) {
        CloseCartridge();
        std::fprintf(stderr, "varnok-headless: %s\n", UnsupportedMapperMessage(image, mapper).c_str());
        return ExitBadImage;
    }
    if (!CartridgeLoadNotice().empty()) std::fprintf(stderr, "varnok-headless: %s\n", CartridgeLoadNotice().c_str());
    return 0;
}

// CloseCartridge returning false means the save could not be written, so that becomes an output
// failure.
int Close() {
    if (!CloseCartridge()) {
        std::fprintf(stderr, "varnok-headless: %s\n", CartridgeSaveError().c_str());
        return ExitOutput;
    }
    return 0;
}

// Prints one log line per instruction, showing the CPU state before it executes, for --count
// instructions starting from the loaded image's reset state. Registers can be overridden first
// with --pc, --p and --sp.
int Trace(const std::vector<std::string>& args) {
    std::string image;
    std::vector<std::string> symbolFiles;
    bool besideImage = true;
    long count = -1, pc = -1, p = -1, sp = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const char* next = i + 1 < args.size() ? args[i + 1].c_str() : nullptr;
        bool ok = true;
        // In each branch the comma expression stores ok and then skips the value with ++i. It does
        // so even when the value is missing, which ends the loop with a usage error.
        if (a == "--count") ok = ParseNumber(next, 10, 0, 1L << 40, &count), ++i;
        else if (a == "--symbols") ok = next && *next, symbolFiles.push_back(next ? next : ""), ++i;
        else if (a == "--no-symbols") besideImage = false;
        else if (a == "--pc") ok = ParseNumber(next, 16, 0, 0xFFFF, &pc), ++i;
        else if (a == "--p") ok = ParseNumber(next, 16, 0, 0xFF, &p), ++i;
        else if (a == "--sp") ok = ParseNumber(next, 16, 0, 0xFF, &sp), ++i;
        else if (!a.empty() && a[0] != '-' && image.empty()) image = a;
        else return UsageError("unexpected argument '" + a + "'");
        if (!ok) return UsageError("bad value for " + a);
    }
    if (image.empty() || count < 0) return UsageError("trace needs IMAGE and --count N");
    // Labels beside the image unless told otherwise, then those asked for.
    SymbolTable symbols;
    if (besideImage)
        for (const std::string& m : symbols.LoadBeside(image)) std::fprintf(stderr, "varnok-headless: %s\n", m.c_str());
    for (const std::string& file : symbolFiles) {
        std::string error;
        if (!symbols.LoadFile(file, &error)) {
            std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
            return ExitUsage;
        }
    }
    // Symbol files are read before the image, so a bad label file exits without loading anything.
    if (int rc = Load(image)) return rc;
    CpuRegisterRecord& r = *cpu.CpuRegisters;
    if (pc >= 0) r.PC = u16(pc);
    if (p >= 0) r.P = u8(p);
    if (sp >= 0) r.S = u8(sp);
    // The cycle total starts at 7, the cost of the reset sequence, as the usual logs do.
    long long cycles = 7;
    // The counter counts down as the CPU spends cycles, so before minus after is one instruction's
    // cost. Refilling it to 2^30 whenever it drops below 2^29 keeps it far from zero for any
    // count.
    r.CycleCounter = 1 << 30;
    std::string out;
    char line[96];
    for (long n = 0; n < count; ++n) {
        u8 op = DirectRead(r.PC);
        // Twelve bytes hold up to three hex bytes, such as "A9 05 80", and the terminator; each
        // snprintf returns how far to advance.
        char bytes[12] = "";
        int len = InstructionLength(op);
        for (int k = 0, at = 0; k < len; ++k)
            at += std::snprintf(bytes + at, sizeof bytes - at, k ? " %02X" : "%02X", DirectRead(u16(r.PC + k)));
        std::snprintf(line, sizeof line, "%04X  %-8s  A:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%lld", r.PC, bytes,
                      r.A, r.X, r.Y, r.P, r.S, cycles);
        out += line;
        // With labels, the instruction after the state: "  reset: SEI", "  JSR add_one".
        if (!symbols.Empty()) {
            out += "  ";
            if (const Symbol* s = symbols.Find(r.PC, CurrentWindowOffsets())) out += s->Name + ": ";
            out += Disassemble(r.PC, &symbols).Text;
        }
        out += '\n';
        // Output is flushed in chunks of about 64 KiB, so a long trace does not hold the whole log
        // in memory.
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
    // fclose's result counts too, since buffered data may fail only when it is flushed at close.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) *error = path + ": cannot write the file";
    return ok;
}

// A step back of the rewind ring: at the end of frame At, back Frames frames.
struct RewindStep {
    u64 At;
    long Frames;
    bool Done = false;  // each runs once: the frame comes again after it
};

// Reads "FRAME:J" with both parts at least 1. For example, "600:120" steps back 120 frames at the
// end of frame 600.
bool ParseRewindStep(const char* text, RewindStep* step) {
    if (!text) return false;
    std::string t = text;
    size_t colon = t.find(':');
    long at = 0;
    if (colon == std::string::npos) return false;
    if (!ParseNumber(t.substr(0, colon).c_str(), 10, 1, MaxFrames, &at) ||
        !ParseNumber(t.substr(colon + 1).c_str(), 10, 1, 1L << 30, &step->Frames))
        return false;
    step->At = u64(at);
    return true;
}

// What `run` was asked to do.
struct RunOptions {
    std::string Image, Png, PngDir, Wav, InputPath, RamPath, VramPath, LoadState, SaveState, Video;
    long Frames = -1, PngEvery = 0, SkipMode = 2, RewindSeconds = 0, RunAhead = 0;
    bool Audio = false;
    std::vector<RewindStep> Rewinds;
    std::vector<std::string> Cheats;
    std::vector<InputScriptLine> Script;
};

// Reads the arguments and the input script; 0, or the exit code after saying why not.
int ParseRunOptions(const std::vector<std::string>& args, RunOptions* o) {
    bool skipGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has1 = i + 1 < args.size(), has2 = i + 2 < args.size();
        const char* next = has1 ? args[i + 1].c_str() : nullptr;
        bool ok = true;
        if (a == "--frames") ok = ParseNumber(next, 10, 1, MaxFrames, &o->Frames), ++i;
        else if (a == "--frame-skip") ok = ParseNumber(next, 10, 2, 5, &o->SkipMode), skipGiven = true, ++i;
        else if (a == "--audio") o->Audio = true;
        else if (a == "--png") ok = has1, o->Png = has1 ? next : "", ++i;
        else if (a == "--png-every") {
            ok = has2 && ParseNumber(next, 10, 1, MaxFrames, &o->PngEvery);
            if (has2) o->PngDir = args[i + 2];
            i += 2;
        } else if (a == "--wav") ok = has1, o->Wav = has1 ? next : "", ++i;
        else if (a == "--video") ok = has1, o->Video = has1 ? next : "", ++i;
        else if (a == "--input") ok = has1, o->InputPath = has1 ? next : "", ++i;
        else if (a == "--dump-ram") ok = has1, o->RamPath = has1 ? next : "", ++i;
        else if (a == "--dump-vram") ok = has1, o->VramPath = has1 ? next : "", ++i;
        else if (a == "--load-state") ok = has1, o->LoadState = has1 ? next : "", ++i;
        else if (a == "--save-state") ok = has1, o->SaveState = has1 ? next : "", ++i;
        else if (a == "--cheat") {
            // The cheat is parsed here only to reject bad syntax early; the text is kept and
            // handed to CheatsForImage later.
            CheatCode code;
            std::string error;
            if (!has1) ok = false;
            else if (!ParseGivenCheat(next, &code, &error)) return UsageError("--cheat: " + error);
            else o->Cheats.push_back(next);
            ++i;
        } else if (a == "--run-ahead") ok = ParseNumber(next, 10, 0, MaxRunAheadFrames, &o->RunAhead), ++i;
        else if (a == "--rewind") ok = ParseNumber(next, 10, 1, 24 * 3600, &o->RewindSeconds), ++i;
        else if (a == "--rewind-at") {
            // The step is stored even when malformed, but the usage error below ends the run
            // first.
            RewindStep step{};
            ok = ParseRewindStep(next, &step), ++i;
            o->Rewinds.push_back(step);
        }
        else if (!a.empty() && a[0] != '-' && o->Image.empty()) o->Image = a;
        else return UsageError("unexpected argument '" + a + "'");
        if (!ok) return UsageError("bad or missing value for " + a);
    }
    if (o->Image.empty() || o->Frames < 1) return UsageError("run needs IMAGE and --frames N");
    // For listening: the sound device paces the run (mode 0) in real time.
    if (o->Audio && skipGiven) return UsageError("--audio paces by the sound device and takes no --frame-skip");
    // SoundPacingMode replaces the default mode 2.
    if (o->Audio) o->SkipMode = SoundPacingMode;
    // Stepping back needs the ring: five minutes unless told otherwise.
    if (!o->Rewinds.empty() && o->RewindSeconds == 0) o->RewindSeconds = RewindDefaultSeconds;
    if (!o->InputPath.empty()) {
        std::ifstream in(o->InputPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "varnok-headless: %s: cannot read the input script\n", o->InputPath.c_str());
            return ExitUsage;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!ParseInputScript(text.str(), &o->Script, &error)) {
            std::fprintf(stderr, "varnok-headless: %s: %s\n", o->InputPath.c_str(), error.c_str());
            return ExitUsage;
        }
    }
    return 0;
}

// A run in progress: the frame count, the input script's place, what is written.
struct RunSession {
    const RunOptions& O;
    u64 FramesDone = 0;   // frames that reached their end, counted from the state's frame
    u64 FramesWanted = 0;
    u64 FramesRun = 0;    // frames run by this process, replays after a rewind included
    size_t ScriptLine = 0;
    int Pads[2][8] = {};
    WavWriter Wav;
    VideoRecorder Video;
    RewindRing Ring;
    std::vector<RewindStep> Rewinds;  // the options' steps, each marked once it ran
    bool OutputFailed = false;

    // The ring gets at least one second, even when rewinding is off and it is never recorded into.
    RunSession(const RunOptions& o)
        : O(o), Ring(o.RewindSeconds > 0 ? int(o.RewindSeconds) : 1), Rewinds(o.Rewinds) {}

    // The error is reported and remembered, but the run goes on; Finish turns it into the output
    // exit code.
    void Fail(const std::string& message) {
        std::fprintf(stderr, "varnok-headless: %s\n", message.c_str());
        OutputFailed = true;
    }

    // The script's buttons for the frame about to start, into both controllers.
    void ApplyInput() {
        // Every script line whose frame has been reached is applied in order, so the last one
        // wins, and pads hold until a later line changes them. With lines at 0 and 10, frames 0 to
        // 9 use the first line.
        while (ScriptLine < O.Script.size() && u64(O.Script[ScriptLine].Frame) <= FramesDone) {
            std::memcpy(Pads, O.Script[ScriptLine].Pads, sizeof Pads);
            ++ScriptLine;
        }
        for (int p = 0; p < 2; ++p)
            for (int b = 0; b < 8; ++b) SetButton(p, b, Pads[p][b] != 0);
    }

    // After a rewind the frames stepped over run again with the same input.
    void ReplayFrom(u64 frame) {
        FramesDone = frame;
        ScriptLine = 0;
        std::memset(Pads, 0, sizeof Pads);
    }

    // Each step is marked done before it runs, so when the replay reaches its frame again it is
    // not repeated. A negative count is a failure, and fewer frames than asked is only a warning.
    // With a step at 600 going back 120, FramesDone becomes 480 and frames 481 to 600 run again.
    void RewindAt(u64 frame) {
        for (RewindStep& step : Rewinds) {
            if (step.At != frame || step.Done) continue;
            step.Done = true;
            std::vector<u8> snapshot;
            std::string fault;
            int back = StepBackMachine(Ring, step.Frames, &snapshot, &fault);
            if (back < 0) {
                Fail("rewind at frame " + std::to_string(frame) + ": " + fault);
                continue;
            }
            if (back < step.Frames)
                std::fprintf(stderr, "varnok-headless: rewind at frame %llu: only %d of %ld frames recorded\n",
                             (unsigned long long)frame, back, step.Frames);
            if (back > 0) ReplayFrom(frame - u64(back));
        }
    }

    // What every frame end writes: sound, pictures, the final state, the ring.
    void FrameEnd() {
        // Loop has already advanced FramesDone, so the first frame end of a fresh run is frame 1.
        // PNG names and the --png-every test use this number.
        ++FramesRun;
        const u64 frame = FramesDone;
        // Sound-synchronised pacing has rendered this frame's sound already.
        if (pacing.FrameSkipMode != SoundPacingMode) RenderSamples(0, SamplesPerFrame);
        // Each frame adds one frame's block of mixed sound, when a mix buffer exists.
        if (!O.Wav.empty() && stream.MixBuffer) Wav.Append(stream.MixBuffer, FrameBlockBytes);
        if (Video.IsOpen()) Video.AddFrame(ppu.FrameBuffer, stream.MixBuffer, stream.MixBuffer ? SamplesPerFrame : 0);
        if (O.PngEvery && frame % u64(O.PngEvery) == 0) {
            char name[40];
            std::snprintf(name, sizeof name, "/frame-%06llu.png", (unsigned long long)frame);
            std::string err;
            // A failed PNG is reported only if no failure has been recorded yet, so one bad
            // directory does not print an error every frame.
            if (!WriteFramePng(O.PngDir + name, ppu.FrameBuffer, &err) && !OutputFailed) Fail(err);
        }
        if (frame == FramesWanted && !O.SaveState.empty()) {
            std::string err;
            if (!SaveStateFile(O.SaveState, frame, &err)) Fail(err);
        }
        // The ring records this frame before RewindAt steps back through it.
        if (O.RewindSeconds > 0) Ring.RecordMachine();
        RewindAt(frame);
    }

    // Runs frames until the frame count is reached: the machine's frame, then
    // at its end what the desktop does there, in the same order.
    void Loop() {
        // Input is applied before the first frame as well as after each frame end, so every frame
        // starts with its own scripted buttons.
        ApplyInput();
        for (;;) {
            RunFrame();
            // The picture shown is the one N frames on; the machine comes back for its sound.
            if (O.RunAhead && frame.DrawFrame == 1) {
                std::string fault;
                // A false result with an empty fault message is passed over silently.
                if (!RunAhead(int(O.RunAhead), &fault) && !fault.empty()) Fail("run-ahead: " + fault);
            }
            PaceFrame();
            ++FramesDone;
            FrameEnd();
            // The check comes after FrameEnd, so the last frame still writes its outputs. A rewind
            // lowers FramesDone and so extends the loop.
            if (FramesDone >= FramesWanted) return;
            ApplyInput();
        }
    }
};

// Opens the outputs that can fail before anything runs; 0 or the exit code.
int OpenOutputs(RunSession* run) {
    const RunOptions& o = run->O;
    std::string error;
    if (!o.Wav.empty() && !run->Wav.Open(o.Wav, &error)) {
        std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
        return ExitOutput;
    }
    if (!o.Video.empty()) {
        const std::string& v = o.Video;
        bool mp4 = v.size() >= 4 && (v.compare(v.size() - 4, 4, ".mp4") == 0 || v.compare(v.size() - 4, 4, ".MP4") == 0);
        if (!run->Video.Open(v, mp4, &error)) {
            std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
            return ExitOutput;
        }
    }
    if (!o.PngDir.empty()) {
        std::error_code ec;
        // An existing directory is not an error for create_directories.
        std::filesystem::create_directories(o.PngDir, ec);
        if (ec) {
            std::fprintf(stderr, "varnok-headless: %s: cannot create the directory (%s)\n", o.PngDir.c_str(),
                         ec.message().c_str());
            return ExitOutput;
        }
    }
    return 0;
}

// Writes what is asked of the last frame, closes the machine and the WAV.
int Finish(RunSession* run) {
    const RunOptions& o = run->O;
    std::string error;
    int rc = run->OutputFailed ? ExitOutput : 0;
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "varnok-headless: %s\n", message.c_str());
        rc = ExitOutput;
    };
    if (MachineLoaded()) {
        if (!o.Png.empty() && !WriteFramePng(o.Png, ppu.FrameBuffer, &error)) fail(error);
        if (!o.RamPath.empty() && !WriteFile(o.RamPath, mem.CpuMemory, 0x8000, &error)) fail(error);
        if (!o.VramPath.empty() && !WriteFile(o.VramPath, ppu.VideoMemory, 0x4000, &error)) fail(error);
        // A failed cartridge close overrides the exit code gathered so far.
        if (int closeRc = Close()) rc = closeRc;
    }
    if (!o.Wav.empty() && !run->Wav.Close(&error)) fail(error);
    if (run->Video.IsOpen() && !run->Video.Close(&error)) fail(error);
    return rc;
}

// Options are parsed and Audio is set before loading, as the sound device needs it. Outputs are
// opened, then the image is loaded, then cheats, pacing and any state are applied before the loop.
// The counts are printed after Finish.
int Run(const std::vector<std::string>& args) {
    RunOptions options;
    if (int rc = ParseRunOptions(args, &options)) return rc;
    Headless.Audio = options.Audio;
    RunSession run(options);
    if (int rc = OpenOutputs(&run)) return rc;
    if (int rc = Load(options.Image)) return rc;

    std::vector<std::string> notes;
    std::vector<CheatCode> codes = CheatsForImage(options.Image, options.Cheats, &notes);
    for (const std::string& note : notes) std::fprintf(stderr, "varnok-headless: %s\n", note.c_str());
    if (!codes.empty()) SetCheats(codes);
    pacing.FrameSkipMode = int(options.SkipMode);
    // The frame-skip state is reset, so the first frame is drawn.
    frame.DrawFrame = 1;
    frame.FrameSkipCounter = 0;
    // A state continues its own frame count: frame numbers (input script,
    // --png-every, --rewind-at) stay those of the run that saved it.
    if (!options.LoadState.empty()) {
        u64 stateFrame = 0;
        std::string error;
        if (!LoadStateFile(options.LoadState, &stateFrame, &error)) {
            std::fprintf(stderr, "varnok-headless: %s\n", error.c_str());
            CloseCartridge();
            return ExitBadImage;
        }
        // No run reaches such a frame: its count would overflow.
        if (stateFrame > MaxStateFrame) {
            std::fprintf(stderr, "varnok-headless: %s: frame number %llu is beyond any run (at most %llu)\n",
                         options.LoadState.c_str(), (unsigned long long)stateFrame,
                         (unsigned long long)MaxStateFrame);
            CloseCartridge();
            return ExitBadImage;
        }
        run.FramesDone = stateFrame;
    }
    // The count runs on from the state's frame. A state at 1000 with --frames 60 ends when
    // FramesDone reaches 1060.
    run.FramesWanted = run.FramesDone + u64(options.Frames);
    auto start = std::chrono::steady_clock::now();
    run.Loop();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int rc = Finish(&run);
    // The rate counts every frame run, replays after a rewind included, and is 0 when no time was
    // measured.
    std::printf("frames=%llu seconds=%.3f fps=%.1f\n", (unsigned long long)run.FramesRun, seconds,
                seconds > 0 ? double(run.FramesRun) / seconds : 0.0);
    return rc;
}

}  // namespace

// The first argument picks the command, and the remaining arguments go to it.
int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "trace") return Trace(args);
    if (command == "run") return Run(args);
    if (command == "test") return RunTestCommand(args);
    if (command == "--help" || command == "-h") {
        std::fputs(Usage, stdout);
        std::fputs(TestUsage, stdout);
        return 0;
    }
    return UsageError("unknown command '" + command + "'");
}
