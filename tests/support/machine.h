#pragma once
// A fixture for tests that build a machine from a TestImage: fresh scratch
// directory and fake host per test, frame-driver state back at known values,
// and the machine closed afterwards.
#include <gtest/gtest.h>

#include <string>

#include "cartridge/cartridge.h"
#include "core/scanline.h"
#include "tests/support/fake_host.h"
#include "tests/support/images.h"

class MachineTest : public ::testing::Test {
protected:
    std::string Dir;

    void SetUp() override {
        ResetFakeHost();
        Dir = ScratchDir();
        // Mode 1 would busy-wait on the fake clock, which stands still.
        FrameSkipMode = 2;
        DrawFrame = 1;
        FrameSkipCounter = 0;
        LastFrameTime = 0;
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
