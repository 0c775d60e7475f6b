/*
 * Keeps one debug session, one symbol table and the loaded image's path for the whole program, and
 * builds one window over them. The window reads registers, the stack and a disassembly listing
 * from the CPU. Its buttons set a goal on the session and restart emulation; while the session is
 * active, the desktop loop calls DebuggerRunFrame each frame, which pauses the machine and
 * refreshes the window when the run stops short. Breakpoints are written to a per-image text file
 * on every change and read back by DebuggerMachineChanged after that image's labels are loaded.
 */
#include "host/desktop/debugger.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

#include "core/cpu.h"
#include "host/desktop/settings.h"
#include "host/desktop/shell.h"
#include "host/desktop/viewers.h"
#include "host/tools/debug_session.h"
#include "host/tools/disassembler.h"
#include "host/tools/symbols.h"
#include "machine/frame.h"
#include "machine/machine.h"
#include "sound/stream.h"

namespace {

DebugSession Session;
SymbolTable Symbols;
std::string Image;
// Passed to Session.Run and cleared as it is read, so it counts for one run only; a step or a
// register edit clears it because the machine no longer stands where the run stopped.
bool Resume = false;        // the next run starts on the instruction it stopped at
// Set only when activating the window paused a running game, so deactivating resumes only a pause
// this window made; Go clears it because the goal run it starts must not be touched by a later
// deactivation.
bool PausedByFocus = false;
// Instruction rows only; label rows are added on top of these.
constexpr int ListedInstructions = 24;

// Upper-case, zero-padded: Hex(0xC0, 4) gives "00C0".
QString Hex(unsigned v, int digits) { return QString("%1").arg(v, digits, 16, QChar('0')).toUpper(); }

// Breakpoints are remembered per image in the settings folder.
QString BreakpointFile() {
    // With no image, saving does nothing, and loading finds no file and leaves the list empty.
    if (Image.empty()) return {};
    // Keyed by file name alone: "/games/x.nes" gives "<settings>/breakpoints/x.nes.txt".
    return SettingsFolder() + "/breakpoints/" + QFileInfo(QString::fromStdString(Image)).fileName() + ".txt";
}

void SaveBreakpoints() {
    QString path = BreakpointFile();
    if (path.isEmpty()) return;
    // Creates the breakpoints folder on the first save.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    QTextStream out(&f);
    // Writes the text as typed (a label or a range), not the resolved addresses, so that loading
    // resolves labels anew against the image's symbols.
    for (const Breakpoint& b : Session.Breakpoints)
        out << QString::fromStdString(BreakKindsText(b.Kinds)) << ' ' << QString::fromStdString(b.Text) << '\n';
}

void LoadBreakpoints() {
    // Cleared first, so a missing file leaves no breakpoints.
    Session.Breakpoints.clear();
    QFile f(BreakpointFile());
    if (!f.open(QIODevice::ReadOnly)) return;
    QTextStream in(&f);
    while (!in.atEnd()) {
        QStringList parts = in.readLine().split(' ', Qt::SkipEmptyParts);
        // Only lines that split into exactly a kinds field and a text field are read; others are
        // skipped.
        if (parts.size() != 2) continue;
        Breakpoint b;
        b.Kinds = ParseBreakKinds(parts[0].toStdString());
        b.Text = parts[1].toStdString();
        // Kept only when the kinds parse to nonzero and the text resolves; a label absent from the
        // current symbols drops that line.
        if (b.Kinds && ParseBreakpointRange(b.Text, &Symbols, &b.First, &b.Last)) Session.Breakpoints.push_back(b);
    }
}

// Register fields are writable only in this state.
bool Stopped() { return MachineStarted() && !machine.EmulationRunning; }

class DebuggerWindow : public QWidget {
public:
    DebuggerWindow() {
        setWindowTitle("Debugger");
        setObjectName("debugger");
        auto* layout = new QHBoxLayout(this);
        Code = new QListWidget;
        Code->setObjectName("disassembly");
        Code->setMinimumWidth(320);
        layout->addWidget(Code, 2);
        auto* side = new QVBoxLayout;
        layout->addLayout(side, 1);
        auto* regs = new QGridLayout;
        const char* names[] = {"A", "X", "Y", "S", "P", "PC"};
        // Six fields in two rows of three, each a label row over a field row: i = 4 (P) puts its
        // label in row 2 and its field in row 3, column 1.
        for (int i = 0; i < 6; ++i) {
            Registers[i] = new QLineEdit;
            Registers[i]->setObjectName(QString("register") + names[i]);
            regs->addWidget(new QLabel(names[i]), i / 3 * 2, i % 3);
            regs->addWidget(Registers[i], i / 3 * 2 + 1, i % 3);
            connect(Registers[i], &QLineEdit::editingFinished, this, [this, i] { EditRegister(i); });
        }
        side->addLayout(regs);
        Flags = new QLabel;
        Flags->setObjectName("flags");
        side->addWidget(Flags);
        Stack = new QLabel;
        Stack->setObjectName("stack");
        Stack->setWordWrap(true);
        side->addWidget(Stack);
        auto* steps = new QGridLayout;
        auto button = [&](const char* text, const char* name, int row, int col, auto act) {
            auto* b = new QPushButton(text);
            b->setObjectName(name);
            connect(b, &QPushButton::clicked, this, act);
            steps->addWidget(b, row, col);
        };
        button("Step", "step", 0, 0, [this] { Step(); });
        button("Over", "stepOver", 0, 1, [this] { Go([] { Session.StepOver(); }); });
        button("Out", "stepOut", 0, 2, [this] { Go([] { Session.StepOut(); }); });
        button("Line", "runLine", 1, 0, [this] { Go([] { Session.RunToScanline(); }); });
        button("Frame", "runFrame", 1, 1, [this] { Go([] { Session.RunToFrameEnd(); }); });
        // Clearing the goal leaves only the breakpoints to stop the run.
        button("Continue", "continue", 1, 2, [this] { Go([] { Session.ClearGoal(); }); });
        side->addLayout(steps);
        auto* add = new QHBoxLayout;
        Where = new QLineEdit;
        Where->setObjectName("breakAddress");
        Where->setPlaceholderText("label, $C000 or $0200-$02FF");
        Kinds = new QLineEdit("x");
        Kinds->setObjectName("breakKinds");
        Kinds->setMaximumWidth(40);
        auto* addButton = new QPushButton("Add");
        addButton->setObjectName("addBreakpoint");
        add->addWidget(Where);
        add->addWidget(Kinds);
        add->addWidget(addButton);
        side->addLayout(add);
        connect(addButton, &QPushButton::clicked, this, [this] { AddTyped(); });
        connect(Where, &QLineEdit::returnPressed, this, [this] { AddTyped(); });
        Breaks = new QListWidget;
        Breaks->setObjectName("breakpoints");
        side->addWidget(Breaks);
        auto* remove = new QPushButton("Remove");
        remove->setObjectName("removeBreakpoint");
        side->addWidget(remove);
        connect(remove, &QPushButton::clicked, this, [this] {
            int row = Breaks->currentRow();
            // The row is the index into Session.Breakpoints, because Refresh lists them in that
            // order.
            if (row < 0 || row >= int(Session.Breakpoints.size())) return;
            Session.Breakpoints.erase(Session.Breakpoints.begin() + row);
            SaveBreakpoints();
            Refresh();
        });
        Message = new QLabel;
        Message->setObjectName("message");
        side->addWidget(Message);
        // A click on a line sets or clears an execute breakpoint there.
        connect(Code, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
            bool ok = false;
            // Label rows are added as plain text without UserRole data, so ok stays false for them
            // and nothing toggles.
            u16 at = u16(item->data(Qt::UserRole).toUInt(&ok));
            if (ok) ToggleAt(at);
        });
        resize(720, 480);
    }

