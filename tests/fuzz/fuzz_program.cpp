// Fuzz target: random program bytes in a valid mapper-0 or mapper-24 image, so that
// arbitrary 6502 code drives the picture, sound, mapper and controller registers.
//
// Input: byte 0 shapes the image, bytes 1-8 are the run's options, the rest is
// the program, repeated through the PRG ROM (and the CHR ROM and trainer).
#include <vector>

#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t Head = 9;
    if (size <= Head) return 0;
    const uint8_t shape = data[0];
    const bool vrc6 = shape & 1;
    const int chrBanks = (shape >> 1) & 3;
    static constexpr int Mapper0Prg[4] = {1, 2, 2, 4};
    static constexpr int Mapper24Prg[4] = {1, 2, 4, 8};
    const int prgBanks = (vrc6 ? Mapper24Prg : Mapper0Prg)[(shape >> 3) & 3];
    const bool trainer = shape & 0x80;
    const uint8_t* program = data + Head;
    const size_t programSize = size - Head;

    const size_t prgBytes = size_t(prgBanks) * 16384;
    const size_t bodyBytes = (trainer ? 512 : 0) + prgBytes + size_t(chrBanks) * 8192;
    std::vector<uint8_t> image(16 + bodyBytes, 0);
    image[0] = 'N';
    image[1] = 'E';
    image[2] = 'S';
    image[3] = 0x1A;
    image[4] = uint8_t(prgBanks);
    image[5] = uint8_t(chrBanks);
    image[6] = uint8_t((vrc6 ? 0x80 : 0x00) | ((shape >> 5) & 1) | ((shape >> 5) & 2) | (trainer ? 4 : 0));
    image[7] = vrc6 ? 0x10 : 0x00;
    // The PRG ROM starts with the program, so that the bytes the fuzzer changes
    // are the ones at the reset vector's target 0x8000 (and at each bank's start).
    uint8_t* prg = &image[16 + (trainer ? 512 : 0)];
    for (size_t i = 0; i < prgBytes; ++i) prg[i] = program[i % programSize];
    if (trainer)
        for (size_t i = 0; i < 512; ++i) image[16 + i] = program[(i * 7) % programSize];
    uint8_t* chr = prg + prgBytes;
    for (size_t i = 0; i < size_t(chrBanks) * 8192; ++i) chr[i] = program[(i * 3 + 1) % programSize];
    // Vectors at 0xFFFA-0xFFFF: reset at 0x8000, NMI and IRQ inside 0x8000-0xFFFF.
    uint8_t* last = prg + prgBytes - 16384;
    last[0x3FFC] = 0x00;
    last[0x3FFD] = 0x80;
    last[0x3FFB] |= 0x80;
    last[0x3FFF] |= 0x80;
    FuzzRunImage(FuzzWriteImage(image.data(), image.size()), FuzzOptionsFrom(data + 1, 8), program, programSize);
    return 0;
}
