/*
 * Loads and saves DesktopSettings as an INI file in the XDG config folder. LoadSettings starts
 * from the defaults and then takes each key the file has, if its value passes its check. It
 * collects refused keys into one message and keeps a .bad copy of the file. SaveSettings writes
 * every current value to a draft in a temporary folder with QSettings, then moves the text into
 * place through QSaveFile. The real file is replaced only when the whole write commits.
 */
#include "host/desktop/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "host/desktop/bindings.h"
#include "host/desktop/devices.h"

DesktopSettings Settings;

namespace {

// Indexed by FrameSkipMode: mode 0 is "auto1" and mode 5 is "3".
const char* const FrameSkipNames[6] = {"auto1", "auto2", "0", "1", "2", "3"};
const char* const PadRoleNames[DesktopPadRoleCount] = {"B", "A", "Select", "Start", "Rewind", "FastForward"};
constexpr int MaxRewindSeconds = 3600;

// How a refused setting is named to the user: its key and what the file says.
QString WrongValue(QSettings& s, const QString& key) {
    QVariant v = s.value(key);
    // A list value is shown joined with commas, so a list given for a number key is reported
    // legibly.
    QString text = v.typeId() == QMetaType::QStringList ? v.toStringList().join(", ") : v.toString();
    return QString("%1 = \"%2\"").arg(key, text);
}

// A value in a list of accepted ones, or the default and a note of the key.
int Choice(QSettings& s, const char* key, std::initializer_list<int> accepted, int fallback, QStringList& wrong) {
    // A missing key takes the default with no complaint; only present but unusable values are
    // reported.
    if (!s.contains(key)) return fallback;
    bool ok = false;
    // The value is trimmed before parsing: "2 " gives 2, while "2x" or "4" for window/size is
    // refused.
    int v = s.value(key).toString().trimmed().toInt(&ok);
    for (int a : accepted)
        if (ok && v == a) return v;
    wrong << WrongValue(s, key);
    return fallback;
}

// Only the first save failure of a run is printed, so repeated saves do not repeat it.
void SayOnce(const QString& text) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "varnok: %s\n", text.toLocal8Bit().constData());
}

}  // namespace

QString SettingsFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base directory rules ignore a relative path.
    if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + "/.config";
    return base + "/varnok";
}

QString SettingsPath() { return SettingsFolder() + "/varnok.conf"; }

// A mode outside 0-5 gets an empty name.
const char* FrameSkipName(int mode) { return mode >= 0 && mode < 6 ? FrameSkipNames[mode] : ""; }