    void Refresh() {
        if (!MachineStarted()) return;
        const CpuRegisterRecord& r = *cpu.CpuRegisters;
        const u16 values[6] = {r.A, r.X, r.Y, r.S, r.P, r.PC};
        for (int i = 0; i < 6; ++i)
            if (!Registers[i]->hasFocus()) Registers[i]->setText(Hex(values[i], i == 5 ? 4 : 2));
        for (auto* e : Registers) e->setReadOnly(!Stopped());
        QString f;
        const char* letters = "NV-BDIZC";
        // Bit 7 comes first, and a clear bit shows '.': P = $24 gives "..-..I..".
        for (int b = 7; b >= 0; --b) f += (r.P >> b) & 1 ? QChar(letters[7 - b]) : QChar('.');
        Flags->setText("Flags " + f + QString("   line %1").arg(frame.CurrentScanline));
        QString stack = "Stack:";
        // Shows up to 16 bytes from S+1 upward, stopping at $1FF: S = $FD shows only $1FE and
        // $1FF.
        for (int s = r.S + 1; s <= 0xFF && s <= r.S + 16; ++s) stack += " " + Hex(PeekCpu(u16(0x100 + s)), 2);
        Stack->setText(stack);
        Code->clear();
        u16 pc = ListingStart(r.PC);
        const int* windows = CurrentWindowOffsets();
        for (int n = 0; n < ListedInstructions; ++n) {
            if (const Symbol* s = Symbols.Find(pc, windows)) Code->addItem(QString::fromStdString(s->Name) + ":");
            Disassembly d = Disassemble(pc, &Symbols);
            bool brk = false;
            // Marks the row with '*' when any execute breakpoint's range covers this address.
            for (const Breakpoint& b : Session.Breakpoints) brk = brk || ((b.Kinds & BreakExecute) && pc >= b.First && pc <= b.Last);
            auto* item = new QListWidgetItem(QString(pc == r.PC ? ">" : " ") + (brk ? "*" : " ") + " " + Hex(pc, 4) +
                                             "  " + QString::fromStdString(d.Text));
            // Keeps the address for the double-click handler.
            item->setData(Qt::UserRole, unsigned(pc));
            Code->addItem(item);
            // Wraps past $FFFF back to $0000.
            pc = u16(pc + d.Length);
        }
        Breaks->clear();
        for (const Breakpoint& b : Session.Breakpoints)
            Breaks->addItem(QString::fromStdString(BreakKindsText(b.Kinds) + " " + b.Text) +
                            QString("  $%1-$%2").arg(Hex(b.First, 4), Hex(b.Last, 4)));
    }

