// varnok: the desktop program. `varnok [OPTIONS] [--] [IMAGE]` opens IMAGE, or asks for one.
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/desktop/command_line.h"
#include "host/desktop/shell.h"

namespace {

// What Qt says while it looks for a window system, held back: if none can be
// used Qt aborts after several lines that do not say what to do.
QList<QByteArray>* StartupMessages = nullptr;

void StartupHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        if (StartupMessages) StartupMessages->append(message.toLocal8Bit());
        return;
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    if (wayland && *wayland && (!x11 || !*x11))
        std::fprintf(stderr,
                     "varnok: no usable Qt platform plugin for WAYLAND_DISPLAY=%s: Qt's Wayland plugin (Debian "
                     "package qt6-wayland) is missing or cannot reach the compositor; set DISPLAY for an X server, "
                     "or use the headless runner: varnok-headless run IMAGE --frames N --png FILE\n",
                     wayland);
    else
        std::fprintf(stderr,
                     "varnok: no usable Qt platform plugin (DISPLAY=%s, QT_QPA_PLATFORM=%s): check that the display "
                     "can be reached, or use the headless runner: varnok-headless run IMAGE --frames N --png FILE\n",
                     x11 ? x11 : "", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "");
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Help and version need no display: answered before Qt looks for one.
    QStringList raw;
    bool asksForText = false;
    for (int i = 0; i < argc; ++i) {
        raw << QString::fromLocal8Bit(argv[i]);
        if (std::strcmp(argv[i], "--") == 0) break;
        for (const char* ask : {"-h", "--help", "-v", "--version"})
            asksForText = asksForText || std::strcmp(argv[i], ask) == 0;
    }
    if (asksForText) {
        CommandLine early = ParseCommandLine(raw);
        if (early.Exit == 0) {
            std::fputs(early.Output.toLocal8Bit().constData(), stdout);
            return 0;
        }
    }
    // Qt would abort without a display; say what to use instead.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!platform || !*platform) && (!x11 || !*x11) && (!wayland || !*wayland)) {
        std::fprintf(stderr,
                     "varnok: no display (DISPLAY is not set); without one use the headless runner: "
                     "varnok-headless run IMAGE --frames N --png FILE\n");
        return 1;
    }
    QList<QByteArray> held;
    StartupMessages = &held;
    QtMessageHandler previous = qInstallMessageHandler(StartupHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    StartupMessages = nullptr;
    for (const QByteArray& line : held) std::fprintf(stderr, "%s\n", line.constData());
    QApplication::setApplicationName("RAZIZEDERE");
    CommandLine line = ParseCommandLine(QCoreApplication::arguments());
    if (line.Exit >= 0) {
        std::fputs(line.Output.toLocal8Bit().constData(), line.Exit ? stderr : stdout);
        return line.Exit;
    }
    StartWith = line.Options;
    QByteArray image = QFile::encodeName(line.Image);
    return DesktopMain(line.Image.isEmpty() ? nullptr : image.constData());
}
