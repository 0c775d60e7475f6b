#include "sound/stream.h"

#include "sound/synth.h"

// Placeholder until the stream lands.
int SoundOpen = 0;
u32 BlockBytes = 1470;
int NextBlock = 0;

void OpenSoundStream(int samplesPerFrame) { BlockBytes = 2 * samplesPerFrame; NextBlock = 0; SoundOpen = 1; }
void CloseSoundStream() { FreeMixBuffer(); SoundOpen = 0; }
void PauseSound() {}
void ResumeSound() {}
void UpdateSoundStream() {}
int SyncSoundFrame() { return 0; }
