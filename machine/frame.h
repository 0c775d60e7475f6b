#pragma once
// The frame: 262 scanlines of processor time, each line's end tying the
// picture, the sound stream and the board together.
//
// A frame ends inside line 240: the vertical blank is set and the picture is
// complete. RunFrame returns there. The front end then presents the picture,
// paces, serves its events and reads the pads (the machine may be reset,
// loaded, saved or restored at this point), and calls LeaveFrameEnd, which
// finishes line 240 (frame hook, battery save, the line's end) on whatever
// machine now stands there. RunFrame leaves a frame end it stands at first.
#include "core/start.h"
#include "core/types.h"

// The line whose end finishes a frame: snapshots stand here.
constexpr int FrameEndLine = 240;
constexpr int LinesPerFrame = 262;

// The frame driver. Stored: every field but AtFrameEnd, which tells where the
// front end's loop stands, and Speculative.
struct FrameState {
    int CurrentScanline = 0;   // 0..261
    int DrawFrame = 1;         // 1: this frame is drawn and presented
    int FrameSkipCounter = 0;
    int ForcedIrqMode = 0;     // game patch selector, 0 = none
    bool AtFrameEnd = false;   // RunFrame stopped at a frame end not yet left
    bool Speculative = false;  // run-ahead frames, undone afterwards: no battery save
};
extern FrameState frame;

// The stored fields, once. A snapshot is only ever taken at a frame end.
template <class V>
void Visit(V& v, FrameState& f) {
    v.Int(f.CurrentScanline, FrameEndLine, FrameEndLine, "scanline (not taken at a frame end)");
    v.Int(f.DrawFrame, 0, 1, "draw flag");
    v.Int(f.FrameSkipCounter, 0, 3, "frame skip counter");
    v.Int(f.ForcedIrqMode, 0, 2, "forced IRQ mode");
}

// The frame driver's share of a start: the line count back to 0; a load also
// forgets the game patch, a power-on everything.
void ResetFrameState(MachineStart how);

// Whether the machine stands at the frame end RunFrame stopped at: not yet
// left, nor reset or replaced since (then it stands at line 0).
inline bool StandsAtFrameEnd() { return frame.AtFrameEnd && frame.CurrentScanline == FrameEndLine; }

// Runs the machine from where it stands to the next frame end.
void RunFrame();
// Finishes the frame end RunFrame stopped at, if it has not been left yet.
void LeaveFrameEnd();

// The end of the current line outside the frame end: the driver's work for it,
// the line count moved on. Returns the interrupt it asks for. For tests and tools
// that run the processor themselves.
int EndScanline();

// One instruction from where the machine stands, then the line's end when it
// spent the line's cycles; true when that reached a frame end, where RunFrame
// would have returned. Instruction by instruction it gives the same machine as
// RunFrame: for debuggers and test runners, which stop between instructions.
bool RunInstruction();
