/*
 * Turns the program's arguments into a CommandLine: either options and an image to start with, or
 * text to print and an exit code. Help and version return Exit 0 before any other option is
 * checked. Any parse or value error returns Exit 2 with a one-line message and a pointer to
 * --help. Values are compared with exact strings, so --size 02 is refused. Cheat codes are decoded
 * here only to check them; the text as given is what gets stored.
 */
#include "host/desktop/command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include "host/cheats.h"
#include "host/desktop/settings.h"

#ifndef VARNOK_VERSION
#define VARNOK_VERSION "unknown"
#endif

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    QCommandLineParser parser;
    parser.setApplicationDescription("VARNOK plays Famicom/NES cartridge images (mapper 0 and 24).");
    // Single-dash long options would take "-size" for "-s -i -z -e".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    QCommandLineOption fullScreen("fullscreen", "Start in full screen.");
    QCommandLineOption size("size", "Start in the N:N window (1, 2 or 3).", "N");
    QCommandLineOption frameSkip("frame-skip", "Start in frame-skip MODE: auto1, auto2, 0, 1, 2 or 3.", "MODE");
    QCommandLineOption runAhead("run-ahead", "Run N frames ahead of the shown picture (0-3).", "N");
    QCommandLineOption cheat("cheat", "A Game Genie code for this run (repeatable).", "CODE");
    parser.addOptions({help, version, fullScreen, size, frameSkip, runAhead, cheat});
    parser.addPositionalArgument("IMAGE", "The cartridge image to open; without it the open dialog comes first. "
                                          "Put -- before a name that starts with '-'.",
                                 "[--] [IMAGE]");
    // Sets Exit and Output on result and returns it, so every failure path ends with return
    // fail(...).
    auto fail = [&](const QString& why) {
        result.Exit = 2;
        result.Output = "varnok: " + why + "\nTry 'varnok --help'.\n";
        return result;
    };
    // parse, unlike process, neither prints nor exits, which leaves the output and the exit code
    // to the caller.
    if (!parser.parse(arguments)) return fail(parser.errorText());
    if (parser.isSet(help)) {
        result.Exit = 0;
        // Qt names the program by its path, or not at all before the application exists.
        result.Output = parser.helpText().replace(QRegularExpression("^Usage: \\S+"), "Usage: varnok");
        return result;
    }
    if (parser.isSet(version)) {
        result.Exit = 0;
        result.Output = QString("varnok %1\n").arg(VARNOK_VERSION);
        return result;
    }
    // Options that are not given keep the defaults of CommandLine's Options.
    result.Options.FullScreen = parser.isSet(fullScreen);
    if (parser.isSet(size)) {
        QString v = parser.value(size);
        if (v != "1" && v != "2" && v != "3") return fail("--size takes 1, 2 or 3, not '" + v + "'");
        result.Options.SizeMode = v.toInt();
    }
    if (parser.isSet(frameSkip)) {
        QString v = parser.value(frameSkip);
        // A negative result marks an unknown name; it is also how the refusal below is detected.
        result.Options.FrameSkipMode = FrameSkipFromName(v);
        if (result.Options.FrameSkipMode < 0)
            return fail("--frame-skip takes auto1, auto2, 0, 1, 2 or 3, not '" + v + "'");
    }
    if (parser.isSet(runAhead)) {
        QString v = parser.value(runAhead);
        if (v != "0" && v != "1" && v != "2" && v != "3") return fail("--run-ahead takes 0, 1, 2 or 3, not '" + v + "'");
        result.Options.RunAhead = v.toInt();
    }
    // Every code is checked before the image is looked at, and the first bad one fails the whole
    // run.
    for (const QString& code : parser.values(cheat)) {
        CheatCode decoded;
        std::string error;
        if (!ParseGivenCheat(code.toStdString(), &decoded, &error)) return fail("--cheat: " + QString::fromStdString(error));
        result.Options.Cheats.push_back(code.toStdString());
    }
    QStringList images = parser.positionalArguments();
    if (images.size() > 1) return fail("one image at most");
    if (!images.isEmpty()) {
        // An empty argument ("") is refused rather than taken as no image.
        if (images.first().isEmpty()) return fail("an empty image name");
        result.Image = images.first();
    }
    return result;
}