    void SetMessage(const QString& text) { Message->setText(text); }

    // Where the listing starts: a few instructions before PC when a walk from
    // there lands on PC exactly (code cannot be read backwards for certain;
    // the longest such walk is the likeliest), else PC itself.
    static u16 ListingStart(u16 pc) {
        constexpr int MostBytesBefore = 12;
        // Tries the longest distance first, so the earliest start that lands on PC wins.
        for (int back = MostBytesBefore; back > 0; --back) {
            u16 at = u16(pc - back);
            int steps = 0;
            // Stops after `back` instructions, on reaching PC, or once a step passes PC (pc - at
            // then wraps past `back`). Example: PC = $C010, back = 12 starts at $C004; four 3-byte
            // instructions land on $C010, so the listing starts at $C004.
            while (steps < back && at != pc && u16(pc - at) <= back) {
                // Only lengths matter here, so no symbols are given.
                at = u16(at + Disassemble(at, nullptr).Length);
                ++steps;
            }
            if (at == pc) return u16(pc - back);
        }
        return pc;
    }

protected:
    bool event(QEvent* e) override {
        // The game stands still while this window has the keyboard.
        if (e->type() == QEvent::WindowActivate && MachineStarted() && machine.EmulationRunning && !Session.HasGoal()) {
            machine.EmulationRunning = 0;
            PauseSound();
            PausedByFocus = true;
            Refresh();
        } else if (e->type() == QEvent::WindowDeactivate && PausedByFocus) {
            PausedByFocus = false;
            // Resumes only if the machine is still paused; something else may have started it
            // meanwhile.
            if (MachineStarted() && !machine.EmulationRunning) {
                machine.EmulationRunning = 1;
                ResumeSound();
            }
        }
        return QWidget::event(e);
    }

private:
    QListWidget* Code;
    QListWidget* Breaks;
    QLineEdit* Registers[6];
    QLineEdit* Where;
    QLineEdit* Kinds;
    QLabel* Flags;
    QLabel* Stack;
    QLabel* Message;

    void EditRegister(int i) {
        if (!Stopped()) return;
        bool ok = false;
        unsigned v = Registers[i]->text().toUInt(&ok, 16);
        CpuRegisterRecord& r = *cpu.CpuRegisters;
        // Hex only, up to $FF, or $FFFF for PC; bad text changes nothing and is replaced by the
        // current value at the Refresh below.
        if (ok && v <= (i == 5 ? 0xFFFFu : 0xFFu)) {
            // Indexed in the same order as the Registers fields for i < 5.
            u8* bytes[5] = {&r.A, &r.X, &r.Y, &r.S, &r.P};
            if (i == 5) r.PC = u16(v);
            else *bytes[i] = u8(v);
            Resume = false;
        }
        Refresh();
        ViewersRefresh();
    }

    void Step() {
        if (!MachineStarted()) return;
        // With the game running, the first press only pauses it; later presses step one
        // instruction each.
        if (machine.EmulationRunning) {  // the first press stops the game
            machine.EmulationRunning = 0;
            PauseSound();
        } else {
            Session.StepInstruction();
            Resume = false;
        }
        Refresh();
        ViewersRefresh();
    }

