// varnok: the desktop program. `varnok [IMAGE]` opens IMAGE, or asks for one.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/desktop/shell.h"

int main(int argc, char** argv) {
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
    QApplication app(argc, argv);
    QApplication::setApplicationName("RAZIZEDERE");
    if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || !*argv[1]))) {
        std::fprintf(stderr, "usage: varnok [IMAGE]\n");
        return 2;
    }
    return DesktopMain(argc == 2 ? argv[1] : nullptr);
}