int FrameSkipFromName(const QString& name) {
    for (int i = 0; i < 6; ++i)
        if (name.trimmed().compare(FrameSkipNames[i], Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int RewindLengthSeconds() { return Settings.RewindSeconds; }

void ResetSettings() {
    Settings = DesktopSettings{};
    ResetKeyBindings();
    DesktopResetPadButtons();
}

QString LoadSettings() {
    // Defaults come first, so keys absent from the file, or refused, end up at their default and
    // not at a value loaded earlier.
    ResetSettings();
    QString path = SettingsPath();
    QFileInfo info(path);
    if (!info.exists()) return {};  // the first run: it is written once something changes
    QFile probe(path);
    // Opening the file first lets the message name a folder or give the open error, before
    // QSettings parses it.
    if (info.isDir() || !probe.open(QIODevice::ReadOnly))
        return QString("The settings file %1 cannot be read (%2); the defaults are used.")
            .arg(path, info.isDir() ? "it is a folder" : probe.errorString());
    probe.close();
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) {
        // Kept for the user to look at: the next change writes a new file.
        QString kept = path + ".bad";
        // QFile::rename does not overwrite, so an older .bad copy is removed first.
        QFile::remove(kept);
        bool moved = QFile::rename(path, kept);
        return QString("The settings file %1 is malformed; the defaults are used%2.")
            .arg(path, moved ? QString(" and the file was moved to %1").arg(kept) : QString());
    }
    QStringList wrong;
    Settings.SizeMode = Choice(s, "window/size", {1, 2, 3}, Settings.SizeMode, wrong);
    Settings.FullScreenDepth = Choice(s, "window/fullScreenDepth", {8, 16}, Settings.FullScreenDepth, wrong);
    if (s.contains("window/frameSkip")) {
        int mode = FrameSkipFromName(s.value("window/frameSkip").toString());
        if (mode >= 0) Settings.FrameSkipMode = mode;
        else wrong << WrongValue(s, "window/frameSkip");
    }
    Settings.LastFolder = s.value("files/lastFolder").toString();
    Settings.RunAhead = Choice(s, "play/runAhead", {0, 1, 2, 3}, Settings.RunAhead, wrong);
    if (s.contains("recording/format")) {
        QString f = s.value("recording/format").toString().trimmed().toLower();
        // Accepted case-insensitively after trimming; any other value leaves the default.
        if (f == "lossless" || f == "mp4") Settings.RecordMp4 = f == "mp4";
        else wrong << "recording/format";
    }
    if (s.contains("states/rewindSeconds")) {
        bool ok = false;
        int v = s.value("states/rewindSeconds").toString().trimmed().toInt(&ok);
        // Seconds must be whole and from 1 to MaxRewindSeconds.
        if (ok && v >= 1 && v <= MaxRewindSeconds) Settings.RewindSeconds = v;
        else wrong << WrongValue(s, "states/rewindSeconds");
    }
    for (int i = 0; i < DesktopCommandCount; ++i) {
        QString key = QString("keys/") + CommandName(DesktopCommand(i));
        if (!s.contains(key)) continue;
        QList<int> keys;
        bool ok = true;
        for (const QString& name : s.value(key).toStringList()) {
            // Blank names are skipped, so a key holding only blanks binds nothing. One unknown
            // name refuses the whole key and leaves that command's default keys.
            if (name.trimmed().isEmpty()) continue;  // "" unbinds
            int k = KeyFromName(name);
            if (!k) ok = false;
            else keys << k;
        }
        if (ok) SetKeys(DesktopCommand(i), keys);
        else wrong << WrongValue(s, key);
    }
    std::string padNames[DesktopPadRoleCount];
    for (int r = 0; r < DesktopPadRoleCount; ++r) {
        QString key = QString("pad/") + PadRoleNames[r];
        padNames[r] = s.value(key).toString().trimmed().toStdString();
    }
    // Each role index returned names a pad key that could not be bound; it is reported with its
    // file entry.
    for (int r : DesktopBindPadButtons(padNames)) wrong << WrongValue(s, QString("pad/") + PadRoleNames[r]);
    if (wrong.isEmpty()) return {};
    // The next change rewrites the file: the user's own entries are kept beside it.
    QString kept = path + ".bad";
    QFile::remove(kept);
    // The file is copied rather than moved, because it stays in use until the next save rewrites
    // it.
    bool copied = QFile::copy(path, kept);
    return QString("The settings file %1 has values that cannot be used (%2); their defaults are used%3.")
        .arg(path, wrong.join("; "), copied ? QString(", and the file as it was is kept as %1").arg(kept) : QString());
}

int SaveSettings() {
    QString path = SettingsPath();
    if (!QDir().mkpath(SettingsFolder())) {
        SayOnce(QString("cannot create the settings folder %1").arg(SettingsFolder()));
        return 0;
    }
    // QSettings writes the text; the file itself goes through QSaveFile.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        SayOnce("cannot write the settings: no temporary folder");
        return 0;
    }
    QString draft = scratch.filePath("varnok.conf");
    {
        // The inner scope ends this QSettings before the draft is read back below.
        QSettings s(draft, QSettings::IniFormat);
        s.setValue("window/size", Settings.SizeMode);
        s.setValue("window/fullScreenDepth", Settings.FullScreenDepth);
        s.setValue("window/frameSkip", FrameSkipName(Settings.FrameSkipMode));
        s.setValue("files/lastFolder", Settings.LastFolder);
        s.setValue("states/rewindSeconds", Settings.RewindSeconds);
        s.setValue("play/runAhead", Settings.RunAhead);
        s.setValue("recording/format", Settings.RecordMp4 ? "mp4" : "lossless");
        for (int i = 0; i < DesktopCommandCount; ++i) {
            QStringList names;
            for (int k : KeysFor(DesktopCommand(i))) names << KeyName(k);
            s.setValue(QString("keys/") + CommandName(DesktopCommand(i)), names);
        }
        for (int r = 0; r < DesktopPadRoleCount; ++r)
            s.setValue(QString("pad/") + PadRoleNames[r], QString::fromStdString(DesktopPadButtonName(r)));
        // sync forces the write now, so status reports its outcome and the draft holds the text.
        s.sync();
        if (s.status() != QSettings::NoError) {
            SayOnce("cannot write the settings");
            return 0;
        }
    }
    QFile text(draft);
    QSaveFile out(path);
    // The steps short-circuit in order. Without commit, QSaveFile leaves the existing settings
    // file untouched.
    if (!text.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || out.write(text.readAll()) < 0 ||
        !out.commit()) {
        SayOnce(QString("cannot write the settings file %1 (%2)").arg(path, out.errorString()));
        return 0;
    }
    // 1 means the file was replaced; 0 means the old file, if any, is still there.
    return 1;
}
