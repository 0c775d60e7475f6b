// Qt tests run offscreen unless told otherwise: test discovery runs this
// program without the tests' environment.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {
// The offscreen platform says so each time a window asks for what only a
// real window system does.
void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    QByteArray text = message.toLocal8Bit();
    if (std::strstr(text.constData(), "This plugin does not support")) return;
    if (type == QtDebugMsg) return;
    std::fprintf(stderr, "%s\n", text.constData());
}
}  // namespace

int main(int argc, char** argv) {
    // Offscreen, on a 1280x1024 screen: the Size presets and the scale checks
    // need room for a 3:3 window, which Qt's default 800x800 screen lacks.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::strcmp(platform, "offscreen") == 0) {
        std::string screens = "/tmp/varnok-tests-screens-" + std::to_string(getpid()) + ".json";
        if (FILE* f = std::fopen(screens.c_str(), "w")) {
            std::fputs("{ \"screens\": [ { \"name\": \"varnok\", \"x\": 0, \"y\": 0, \"width\": 1280, "
                       "\"height\": 1024, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n", f);
            std::fclose(f);
            setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
        } else {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
    }
    // Never the user's own settings; each fixture points at its own folder.
    std::string config = "/tmp/varnok-tests-config-" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    qInstallMessageHandler(QuietHandler);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    int result = RUN_ALL_TESTS();
    if (std::strncmp(std::getenv("QT_QPA_PLATFORM"), "offscreen:configfile=", 21) == 0)
        std::remove(std::getenv("QT_QPA_PLATFORM") + 21);
    return result;
}
