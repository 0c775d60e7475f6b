#pragma once
// Mapper set-up shared by the boards, and mapper 0.
#include "cartridge/cartridge.h"
#include "core/start.h"
#include "core/types.h"

int NullHook();
void IgnoreWrite(u32 address, u8 value);
// The board's share of a load or reset: bank numbers, its own state and the
// line budget back to their start, then every derived pointer installed.
void SetupMapper();
// The cartridge's share of a start: a power-on puts every mapper field back to
// its initial value (the image's buffers and header facts stay); a load or
// reset of a supported mapper is SetupMapper.
void ResetCartridgeState(MachineStart how);
// Handlers, hooks and windows from CartridgeInfo and the stored bank numbers.
void RebuildCartridgePointers();
// Points pattern bank n (1 KiB) at `offset` bytes into the CHR ROM, or into the
// pattern RAM when there is none; the offset is kept for RebuildPicturePointers.
void MapPatternBank(int n, u32 offset);
// Mapper 0's record.
extern const struct Board Mapper0Board;
