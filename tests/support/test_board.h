#pragma once
// A test's own copy of the running board (mapper 0's when none runs), with
// hooks the test sets; it stands in for the board until the next load.
#include "cartridge/board.h"
#include "cartridge/cartridge.h"
#include "cartridge/mapper.h"

inline Board& OverrideBoard() {
    static Board copy;
    copy = cart.Board ? *cart.Board : Mapper0Board;
    cart.Board = &copy;
    return copy;
}
