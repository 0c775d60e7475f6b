#pragma once
// The published instruction set, for tests that sort opcodes.
#include <set>

#include "core/cpu.h"

// The documented opcodes of the NMOS 6502, as the processor's length table marks them.
inline const std::set<int>& DocumentedOpcodes() {
    static const std::set<int> set = [] {
        std::set<int> documented;
        for (int op = 0; op < 256; ++op)
            if (DocumentedOpcode(u8(op))) documented.insert(op);
        return documented;
    }();
    return set;
}
