/*
 * Drives the controller ports the way a game does and checks, bit by bit, how button sources reach
 * them. ControllerPortTest points mem.CpuMemory at a 64 KiB buffer and clears all controller state
 * before and after each test, so every CpuRead and CpuWrite acts on fresh, test-owned state. In
 * these tests the keyboard feeds only controller 1, while joystick slots 0 and 1 feed controllers
 * 1 and 2. ParseInputScript is then checked on its own. Finally the headless runner's --input
 * option is checked with a program that copies both controllers into RAM, where a RAM dump reads
 * them back.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/controllers.h"
#include "host/pad_sources.h"
#include "host/headless/input_script.h"
#include "tests/support/images.h"
#include "tests/support/headless_run.h"

namespace {

// The controller ports as the processor reaches them: through CpuRead and
// CpuWrite, so the I/O page's copy into CpuMemory is part of every read.
class ControllerPortTest : public ::testing::Test {
protected:
    // Covers the whole 16-bit address space, so any port address indexes it directly.
    std::vector<u8> Memory = std::vector<u8>(0x10000, 0);

    // CpuMemory must be set before the first CpuRead, because Read checks the byte stored there;
    // releasing the sources keeps buttons held in an earlier test from showing up here.
    void SetUp() override {
        mem.CpuMemory = Memory.data();
        ResetControllerState(MachineStart::PowerOn);
        ReleaseAllSources();
    }
    // Controller state is global, so it is put back before the next test, and the pointer is
    // cleared because the vector goes away with the fixture.
    void TearDown() override {
        ReleaseAllSources();
        ResetControllerState(MachineStart::PowerOn);
        mem.CpuMemory = nullptr;
    }

    // One read gives one button, in the order A B Select Start Up Down Left Right. Each whole byte
    // is compared against 0 or 1, so any stray upper bit set on a read fails the test.
    std::vector<int> Read(u32 port, int count) {
        std::vector<int> bits;
        for (int n = 0; n < count; ++n) {
            u8 b = CpuRead(port);
            EXPECT_EQ(mem.CpuMemory[port], b) << "the port's byte keeps the last read";
            bits.push_back(b);
        }
        return bits;
    }
    // Controller 1's keyboard holds these buttons.
    static void Hold(const std::vector<int>& buttons) {
        for (int b : buttons) SetKeyboardButton(b, true);
    }
};

using Bits = std::vector<int>;

// Held A, Start, Down and Right read as 1 0 0 1 0 1 0 1, and the ninth read wraps back to A. After
// three reads a write restarts at A; after five more, a write of 0xFF restarts it again, giving
// A=1 and B=0.
TEST_F(ControllerPortTest, NineReadsAfterAWriteWrapToA) {
    Hold({ButtonA, ButtonStart, ButtonDown, ButtonRight});  // A, Start, Down, Right
    Read(0x4016, 3);
    CpuWrite(0x4016, 0x00);  // any value restarts: there is no strobe bit
    EXPECT_EQ(Read(0x4016, 9), (Bits{1, 0, 0, 1, 0, 1, 0, 1, 1}));
    Read(0x4016, 5);
    CpuWrite(0x4016, 0xFF);
    EXPECT_EQ(Read(0x4016, 2), (Bits{1, 0}));
}

// Without a write, the position wraps every eight reads.
TEST_F(ControllerPortTest, SixteenReadsWithoutAWriteGiveTheButtonsTwice) {
    Hold({ButtonB, ButtonSelect, ButtonUp, ButtonLeft});  // B, Select, Up, Left
    const Bits once = {0, 1, 1, 0, 1, 0, 1, 0};
    Bits twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(Read(0x4016, 16), twice);
}

// Trace: joystick 1 holds B and Up, giving controller 2 0 1 0 0 1 0 0 0. The write to 0x4017
// restarts only controller 2, so 0x4016 goes on with Start, Up, Down (1 0 1). The later write to
// 0x4016 leaves controller 2 at Down, Left, Right (0 0 0).
TEST_F(ControllerPortTest, EachPortsWriteRestartsOnlyItsOwnController) {
    Hold({ButtonA, ButtonStart, ButtonDown, ButtonRight});
    SetJoystickButton(1, ButtonB, true);
    SetJoystickButton(1, ButtonUp, true);
    EXPECT_EQ(Read(0x4016, 3), (Bits{1, 0, 0}));
    EXPECT_EQ(Read(0x4017, 2), (Bits{0, 1}));
    CpuWrite(0x4017, 0x01);
    EXPECT_EQ(Read(0x4016, 3), (Bits{1, 0, 1}));  // controller 1 goes on from Start
    EXPECT_EQ(Read(0x4017, 5), (Bits{0, 1, 0, 0, 1}));  // controller 2 starts again at A
    CpuWrite(0x4016, 0x01);
    EXPECT_EQ(Read(0x4017, 3), (Bits{0, 0, 0}));  // controller 2 goes on from Select
    EXPECT_EQ(Read(0x4016, 2), (Bits{1, 0}));
}

// Two held buttons show in the first two positions only.
TEST_F(ControllerPortTest, XAndZReadAsAAndB) {
    Hold({ButtonA, ButtonB});
    EXPECT_EQ(Read(0x4016, 8), (Bits{1, 1, 0, 0, 0, 0, 0, 0}));
}

// Indexes 0-7 each set exactly their own bit and clear it on release. Keyboard indexes -1, 8 and
// 1000, and SetButton with first arguments -1, 2 and 8, change nothing on either port.
TEST_F(ControllerPortTest, EveryKeyboardButtonDrivesItsOwnAndOthersAreIgnored) {
    for (int button = 0; button < 8; ++button) {
        SetKeyboardButton(button, true);
        for (int b = 0; b < 8; ++b) EXPECT_EQ(ReadPad1Button(b), int(b == button)) << "button " << button << " read " << b;
        SetKeyboardButton(button, false);
        EXPECT_EQ(ReadPad1Button(button), 0) << "button " << button << " released";
    }
    for (int button : {-1, 8, 1000}) SetKeyboardButton(button, true);
    for (int button : {-1, 2, 8}) SetButton(button, ButtonA, true);
    EXPECT_EQ(Read(0x4016, 8), Bits(8, 0));
    EXPECT_EQ(Read(0x4017, 8), Bits(8, 0));
}

// Cancelling spans both sources of controller 1. A key on one side and the joystick on the other
// still cancel, and a button held on both sources reads as a plain 1.
TEST_F(ControllerPortTest, OppositeDirectionsCancel) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        std::vector<int> joystick0;
        Bits pad1;
    };
    const Case cases[] = {
        {"Left and Right keys", {ButtonLeft, ButtonRight}, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"Left key alone", {ButtonLeft}, {}, {0, 0, 0, 0, 0, 0, 1, 0}},
        {"Up and Down keys", {ButtonUp, ButtonDown, ButtonA}, {}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"Up key, Down on the joystick", {ButtonUp}, {ButtonDown}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"Right on the joystick, Left key", {ButtonLeft}, {ButtonRight, ButtonUp}, {0, 0, 0, 0, 1, 0, 0, 0}},
        {"key and joystick on the same button", {ButtonRight}, {ButtonRight, ButtonA}, {1, 0, 0, 0, 0, 0, 0, 1}},
    };
    // Each case starts with nothing held, and the write restarts the read at A so that all eight
    // bits are compared.
    for (const Case& c : cases) {
        ReleaseAllSources();
        Hold(c.keys);
        for (int b : c.joystick0) SetJoystickButton(0, b, true);
        CpuWrite(0x4016, 0);
        EXPECT_EQ(Read(0x4016, 8), c.pad1) << c.what;
    }

    // Controller 2 cancels on its own joystick; controller 1's keys don't reach it.
    ReleaseAllSources();
    // Left and Right on joystick 1 cancel, so only Down (bit 5) remains. The Up key reaches only
    // controller 1, as the last check shows.
    SetJoystickButton(1, ButtonLeft, true);
    SetJoystickButton(1, ButtonRight, true);
    SetJoystickButton(1, ButtonDown, true);
    Hold({ButtonUp});
    CpuWrite(0x4017, 0);
    EXPECT_EQ(Read(0x4017, 8), (Bits{0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(ReadPad1Button(ButtonUp), 1);
}

// Twenty reads go past the eight-bit wrap; with no joystick in slot 1, the keys still give
// nothing.
TEST_F(ControllerPortTest, ControllerTwoWithoutAJoystickReadsZero) {
    Hold({ButtonA, ButtonB, ButtonSelect, ButtonStart, ButtonUp, ButtonLeft});
    EXPECT_EQ(Read(0x4017, 20), Bits(20, 0));
}

// Buttons 1-4 of a reading map to B, A, Select and Start. Negative axes give Left and Up, positive
// axes give Right and Down, and even -1 and 1 count, as "just off centre" shows. The same table
// holds for slot 0 on 0x4016 and slot 1 on 0x4017.
TEST_F(ControllerPortTest, JoystickReadingsMapToButtons) {
    struct Case {
        const char* what;
        JoystickReading reading;
        Bits buttons;  // A B Select Start Up Down Left Right
    };
    const Case cases[] = {
        {"first button", {0, 0, {1, 0, 0, 0}}, {0, 1, 0, 0, 0, 0, 0, 0}},
        {"second button", {0, 0, {0, 1, 0, 0}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"third and fourth", {0, 0, {0, 0, 1, 1}}, {0, 0, 1, 1, 0, 0, 0, 0}},
        {"full left and up", {-1000, -1000, {}}, {0, 0, 0, 0, 1, 0, 1, 0}},
        {"full right and down", {1000, 1000, {}}, {0, 0, 0, 0, 0, 1, 0, 1}},
        {"centred", {0, 0, {}}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"just off centre", {-1, 1, {}}, {0, 0, 0, 0, 0, 1, 1, 0}},
    };
    for (int slot = 0; slot < 2; ++slot) {
        for (const Case& c : cases) {
            ReleaseAllSources();
            SetJoystickReading(slot, c.reading);
            u32 port = slot == 0 ? 0x4016 : 0x4017;
            CpuWrite(port, 0);
            EXPECT_EQ(Read(port, 8), c.buttons) << c.what << ", slot " << slot;
        }
    }
    // A new reading replaces the old one.
    SetJoystickReading(0, {-1000, 0, {1, 1, 1, 1}});
    SetJoystickReading(0, {0, 0, {}});
    CpuWrite(0x4016, 0);
    EXPECT_EQ(Read(0x4016, 8), Bits(8, 0));
}

// One release clears the keyboard and both joysticks; after it, a single new press is enough to
// show again.
TEST_F(ControllerPortTest, ClearingReleasesHeldKeysUntilPressedAgain) {
    Hold({ButtonA, ButtonRight});
    SetJoystickButton(0, ButtonB, true);
    SetJoystickButton(1, ButtonStart, true);
    ReleaseAllSources();
    EXPECT_EQ(Read(0x4016, 8), Bits(8, 0));
    EXPECT_EQ(Read(0x4017, 8), Bits(8, 0));
    SetKeyboardButton(ButtonA, true);  // auto-repeat or a new press
    EXPECT_EQ(Read(0x4016, 8), (Bits{1, 0, 0, 0, 0, 0, 0, 0}));
}

// No write between reads: the read at B sees B just pressed, and the read at Select sees Select,
// even though B was released in between.
TEST_F(ControllerPortTest, ButtonStateIsSampledAtEachRead) {
    EXPECT_EQ(Read(0x4016, 1), Bits{0});
    SetKeyboardButton(ButtonB, true);
    EXPECT_EQ(Read(0x4016, 1), Bits{1});
    SetKeyboardButton(ButtonB, false);
    SetKeyboardButton(ButtonSelect, true);
    EXPECT_EQ(Read(0x4016, 1), Bits{1});
}

// ---- input scripts for the headless runner ----

InputScriptLine Line(long frame, Bits pad1, Bits pad2 = Bits(8, 0)) {
    // Value-initialised, so every field not set here is zero; pad 2 defaults to nothing held.
    InputScriptLine l{};
    l.Frame = frame;
    for (int b = 0; b < 8; ++b) {
        l.Pads[0][b] = pad1[b];
        l.Pads[1][b] = pad2[b];
    }
    return l;
}

// The test passes only if the frame numbers and all sixteen button flags of each line match, in
// order.
bool SameLines(const std::vector<InputScriptLine>& a, const std::vector<InputScriptLine>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Frame != b[i].Frame) return false;
        for (int p = 0; p < 2; ++p)
            for (int n = 0; n < 8; ++n)
                if (a[i].Pads[p][n] != b[i].Pads[p][n]) return false;
    }
    return true;
}

// Covers comments, blank lines, indenting, tabs, CRLF, '-' for an empty pad, names joined with '+'
// in any order, a missing PAD2 read as released, and a repeated frame number (12) kept as two
// lines in order.
TEST(InputScript, ParsesLinesCommentsAndEmptyPads) {
    const std::string text =
        "# a comment\n"
        "\n"
        "0 -\n"
        "   # an indented comment\n"
        "  12   A+Start\t Select+B \r\n"
        "12 -  Up+Down+Left+Right+A+B+Select+Start\n"
        "300 Right -\n"
        "301 Left";  // no final newline
    std::vector<InputScriptLine> lines;
    std::string error;
    ASSERT_TRUE(ParseInputScript(text, &lines, &error)) << error;
    const std::vector<InputScriptLine> expected = {
        Line(0, Bits(8, 0)),
        Line(12, {1, 0, 0, 1, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}),
        Line(12, Bits(8, 0), Bits(8, 1)),
        Line(300, {0, 0, 0, 0, 0, 0, 0, 1}),
        Line(301, {0, 0, 0, 0, 0, 0, 1, 0}),
    };
    EXPECT_TRUE(SameLines(lines, expected));

    lines.clear();
    EXPECT_TRUE(ParseInputScript("", &lines, &error));
    EXPECT_TRUE(lines.empty());
}

TEST(InputScript, MalformedLinesAreNamed) {
    const std::pair<std::string, std::string> cases[] = {
        {"x A", "bad frame number"},
        {"-1 A", "bad frame number"},
        {"+5 A", "bad frame number"},
        {"1e3 A", "bad frame number"},
        {"99999999999999999999999 A", "bad frame number"},
        {"5", "FRAME PAD1 [PAD2]"},
        {"5 A B Select", "unexpected 'Select'"},
        {"5 Jump", "unknown button 'Jump'"},
        {"5 a", "unknown button 'a'"},
        {"5 A+", "empty button name"},
        {"5 A++B", "empty button name"},
        {"5 - Fire", "unknown button 'Fire'"},
        {"5 --", "unknown button '--'"},
        {"3 A", "frame 3 comes after frame 4"},
    };
    for (const auto& [bad, why] : cases) {
        std::string text = "# header\n0 -\n4 A\n" + bad + "\n9 B\n";
        std::vector<InputScriptLine> lines;
        std::string error;
        EXPECT_FALSE(ParseInputScript(text, &lines, &error)) << bad;
        EXPECT_EQ(error.rfind("line 4: ", 0), 0u) << error;
        EXPECT_NE(error.find(why), std::string::npos) << error;
        EXPECT_NE(error.find(bad), std::string::npos) << "the line itself is quoted: " << error;
    }
}

// ---- the runner with --input ----

// Reads both controllers over and over and leaves each one's eight bits,
// A in bit 7, at 0x10 (controller 1) and 0x11 (controller 2).
std::string ControllerEchoImage(const std::string& dir) {
    // Writing 1 to both ports restarts them at A. Each pass moves a port's bit 0 into the carry
    // flag with LSR, then into $20 or $21 with ROL, so after eight passes A sits in bit 7 and
    // Right in bit 0. For example, A+Start gives 0x90 and Up+Left gives 0x0A. Results are copied
    // to $10/$11 only once all eight bits are in.
    TestImage image(1, 1);
    image.SetProgram({
        0xA9, 0x01,        // 8000 LDA #1
        0x8D, 0x16, 0x40,  // 8002 STA $4016
        0x8D, 0x17, 0x40,  // 8005 STA $4017
        0xA2, 0x08,        // 8008 LDX #8
        0xAD, 0x16, 0x40,  // 800A LDA $4016
        0x4A,              // 800D LSR A
        0x26, 0x20,        // 800E ROL $20
        0xAD, 0x17, 0x40,  // 8010 LDA $4017
        0x4A,              // 8013 LSR A
        0x26, 0x21,        // 8014 ROL $21
        0xCA,              // 8016 DEX
        0xD0, 0xF1,        // 8017 BNE $800A
        0xA5, 0x20,        // 8019 LDA $20
        0x85, 0x10,        // 801B STA $10
        0xA5, 0x21,        // 801D LDA $21
        0x85, 0x11,        // 801F STA $11
        0x4C, 0x00, 0x80,  // 8021 JMP $8000
    });
    return WriteScratchFile(dir + "/echo.nes", image.Bytes());
}

std::string WriteText(const std::string& name, const std::string& text) {
    return WriteScratchFile(name, std::vector<u8>(text.begin(), text.end()));
}

// Frames are numbered from 0, so the line for frame 2 first shows in a three-frame run, and the
// line for frame 4 first shows in a five-frame run.
TEST(HeadlessInput, ScriptedPadsHoldFromTheirFrameOn) {
    std::string dir = ScratchDir();
    std::string image = ControllerEchoImage(dir);
    std::string script = WriteText(dir + "/pads.txt",
                                   "# frame pad1 pad2\n"
                                   "2 A+Start Right\n"
                                   "4 Up+Left -\n");
    struct Case {
        int frames;
        int pad1, pad2;  // what the program saw during the last frame run
    };
    // Right alone on pad 2 is bit 0 (0x01); the frame-4 line's '-' clears pad 2 back to 0.
    const Case cases[] = {{2, 0x00, 0x00}, {3, 0x90, 0x01}, {4, 0x90, 0x01}, {5, 0x0A, 0x00}};
    for (const Case& c : cases) {
        std::string ram = dir + "/ram.bin";
        RunResult r = RunHeadless(dir, "run " + image + " --frames " + std::to_string(c.frames) + " --input " + script +
                                  " --dump-ram " + ram);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        std::vector<u8> bytes = ReadWholeFile(ram);
        ASSERT_GE(bytes.size(), 0x12u);
        EXPECT_EQ(bytes[0x10], c.pad1) << c.frames << " frames";
        EXPECT_EQ(bytes[0x11], c.pad2) << c.frames << " frames";
    }
}

// A bad script line and a missing script file both end the run with exit code 2, before any frame
// runs, and the message names the cause.
TEST(HeadlessInput, MalformedScriptExitsTwoNamingTheLine) {
    std::string dir = ScratchDir();
    std::string image = ControllerEchoImage(dir);
    std::string script = WriteText(dir + "/pads.txt", "# pads\n0 -\n\n10 A+Jump\n");
    RunResult r = RunHeadless(dir, "run " + image + " --frames 5 --input " + script);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("line 4"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("Jump"), std::string::npos) << r.Err;

    r = RunHeadless(dir, "run " + image + " --frames 5 --input " + dir + "/missing.txt");
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("missing.txt"), std::string::npos) << r.Err;
}

}  // namespace
