#pragma once
// Game Genie codes: a byte the processor reads from 0x8000-0xFFFF replaced by
// another, when the ROM holds the compare value there (or always, for a
// 6-letter code). The ROM is never written: while codes are on, each 8 KiB
// window that holds one shows a patched copy of its page, made again whenever
// the board switches banks. Nothing of this is machine state: snapshots and
// state files never see it, and with no code on the windows are the ROM's.
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

struct CheatCode {
    u16 Address = 0;   // 0x8000-0xFFFF
    u8 Value = 0;
    int Compare = -1;  // the byte the ROM must hold there; -1: any
    std::string Text;  // as written, upper case
    std::string Name;  // optional, from a cheats file
};

// Decodes a 6- or 8-letter code (either case); false for anything else.
bool DecodeGameGenie(std::string_view text, CheatCode* out);

// The codes in force for the loaded image, and whether they are on.
struct CheatState {
    std::vector<CheatCode> Codes;
    bool Enabled = true;
    bool Active = false;  // codes present and enabled: the windows are patched
};
extern CheatState cheats;

// Replaces the codes (on a running machine the windows follow at once).
void SetCheats(const std::vector<CheatCode>& codes);
void EnableCheats(bool on);
// Forgets every code and patched page (a new image, a closed one).
void ClearCheats();
// Points the PRG windows that hold a code at their patched copies; called
// after every change of the windows while cheats are active.
void PatchPrgWindows();
