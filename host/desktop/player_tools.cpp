#include "host/desktop/player_tools.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "cartridge/cheats.h"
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
}

void RunAheadFrameEnd() {
    if (DesktopRunAhead <= 0 || frame.DrawFrame != 1) return;
    std::string fault;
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
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + "/Pictures";
    return base + "/varnok";
}

QString SaveScreenshot() {
    if (!MachineLoaded() || !ppu.FrameBuffer) return {};
    QString folder = PicturesFolder();
    if (!QDir().mkpath(folder)) {
        ShowOverlayMessage("Cannot create " + folder);
        return {};
    }
    QString stem = QFileInfo(QString::fromStdString(LoadedImage)).completeBaseName();
    QString path = folder + "/" + stem + "-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss-zzz") + ".png";
    std::string error;
    if (!WriteFramePng(path.toStdString(), ppu.FrameBuffer, &error)) {
        ShowOverlayMessage(QString::fromStdString(error));
        return {};
    }
    ShowOverlayMessage("Screenshot saved to " + path);
    return path;
}
