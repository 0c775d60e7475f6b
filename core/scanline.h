#pragma once
// The end-of-scanline work that ties a frame together.
#include "core/types.h"

int EndScanline();
