/*
 * Adds the player tools around the machine: run-ahead, cheats, screenshots and video recording.
 * ToolsMachineLoaded must run when an image loads, because LoadedImage names every picture and
 * recording. RunAheadFrameEnd and RecordFrameEnd are called at frame ends. ToggleRecording hooks
 * RecordSound into the sound output until StopRecording unhooks it. One VideoRecorder is shared by
 * these calls, and results are reported through the overlay.
 */
#include "host/desktop/player_tools.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "cartridge/cheats.h"
#include "host/desktop/devices.h"
#include "host/desktop/settings.h"
#include "host/recorder/video.h"
#include "host/cheats.h"
#include "host/desktop/overlay.h"
#include "host/headless/png_writer.h"
#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/run_ahead.h"
#include "picture/ppu.h"

int DesktopRunAhead = 0;
QStringList DesktopGivenCheats;

namespace {
std::string LoadedImage;  // what screenshots are named after
VideoRecorder Recorder;
qint64 LastBehindMessage = 0;

// Passes half the byte count, that is, the number of two-byte units in the region.
void RecordSound(const u8* region, u32 bytes) { Recorder.AddSound(region, int(bytes / 2)); }

// Names files after the loaded image's base name plus the current time down to milliseconds, so
// quick repeats get distinct names. It returns empty when the folder cannot be created.
QString NewPicturePath(const char* extension) {
    QString folder = PicturesFolder();
    if (!QDir().mkpath(folder)) return {};
    QString stem = QFileInfo(QString::fromStdString(LoadedImage)).completeBaseName();
    return folder + "/" + stem + "-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz") + extension;
}
}

void RunAheadFrameEnd() {
    // Runs only after frames whose picture is drawn.
    if (DesktopRunAhead <= 0 || frame.DrawFrame != 1) return;
    std::string fault;
    // A failure with no fault text leaves run-ahead on; only a reported fault switches it off for
    // the session.
    if (!RunAhead(DesktopRunAhead, &fault) && !fault.empty()) {
        // Cannot happen for a snapshot of the same machine; if it did, run-ahead stops.
        std::fprintf(stderr, "varnok: run-ahead is off: %s\n", fault.c_str());
        DesktopRunAhead = 0;
    }
}

void ToolsMachineLoaded(const std::string& imagePath) {
    LoadedImage = imagePath;
    std::vector<std::string> given, notes;
    for (const QString& c : DesktopGivenCheats) given.push_back(c.toStdString());
    std::vector<CheatCode> codes = CheatsForImage(imagePath, given, &notes);
    for (const std::string& note : notes) std::fprintf(stderr, "varnok: %s\n", note.c_str());
    // Every note goes to stderr; only the first fits on the overlay.
    if (!notes.empty()) ShowOverlayMessage(QString::fromStdString(notes.front()));
    if (!codes.empty()) SetCheats(codes);
}

void ToggleCheats() {
    if (cheats.Codes.empty()) {
        ShowOverlayMessage("No cheats for this game");
        return;
    }
    EnableCheats(!cheats.Enabled);
    ShowOverlayMessage(cheats.Enabled ? QString("Cheats on (%1)").arg(cheats.Codes.size()) : QString("Cheats off"));
}

QString PicturesFolder() {
    QString base = qEnvironmentVariable("XDG_PICTURES_DIR");
    // A relative path is treated like an unset one.
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + "/Pictures";
    return base + "/varnok";
}

QString SaveScreenshot() {
    // Nothing is loaded or there is no picture yet: it returns empty without any message.
    if (!MachineLoaded() || !ppu.FrameBuffer) return {};
    QString path = NewPicturePath(".png");
    if (path.isEmpty()) {
        ShowOverlayMessage("Cannot create " + PicturesFolder());
        return {};
    }
    std::string error;
    if (!WriteFramePng(path.toStdString(), ppu.FrameBuffer, &error)) {
        ShowOverlayMessage(QString::fromStdString(error));
        return {};
    }
    ShowOverlayMessage("Screenshot saved to " + path);
    return path;
}

bool Recording() { return Recorder.IsOpen(); }

void ToggleRecording() {
    if (Recorder.IsOpen()) {
        StopRecording();
        return;
    }
    if (!MachineLoaded()) return;
    QString path = NewPicturePath(Settings.RecordMp4 ? ".mp4" : ".mkv");
    std::string error;
    // The empty path is tested first, so Open is never tried without a file name.
    if (path.isEmpty() || !Recorder.Open(path.toStdString(), Settings.RecordMp4, &error)) {
        ShowOverlayMessage(path.isEmpty() ? "Cannot create " + PicturesFolder() : QString::fromStdString(error));
        return;
    }
    DesktopObserveSound(RecordSound);
    // Cleared so the first backlog warning of a new recording is not held back by the previous
    // one.
    LastBehindMessage = 0;
    ShowOverlayMessage("Recording to " + path);
}

void StopRecording() {
    if (!Recorder.IsOpen()) return;
    // Sound is unhooked before Close, so no samples reach a recorder that is closing.
    DesktopObserveSound(nullptr);
    QString path = QString::fromStdString(Recorder.Path());
    std::string error;
    if (Recorder.Close(&error)) ShowOverlayMessage("Recording saved to " + path);
    else ShowOverlayMessage(QString::fromStdString(error));
}

void RecordFrameEnd() {
    if (!Recorder.IsOpen() || !ppu.FrameBuffer) return;
    Recorder.AddFrame(ppu.FrameBuffer, nullptr, 0);
    // Nothing is dropped: a growing queue only costs memory, and the player is told.
    const int waiting = Recorder.Backlog();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Backlog warnings are limited to one every 5 seconds while the queue stays above
    // RecorderBehindFrames.
    if (waiting > RecorderBehindFrames && now - LastBehindMessage > 5000) {
        LastBehindMessage = now;
        std::fprintf(stderr, "varnok: the recording falls behind: %d frames wait for the encoder\n", waiting);
        ShowOverlayMessage(QString("Recording falls behind (%1 frames waiting)").arg(waiting));
    }
}
