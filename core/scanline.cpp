#include "core/scanline.h"

#include "cartridge/cartridge.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/host.h"
#include "core/memory.h"
#include "core/profile.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/stream.h"
#include "sound/synth.h"

int CurrentScanline = 0;
int DrawFrame = 1;
int FrameSkipMode = 1;
int FrameSkipCounter = 0;
u32 LastFrameTime = 0;
int ForcedIrqMode = 0;

namespace {

constexpr int LinesPerFrame = 262;
constexpr int FrameEndLine = 240;
constexpr int NmiLine = 241;
constexpr int ForcedIrqLine = 233;
constexpr int FrameSamples = 735;
constexpr u32 FramePeriodMs = 17;
constexpr u32 LateFrameMs = 18;

constexpr u32 StatusAddress = 0x2002;
constexpr u32 ControlAddress = 0x2000;
constexpr u32 MaskAddress = 0x2001;

// Register states at which two games are known to wait for an IRQ that this
// coarse timing would never deliver; seeing one forces an IRQ at line 233.
struct GamePatch {
    u8 P, X, Y, S;
    u16 PC;
    int Mode;
};
constexpr GamePatch GamePatches[] = {
    {0x20, 0x60, 0x57, 0xFB, 0xABA1, 2},
    {0x25, 0x00, 0x00, 0xFD, 0xC0E7, 1},
};

// Fine Y, then coarse Y with its name-table rules: row 29 moves to the other
// vertical table, rows 30 and 31 (attribute memory) wrap without switching.
void AdvanceVerticalScroll() {
    u32 v = VramAddress + 0x1000u;
    if (v & 0x8000) {
        u32 c = (v & 0x03E0) + 0x20;
        v &= 0x7C1F;
        if (c == 0x03C0) v ^= 0x0800;
        else v |= c & 0x03E0;
    }
    VramAddress = u16(v);
}

// Lines 0-239: mapper hook, then draw (or just test sprite 0) and scroll.
int VisibleLine(int line) {
    int r = NoRequest;
    if (CartridgeInfo.MapperNumber != 24 && ScanlineHook && ScanlineHook() != 0) r = IrqRequest;
    int hit;
    if (DrawFrame == 1) {
        PROFILE_SPAN(ProfileRendering);
        VramAddress = u16((VramAddress & 0x7BE0) | (TempVramAddress & 0x041F));
        if (line >= 8 && line <= 231) hit = RenderScanline(line);
        else if (PatternFetchHook) hit = ReplayPatternFetches(line);
        else hit = SpriteZeroLineTest(line);
        if (hit) CpuMemory[StatusAddress] |= 0x40;
        AdvanceVerticalScroll();
    } else {
        hit = SpriteZeroLineTest(line);
        if (hit) CpuMemory[StatusAddress] |= 0x40;
    }
    return r;
}

void PaceFrame() {
    switch (FrameSkipMode) {
    case 1: {
        if (HostMilliseconds() - LastFrameTime < FramePeriodMs) {
            while (HostMilliseconds() - LastFrameTime < FramePeriodMs) {
            }
            DrawFrame = 1;
        } else if (HostMilliseconds() - LastFrameTime > LateFrameMs) {
            DrawFrame = 0;
        }
        LastFrameTime = HostMilliseconds();
        break;
    }
    case 0:
        RenderSamples(0, FrameSamples);
        DrawFrame = SyncSoundFrame();
        break;
    case 3:
    case 4:
    case 5:
        if (FrameSkipCounter == 0) {
            DrawFrame = 1;
            FrameSkipCounter = FrameSkipMode - 2;
        } else {
            DrawFrame = 0;
            --FrameSkipCounter;
        }
        break;
    default:
        break;
    }
}

void DetectGamePatch() {
    const CpuRegisterRecord& c = *CpuRegisters;
    if (!(CpuMemory[MaskAddress] & 0x10) || c.A != 0x01) return;
    for (const GamePatch& g : GamePatches) {
        if (c.P == g.P && c.X == g.X && c.Y == g.Y && c.S == g.S && c.PC == g.PC) {
            ForcedIrqMode = g.Mode;
            return;
        }
    }
}

int FinishLine(int line, int r);

}  // namespace

int EndScanline() {
    if (!CpuRegisters) return NoRequest;
    int line = CurrentScanline;
    int r = NoRequest;
    if (line % 10 == 0) UpdateSoundStream();
    if (line >= 0 && line < FrameEndLine) r = VisibleLine(line);
    if (line == FrameEndLine) {
        CpuMemory[StatusAddress] = 0x80;
        if (DrawFrame == 1) PresentFrame();
        PaceFrame();
        if (!PumpMessages()) return QuitRequest;
        return FinishFrameEnd();
    }
    return FinishLine(line, r);
}

int FinishFrameEnd() {
    // The pump may have closed, reset, replaced or restored the machine:
    // nothing read before it is trusted here.
    if (!CpuRegisters) return NoRequest;
    PollJoysticks();
    if (FrameHook) FrameHook();
    BatterySaveFrameEnd();
    return FinishLine(CurrentScanline, NoRequest);
}

namespace {

int FinishLine(int line, int r) {
    if (line == NmiLine && (CpuMemory[ControlAddress] & 0x80)) r = NmiRequest;
    if (ForcedIrqMode == 0) DetectGamePatch();
    if (line == ForcedIrqLine && ForcedIrqMode != 0) {
        if (ForcedIrqMode == 2) CpuRegisters->P = 0;
        r = IrqRequest;
    }
    if (++line == LinesPerFrame) {
        line = 0;
        VramAddress = TempVramAddress;
    }
    CurrentScanline = line;
    if (CartridgeInfo.MapperNumber == 24 && ScanlineHook && ScanlineHook() != 0) r = IrqRequest;
    return r;
}

}  // namespace
