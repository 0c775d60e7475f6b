// Qt tests run offscreen unless told otherwise: test discovery runs this
// program without the tests' environment.
#include <QApplication>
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
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never the user's own settings; each fixture points at its own folder.
    std::string config = "/tmp/varnok-tests-config-" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    qInstallMessageHandler(QuietHandler);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
