// Qt tests run offscreen unless told otherwise: test discovery runs this
// program without the tests' environment.
#include <QApplication>
#include <cstdlib>
#include <cstring>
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
    qInstallMessageHandler(QuietHandler);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