    // Sets the goal and lets the loop run to it, checking as it goes.
    template <class F>
    void Go(F setGoal) {
        if (!MachineStarted()) return;
        setGoal();
        PausedByFocus = false;
        // The run starts by executing the instruction it stopped on, rather than stopping on it
        // again.
        Resume = true;
        machine.EmulationRunning = 1;
        ResumeSound();
        SetMessage("Running");
    }

    void AddTyped() {
        Breakpoint b;
        // The kinds field starts as "x".
        b.Kinds = ParseBreakKinds(Kinds->text().trimmed().toStdString());
        b.Text = Where->text().trimmed().toStdString();
        if (!b.Kinds || !ParseBreakpointRange(b.Text, &Symbols, &b.First, &b.Last)) {
            SetMessage("Not an address, range or label: " + Where->text());
            return;
        }
        Session.Breakpoints.push_back(b);
        SaveBreakpoints();
        Where->clear();
        Refresh();
    }

    void ToggleAt(u16 at) {
        auto& list = Session.Breakpoints;
        for (size_t i = 0; i < list.size(); ++i) {
            // Removes only a single-address breakpoint whose kinds are exactly execute; a range
            // covering the address or one with more kinds stays, and a new one is added beside it.
            if (list[i].Kinds == BreakExecute && list[i].First == at && list[i].Last == at) {
                list.erase(list.begin() + long(i));
                SaveBreakpoints();
                Refresh();
                return;
            }
        }
        Breakpoint b;
        b.First = b.Last = at;
        const Symbol* s = Symbols.Find(at, CurrentWindowOffsets());
        // The text is the label's name or "$C000"-style, so it resolves again when read back from
        // the file.
        b.Text = s ? s->Name : "$" + Hex(at, 4).toStdString();
        list.push_back(b);
        SaveBreakpoints();
        Refresh();
    }
};

// Made on the first ToggleDebugger and kept afterwards; until then it is null, which the functions
// below check.
DebuggerWindow* Window = nullptr;

}  // namespace

void ToggleDebugger() {
    if (!Window) Window = new DebuggerWindow;
    if (Window->isVisible()) {
        Window->hide();
        return;
    }
    // Filled in before showing, so the window never appears with stale contents.
    Window->Refresh();
    Window->show();
    Window->raise();
    Window->activateWindow();
}

// Null until the window is first opened.
QWidget* DebuggerWidget() { return Window; }
DebugSession& DebuggerSession() { return Session; }
const SymbolTable& DebuggerSymbols() { return Symbols; }

// True makes the desktop loop run the frame through DebuggerRunFrame instead of the plain frame.
bool DebuggerRunsFrame() { return Session.Active(); }

bool DebuggerRunFrame() {
    // Read and cleared in one place, so only the run right after a stop or a Go resumes past the
    // stopping instruction.
    const bool resume = Resume;
    Resume = false;
    const RunStop stop = Session.Run(resume);
    // The frame ran to its end without stopping: the loop finishes the frame as usual.
    if (stop == RunStop::FrameEnd) return true;
    machine.EmulationRunning = 0;
    PauseSound();
    // The picture as far as it is drawn.
    PresentFrame();
    // Continuing runs the instruction it stopped on.
    Resume = true;
    if (Window) {
        // LastHit indexes Session.Breakpoints; a negative value falls back to "Stopped".
        if (stop == RunStop::Breakpoint && Session.LastHit() >= 0)
            Window->SetMessage("Breakpoint " + QString::fromStdString(Session.Breakpoints[size_t(Session.LastHit())].Text));
        else
            Window->SetMessage("Stopped");
        Window->Refresh();
    }
    // True only if the stop happened exactly at the frame end, so the loop still does its
    // frame-end steps.
    return frame.AtFrameEnd;
}

void DebuggerFrameEnd() {
    // A hidden window is not refreshed.
    if (Window && Window->isVisible()) Window->Refresh();
}

void DebuggerMachineChanged(const std::string& imagePath) {
    Image = imagePath;
    // Old labels and goal go first; the new labels load before the breakpoints so that labels in
    // the saved texts resolve against this image.
    Symbols.Clear();
    Session.ClearGoal();
    Resume = false;
    // Each problem reported while loading the labels is printed to stderr.
    for (const std::string& m : Symbols.LoadBeside(imagePath)) std::fprintf(stderr, "varnok: %s\n", m.c_str());
    LoadBreakpoints();
    if (Window) Window->Refresh();
}
