#pragma once
// The desktop program's command line: varnok [OPTIONS] [--] [IMAGE].
#include <QString>
#include <QStringList>

#include "host/desktop/shell.h"

struct CommandLine {
    int Exit = -1;   // -1: run; else end at once with this status
    QString Output;  // what to print first: help or version (stdout) or the complaint (stderr)
    QString Image;   // empty: the open dialog comes first
    StartOptions Options;
};

// `arguments` includes the program name, as QCoreApplication::arguments() does.
CommandLine ParseCommandLine(const QStringList& arguments);
