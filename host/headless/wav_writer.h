#pragma once
// A 44100 Hz, 8-bit unsigned, stereo WAV file written frame by frame.
#include <cstdio>
#include <string>
#include "core/types.h"

class WavWriter {
public:
    bool Open(const std::string& path, std::string* error);
    void Append(const u8* bytes, u32 count);
    // Patches the header sizes and closes; false when anything failed to write.
    bool Close(std::string* error);
    ~WavWriter();

private:
    FILE* file_ = nullptr;
    std::string path_;
    u32 dataBytes_ = 0;
    bool failed_ = false;
};
