#include "host/desktop/devices.h"

#include "host/sdl/devices.h"

int DesktopInitInput() { return InitInput(); }
void DesktopPollJoysticks() { SdlPollJoysticks(); }
