/*
 * Keeps a fixed table of command names and default keys, plus a changeable copy of the current
 * bindings; both are built on first use. Lookups go by command index, which must match the order
 * of DesktopCommand. CommandForKey scans the commands in that order, so a key bound to two
 * commands selects the earlier one. KeyName and KeyFromName convert keys to and from Qt's portable
 * text for the settings file.
 */
#include "host/desktop/bindings.h"

#include <QKeySequence>
#include <array>

#include "core/controllers.h"
#include "host/desktop/window.h"

namespace {

struct CommandEntry {
    const char* Name;
    QList<int> Defaults;
};

const std::array<CommandEntry, DesktopCommandCount>& Commands() {
    // Entries must stay in DesktopCommand order, since index i serves the command with value i; an
    // entry out of place gives one command another's name and keys.
    static const std::array<CommandEntry, DesktopCommandCount> table = {{
        {"A", {Qt::Key_X}},
        {"B", {Qt::Key_Z}},
        {"Select", {Qt::Key_Shift}},
        // The keypad's Enter is Enter too.
        {"Start", {Qt::Key_Return, Qt::Key_Enter}},
        {"Up", {Qt::Key_Up}},
        {"Down", {Qt::Key_Down}},
        {"Left", {Qt::Key_Left}},
        {"Right", {Qt::Key_Right}},
        {"CartInfo", {Qt::Key_F1}},
        {"Reset", {Qt::Key_F2}},
        {"Pause", {Qt::Key_F3}},
        {"Continue", {Qt::Key_F4}},
        {"Quit", {Qt::Key_Escape, Qt::Key_F12}},
        {"FullScreen", {Qt::Key_F}},
        {"Slot0", {Qt::Key_0}},
        {"Slot1", {Qt::Key_1}},
        {"Slot2", {Qt::Key_2}},
        {"Slot3", {Qt::Key_3}},
        {"Slot4", {Qt::Key_4}},
        {"Slot5", {Qt::Key_5}},
        {"Slot6", {Qt::Key_6}},
        {"Slot7", {Qt::Key_7}},
        {"Slot8", {Qt::Key_8}},
        {"Slot9", {Qt::Key_9}},
        {"SaveState", {Qt::Key_F5}},
        {"LoadState", {Qt::Key_F7}},
        {"Rewind", {Qt::Key_Backspace}},
        {"FastForward", {Qt::Key_Tab}},
        {"Debugger", {Qt::Key_F10}},
        {"MemoryViewer", {Qt::Key_F6}},
        {"PictureViewer", {Qt::Key_F11}},
        {"Cheats", {Qt::Key_G}},
        {"Screenshot", {Qt::Key_F8}},
        {"Record", {Qt::Key_F9}},
    }};
    return table;
}

std::array<QList<int>, DesktopCommandCount>& Bound() {
    // Filled once from the defaults, then changed only through SetKeys and ResetKeyBindings.
    static std::array<QList<int>, DesktopCommandCount> bound = [] {
        std::array<QList<int>, DesktopCommandCount> b;
        for (int i = 0; i < DesktopCommandCount; ++i) b[i] = Commands()[i].Defaults;
        return b;
    }();
    return bound;
}

// Rejects None (-1) and anything past Record, so lookups never index outside the tables.
bool Valid(DesktopCommand c) { return int(c) >= 0 && int(c) < DesktopCommandCount; }

}  // namespace

const char* CommandName(DesktopCommand command) { return Valid(command) ? Commands()[int(command)].Name : ""; }

DesktopCommand CommandForKey(int qtKey) {
    for (int i = 0; i < DesktopCommandCount; ++i)
        if (Bound()[i].contains(qtKey)) return DesktopCommand(i);
    return DesktopCommand::None;
}

const QList<int>& KeysFor(DesktopCommand command) {
    static const QList<int> none;
    // An invalid command gets a shared empty list, so the returned reference always refers to a
    // list that lives on.
    return Valid(command) ? Bound()[int(command)] : none;
}

void SetKeys(DesktopCommand command, const QList<int>& qtKeys) {
    if (Valid(command)) Bound()[int(command)] = qtKeys;
}

void ResetKeyBindings() {
    for (int i = 0; i < DesktopCommandCount; ++i) Bound()[i] = Commands()[i].Defaults;
}

QString KeyName(int qtKey) { return QKeySequence(qtKey).toString(QKeySequence::PortableText); }

int KeyFromName(const QString& name) {
    QKeySequence s = QKeySequence::fromString(name.trimmed(), QKeySequence::PortableText);
    // A name that parses to no key or to several keys, such as "X, Y", gives 0.
    if (s.count() != 1) return 0;
    QKeyCombination k = s[0];
    // A key with modifiers ("Ctrl+X") is not one key.
    if (k.keyboardModifiers() != Qt::NoModifier || k.key() == Qt::Key_unknown) return 0;
    // The plain Qt::Key value, the same number CommandForKey and the default table use.
    return int(k.key());
}

