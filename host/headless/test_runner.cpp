/*
 * Runs a test image headlessly, frame by frame, until it reports a result through work RAM,
 * reaches the --until-pc address, or times out. Parse fills TestOptions. RunTestCommand then loads
 * the cartridge and symbols, sets a DebugSession breakpoint, and checks the status byte at the end
 * of every frame, but only once the signature bytes are present. An --expect-png comparison
 * against the last frame can turn a pass into a failure, and a failed cartridge save on close
 * turns a pass into ExitOutput.
 */
#include "host/headless/test_runner.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cartridge/cartridge.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "host/tools/debug_session.h"
#include "host/tools/symbols.h"
#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "picture/colors.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/stream.h"
#include "sound/synth.h"

const char* TestUsage =
    "       varnok-headless test IMAGE [--timeout FRAMES] [--until-pc ADDR|LABEL] [--expect-png FILE]\n"
    "                           [--symbols FILE]\n";

namespace {

constexpr int ExitPassed = 0, ExitFailed = 1, ExitUsage = 2, ExitBadImage = 3, ExitOutput = 4, ExitTimedOut = 124;
// Five emulated minutes: a test image that says nothing for that long is stuck.
constexpr long DefaultTimeoutFrames = 5 * 60 * 60;
// A status below Running (0x00-0x7F) is a final result code, while ResetWanted asks for a delayed
// reset.
constexpr u16 StatusAddress = 0x6000;
constexpr u8 Running = 0x80, ResetWanted = 0x81;
constexpr u8 Signature[3] = {0xDE, 0xB0, 0x61};
// A reset asked for comes after this many frames (the protocol asks for at least 100 ms).
constexpr int ResetDelayFrames = 8;

struct TestOptions {
    std::string Image, UntilPc, ExpectPng, SymbolFile;
    long Timeout = DefaultTimeoutFrames;
};

int Usage(const std::string& why) {
    std::fprintf(stderr, "varnok-headless: %s\n%s", why.c_str(), TestUsage);
    return ExitUsage;
}

// Until all three signature bytes match, the status byte is ignored, so whatever RAM holds before
// the test sets it up never counts as a result.
bool Valid() {
    for (int i = 0; i < 3; ++i)
        if (mem.CpuMemory[StatusAddress + 1 + i] != Signature[i]) return false;
    return true;
}

// The message from 0x6004, one line: its own line breaks become " / ",
// anything unprintable '?', and it ends at the zero or the end of work RAM.
std::string Message() {
    std::string text;
    // The loop stops at a zero byte or at 0x8000, the end of the 0x6000-0x7FFF window. For
    // example, "ok\r\nbad\n" reads as "ok / bad" once the trailing " / " is trimmed.
    for (u32 a = StatusAddress + 4; a < 0x8000 && mem.CpuMemory[a]; ++a) {
        char c = char(mem.CpuMemory[a]);
        if (c == '\n') text += " / ";
        else if (c == '\r') continue;
        else text += (c >= ' ' && c < 0x7F) ? c : '?';
    }
    while (text.size() >= 3 && text.compare(text.size() - 3, 3, " / ") == 0) text.resize(text.size() - 3);
    return text;
}

// The expected picture as RGB, 256 wide and FrameRows high.
bool ReadExpectedPng(const std::string& path, std::vector<u8>* rgb, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": cannot read the PNG file";
        return false;
    }
    // The size check comes before the pixels are decoded, so rgb ends up holding exactly
    // 256*FrameRows*3 bytes, which DifferentPixels indexes directly.
    if (image.width != 256 || image.height != u32(FrameRows)) {
        png_image_free(&image);
        *error = path + ": the picture is not 256x" + std::to_string(FrameRows);
        return false;
    }
    // PNG_FORMAT_RGB makes libpng deliver three 8-bit channels whatever the file stores, and
    // PNG_IMAGE_SIZE is then width*height*3.
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
        png_image_free(&image);
        *error = path + ": cannot read the PNG file";
        return false;
    }
    return true;
}

// Counts pixels rather than bytes, using the same colour lookup as WriteFramePng, so a PNG written
// from the same frame gives 0.
long DifferentPixels(const std::vector<u8>& expected) {
    long differ = 0;
    for (int r = 0; r < FrameRows; ++r) {
        const u8* src = ppu.FrameBuffer + r * FrameRowBytes + 8;
        for (int x = 0; x < 256; ++x) {
            const ConsoleColor& c = ConsoleColorRgb[src[x] & 63];
            const u8* e = &expected[size_t(r * 256 + x) * 3];
            if (e[0] != c.Red || e[1] != c.Green || e[2] != c.Blue) ++differ;
        }
    }
    return differ;
}

// Returns 0 on success or the usage exit code. Only the first word that does not start with '-' is
// the image, and a second such word is rejected.
int Parse(const std::vector<std::string>& args, TestOptions* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has = i + 1 < args.size();
        const std::string next = has ? args[i + 1] : "";
        if (a == "--timeout") {
            char* end = nullptr;
            o->Timeout = has ? std::strtol(next.c_str(), &end, 10) : 0;
            // end must reach the string's end and the value must lie between 1 and 2^40, so "10x"
            // and "0" are both refused.
            if (!has || next.empty() || *end || o->Timeout < 1 || o->Timeout > (1L << 40))
                return Usage("bad or missing value for --timeout");
            ++i;
        } else if (a == "--until-pc" || a == "--expect-png" || a == "--symbols") {
            if (!has || next.empty()) return Usage("missing value for " + a);
            (a == "--until-pc" ? o->UntilPc : a == "--expect-png" ? o->ExpectPng : o->SymbolFile) = next;
            ++i;
        } else if (!a.empty() && a[0] != '-' && o->Image.empty()) {
            o->Image = a;
        } else {
            return Usage("unexpected argument '" + a + "'");
        }
    }
    if (o->Image.empty()) return Usage("test needs IMAGE");
    return 0;
}

}  // namespace

