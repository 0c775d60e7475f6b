#pragma once
// The encoding half of the recorder, built as a module of its own
// (varnok_video.so beside the programs) so that a program loads FFmpeg's
// libraries, which take tens of milliseconds to load, only when it records.
// VideoRecorder (host/recorder/video.h) loads it and is what callers use.
#include <array>
#include <string>

#include "core/types.h"

struct VideoColor {
    u8 Red, Green, Blue;
};
// The 64 console colours, in the order of the picture's colour numbers.
using VideoPalette = std::array<VideoColor, 64>;

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual bool Open(const std::string& path, bool mp4, const VideoPalette& palette, std::string* error) = 0;
    virtual void AddFrame(const u8* frameBuffer, const u8* sound, int soundPairs) = 0;
    virtual void AddSound(const u8* sound, int soundPairs) = 0;
    virtual int Backlog() const = 0;
    virtual bool Close(std::string* error) = 0;
};

// The module's one entry point.
extern "C" VideoEncoder* VarnokCreateVideoEncoder();
constexpr const char* VideoModuleName = "varnok_video.so";
