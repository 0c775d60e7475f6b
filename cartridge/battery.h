#pragma once
// A cartridge's battery-backed RAM across a session: read from its save file at
// load, put back at reset, written a while after the game changed it and at close.
#include <string>
#include "core/types.h"

constexpr int SaveRamBytes = 8192;

// The save file of the running cartridge; empty without a battery.
extern std::string SaveRamPath;

// Sets up the battery save for a new image whose save RAM is already cleared.
// Without a battery nothing is read. An image named like its own save is left
// alone: the save is off for the session and BatteryNotice() says so.
void BatteryLoad(const std::string& imagePath, bool hasBattery);
// The RAM comes back as the file held it when it was last read.
void BatteryReset();
// Called once per frame at the frame end: writes the battery save a while after
// the game last changed its save RAM, so a crash cannot take a session's progress.
void BatteryFrameEnd();
// Writes the save at close and forgets the session. False with *error set when
// it could not be written.
bool BatteryClose(std::string* error);
// What the player should be told once after a load; empty when nothing.
const std::string& BatteryNotice();
