#pragma once
// Shared by the fuzz targets: runs an image file for a few frames with every
// frame-driver path reachable, then closes it.
#include <cstddef>
#include <cstdint>
#include <string>

// How one run goes, taken from eight fuzzer bytes so that the fuzzer can steer
// the pacing, the host's behaviour and the controllers as well as the image.
struct FuzzOptions {
    int Frames = 4;            // frames before the host quits (at most 8)
    int FrameSkipMode = 2;     // 0-5
    int ForcedIrqMode = 0;     // 0-2, set after the load as the game patches would
    bool SoundDevice = true;   // false: the stream runs without a host buffer
    bool SetUpPicture = false; // write the picture, sound and mapper registers first
    uint8_t Control = 0;       // 0x2000 and 0x2001 for that set-up
    uint8_t Mask = 0;
    uint32_t ClockStep = 7;    // milliseconds the host clock moves per reading
    uint32_t SoundStep = 1471; // bytes the play position moves per reading (0: stalled)
    uint16_t PumpScript = 0;   // 2 bits per frame: go on, reset, pause, close and load again
    uint8_t Pads[3] = {};      // joystick 1, joystick 2, keyboard: button bits, turned each frame
    bool PortableRenderer = false;  // draw the background without SSSE3 even where it is available
};

// Decodes options from `bytes` (8 of them; fewer leave the defaults).
FuzzOptions FuzzOptionsFrom(const uint8_t* bytes, size_t size);

// Writes bytes to a scratch file and returns its path (one per process).
std::string FuzzWriteImage(const uint8_t* data, size_t size);

// Loads the image; when accepted and supported, runs it under `options` and
// closes the cartridge. `fill` (may be empty) supplies the bytes written to the
// registers and video memory when options.SetUpPicture is set.
void FuzzRunImage(const std::string& path, const FuzzOptions& options, const uint8_t* fill, size_t fillSize);
