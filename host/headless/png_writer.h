#pragma once
// The 256x224 picture held in FrameBuffer, written as an RGB PNG.
#include <string>
#include "core/types.h"

// frame: FrameBuffer layout (224 rows of 272 bytes, visible at offsets 8-263),
// each byte a console colour index. Returns false with a message in *error.
bool WriteFramePng(const std::string& path, const u8* frame, std::string* error);
