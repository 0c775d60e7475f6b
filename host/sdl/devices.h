#pragma once
// SDL2 devices shared by the desktop program and the headless runner's --audio:
// the looping sound buffer (with a real-time clock stand-in when no device
// opens) and up to two joysticks. No SDL type leaks out of here.
#include "core/types.h"

// Sound: the same contract as the HostSound* functions of core/host.h.
int SdlSoundCreate(u32 bufferBytes);
void SdlSoundRelease();
void SdlSoundPlay();
void SdlSoundStop();
u32 SdlSoundPosition();
u8* SdlSoundLock(u32 offset, u32 bytes, u32* lockedBytes);
void SdlSoundUnlock(u8* region, u32 bytes);
// When set, sees every region written and unlocked (the device tests record the stream with it).
extern void (*SdlSoundWriteObserver)(const u8* region, u32 bytes);

// Joysticks: InitInput opens the first two sticks; SdlPollJoysticks rewrites
// JoystickButtons once per frame (a front end's PollJoysticks calls it).
int InitInput();
void SdlPollJoysticks();
