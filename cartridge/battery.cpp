#include "cartridge/battery.h"

#include <cstring>

#include "cartridge/save_file.h"
#include "core/host.h"
#include "core/memory.h"
#include "cartridge/cartridge.h"

std::string SaveRamPath;

namespace {

constexpr u32 SaveRamAddress = 0x6000;

bool Battery = false;

// Why the save file could not be read at the last load or reset; empty when it
// was read or does not exist. Such a file is not replaced at close: the RAM
// never held its contents, so writing the RAM over it would lose them.
std::string SaveReadProblem;

// The battery save is off for this session (the save path is the image itself).
bool SaveOff = false;
std::string Notice;

// Saving while the game runs, so that a crash or a kill loses little: the RAM
// is compared every few frames, and once it has changed and then stayed the
// same for a while it is written, never more often than once in a while.
constexpr int AutoSaveCheckFrames = 8;
constexpr u32 AutoSaveQuietMs = 2000;
constexpr u32 AutoSaveIntervalMs = 5000;
struct AutoSaveState {
    u8 Seen[SaveRamBytes];     // the RAM at the last check
    u8 Written[SaveRamBytes];  // what the file holds (as far as this session knows)
    u8 AtLoad[SaveRamBytes];   // what the file held when last read
    int Frames;
    bool Changed;              // Seen differs from Written
    u32 LastChange;
    bool WroteOnce;
    u32 LastWrite;
} AutoSave;

u8* SaveRam() { return mem.CpuMemory + SaveRamAddress; }

// Fills save RAM from the battery file; a short file fills what it has, a long
// one gives its first 8 KiB, a missing one leaves the RAM as it is (zero).
void ReadSaveRam() {
    ReadSaveFile(SaveRamPath, SaveRam(), SaveRamBytes, &SaveReadProblem);
    std::memcpy(AutoSave.AtLoad, SaveRam(), SaveRamBytes);
    std::memcpy(AutoSave.Written, AutoSave.AtLoad, SaveRamBytes);
}

// Watching starts afresh from the RAM as it is now.
void AutoSaveStart() {
    std::memcpy(AutoSave.Seen, SaveRam(), SaveRamBytes);
    AutoSave.Frames = 0;
    AutoSave.Changed = std::memcmp(AutoSave.Seen, AutoSave.Written, SaveRamBytes) != 0;
    AutoSave.LastChange = 0;
}

bool KeepsBatterySave() { return Battery && !SaveOff; }

}  // namespace

const std::string& BatteryNotice() { return Notice; }

void BatteryLoad(const std::string& imagePath, bool hasBattery) {
    Battery = hasBattery;
    SaveRamPath.clear();
    SaveOff = false;
    SaveReadProblem.clear();
    Notice.clear();
    if (!hasBattery) return;
    SaveRamPath = SavePathFor(imagePath);
    // An image named like its own save ("game.sav", or a link to the image)
    // would be read as save RAM and replaced by 8 KiB at close.
    if (SameFile(SaveRamPath, imagePath)) {
        SaveOff = true;
        Notice = imagePath + ": battery save is off for this session: its save file " + SaveRamPath +
                 " is the image itself";
    } else {
        ReadSaveRam();  // after the trainer: the save covers 0x7000-0x71FF when it exists
        AutoSaveStart();
    }
    AutoSave.WroteOnce = false;
}

void BatteryReset() {
    if (!KeepsBatterySave()) return;
    // The RAM comes back as the file held it at the last close, not as it was.
    // Saves made while running do not count: the file as it was when read stands in.
    if (AutoSave.WroteOnce)
        std::memcpy(SaveRam(), AutoSave.AtLoad, SaveRamBytes);
    else
        ReadSaveRam();
    AutoSaveStart();
}

void BatteryFrameEnd() {
    if (!mem.CpuMemory || !KeepsBatterySave() || !SaveReadProblem.empty()) return;
    if (++AutoSave.Frames < AutoSaveCheckFrames) return;
    AutoSave.Frames = 0;
    const u8* ram = SaveRam();
    if (std::memcmp(ram, AutoSave.Seen, SaveRamBytes) != 0) {
        std::memcpy(AutoSave.Seen, ram, SaveRamBytes);
        AutoSave.Changed = std::memcmp(AutoSave.Seen, AutoSave.Written, SaveRamBytes) != 0;
        AutoSave.LastChange = HostMilliseconds();
        return;
    }
    if (!AutoSave.Changed) return;
    u32 now = HostMilliseconds();
    if (now - AutoSave.LastChange < AutoSaveQuietMs) return;
    if (AutoSave.WroteOnce && now - AutoSave.LastWrite < AutoSaveIntervalMs) return;
    AutoSave.WroteOnce = true;
    AutoSave.LastWrite = now;
    std::string error;
    // A failure is tried again later; the save at close reports it.
    if (!WriteSaveFile(SaveRamPath, AutoSave.Seen, SaveRamBytes, &error)) return;
    std::memcpy(AutoSave.Written, AutoSave.Seen, SaveRamBytes);
    AutoSave.Changed = false;
}

bool BatteryClose(std::string* error) {
    bool ok = true;
    error->clear();
    if (KeepsBatterySave() && mem.CpuMemory) {
        if (!SaveReadProblem.empty()) {
            *error = SaveRamPath + ": battery save not written: the existing file could not be read (" +
                     SaveReadProblem + ") and is left as it was";
            ok = false;
        } else if (!WriteSaveFile(SaveRamPath, SaveRam(), SaveRamBytes, error)) {
            ok = false;
        }
    }
    Battery = false;
    SaveRamPath.clear();
    SaveReadProblem.clear();
    SaveOff = false;
    return ok;
}
