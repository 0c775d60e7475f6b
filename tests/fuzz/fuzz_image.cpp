// Fuzz target: the input is a whole cartridge image file.
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Header bytes 8-15 are not examined by the loader; here they choose how the
    // run goes (pacing, host actions, controllers), so every path stays reachable
    // from the image alone.
    FuzzOptions options = size >= 16 ? FuzzOptionsFrom(data + 8, 8) : FuzzOptions{};
    FuzzRunImage(FuzzWriteImage(data, size), options, data, size);
    return 0;
}
