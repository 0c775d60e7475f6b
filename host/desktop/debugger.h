#pragma once
// The debugger window: disassembly around PC with labels, registers, the
// stack, steps and breakpoints. The game stops while the window has the focus
// and when a breakpoint or a step stops it. While breakpoints or a step exist
// the desktop's frame runs through the checked path (host/tools/debug_session.h);
// otherwise it never does.
#include <string>

class QWidget;
class DebugSession;
class SymbolTable;

// Opens the window (or closes it when open).
void ToggleDebugger();
QWidget* DebuggerWidget();
DebugSession& DebuggerSession();
const SymbolTable& DebuggerSymbols();

// For the desktop's loop: true when the checked path runs the frame.
bool DebuggerRunsFrame();
// Runs the frame through the checked path; false when it stopped before the
// frame end (the machine is paused then).
bool DebuggerRunFrame();
// The frame end: the window shows the machine as it stands.
void DebuggerFrameEnd();
// A machine was loaded (its labels and remembered breakpoints) or closed.
void DebuggerMachineChanged(const std::string& imagePath);
