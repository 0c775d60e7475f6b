#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cartridge/cartridge.h"
#include "core/cpu.h"
#include "core/scanline.h"
#include "host/sdl_devices.h"
#include "host/sdl_internal.h"
#include "sound/stream.h"
#include "tests/sdl/sdl_host.h"
#include "tests/support/images.h"

namespace {

// A cartridge that sounds a square wave and moves its pitch every frame from
// the NMI handler.
std::vector<u8> BeepingImage() {
    TestImage image(1, 1);
    image.SetProgram({
        0xA9, 0x0F, 0x8D, 0x15, 0x40,  // LDA #$0F; STA $4015  channels on
        0xA9, 0xBF, 0x8D, 0x00, 0x40,  // LDA #$BF; STA $4000  duty 2, constant volume 15
        0xA9, 0x80, 0x8D, 0x02, 0x40,  // LDA #$80; STA $4002  period low
        0xA9, 0x01, 0x8D, 0x03, 0x40,  // LDA #$01; STA $4003  period high
        0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80; STA $2000  NMI at VBlank
        0x4C, 0x19, 0x80,              // JMP *
    });
    const std::vector<u8> nmi = {
        0xE6, 0x10,        // INC $10
        0xA5, 0x10,        // LDA $10
        0x8D, 0x02, 0x40,  // STA $4002
        0x40,              // RTI
    };
    for (size_t i = 0; i < nmi.size(); ++i) image.Prg[0x100 + i] = nmi[i];
    image.SetVector(0xFFFA, 0x8100);
    return image.Bytes();
}

class SdlMachineSoundTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
        SdlTestHost = SdlTestHostState{};
        SdlSoundRelease();
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("SDL_AUDIODRIVER");
    }
};

// The sound-paced mode run against a slowed disk device: every block the
// stream wrote is in the device's output, byte for byte and in order.
TEST_F(SdlMachineSoundTest, PacedRunPlaysEveryRenderedFrame) {
    std::string dir = ScratchDir();
    std::string demo = std::string(VARNOK_BINARY_DIR) + "/cartridges/demo.nes";
    std::string image = std::filesystem::exists(demo) ? demo : WriteScratchFile(dir + "/beep.nes", BeepingImage());
    UseDiskAudio(dir + "/out.raw", 15);
    ASSERT_EQ(LoadCartridge(image.c_str()), 0) << CartridgeLoadError();
    ASSERT_EQ(SdlSoundHasDevice(), 1);
    SdlTestHost.RecordWrites = true;  // from here on: rendered frames only
    SdlTestHost.FramesWanted = 12;
    FrameSkipMode = 0;
    DrawFrame = 1;
    RunMachine();
    ASSERT_EQ(SdlTestHost.FramesDone, 12);
    std::vector<u8> written = SdlTestHost.Written;
    EXPECT_EQ(written.size() % BlockBytes, 0u);
    EXPECT_GE(written.size(), 12 * BlockBytes);
    // The frames carry sound, not one level throughout.
    for (size_t at = 0; at + BlockBytes <= written.size(); at += BlockBytes) {
        auto block = written.begin() + long(at);
        EXPECT_NE(std::count(block, block + BlockBytes, *block), long(BlockBytes)) << "block " << at / BlockBytes;
    }

    // Let the last block play, then close the device and with it the file.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    u32 travelled = 0, previous = SdlSoundPosition();
    while (travelled < 5 * BlockBytes && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        u32 now = SdlSoundPosition();
        travelled += (now + 4 * BlockBytes - previous) % (4 * BlockBytes);
        previous = now;
    }
    CloseCartridge();
    std::vector<u8> output = ReadWholeFile(dir + "/out.raw");
    EXPECT_NE(std::search(output.begin(), output.end(), written.begin(), written.end()), output.end())
        << written.size() << " bytes written are not in the " << output.size() << " captured";
}

}  // namespace
