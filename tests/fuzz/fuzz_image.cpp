// Fuzz target: the input is a whole cartridge image file.
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the frame-skip mode so every pacing path is reachable.
    int mode = size ? data[size - 1] % 6 : 2;
    FuzzRunImage(FuzzWriteImage(data, size), 3, mode);
    return 0;
}
