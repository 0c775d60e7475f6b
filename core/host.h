#pragma once
// The few things the console asks of whatever program hosts it: a clock and
// the sound device. The desktop program, the headless runner and the test
// fakes each define all of these. Nothing here serves the host's events: the
// host runs its own loop around the frame (machine/frame.h).
#include "core/types.h"

// Free-running millisecond clock; unsigned arithmetic survives its wrap.
u32 HostMilliseconds();
// Nothing is due before HostMilliseconds() reads `untilMs`: the host may sleep
// through most of that time but returns before the moment comes.
void HostIdleUntil(u32 untilMs);

// The sound device: one looping byte buffer that plays by itself.
// Every call must be harmless when there is no device.
int HostSoundCreate(u32 bufferBytes);  // 1 when a buffer (real or stand-in) exists
void HostSoundRelease();
void HostSoundPlay();                  // loop from the current position
void HostSoundStop();                  // halt; the position stays
u32 HostSoundPosition();               // play position in bytes, < bufferBytes
// Lock a region for writing; returns nullptr (and *lockedBytes 0) on failure.
u8* HostSoundLock(u32 offset, u32 bytes, u32* lockedBytes);
void HostSoundUnlock(u8* region, u32 bytes);
