/*
 * Builds iNES images from a TestImage: a 16-byte header, then trainer, PRG and CHR bytes in that
 * order. PRG writes are addressed by CPU address through PrgOffset. Scratch files live under one
 * temporary root per process. A registered gtest environment deletes that root after all tests
 * have run.
 */
#include "tests/support/images.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

TestImage::TestImage(int prgBanks, int chrBanks, u8 flags6, u8 flags7)
    : PrgBanks(prgBanks), ChrBanks(chrBanks), Flags6(flags6), Flags7(flags7),
      Prg(size_t(prgBanks) * 16384, 0), Chr(size_t(chrBanks) * 8192, 0) {}

// CPU address -> offset in the PRG data, for the layout at power-on.
static size_t PrgOffset(const TestImage& t, u16 address) {
    size_t size = t.Prg.size();
    // 0xC000 and up is the last 16 KiB bank, the rest is the first. With two banks, 0xFFFC maps to
    // 32768 - 16384 + 0x3FFC = 0x7FFC. With one bank, 0xC000 maps to offset 0, so both halves show
    // the same bank.
    if (address >= 0xC000) return size - 0x4000 + (address - 0xC000);
    return address - 0x8000;
}

void TestImage::SetProgram(const std::vector<u8>& code, u16 origin) {
    for (size_t i = 0; i < code.size(); ++i) Prg[PrgOffset(*this, u16(origin + i))] = code[i];
    // The reset vector is written after the code, so code that reaches 0xFFFC gives up those two
    // bytes to the vector.
    SetVector(0xFFFC, origin);
}

void TestImage::SetVector(u16 vector, u16 target) {
    Prg[PrgOffset(*this, vector)] = u8(target);
    Prg[PrgOffset(*this, u16(vector + 1))] = u8(target >> 8);
}

std::vector<u8> TestImage::Bytes() const {
    std::vector<u8> out(16, 0);
    out[0] = 'N';
    out[1] = 'E';
    out[2] = 'S';
    out[3] = 0x1A;
    out[4] = u8(PrgBanks);
    out[5] = u8(ChrBanks);
    // Bit 2 is set from whether Trainer holds bytes, on top of whatever Flags6 holds.
    out[6] = u8(Flags6 | (Trainer.empty() ? 0 : 4));
    out[7] = Flags7;
    out.reserve(16 + Trainer.size() + Prg.size() + Chr.size());
    for (const std::vector<u8>* part : {&Trainer, &Prg, &Chr})
        for (u8 b : *part) out.push_back(b);
    return out;
}

TestImage RandomProgramImage(int mapper, unsigned seed) {
    // For mapper 24, the flags put its low nibble 8 in the top of Flags6 and its high nibble 1 in
    // the top of Flags7. Any other mapper value writes a mapper 0 header with Flags6 bit 0 set.
    TestImage image(2, 1, mapper == 24 ? 0x80 : 0x01, mapper == 24 ? 0x10 : 0x00);
    std::mt19937 random(seed);
    for (u8& b : image.Prg) b = u8(random());
    for (u8& b : image.Chr) b = u8(random());
    // The vectors are set after the random fill, so reset, NMI and IRQ land at fixed addresses.
    image.SetVector(0xFFFC, 0x8000);
    image.SetVector(0xFFFA, 0x8100);
    image.SetVector(0xFFFE, 0x8200);
    return image;
}

// One root per test process, so that test runs side by side (another checkout,
// the sanitizer suite) never share scratch files.
static std::filesystem::path ScratchRoot() {
    return std::filesystem::temp_directory_path() / ("varnok-tests-" + std::to_string(getpid()));
}

namespace {
// Removes the process's scratch root when its tests are over.
class ScratchCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(ScratchRoot(), ignored);
    }
};
[[maybe_unused]] ::testing::Environment* const RegisteredCleanup =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);
}  // namespace

std::string ScratchDir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test, the name falls back to "scratch". A slash in a parameterised test's
    // name would nest directories, so it becomes an underscore.
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    for (char& ch : name)
        if (ch == '/') ch = '_';
    std::filesystem::path dir = ScratchRoot() / name;
    // Clears files left by an earlier run of the same test before recreating the directory.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string WriteScratchFile(const std::string& name, const std::vector<u8>& bytes) {
    std::filesystem::path path = ScratchRoot() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

std::vector<u8> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
