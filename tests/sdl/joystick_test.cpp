#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "host/pad_sources.h"
#include "core/controllers.h"
#include "host/sdl/devices.h"
#include "host/sdl/internal.h"
#include "tests/support/images.h"

namespace {

// Virtual sticks stand in for hardware: SDL lists them like real ones.
class SdlJoystickTest : public ::testing::Test {
protected:
    struct Stick {
        int Index;           // device index when attached
        SDL_JoystickID Id;
        SDL_Joystick* Handle;  // the test's own handle, for setting the state
    };
    std::vector<Stick> sticks;

    void SetUp() override {
        // InitInput brings SDL's joystick support up; attaching needs it first.
        PadSlotGraceMs = 3000;
        PadMappingFile.clear();
        InitInput();
        ASSERT_EQ(SDL_NumJoysticks(), 0) << "a real joystick is attached";
        for (auto& set : padSources.Joystick)
            for (int& flag : set) flag = 1;
    }
    void TearDown() override {
        while (!sticks.empty()) Unplug(int(sticks.size()) - 1);
        SdlPollJoysticks();
    }
    // A plain joystick: SDL has no game-controller mapping for it.
    int Plug(const char* name, int buttons = 6) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 2;
        desc.nbuttons = Uint16(buttons);
        desc.name = name;
        return Attach(desc);
    }
    // A modern pad: SDL maps virtual button i to its game-controller button i
    // and the two axes to the left stick.
    int PlugPad(const char* name) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 2;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
        desc.button_mask = (1u << desc.nbuttons) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_LEFTX) | (1u << SDL_CONTROLLER_AXIS_LEFTY);
        desc.name = name;
        return Attach(desc);
    }
    int Attach(const SDL_VirtualJoystickDesc& desc) {
        int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* handle = SDL_JoystickOpen(index);
        EXPECT_NE(handle, nullptr) << SDL_GetError();
        sticks.push_back({index, SDL_JoystickInstanceID(handle), handle});
        return int(sticks.size()) - 1;
    }
    // Detaching shifts the device indexes of the sticks after it.
    void Unplug(int k) {
        int index = -1;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == sticks[k].Id) index = i;
        SDL_JoystickClose(sticks[k].Handle);
        ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
        sticks.erase(sticks.begin() + k);
    }
    void Axes(int k, int x, int y) {
        SDL_JoystickSetVirtualAxis(sticks[k].Handle, 0, Sint16(x));
        SDL_JoystickSetVirtualAxis(sticks[k].Handle, 1, Sint16(y));
    }
    void Press(int k, int button, bool down = true) {
        SDL_JoystickSetVirtualButton(sticks[k].Handle, button, down ? SDL_PRESSED : SDL_RELEASED);
    }
    static std::vector<int> Flags(int slot) { return std::vector<int>(padSources.Joystick[slot], padSources.Joystick[slot] + 8); }
};

TEST_F(SdlJoystickTest, NoStickReadsNothing) {
    EXPECT_EQ(InitInput(), 0);  // nothing found
    SdlPollJoysticks();
    EXPECT_EQ(Flags(0), std::vector<int>(8, 0));
    EXPECT_EQ(Flags(1), std::vector<int>(8, 0));
    for (int b = 0; b < 8; ++b) EXPECT_EQ(ReadPad2Button(b), 0) << b;
}

TEST_F(SdlJoystickTest, FirstTwoSticksInEnumerationOrderFillTheSlots) {
    Plug("first");
    Plug("second");
    Plug("third");
    EXPECT_EQ(InitInput(), 1);
    EXPECT_EQ(JoystickSlotInstance(0), sticks[0].Id);
    EXPECT_EQ(JoystickSlotInstance(1), sticks[1].Id);
    // The third drives nothing.
    Press(2, 0);
    SdlPollJoysticks();
    EXPECT_EQ(Flags(0), std::vector<int>(8, 0));
    EXPECT_EQ(Flags(1), std::vector<int>(8, 0));
}

TEST_F(SdlJoystickTest, AxesAreScaledWithADeadZoneOfHalfTheTravel) {
    struct Case {
        int raw;
        int scaled;
    };
    const Case cases[] = {
        {-32768, -1000}, {-32767, -1000}, {-16417, -2}, {-16384, 0}, {-1, 0},    {0, 0},
        {100, 0},        {16384, 0},      {16417, 2},   {24576, 500}, {32767, 1000},
    };
    Plug("pad");
    InitInput();
    for (const Case& c : cases) {
        EXPECT_EQ(ScaleJoystickAxis(c.raw), c.scaled) << c.raw;
        Axes(0, c.raw, -c.raw > 32767 ? 32767 : -c.raw);
        SdlPollJoysticks();
        EXPECT_EQ(padSources.Joystick[0][ButtonLeft], c.scaled < 0) << c.raw;
        EXPECT_EQ(padSources.Joystick[0][ButtonRight], c.scaled > 0) << c.raw;
        EXPECT_EQ(padSources.Joystick[0][ButtonDown], c.scaled < 0) << c.raw;
        EXPECT_EQ(padSources.Joystick[0][ButtonUp], c.scaled > 0) << c.raw;
    }
}

