#pragma once
// The machine as a whole: built from an image, started, reset, closed. It owns
// every buffer of the machine and plugs the chips into one another.
#include <cstddef>
#include <string>
#include "core/types.h"

// Whether instructions run: set by a load and a reset, cleared and set again by
// the front end's Pause and Continue.
struct MachineState {
    int EmulationRunning = 0;
};
extern MachineState machine;

// Builds the machine from an image file and returns its mapper number. When the
// image is refused nothing is built: MachineLoaded() stays 0 and
// CartridgeLoadError() says why (one line naming the file).
int LoadCartridge(const char* imagePath);
// The same from an image in memory that a front end read; `name` stands for the
// file in messages. No battery save file belongs to such a machine: the front
// end keeps the save RAM itself.
int LoadCartridgeFromMemory(const u8* data, size_t size, const char* name);
// An image a front end read out of the file at `path` (an archive): messages,
// the battery save and the state slots are named after that file, so they
// stay the same if the image is taken out of it later.
int LoadCartridgeFromArchive(const u8* data, size_t size, const char* path);
// The loaded machine back as its load left it, on the buffers it has (their
// addresses stay): for a front end's state taken before the first frame.
void RestartMachine();
int MachineLoaded();
// Loaded with a supported board: frames can run.
bool MachineStarted();
// What the player should be told once after a load, e.g. that the battery save
// is off because the save path is the image itself; empty when nothing.
const std::string& CartridgeLoadNotice();
void ResetMachine();
// Points every derived pointer of the machine (address-space windows and
// handlers, board hooks, pattern banks, name-table slots) from the stored
// numbers, as after a state has been copied back.
void RebuildPointers();
// Plugs the picture unit into the address space (done by every load and power-on).
void ConnectDevices();
// Every subsystem's state back to the values the program starts with, through
// each one's reset routine; buffers that exist are cleared, not freed. For a
// fresh start without a new process (tests, the fuzz harness).
void PowerOnState();
// Writes the battery save and frees the machine. Returns 0 when the save could
// not be written; CartridgeSaveError() then holds the message.
int CloseCartridge();
const std::string& CartridgeSaveError();
