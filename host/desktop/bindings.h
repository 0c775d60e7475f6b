#pragma once
// Which key does what: every controller button and every command key has a
// list of Qt keys, the defaults being the keys the program always had. The
// window looks keys up here; the settings file may rebind them.
#include <QList>
#include <QString>
#include <QStringList>

enum class DesktopCommand : int {
    None = -1,
    // Controller 1's buttons.
    ButtonA, ButtonB, Select, Start, Up, Down, Left, Right,
    // The function keys.
    CartInfo, Reset, Pause, Continue, Quit, FullScreen,
    // Save states: the slot keys, save, load, and the two held keys.
    Slot0, Slot1, Slot2, Slot3, Slot4, Slot5, Slot6, Slot7, Slot8, Slot9,
    SaveState, LoadState, Rewind, FastForward,
    // The tools' windows.
    Debugger, MemoryViewer, PictureViewer,
    // Cheats on and off, a screenshot, recording on and off.
    Cheats, Screenshot, Record,
};
constexpr int DesktopCommandCount = int(DesktopCommand::Record) + 1;

// The command's name in the settings file ("A", "Start", "CartInfo", "Slot0"...).
const char* CommandName(DesktopCommand command);
// The command a Qt key (Qt::Key) is bound to, or None.
DesktopCommand CommandForKey(int qtKey);
// The keys bound to a command, in order.
const QList<int>& KeysFor(DesktopCommand command);
void SetKeys(DesktopCommand command, const QList<int>& qtKeys);
void ResetKeyBindings();

// Key names as Qt spells them ("Return", "Esc", "F1", "X", "Backspace").
QString KeyName(int qtKey);
// 0 for a name Qt does not know or one that is more than one key.
int KeyFromName(const QString& name);
