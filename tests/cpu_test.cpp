#include <gtest/gtest.h>

#include "cartridge/cartridge.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "tests/support/fake_host.h"
#include "tests/support/images.h"

namespace {

class CpuTest : public ::testing::Test {
protected:
    void SetUp() override { ResetFakeHost(); }
    void TearDown() override {
        if (MachineLoaded()) CloseCartridge();
    }
    void Boot(const std::vector<u8>& code) {
        TestImage image(2, 1);
        image.SetProgram(code);
        std::string path = WriteScratchFile(ScratchDir() + "/cpu.nes", image.Bytes());
        ASSERT_EQ(LoadCartridge(path.c_str()), 0) << CartridgeLoadError();
    }
};

TEST_F(CpuTest, ResetStateComesFromTheVector) {
    Boot({0xEA});
    EXPECT_EQ(CpuRegisters->PC, 0x8000);
    EXPECT_EQ(CpuRegisters->P, 0x22);
    EXPECT_EQ(CpuRegisters->S, 0xFF);
    EXPECT_EQ(CpuRegisters->CycleCounter, CpuRegisters->LineBudget);
}

}  // namespace
