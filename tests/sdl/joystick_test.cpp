#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "core/controllers.h"
#include "host/sdl/devices.h"
#include "host/sdl/internal.h"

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
        InitInput();
        ASSERT_EQ(SDL_NumJoysticks(), 0) << "a real joystick is attached";
        for (auto& set : pads.JoystickButtons)
            for (int& flag : set) flag = 1;
    }
    void TearDown() override {
        while (!sticks.empty()) Unplug(int(sticks.size()) - 1);
        SdlPollJoysticks();
    }
    int Plug(const char* name, int buttons = 6) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 2;
        desc.nbuttons = Uint16(buttons);
        desc.name = name;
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
    static std::vector<int> Flags(int slot) { return std::vector<int>(pads.JoystickButtons[slot], pads.JoystickButtons[slot] + 8); }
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
        EXPECT_EQ(pads.JoystickButtons[0][ButtonLeft], c.scaled < 0) << c.raw;
        EXPECT_EQ(pads.JoystickButtons[0][ButtonRight], c.scaled > 0) << c.raw;
        EXPECT_EQ(pads.JoystickButtons[0][ButtonDown], c.scaled < 0) << c.raw;
        EXPECT_EQ(pads.JoystickButtons[0][ButtonUp], c.scaled > 0) << c.raw;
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
    ASSERT_EQ(pads.JoystickButtons[0][ButtonB], 1);
    ASSERT_EQ(pads.JoystickButtons[1][ButtonA], 1);

    SDL_JoystickID second = sticks[1].Id;
    Unplug(0);
    SdlPollJoysticks();
    EXPECT_EQ(JoystickSlotInstance(0), -1);
    EXPECT_EQ(JoystickSlotInstance(1), second);  // the other keeps its controller
    EXPECT_EQ(Flags(0), std::vector<int>(8, 0));
    EXPECT_EQ(pads.JoystickButtons[1][ButtonA], 1);

    Plug("three");
    Press(1, 2);  // sticks[1] is "three" now
    SdlPollJoysticks();
    SdlPollJoysticks();  // the first poll opens it, the next reads its state
    EXPECT_EQ(JoystickSlotInstance(0), sticks[1].Id);
    EXPECT_EQ(pads.JoystickButtons[0][ButtonSelect], 1);
}

TEST_F(SdlJoystickTest, AStickPluggedInLaterIsPickedUp) {
    EXPECT_EQ(InitInput(), 0);
    Plug("late");
    Press(0, 3);
    SdlPollJoysticks();
    SdlPollJoysticks();
    EXPECT_EQ(JoystickSlotInstance(0), sticks[0].Id);
    EXPECT_EQ(pads.JoystickButtons[0][ButtonStart], 1);
    EXPECT_EQ(ReadPad1Button(ButtonStart), 1);
}

}  // namespace
