#include "host/desktop/state_keys.h"

#include <QString>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/cpu.h"
#include "core/host.h"
#include "machine/rewind.h"
#include "machine/snapshot.h"
#include "host/desktop/overlay.h"
#include "host/desktop/recorder.h"
#include "host/desktop/window.h"
#include "sound/stream.h"

namespace {

constexpr int FastForwardTimes = 4;

struct StatesRecord {
    int Slot = 0;
    bool Rewind = false;
    bool FastForward = false;
    bool SaveAsked = false;
    bool LoadAsked = false;
    bool Loaded = false;          // a machine is running from ImageName
    std::string ImageName;        // the image's file name
    std::string ImageHash;        // hex SHA-1 of its ROM data
    u64 Frame = 0;                // frames since the load (or the state's own count)
    int FastForwardStep = 0;
    bool PacingSwapped = false;   // sound pacing stood in for by timer pacing while held
    RewindRing Ring;
    std::vector<u8> Snapshot;     // the frame a rewind returned to last
} States;

bool Holding() { return States.Rewind || States.FastForward; }

// Sound stays silent while a hold lasts; sound-synchronised pacing would wait
// on the stopped device, so the timer paces meanwhile.
void HoldChanged(bool wasHolding) {
    if (wasHolding == Holding()) return;
    if (Holding()) {
        PauseSound();
        if (pacing.FrameSkipMode == SoundPacingMode) {
            pacing.FrameSkipMode = TimerPacingMode;
            States.PacingSwapped = true;
        }
    } else {
        if (States.PacingSwapped && pacing.FrameSkipMode == TimerPacingMode) pacing.FrameSkipMode = SoundPacingMode;
        States.PacingSwapped = false;
        if (machine.EmulationRunning) ResumeSound();
    }
}

QString SlotText(const char* what) { return QString("State %1 %2").arg(States.Slot).arg(what); }

// The reason alone of a "FILE: reason" message, put shortly for the picture:
// the line over the game has room for the slot and the point, not a path.
std::string ShortReason(const std::string& error, const std::string& path) {
    std::string reason = error.compare(0, path.size() + 2, path + ": ") == 0 ? error.substr(path.size() + 2) : error;
    if (reason == "not a VARNOK state file") return "not a state file";
    size_t detail = reason.find(" (");
    return detail == std::string::npos ? reason : reason.substr(0, detail);
}

// A failed save or load: the short word over the picture, the whole on stderr.
void StateFailed(const QString& shown, const std::string& whole) {
    std::fprintf(stderr, "varnok: %s: %s\n", shown.toLocal8Bit().constData(), whole.c_str());
    ShowOverlayMessage(shown);
}

void SaveNow() {
    const std::string path = StateSlotPath(States.Slot);
    std::error_code ec;
    if (!std::filesystem::create_directories(StateDirectory(), ec) && ec) {
        StateFailed(SlotText("not saved: cannot create the folder"), StateDirectory() + ": " + ec.message());
        return;
    }
    std::string error;
    if (!SaveStateFile(path, States.Frame, &error)) {
        StateFailed(SlotText("not saved:") + " " + QString::fromStdString(ShortReason(error, path)), error);
        return;
    }
    ShowOverlayMessage(SlotText("saved"));
}

void LoadNow() {
    const std::string path = StateSlotPath(States.Slot);
    u64 frame = 0;
    std::string error;
    if (!LoadStateFile(path, &frame, &error)) {
        StateFailed(QString("State %1: %2").arg(States.Slot).arg(QString::fromStdString(ShortReason(error, path))),
                    error);
        return;
    }
    // The input recording covers one machine from its load: this is another.
    RecorderStop();
    States.Frame = frame;
    ShowOverlayMessage(SlotText("loaded"));
}

void StepBack() {
    // At the oldest frame kept, the picture stays there while the key is held.
    std::string fault;
    const int back = StepBackMachine(States.Ring, 1, &States.Snapshot, &fault);
    if (back > 0 && States.Frame > 0) --States.Frame;
    if (back < 0 || States.Snapshot.empty()) return;
    RecorderStop();
}

}  // namespace

