#pragma once
// SDL2 devices shared by the desktop program and the headless runner's --audio:
// the looping sound buffer (with a real-time clock stand-in when no device
// opens) and up to two joysticks. No SDL type leaks out of here.
#include <string>

#include "core/types.h"

// Sound: the same contract as the HostSound* functions of core/host.h.
int SdlSoundCreate(u32 bufferBytes);
void SdlSoundRelease();
void SdlSoundPlay();
void SdlSoundStop();
u32 SdlSoundPosition();
u8* SdlSoundLock(u32 offset, u32 bytes, u32* lockedBytes);
void SdlSoundUnlock(u8* region, u32 bytes);
// While set, a released buffer keeps its device open for the next buffer of
// the same size (a reset's close and reopen); clearing it closes a device left so.
void SdlSoundKeepDevice(bool keep);
// When set, sees every region written and unlocked (the device tests record the stream with it).
extern void (*SdlSoundWriteObserver)(const u8* region, u32 bytes);

// Joysticks: InitInput opens the first two sticks; SdlPollJoysticks rewrites
// the joystick pad sources (host/pad_sources.h) once per frame (a front end's PollJoysticks calls it).
int InitInput();
void SdlPollJoysticks();

// Game-controller pads: the SDL button (SDL_GameControllerButton) behind each
// role; the defaults are the bottom face button for B, the right one for A,
// Back, Start, and the shoulders held for rewind and fast-forward.
enum PadRole { PadB, PadA, PadSelect, PadStart, PadRewind, PadFastForward, PadRoleCount };
extern int PadButtons[PadRoleCount];
// SDL's button names ("a", "back", "leftshoulder"...); -1 / "" for unknown ones.
int PadButtonFromName(const char* name);
const char* PadButtonName(int button);
// A mapping file (SDL's gamecontrollerdb.txt format) InitInput adds to SDL's
// own mappings and SDL_GAMECONTROLLERCONFIG; empty for none.
extern std::string PadMappingFile;
// How long a slot whose pad was unplugged waits for it before another takes it.
extern int PadSlotGraceMs;
// Whether a pad's rewind or fast-forward button was held at the last poll.
bool PadHoldsRewind();
bool PadHoldsFastForward();