TEST_F(SdlJoystickTest, FirstFourButtonsAreBASelectStart) {
    Plug("pad");
    InitInput();
    const int expected[4] = {ButtonB, ButtonA, ButtonSelect, ButtonStart};
    for (int button = 0; button < 6; ++button) {
        for (int other = 0; other < 6; ++other) Press(0, other, other == button);
        SdlPollJoysticks();
        std::vector<int> want(8, 0);
        if (button < 4) want[expected[button]] = 1;
        EXPECT_EQ(Flags(0), want) << "button " << button;
    }
    // Through the port: the first button reads at index 1 (B).
    for (int other = 0; other < 6; ++other) Press(0, other, other == 0);
    SdlPollJoysticks();
    EXPECT_EQ(ReadPad1Button(ButtonB), 1);
    EXPECT_EQ(ReadPad1Button(ButtonA), 0);
}

TEST_F(SdlJoystickTest, AStickWithFewerButtonsReadsWhatItHas) {
    Plug("two buttons", 2);
    InitInput();
    Press(0, 1);
    SdlPollJoysticks();
    std::vector<int> want(8, 0);
    want[ButtonA] = 1;
    EXPECT_EQ(Flags(0), want);
}

TEST_F(SdlJoystickTest, SecondStickDrivesControllerTwoAlone) {
    Plug("one");
    Plug("two");
    InitInput();
    Press(1, 3);
    Axes(1, 32767, 0);
    SdlPollJoysticks();
    EXPECT_EQ(Flags(0), std::vector<int>(8, 0));
    EXPECT_EQ(ReadPad2Button(ButtonStart), 1);
    EXPECT_EQ(ReadPad2Button(ButtonRight), 1);
    EXPECT_EQ(ReadPad2Button(ButtonLeft), 0);
    EXPECT_EQ(ReadPad1Button(ButtonStart), 0);
}

TEST_F(SdlJoystickTest, UnpluggedStickReadsNothingAndANewOneTakesItsSlot) {
    Plug("one");
    Plug("two");
    InitInput();
    Press(0, 0);
    Press(1, 1);
    SdlPollJoysticks();
    ASSERT_EQ(padSources.Joystick[0][ButtonB], 1);
    ASSERT_EQ(padSources.Joystick[1][ButtonA], 1);

    SDL_JoystickID second = sticks[1].Id;
    Unplug(0);
    SdlPollJoysticks();
    EXPECT_EQ(JoystickSlotInstance(0), -1);
    EXPECT_EQ(JoystickSlotInstance(1), second);  // the other keeps its controller
    EXPECT_EQ(Flags(0), std::vector<int>(8, 0));
    EXPECT_EQ(padSources.Joystick[1][ButtonA], 1);

    // Another stick waits while the slot may still be its owner's...
    PadSlotGraceMs = 100;
    Plug("three");
    Press(1, 2);  // sticks[1] is "three" now
    SdlPollJoysticks();
    EXPECT_EQ(JoystickSlotInstance(0), -1);
    // ...and takes it once the owner has stayed away.
    SDL_Delay(120);
    SdlPollJoysticks();
    SdlPollJoysticks();  // the first poll opens it, the next reads its state
    EXPECT_EQ(JoystickSlotInstance(0), sticks[1].Id);
    EXPECT_EQ(padSources.Joystick[0][ButtonSelect], 1);
}