StateKeyAction StateKeyFor(DesktopCommand command) {
    if (command >= DesktopCommand::Slot0 && command <= DesktopCommand::Slot9)
        return {StateCommand::ChooseSlot, int(command) - int(DesktopCommand::Slot0)};
    switch (command) {
    case DesktopCommand::SaveState: return {StateCommand::Save, 0};
    case DesktopCommand::LoadState: return {StateCommand::Load, 0};
    case DesktopCommand::Rewind: return {StateCommand::Rewind, 0};
    case DesktopCommand::FastForward: return {StateCommand::FastForward, 0};
    default: return {StateCommand::None, 0};
    }
}

void RunStateCommand(const StateKeyAction& action, bool pressed) {
    switch (action.Command) {
    case StateCommand::ChooseSlot:
        if (!pressed) break;
        States.Slot = action.Slot;
        ShowOverlayMessage(QString("Slot %1").arg(action.Slot));
        break;
    case StateCommand::Save:
        if (pressed && States.Loaded) States.SaveAsked = true;
        break;
    case StateCommand::Load:
        if (!pressed || !States.Loaded) break;
        if (!std::filesystem::exists(StateSlotPath(States.Slot))) {
            ShowOverlayMessage(QString("No state in slot %1").arg(States.Slot));
            break;
        }
        States.LoadAsked = true;
        break;
    case StateCommand::Rewind:
        SetRewindHeld(pressed);
        break;
    case StateCommand::FastForward:
        SetFastForwardHeld(pressed);
        break;
    case StateCommand::None:
        break;
    }
}

bool HandleStateKey(DesktopCommand command, bool pressed) {
    StateKeyAction action = StateKeyFor(command);
    if (action.Command == StateCommand::None) return false;
    RunStateCommand(action, pressed);
    return true;
}

void SetRewindHeld(bool held) {
    const bool was = Holding();
    States.Rewind = held;
    if (held) ShowOverlayMessage("Rewinding");
    HoldChanged(was);
}

void SetFastForwardHeld(bool held) {
    const bool was = Holding();
    States.FastForward = held;
    if (held) ShowOverlayMessage("Fast forward");
    HoldChanged(was);
}

bool RewindHeld() { return States.Rewind; }
bool FastForwardHeld() { return States.FastForward; }
void SetRewindSeconds(int seconds) { States.Ring.SetLength(seconds); }
int StateSlot() { return States.Slot; }

std::string StateDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // The base directory must be absolute; a relative one is ignored.
    if (data && data[0] == '/') return std::string(data) + "/varnok/states";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/varnok/states";
}

std::string StateSlotPath(int slot) {
    if (!States.Loaded) return "";
    return StateDirectory() + "/" + States.ImageName + "." + States.ImageHash.substr(0, 16) + ".slot" +
           std::to_string(slot) + ".state";
}

void StatesMachineLoaded(const std::string& imagePath) {
    States.Loaded = MachineLoaded() != 0;
    States.ImageName = std::filesystem::path(imagePath).filename().string();
    States.ImageHash = States.Loaded ? Sha1Hex(ImageDigest()) : "";
    States.Frame = 0;
    States.SaveAsked = States.LoadAsked = false;
    States.Ring.Clear();
    States.Snapshot.clear();
}

void StatesMachineClosed() {
    States.Loaded = false;
    States.SaveAsked = States.LoadAsked = false;
    States.Ring.Clear();
    States.Snapshot.clear();
}

void StatesFrameEnd() {
    if (!States.Loaded || !MachineLoaded()) return;
    ++States.Frame;
    if (States.SaveAsked) {
        States.SaveAsked = false;
        SaveNow();
    }
    if (States.LoadAsked) {
        States.LoadAsked = false;
        LoadNow();
    }
    if (States.Rewind) {
        --States.Frame;  // the frame that just ran is dropped with the rest of the future
        StepBack();
        ShowOverlayMessage("Rewinding");
        return;
    }
    States.Snapshot.clear();
    States.Ring.RecordMachine();
    if (States.FastForward) {
        // Timer pacing waits out a quarter of its period, in whole milliseconds that average to it.
        const u32 wait = (FramePeriodMs + u32(States.FastForwardStep % FastForwardTimes)) / FastForwardTimes;
        States.FastForwardStep = (States.FastForwardStep + 1) % FastForwardTimes;
        if (pacing.FrameSkipMode == TimerPacingMode) pacing.LastFrameTime = HostMilliseconds() - (FramePeriodMs - wait);
        ShowOverlayMessage("Fast forward");
    }
}
