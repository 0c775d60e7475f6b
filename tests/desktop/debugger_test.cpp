// The debugger window on our own result-protocol image: a breakpoint at a
// label stops the game there, the steps land where they should, a register
// edit changes what the program does, and breakpoints come back with the image.
#include <QListWidget>
#include <QRegularExpression>
#include <QPushButton>
#include <filesystem>

#include "core/memory.h"
#include "host/desktop/bindings.h"
#include "host/desktop/debugger.h"
#include "host/tools/debug_session.h"
#include "host/tools/symbols.h"
#include "machine/machine.h"
#include "tests/desktop/desktop_fixture.h"

namespace fs = std::filesystem;

namespace {

class DebuggerTest : public DesktopTest {
public:
    std::string OpenBuilt(const std::string& name) {
        std::string from = std::string(VARNOK_BINARY_DIR) + "/test-cartridges/" + name;
        fs::copy_file(from + ".nes", Dir + "/" + name + ".nes", fs::copy_options::overwrite_existing);
        fs::copy_file(from + ".dbg", Dir + "/" + name + ".dbg", fs::copy_options::overwrite_existing);
        OpenImage(Dir + "/" + name + ".nes");
        EXPECT_TRUE(MachineLoaded());
        return Dir + "/" + name + ".nes";
    }
    u16 At(const char* label) {
        u16 a = 0;
        EXPECT_TRUE(DebuggerSymbols().Lookup(label, &a)) << label;
        return a;
    }
    template <class T>
    T* Find(const char* name) {
        T* w = DebuggerWidget()->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Click(const char* button) {
        QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
        Pump();
    }
    // Frames of the desktop's loop until the game stops (at most `limit`).
    void RunUntilStopped(int limit = 20) {
        for (int f = 0; f < limit && machine.EmulationRunning; ++f) ASSERT_EQ(RunDesktopFrame(), 1);
        ASSERT_FALSE(machine.EmulationRunning) << "did not stop";
    }
    void AddBreakpoint(const char* where, const char* kinds = "x") {
        Find<QLineEdit>("breakAddress")->setText(where);
        Find<QLineEdit>("breakKinds")->setText(kinds);
        Click("addBreakpoint");
    }
    void TearDown() override {
        DebuggerSession().Breakpoints.clear();
        DebuggerSession().ClearGoal();
        if (DebuggerWidget()) DebuggerWidget()->hide();
        DesktopTest::TearDown();
    }
};

TEST_F(DebuggerTest, BreakpointAtLabelAndTheSteps) {
    OpenBuilt("report_pass");
    ASSERT_EQ(CommandForKey(Qt::Key_F10), DesktopCommand::Debugger);
    Key(Qt::Key_F10);
    ASSERT_NE(DebuggerWidget(), nullptr);
    ASSERT_TRUE(DebuggerWidget()->isVisible());
    AddBreakpoint("add_one");
    ASSERT_EQ(DebuggerSession().Breakpoints.size(), 1u);
    EXPECT_EQ(Find<QListWidget>("breakpoints")->item(0)->text().toStdString(), "x add_one  $C074-$C074");

    machine.EmulationRunning = 1;
    RunUntilStopped();
    const CpuRegisterRecord& r = *cpu.CpuRegisters;
    EXPECT_EQ(r.PC, At("add_one"));
    // The listing shows PC under its label, with the operand's name, after a
    // few instructions before it.
    QListWidget* code = Find<QListWidget>("disassembly");
    int at = -1;
    for (int i = 0; i < code->count(); ++i)
        if (code->item(i)->text().startsWith(">")) at = i;
    ASSERT_GT(at, 1) << "no instructions listed before PC";
    EXPECT_EQ(code->item(at - 1)->text().toStdString(), "add_one:");
    EXPECT_EQ(code->item(at)->text().toStdString(), ">* C074  INC counter");
    EXPECT_TRUE(code->item(at - 2)->text().contains(QRegularExpression("^   C0[67][0-9A-F]  ")))
        << code->item(at - 2)->text().toStdString();

    // Out of the routine: after the JSR in the loop.
    const u16 loop = At("count_loop");
    DebuggerSession().Breakpoints.clear();
    Click("stepOut");
    RunUntilStopped();
    EXPECT_EQ(r.PC, loop + 3);
    Click("step");  // INX
    Click("step");  // BNE count_loop
    EXPECT_EQ(r.PC, loop);
    const u8 count = mem.CpuMemory[At("counter")];
    Click("stepOver");
    RunUntilStopped();
    EXPECT_EQ(r.PC, loop + 3);
    EXPECT_EQ(mem.CpuMemory[At("counter")], u8(count + 1));
    // A line for the next scanline, then the frame end.
    const int line = frame.CurrentScanline;
    Click("runLine");
    RunUntilStopped();
    EXPECT_EQ(frame.CurrentScanline, line + 1);
    // The loop finishes the frame end it stops at, as a pause there does.
    Click("runFrame");
    RunUntilStopped();
    EXPECT_EQ(frame.CurrentScanline, FrameEndLine + 1);
}

TEST_F(DebuggerTest, RegisterEditChangesTheOutcomeAndBreakpointsAreRemembered) {
    std::string image = OpenBuilt("report_pass");
    Key(Qt::Key_F10);
    AddBreakpoint("count_loop");
    machine.EmulationRunning = 1;
    RunUntilStopped();
    ASSERT_EQ(cpu.CpuRegisters->PC, At("count_loop"));
    AddBreakpoint("$6000", "w");  // the start wrote there already
    // X counts the calls up to 256: set it to the last one, and the count comes out wrong.
    DebuggerSession().Breakpoints.erase(DebuggerSession().Breakpoints.begin());
    QLineEdit* x = Find<QLineEdit>("registerX");
    x->setText("FF");
    emit x->editingFinished();
    EXPECT_EQ(cpu.CpuRegisters->X, 0xFF);
    Click("continue");
    RunUntilStopped();  // at the write of the result
    Click("step");
    EXPECT_EQ(mem.CpuMemory[0x6000], 1);  // "Count is wrong"

    // The breakpoints set with the window come back when the image is opened again.
    CloseCartridge();
    DebuggerSession().Breakpoints.clear();
    OpenImage(image);
    ASSERT_EQ(DebuggerSession().Breakpoints.size(), 2u);
    EXPECT_EQ(DebuggerSession().Breakpoints[1].Text, "$6000");
    EXPECT_EQ(DebuggerSession().Breakpoints[1].Kinds, BreakWrite);
}

}  // namespace
