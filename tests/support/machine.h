#pragma once
// A fixture for tests that build a machine from a TestImage: fresh scratch
// directory and fake host per test, every subsystem at its power-on state,
// and the machine closed afterwards.
#include <gtest/gtest.h>

#include <string>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/cpu.h"
#include "tests/support/fake_host.h"
#include "tests/support/images.h"

class MachineTest : public ::testing::Test {
protected:
    std::string Dir;

    void SetUp() override {
        ResetFakeHost();
        Dir = ScratchDir();
        PowerOnState();
        // Mode 1 would busy-wait on the fake clock, which stands still.
        pacing.FrameSkipMode = 2;
    }
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
    }
    std::string Write(const TestImage& image, const std::string& name = "game.nes") {
        return WriteScratchFile(Dir + "/" + name, image.Bytes());
    }
    // Writes and loads the image; returns LoadCartridge's result.
    int Load(const TestImage& image, const std::string& name = "game.nes") {
        std::string path = Write(image, name);
        return LoadCartridge(path.c_str());
    }
};
