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

namespace {

constexpr int LinesPerFrame = 262;
constexpr int NmiLine = 241;
constexpr int ForcedIrqLine = 233;
constexpr u32 FramePeriodMs = 17;
constexpr u32 LateFrameMs = 18;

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
    u32 v = ppu.VramAddress + 0x1000u;
    if (v & 0x8000) {
        u32 c = (v & 0x03E0) + 0x20;
        v &= 0x7C1F;
        if (c == 0x03C0) v ^= 0x0800;
        else v |= c & 0x03E0;
    }
    ppu.VramAddress = u16(v);
}

// Lines 0-239: mapper hook, then draw (or just test sprite 0) and scroll.
int VisibleLine(int line) {
    int r = NoRequest;
    if (cart.CartridgeInfo.MapperNumber != 24 && cart.ScanlineHook && cart.ScanlineHook() != 0) r = IrqRequest;
    int hit;
    if (cpu.DrawFrame == 1) {
        PROFILE_SPAN(ProfileRendering);
        ppu.VramAddress = u16((ppu.VramAddress & 0x7BE0) | (ppu.TempVramAddress & 0x041F));
        if (line >= 8 && line <= 231) hit = RenderScanline(line);
        else if (cart.PatternFetchHook) hit = ReplayPatternFetches(line);
        else hit = SpriteZeroLineTest(line);
        if (hit) mem.CpuMemory[PpuStatusAddress] |= StatusSpriteZeroHit;
        AdvanceVerticalScroll();
    } else {
        hit = SpriteZeroLineTest(line);
        if (hit) mem.CpuMemory[PpuStatusAddress] |= StatusSpriteZeroHit;
    }
    return r;
}

void PaceFrame() {
    switch (cpu.FrameSkipMode) {
    case 1: {
        if (HostMilliseconds() - cpu.LastFrameTime < FramePeriodMs) {
            // The clock decides the end; the host only sleeps through most of the wait.
            while (HostMilliseconds() - cpu.LastFrameTime < FramePeriodMs) HostIdleUntil(cpu.LastFrameTime + FramePeriodMs);
            cpu.DrawFrame = 1;
        } else if (HostMilliseconds() - cpu.LastFrameTime > LateFrameMs) {
            cpu.DrawFrame = 0;
        }
        cpu.LastFrameTime = HostMilliseconds();
        break;
    }
    case 0:
        RenderSamples(0, SamplesPerFrame);
        cpu.DrawFrame = SyncSoundFrame();
        break;
    case 3:
    case 4:
    case 5:
        if (cpu.FrameSkipCounter == 0) {
            cpu.DrawFrame = 1;
            cpu.FrameSkipCounter = cpu.FrameSkipMode - 2;
        } else {
            cpu.DrawFrame = 0;
            --cpu.FrameSkipCounter;
        }
        break;
    default:
        break;
    }
}

void DetectGamePatch() {
    const CpuRegisterRecord& c = *cpu.CpuRegisters;
    if (!(mem.CpuMemory[PpuMaskAddress] & MaskShowSprites) || c.A != 0x01) return;
    for (const GamePatch& g : GamePatches) {
        if (c.P == g.P && c.X == g.X && c.Y == g.Y && c.S == g.S && c.PC == g.PC) {
            cpu.ForcedIrqMode = g.Mode;
            return;
        }
    }
}

int FinishLine(int line, int r);

}  // namespace

int EndScanline() {
    if (!cpu.CpuRegisters) return NoRequest;
    int line = cpu.CurrentScanline;
    int r = NoRequest;
    if (line % 10 == 0) UpdateSoundStream();
    if (line >= 0 && line < FrameEndLine) r = VisibleLine(line);
    if (line == FrameEndLine) {
        mem.CpuMemory[PpuStatusAddress] = StatusVerticalBlank;
        if (cpu.DrawFrame == 1) PresentFrame();
        PaceFrame();
        if (!PumpMessages()) return QuitRequest;
        return FinishFrameEnd();
    }
    return FinishLine(line, r);
}

int FinishFrameEnd() {
    // The pump may have closed, reset, replaced or restored the machine:
    // nothing read before it is trusted here.
    if (!cpu.CpuRegisters) return NoRequest;
    PollJoysticks();
    if (cart.FrameHook) cart.FrameHook();
    BatterySaveFrameEnd();
    return FinishLine(cpu.CurrentScanline, NoRequest);
}

namespace {

int FinishLine(int line, int r) {
    if (line == NmiLine && (mem.CpuMemory[PpuControlAddress] & ControlNmiEnable)) r = NmiRequest;
    if (cpu.ForcedIrqMode == 0) DetectGamePatch();
    if (line == ForcedIrqLine && cpu.ForcedIrqMode != 0) {
        if (cpu.ForcedIrqMode == 2) cpu.CpuRegisters->P = 0;
        r = IrqRequest;
    }
    if (++line == LinesPerFrame) {
        line = 0;
        ppu.VramAddress = ppu.TempVramAddress;
    }
    cpu.CurrentScanline = line;
    if (cart.CartridgeInfo.MapperNumber == 24 && cart.ScanlineHook && cart.ScanlineHook() != 0) r = IrqRequest;
    return r;
}

}  // namespace
