#include "machine/frame.h"

#include "cartridge/board.h"
#include "cartridge/battery.h"
#include "cartridge/cartridge.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/profile.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/stream.h"

FrameState frame;

namespace {

constexpr int NmiLine = 241;
constexpr int ForcedIrqLine = 233;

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
    u32 v = ppu.VramAddress + ScrollFineYOne;
    if (v & ScrollFineYCarry) {
        u32 c = (v & ScrollCoarseY) + ScrollCoarseYOne;
        v &= ScrollBits & ~ScrollCoarseY;
        if (c == ScrollCoarseYRow30) v ^= ScrollNameTableY;
        else v |= c & ScrollCoarseY;
    }
    ppu.VramAddress = u16(v);
}

// Lines 0-239: board hook, then draw (or just test sprite 0) and scroll.
int VisibleLine(int line) {
    int r = NoRequest;
    const Board* board = cart.Board;
    if (!board->HookAfterLineCount && board->ScanlineHook && board->ScanlineHook() != 0) r = IrqRequest;
    int hit;
    if (frame.DrawFrame == 1) {
        PROFILE_SPAN(ProfileRendering);
        // The horizontal scroll comes back from the latch at every drawn line.
        ppu.VramAddress = u16((ppu.VramAddress & ~ScrollHorizontal & ScrollBits) | (ppu.TempVramAddress & ScrollHorizontal));
        if (line >= 8 && line <= 231) hit = RenderScanline(line);
        else if (ppu.PatternFetchHook) hit = ReplayPatternFetches(line);
        else hit = SpriteZeroLineTest(line);
        if (hit) mem.CpuMemory[PpuStatusAddress] |= StatusSpriteZeroHit;
        AdvanceVerticalScroll();
    } else {
        hit = SpriteZeroLineTest(line);
        if (hit) mem.CpuMemory[PpuStatusAddress] |= StatusSpriteZeroHit;
    }
    return r;
}

void DetectGamePatch() {
    const CpuRegisterRecord& c = *cpu.CpuRegisters;
    if (!(mem.CpuMemory[PpuMaskAddress] & MaskShowSprites) || c.A != 0x01) return;
    for (const GamePatch& g : GamePatches) {
        if (c.P == g.P && c.X == g.X && c.Y == g.Y && c.S == g.S && c.PC == g.PC) {
            frame.ForcedIrqMode = g.Mode;
            return;
        }
    }
}

// The end of every line: NMI, the forced IRQ, the line count, and a board
// that counts every line.
int FinishLine(int line, int r) {
    if (line == NmiLine && (mem.CpuMemory[PpuControlAddress] & ControlNmiEnable)) r = NmiRequest;
    if (frame.ForcedIrqMode == 0) DetectGamePatch();
    if (line == ForcedIrqLine && frame.ForcedIrqMode != 0) {
        if (frame.ForcedIrqMode == 2) cpu.CpuRegisters->P = 0;
        r = IrqRequest;
    }
    if (++line == LinesPerFrame) {
        line = 0;
        ppu.VramAddress = ppu.TempVramAddress;
    }
    frame.CurrentScanline = line;
    const Board* board = cart.Board;
    if (board->HookAfterLineCount && board->ScanlineHook && board->ScanlineHook() != 0) r = IrqRequest;
    return r;
}

// Line 240 up to the frame end.
void ReachFrameEnd() {
    mem.CpuMemory[PpuStatusAddress] = StatusVerticalBlank;
    frame.AtFrameEnd = true;
}

// A machine is loaded and its board known: frames can run.
bool Started() { return cpu.CpuRegisters && cart.Board; }

}  // namespace

void ResetFrameState(MachineStart how) {
    if (how == MachineStart::PowerOn) {
        frame = FrameState{};
        return;
    }
    if (how == MachineStart::Load) frame.ForcedIrqMode = 0;
    frame.CurrentScanline = 0;
}

int EndScanline() {
    int line = frame.CurrentScanline;
    if (line % 10 == 0) UpdateSoundStream();
    if (line == FrameEndLine) {
        // The whole of line 240 at once: nothing stops at its frame end.
        mem.CpuMemory[PpuStatusAddress] = StatusVerticalBlank;
        if (cart.Board->FrameHook) cart.Board->FrameHook();
        if (!frame.Speculative) BatteryFrameEnd();
        return FinishLine(line, NoRequest);
    }
    return FinishLine(line, line < FrameEndLine ? VisibleLine(line) : NoRequest);
}

void LeaveFrameEnd() {
    if (!frame.AtFrameEnd) return;
    frame.AtFrameEnd = false;
    // The machine may have been closed, or replaced by one that starts at line 0.
    if (!Started()) return;
    if (cart.Board->FrameHook) cart.Board->FrameHook();
    if (!frame.Speculative) BatteryFrameEnd();
    CpuEndLine(FinishLine(frame.CurrentScanline, NoRequest));
}

void RunFrame() {
    LeaveFrameEnd();
    if (!Started()) return;
    for (;;) {
        CpuRunLine();
        const int line = frame.CurrentScanline;
        if (line % 10 == 0) UpdateSoundStream();
        if (line == FrameEndLine) {
            ReachFrameEnd();
            return;
        }
        CpuEndLine(FinishLine(line, line < FrameEndLine ? VisibleLine(line) : NoRequest));
    }
}

bool RunInstruction() {
    LeaveFrameEnd();
    if (!Started()) return false;
    CpuStep();
    if (cpu.CpuRegisters->CycleCounter > 0) return false;
    const int line = frame.CurrentScanline;
    if (line % 10 == 0) UpdateSoundStream();
    if (line == FrameEndLine) {
        ReachFrameEnd();
        return true;
    }
    CpuEndLine(FinishLine(line, line < FrameEndLine ? VisibleLine(line) : NoRequest));
    return false;
}
