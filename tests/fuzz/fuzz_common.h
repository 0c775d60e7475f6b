#pragma once
// Shared by the fuzz targets: runs an image file for a few frames with every
// frame-driver path reachable, then closes it.
#include <cstddef>
#include <cstdint>
#include <string>

// Writes bytes to a scratch file and returns its path (one per process).
std::string FuzzWriteImage(const uint8_t* data, size_t size);
// Loads the image; when accepted and supported, runs `frames` frames in the
// frame-skip mode `mode` (0-5) and closes the cartridge.
void FuzzRunImage(const std::string& path, int frames, int mode);
