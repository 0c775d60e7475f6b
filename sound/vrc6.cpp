#include "sound/vrc6.h"

// Placeholder until the VRC6 channels land.
void Vrc6SoundWrite(int, u8) {}
