// Fuzz target: random program bytes in a valid mapper-0 or mapper-24 image, so that
// arbitrary 6502 code drives the picture, sound, mapper and controller registers.
#include <vector>

#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool vrc6 = data[0] & 1;
    const int prgBanks = vrc6 ? 4 : 2;
    const int chrBanks = (data[0] & 2) ? 0 : 1;
    std::vector<uint8_t> image(16 + prgBanks * 16384 + chrBanks * 8192, 0);
    image[0] = 'N';
    image[1] = 'E';
    image[2] = 'S';
    image[3] = 0x1A;
    image[4] = uint8_t(prgBanks);
    image[5] = uint8_t(chrBanks);
    image[6] = uint8_t((vrc6 ? 0x80 : 0x00) | ((data[0] >> 2) & 1) | 0x02);
    image[7] = vrc6 ? 0x10 : 0x00;
    // The program bytes fill the PRG ROM, repeated as often as needed.
    size_t prgBytes = size_t(prgBanks) * 16384;
    for (size_t i = 0; i < prgBytes; ++i) image[16 + i] = data[1 + i % (size - 1)];
    // Vectors at 0xFFFA-0xFFFF: keep them inside 0x8000-0xFFFF, where the code is.
    uint8_t* last = &image[16 + prgBytes - 16384];
    last[0x3FFB] |= 0x80;
    last[0x3FFD] |= 0x80;
    last[0x3FFF] |= 0x80;
    FuzzRunImage(FuzzWriteImage(image.data(), image.size()), 4, 2 + (data[0] >> 3) % 4);
    return 0;
}
