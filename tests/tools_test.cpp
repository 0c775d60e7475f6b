// The tools' share without a window: labels from ld65's debug files and from
// name lists, the disassembly, and breakpoints and steps on the machine,
// which must run it exactly as the frame loop does.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "host/tools/debug_session.h"
#include "host/tools/disassembler.h"
#include "host/tools/symbols.h"
#include "machine/frame.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "tests/support/fake_host.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;

namespace {

std::string Built(const std::string& dir, const std::string& file) {
    return std::string(VARNOK_BINARY_DIR) + "/" + dir + "/" + file;
}

// A vector from the image file: the last bank of the program ends with them.
u16 Vector(const std::vector<u8>& image, u16 vector) {
    size_t at = 16 + size_t(image[4]) * 0x4000 - (0x10000 - vector);
    return u16(image[at] | (image[at + 1] << 8));
}

TEST(Symbols, BundledDebugFilesNameTheVectorsAndRam) {
    for (const char* name : {"demo", "vrc6demo"}) {
        SCOPED_TRACE(name);
        SymbolTable t;
        std::string error;
        ASSERT_TRUE(t.LoadFile(Built("cartridges", std::string(name) + ".dbg"), &error)) << error;
        std::vector<u8> image = ReadWholeFile(Built("cartridges", std::string(name) + ".nes"));
        ASSERT_GT(image.size(), 0x6000u);
        u16 reset = 0, nmi = 0;
        ASSERT_TRUE(t.Lookup("reset", &reset));
        ASSERT_TRUE(t.Lookup("nmi", &nmi));
        EXPECT_EQ(reset, Vector(image, 0xFFFC));
        EXPECT_EQ(nmi, Vector(image, 0xFFFA));
        // Found back from the address, in the bank the vectors' window maps at power-on.
        const Symbol* s = t.Find(reset, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->Name, "reset");
        EXPECT_GE(s->PrgOffset, 0);
        // Zero-page variables are labels too, outside program ROM.
        u16 frameCounter = 0;
        ASSERT_TRUE(t.Lookup("frame", &frameCounter) || t.Lookup("frames", &frameCounter));
        EXPECT_LT(frameCounter, 0x100);
    }
}

TEST(Symbols, BankedLabelsNameOnlyTheMappedBank) {
    SymbolTable t;
    std::string error;
    ASSERT_TRUE(t.LoadNameListText("$8000#InBankTwo#\n", 2, "x.nes.2.nl", &error)) << error;
    ASSERT_TRUE(t.LoadNameListText("$8000#InBankZero#\n$0300#player_x#position\n", 0, "x.nes.0.nl", &error));
    int windows[4] = {2 * 0x4000, 2 * 0x4000 + 0x2000, 0, 0};
    ASSERT_NE(t.Find(0x8000, windows), nullptr);
    EXPECT_EQ(t.Find(0x8000, windows)->Name, "InBankTwo");
    windows[0] = 0;
    EXPECT_EQ(t.Find(0x8000, windows)->Name, "InBankZero");
    windows[0] = 0x4000;  // bank 1: neither
    EXPECT_EQ(t.Find(0x8000, windows), nullptr);
    ASSERT_NE(t.Find(0x0300, windows), nullptr);
    EXPECT_EQ(t.Find(0x0300, windows)->Comment, "position");
}

TEST(Symbols, NameListFixtureBesideTheImage) {
    std::string dir = ScratchDir();
    WriteScratchFile(dir + "/game.nes", TestImage().Bytes());
    auto text = [](const char* t) { return std::vector<u8>(t, t + std::strlen(t)); };
    WriteScratchFile(dir + "/game.nes.ram.nl", text("$0010#score#two bytes\r\n$0200/100#oam#\n\n"));
    WriteScratchFile(dir + "/game.nes.0.nl", text("$C000#Reset#entry\n$C010#Loop##\n"));
    WriteScratchFile(dir + "/game.nes.1.nl", text("$C123#Other#\n"));
    SymbolTable t;
    EXPECT_TRUE(t.LoadBeside(dir + "/game.nes").empty());
    EXPECT_EQ(t.Size(), 5u);
    u16 a = 0;
    ASSERT_TRUE(t.Resolve("oam", &a));
    EXPECT_EQ(a, 0x0200);
    ASSERT_TRUE(t.Resolve("reset", &a));  // a label in another case
    EXPECT_EQ(a, 0xC000);
    ASSERT_TRUE(t.Resolve("$C010", &a));
    EXPECT_EQ(t.Find(a, nullptr)->Name, "Loop");
    EXPECT_EQ(t.Find(0x10, nullptr)->Comment, "two bytes");
    EXPECT_EQ(t.Find(0xC123, nullptr)->Name, "Other");
}

TEST(Symbols, BadFilesAreRefusedInOneLine) {
    struct Case {
        const char* Text;
        bool NameList;
        const char* Where;
    } cases[] = {
        {"C000#NoDollar#\n", true, "x.nl:1:"},
        {"$C000#Fine#\n$12345#TooBig#\n", true, "x.nl:2:"},
        {"$C000##\n", true, "x.nl:1:"},
        {"$C000#has space#\n", true, "x.nl:1:"},
        {"\x7f\x01\x02\xff", true, "x.nl:1:"},
        {"sym\tid=0,name=\"a\",val=0x10,type=lab\n", false, "x.dbg:1: not an ld65 debug file"},
        {"version\tmajor=2,minor=0\nsym\tid=0,name=\"a,val=0x10\n", false, "x.dbg:2: malformed line"},
        {"version\tmajor=2,minor=0\nsym\tid=0,name=\"a\",val=0xZZ,type=lab\n", false, "x.dbg:2: bad value"},
        {"version\tmajor=2,minor=0\nsym\tname=\"a\",val=0x10,type=lab\n", false, "x.dbg:2: missing or bad id"},
        {"", false, "x.dbg:0: not an ld65 debug file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        SymbolTable t;
        std::string error;
        bool ok = c.NameList ? t.LoadNameListText(c.Text, 0, "x.nl", &error) : t.LoadDebugText(c.Text, "x.dbg", &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.rfind(c.Where, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(t.Empty());  // nothing of a refused file is kept
    }
    SymbolTable t;
    std::string error;
    EXPECT_FALSE(t.LoadFile("/nonexistent/x.dbg", &error));
    EXPECT_EQ(error, "/nonexistent/x.dbg: cannot read the file");
}

// A machine on a bundled or test cartridge, loaded from its build directory
// into a scratch one so that no save lands beside the build.
struct LoadedCartridge {
    SymbolTable Symbols;
    explicit LoadedCartridge(const std::string& dir, const std::string& name) {
        ResetFakeHost();
        PowerOnState();
        std::string scratch = ScratchDir();
        std::string to = scratch + "/" + name + ".nes";
        fs::remove(scratch + "/" + name + ".sav");  // each load powers on afresh
        fs::copy_file(Built(dir, name + ".nes"), to, fs::copy_options::overwrite_existing);
        fs::copy_file(Built(dir, name + ".dbg"), scratch + "/" + name + ".dbg", fs::copy_options::overwrite_existing);
        LoadCartridge(to.c_str());
        if (!MachineLoaded()) throw std::runtime_error("cannot load " + to);
        EXPECT_TRUE(Symbols.LoadBeside(to).empty());
        pacing.FrameSkipMode = 2;
        frame.DrawFrame = 1;
    }
    ~LoadedCartridge() { CloseCartridge(); }
    u16 At(const char* label) {
        u16 a = 0;
        EXPECT_TRUE(Symbols.Lookup(label, &a)) << label;
        return a;
    }
};

struct MachinePicture {
    std::vector<u8> Ram, Vram, Frame;
    CpuRegisterRecord Cpu;
    static MachinePicture Take() {
        MachinePicture p;
        p.Ram.assign(mem.CpuMemory, mem.CpuMemory + 0x8000);
        p.Vram.assign(ppu.VideoMemory, ppu.VideoMemory + 0x4000);
        p.Frame.assign(ppu.FrameBuffer, ppu.FrameBuffer + FrameBufferBytes);
        p.Cpu = *cpu.CpuRegisters;
        return p;
    }
};

// Stepping with breakpoints set runs the very machine the frame loop runs.
TEST(DebugSession, CheckedRunIsTheFrameLoop) {
    for (const char* name : {"demo", "vrc6demo"}) {
        SCOPED_TRACE(name);
        MachinePicture fast, checked;
        {
            LoadedCartridge c("cartridges", name);
            for (int f = 0; f < 150; ++f) RunFrame();
            fast = MachinePicture::Take();
        }
        {
            LoadedCartridge c("cartridges", name);
            DebugSession s;
            Breakpoint never;  // reads and writes of an address nothing touches
            never.First = never.Last = 0x5FFF;
            never.Kinds = BreakExecute | BreakRead | BreakWrite;
            s.Breakpoints.push_back(never);
            for (int f = 0; f < 150; ++f) ASSERT_EQ(s.Run(false), RunStop::FrameEnd);
            checked = MachinePicture::Take();
        }
        EXPECT_TRUE(fast.Ram == checked.Ram);
        EXPECT_TRUE(fast.Vram == checked.Vram);
        EXPECT_TRUE(fast.Frame == checked.Frame);
        EXPECT_EQ(fast.Cpu.PC, checked.Cpu.PC);
        EXPECT_EQ(fast.Cpu.CycleCounter, checked.Cpu.CycleCounter);
    }
}

TEST(DebugSession, BreakpointsAndStepsLandWhereTheyShould) {
    LoadedCartridge c("test-cartridges", "report_pass");
    const u16 loop = c.At("count_loop"), addOne = c.At("add_one"), counter = c.At("counter");
    DebugSession s;
    s.Breakpoints.push_back({loop, loop, BreakExecute, "count_loop"});
    RunStop stop = RunStop::FrameEnd;
    for (int f = 0; f < 10 && stop == RunStop::FrameEnd; ++f) stop = s.Run(false);
    ASSERT_EQ(stop, RunStop::Breakpoint);
    EXPECT_EQ(cpu.CpuRegisters->PC, loop);
    EXPECT_EQ(Disassemble(loop, &c.Symbols).Text, "JSR add_one");
    s.Breakpoints.clear();

    // Over the JSR: the count went up and PC is after the call.
    const u8 before = mem.CpuMemory[counter];
    s.StepOver();
    ASSERT_EQ(s.Run(true), RunStop::GoalReached);
    EXPECT_EQ(cpu.CpuRegisters->PC, loop + 3);
    EXPECT_EQ(mem.CpuMemory[counter], u8(before + 1));
    // Into it, then out of it: back after the call again.
    s.StepInstruction();  // INX
    s.StepInstruction();  // BNE count_loop
    s.StepInstruction();  // JSR add_one
    EXPECT_EQ(cpu.CpuRegisters->PC, addOne);
    s.StepOut();
    ASSERT_EQ(s.Run(true), RunStop::GoalReached);
    EXPECT_EQ(cpu.CpuRegisters->PC, loop + 3);
    EXPECT_EQ(mem.CpuMemory[counter], u8(before + 2));

    // A write breakpoint stops before the instruction that writes.
    s.Breakpoints.push_back({counter, counter, BreakWrite, "counter"});
    ASSERT_EQ(s.Run(true), RunStop::Breakpoint);
    EXPECT_EQ(cpu.CpuRegisters->PC, addOne);
    EXPECT_EQ(Disassemble(addOne, &c.Symbols).Text, "INC counter");
    // The result's write, after the message is written.
    s.Breakpoints = {{0x6000, 0x6000, BreakWrite, "$6000"}};
    stop = s.Run(true);
    for (int f = 0; f < 10 && stop == RunStop::FrameEnd; ++f) stop = s.Run(false);
    ASSERT_EQ(stop, RunStop::Breakpoint);
    EXPECT_EQ(cpu.CpuRegisters->PC, c.At("report") + 14);  // STA STATUS after the message loop
}

TEST(DebugSession, ScanlineAndFrameEndGoals) {
    LoadedCartridge c("cartridges", "demo");
    DebugSession s;
    RunFrame();
    s.RunToScanline();
    ASSERT_EQ(s.Run(true), RunStop::GoalReached);
    EXPECT_EQ(frame.CurrentScanline, 241);
    const int line = frame.CurrentScanline;
    s.RunToScanline();
    ASSERT_EQ(s.Run(true), RunStop::GoalReached);
    EXPECT_EQ(frame.CurrentScanline, line + 1);
    s.RunToFrameEnd();
    ASSERT_EQ(s.Run(true), RunStop::GoalReached);
    EXPECT_EQ(frame.CurrentScanline, FrameEndLine);
    EXPECT_TRUE(frame.AtFrameEnd);
}

TEST(DebugSession, BreakpointTextAndKinds) {
    SymbolTable t;
    std::string error;
    ASSERT_TRUE(t.LoadNameListText("$C000#start#\n", -1, "x.nl", &error));
    struct Case {
        const char* Text;
        bool Ok;
        u16 First, Last;
    } cases[] = {
        {"start", true, 0xC000, 0xC000}, {"$0200-$02FF", true, 0x200, 0x2FF}, {"c000", true, 0xC000, 0xC000},
        {"0x6000", true, 0x6000, 0x6000}, {"$0300-$0200", false, 0, 0}, {"nowhere", false, 0, 0},
        {"$10000", false, 0, 0}, {"", false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Text);
        u16 first = 0, last = 0;
        EXPECT_EQ(ParseBreakpointRange(k.Text, &t, &first, &last), k.Ok);
        if (k.Ok) {
            EXPECT_EQ(first, k.First);
            EXPECT_EQ(last, k.Last);
        }
    }
    EXPECT_EQ(ParseBreakKinds("rw"), BreakRead | BreakWrite);
    EXPECT_EQ(ParseBreakKinds("xq"), 0);
    EXPECT_EQ(BreakKindsText(BreakExecute | BreakWrite), "xw");
}

}  // namespace
