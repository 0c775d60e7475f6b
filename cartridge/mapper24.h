#pragma once
// Mapper 24 (VRC6): PRG/CHR banking, arrangement register, scanline IRQ.
#include "core/cpu.h"
#include "core/types.h"

struct Board;

// The board's scanline is charged more cycles than the standard one.
constexpr i32 Mapper24LineBudget = 118;
static_assert(Mapper24LineBudget <= MaxLineBudget);

// The scanline IRQ counter. Stored: every field.
struct Mapper24State {
    u8 IrqLatch = 0;           // reload value
    int IrqCounter = 0;        // an IRQ fires when it reaches 256
    u8 IrqEnabled = 0;         // counting on
    u8 IrqEnableAfterAck = 0;  // counting survives an IRQ; 0xF002 may turn it back on
};
extern Mapper24State vrc6;

// The stored fields, once, for every reader and writer of machine state.
template <class V>
void Visit(V& v, Mapper24State& s) {
    v.Byte(s.IrqLatch);
    v.Int(s.IrqCounter, 0, 255, "IRQ counter");
    v.Byte(s.IrqEnabled), v.Byte(s.IrqEnableAfterAck);
}

extern const Board Mapper24Board;

// Where the sound registers (index 0-9) go: Vrc6SoundWrite. A pointer so the
// routing can be observed without the sound unit.
extern void (*Mapper24SoundWrite)(int index, u8 value);

void SetupMapper24();    // the board's step of SetupMapper (stored state)
void InstallMapper24();  // its handlers and views
void Mapper24Write(u32 address, u8 value);
int Mapper24ScanlineStep();