TEST_F(SdlJoystickTest, MappedPadButtonsDpadAndLeftStick) {
    PlugPad("modern pad");
    InitInput();
    ASSERT_EQ(JoystickSlotIsPad(0), 1);
    struct Case {
        int button;  // SDL game-controller button
        int flag;    // controller button it drives, -1 for none
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, ButtonB},          {SDL_CONTROLLER_BUTTON_B, ButtonA},
        {SDL_CONTROLLER_BUTTON_BACK, ButtonSelect},  {SDL_CONTROLLER_BUTTON_START, ButtonStart},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, ButtonUp},   {SDL_CONTROLLER_BUTTON_DPAD_DOWN, ButtonDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, ButtonLeft}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, ButtonRight},
        {SDL_CONTROLLER_BUTTON_X, -1},               {SDL_CONTROLLER_BUTTON_Y, -1},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, -1},    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, -1},
    };
    for (const Case& c : cases) {
        for (int b = 0; b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; ++b) Press(0, b, b == c.button);
        SdlPollJoysticks();
        std::vector<int> want(8, 0);
        if (c.flag >= 0) want[c.flag] = 1;
        EXPECT_EQ(Flags(0), want) << PadButtonName(c.button);
        EXPECT_EQ(PadHoldsRewind(), c.button == SDL_CONTROLLER_BUTTON_LEFTSHOULDER) << PadButtonName(c.button);
        EXPECT_EQ(PadHoldsFastForward(), c.button == SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) << PadButtonName(c.button);
    }
    for (int b = 0; b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; ++b) Press(0, b, false);
    // The left stick, past half its travel, is the d-pad too.
    Axes(0, 32767, -32768);
    SdlPollJoysticks();
    std::vector<int> want(8, 0);
    want[ButtonRight] = want[ButtonUp] = 1;
    EXPECT_EQ(Flags(0), want);
    Axes(0, -12000, 12000);
    SdlPollJoysticks();
    EXPECT_EQ(Flags(0), std::vector<int>(8, 0));
    // Rebound: the right face button as B.
    PadButtons[PadB] = PadButtonFromName("x");
    Axes(0, 0, 0);
    Press(0, SDL_CONTROLLER_BUTTON_X);
    SdlPollJoysticks();
    PadButtons[PadB] = SDL_CONTROLLER_BUTTON_A;
    EXPECT_EQ(padSources.Joystick[0][ButtonB], 1);
}

// Two pads unplugged and plugged back in the other order keep their
// controller numbers, whether they come back in one poll or in two.
TEST_F(SdlJoystickTest, RepluggedPadsKeepTheirControllerNumbers) {
    for (bool together : {false, true}) {
        SCOPED_TRACE(together ? "back in one poll" : "back one by one");
        PlugPad("pad one");
        PlugPad("pad two");
        InitInput();
        ASSERT_EQ(JoystickSlotInstance(0), sticks[0].Id);
        ASSERT_EQ(JoystickSlotInstance(1), sticks[1].Id);
        Unplug(1);
        Unplug(0);
        SdlPollJoysticks();
        EXPECT_EQ(JoystickSlotInstance(0), -1);
        EXPECT_EQ(JoystickSlotInstance(1), -1);
        PlugPad("pad two");
        if (!together) {
            SdlPollJoysticks();
            EXPECT_EQ(JoystickSlotInstance(0), -1);  // not its slot, though the first empty one
            EXPECT_EQ(JoystickSlotInstance(1), sticks[0].Id);
        }
        PlugPad("pad one");
        SdlPollJoysticks();
        EXPECT_EQ(JoystickSlotInstance(0), sticks[1].Id);
        EXPECT_EQ(JoystickSlotInstance(1), sticks[0].Id);
        Press(1, SDL_CONTROLLER_BUTTON_START);  // pad one: controller 1
        SdlPollJoysticks();
        EXPECT_EQ(ReadPad1Button(ButtonStart), 1);
        EXPECT_EQ(ReadPad2Button(ButtonStart), 0);
        while (!sticks.empty()) Unplug(0);
        SdlPollJoysticks();
    }
}

// The mapping file joins SDL's mappings. (SDL keeps its own mappings for
// virtual devices, so a made-up device stands for the user's pad.)
TEST_F(SdlJoystickTest, MappingFileJoinsSdlsMappings) {
    const char* guid = "03000000fe1a0000ed0b000000000000";
    std::string line = std::string(guid) + ",file pad,a:b1,b:b0,back:b6,start:b7,leftx:a0,lefty:a1,platform:Linux,\n";
    PadMappingFile = WriteScratchFile(ScratchDir() + "/gamecontrollerdb.txt", std::vector<u8>(line.begin(), line.end()));
    InitInput();
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid));
    ASSERT_NE(mapping, nullptr);
    EXPECT_NE(std::string(mapping).find("file pad,a:b1"), std::string::npos) << mapping;
    SDL_free(mapping);
}

TEST_F(SdlJoystickTest, AStickPluggedInLaterIsPickedUp) {
    EXPECT_EQ(InitInput(), 0);
    Plug("late");
    Press(0, 3);
    SdlPollJoysticks();
    SdlPollJoysticks();
    EXPECT_EQ(JoystickSlotInstance(0), sticks[0].Id);
    EXPECT_EQ(padSources.Joystick[0][ButtonStart], 1);
    EXPECT_EQ(ReadPad1Button(ButtonStart), 1);
}

}  // namespace
