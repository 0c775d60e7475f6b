#pragma once
// One record per supported board: everything the rest of the machine needs to
// know of a mapper, looked up once when an image is loaded.
#include "core/types.h"

using MapperHook = int (*)();

struct Board {
    int Mapper;
    i32 LineBudget;        // processor cycles per scanline on this board
    void (*Setup)();       // banks and the board's own state back to their start (load, reset)
    void (*Install)();     // its write handlers and views, from the stored numbers
    void (*PowerOn)();     // the board's own state back to the program's start values
    MapperHook ScanlineHook;  // null when none; non-zero requests an IRQ
    // When the hook runs: false on lines 0-239 before the line is drawn; true
    // on every line, after the line count has moved on.
    bool HookAfterLineCount;
    MapperHook FrameHook;  // at every frame end; null when none
};

// The board of a mapper number; null for an unsupported one.
const Board* FindBoard(int mapper);