int RunTestCommand(const std::vector<std::string>& args) {
    TestOptions o;
    if (int rc = Parse(args, &o)) return rc;
    const std::string name = std::filesystem::path(o.Image).filename().string();
    std::vector<u8> expected;
    std::string error;
    // The expected PNG is read before any cartridge is loaded, so a bad file fails without
    // anything to close.
    if (!o.ExpectPng.empty() && !ReadExpectedPng(o.ExpectPng, &expected, &error)) return Usage(error);

    int mapper = LoadCartridge(o.Image.c_str());
    if (!MachineLoaded()) {
        std::fprintf(stderr, "varnok-headless: %s\n", CartridgeLoadError().c_str());
        return ExitBadImage;
    }
    if (!MapperSupported(mapper)) {
        CloseCartridge();
        std::fprintf(stderr, "varnok-headless: %s\n", UnsupportedMapperMessage(o.Image, mapper).c_str());
        return ExitBadImage;
    }
    SymbolTable symbols;
    // Messages from symbol files found beside the image are only printed and never stop the run.
    for (const std::string& m : symbols.LoadBeside(o.Image)) std::fprintf(stderr, "varnok-headless: %s\n", m.c_str());
    if (!o.SymbolFile.empty() && !symbols.LoadFile(o.SymbolFile, &error)) {
        CloseCartridge();
        return Usage(error);
    }
    DebugSession session;
    if (!o.UntilPc.empty()) {
        Breakpoint b;
        // ParseBreakpointRange accepts an address or a label and fills both ends of the range.
        if (!ParseBreakpointRange(o.UntilPc, &symbols, &b.First, &b.Last)) {
            CloseCartridge();
            return Usage("--until-pc: '" + o.UntilPc + "' is no address or label");
        }
        b.Text = o.UntilPc;
        session.Breakpoints.push_back(b);
    }

    pacing.FrameSkipMode = 2;  // every frame drawn, no pacing
    frame.DrawFrame = 1;
    frame.FrameSkipCounter = 0;
    long frames = 0;
    int resetIn = -1;
    int rc = -1;
    std::string outcome;
    while (rc < 0) {
        // When the session is active, the frame runs through session.Run, which can stop at the
        // breakpoint; such a stop ends the loop at once as a pass.
        if (session.Active()) {
            if (session.Run(false) == RunStop::Breakpoint) {
                char at[64];
                std::snprintf(at, sizeof at, "reached %s ($%04X) at frame %ld", o.UntilPc.c_str(),
                              cpu.CpuRegisters->PC, frames);
                outcome = at, rc = ExitPassed;
                break;
            }
        } else {
            RunFrame();
        }
        PaceFrame();
        // Outside SoundPacingMode, the frame's samples are rendered here from sample 0.
        if (pacing.FrameSkipMode != SoundPacingMode) RenderSamples(0, SamplesPerFrame);
        ++frames;
        const u8 status = mem.CpuMemory[StatusAddress];
        // A result takes precedence over a reset request and the timeout on the same frame. A
        // reset is armed only while none is pending: 0x81 seen at frame 100 sets resetIn to 8, it
        // counts down once per frame, and ResetMachine runs at the end of frame 108.
        if (Valid() && status < Running) {
            std::string message = Message();
            outcome = "result " + std::to_string(status) + (message.empty() ? "" : ": " + message);
            rc = status == 0 ? ExitPassed : ExitFailed;
        } else if (Valid() && status == ResetWanted && resetIn < 0) {
            resetIn = ResetDelayFrames;
        } else if (frames >= o.Timeout) {
            char t[96];
            std::snprintf(t, sizeof t, "timed out after %ld frames (%s)", frames,
                          Valid() ? "still running" : "no result reported");
            outcome = t, rc = ExitTimedOut;
        }
        // At the frame end, where the desktop's Reset acts too.
        if (resetIn >= 0 && resetIn-- == 0) ResetMachine();
    }
    std::printf("%s: %s\n", name.c_str(), outcome.c_str());
    // The comparison uses the frame buffer as the last frame left it. A mismatch turns only a pass
    // into a failure, and timeout or failure codes stay as they are.
    if (!expected.empty()) {
        long differ = DifferentPixels(expected);
        if (differ == 0) {
            std::printf("%s: picture matches %s\n", name.c_str(), o.ExpectPng.c_str());
        } else {
            std::printf("%s: picture differs from %s in %ld pixels\n", name.c_str(), o.ExpectPng.c_str(), differ);
            if (rc == ExitPassed) rc = ExitFailed;
        }
    }
    std::fflush(stdout);
    // A false return means the save data could not be written; only a pass is changed, to
    // ExitOutput.
    if (!CloseCartridge()) {
        std::fprintf(stderr, "varnok-headless: %s\n", CartridgeSaveError().c_str());
        if (rc == ExitPassed) rc = ExitOutput;
    }
    return rc;
}
