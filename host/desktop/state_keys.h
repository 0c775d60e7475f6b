#pragma once
// Save states, rewind and fast-forward in the desktop program, beyond the
// menu's keys: 0-9 choose a slot, F5 saves to it, F7 loads from it, Backspace
// held rewinds, Tab held fast-forwards.
//
// Keys only ask; the work is done at the next frame end (StatesFrameEnd, from
// the frame-end pump), the one point where a snapshot can be taken or put back.
#include <string>

#include "host/desktop/bindings.h"

enum class StateCommand { None, ChooseSlot, Save, Load, Rewind, FastForward };

struct StateKeyAction {
    StateCommand Command;
    int Slot;  // for ChooseSlot
};

// Which key command is a state command (None: not one).
StateKeyAction StateKeyFor(DesktopCommand command);
// Carries out a command; `pressed` false lets go of a held one.
void RunStateCommand(const StateKeyAction& action, bool pressed);
// A key press or release; false when its command is not a state command.
bool HandleStateKey(DesktopCommand command, bool pressed);

// Held commands, for keys and pads alike. Both silence the sound while held.
void SetRewindHeld(bool held);
void SetFastForwardHeld(bool held);
bool RewindHeld();
bool FastForwardHeld();
// How much play the rewind ring keeps (default 300 seconds).
void SetRewindSeconds(int seconds);

int StateSlot();
// $XDG_DATA_HOME/varnok/states, or ~/.local/share/varnok/states.
std::string StateDirectory();
// The slot's file for the image running now ("" without one): named after the
// image file and the SHA-1 of its ROM data.
std::string StateSlotPath(int slot);

// The machine was loaded from `imagePath` (the rewind ring starts afresh), or closed.
void StatesMachineLoaded(const std::string& imagePath);
void StatesMachineClosed();
// At each frame end of a running machine: the save or load asked for, one
// step back while rewinding, else the frame into the ring; fast-forward pacing.
void StatesFrameEnd();
