#pragma once
// The 6502's documented instructions as text, and the data addresses an
// instruction is about to touch, both read without side effects (straight
// from memory and the program windows, never through the register pages).
#include <string>

#include "core/types.h"

class SymbolTable;

enum class AddressMode : u8 { Implied, Accumulator, Immediate, ZeroPage, ZeroPageX, ZeroPageY, Absolute,
                              AbsoluteX, AbsoluteY, Indirect, IndirectX, IndirectY, Relative };

struct OpcodeInfo {
    const char* Mnemonic;  // null for the undocumented opcodes
    AddressMode Mode;
};
const OpcodeInfo& Opcode(u8 opcode);

// A byte of processor space as the instruction stream and RAM hold it, without
// touching a device.
u8 PeekCpu(u16 address);

struct Disassembly {
    int Length = 1;
    std::string Text;    // "LDA $6000,X", "JSR add_one", ".db $02"
    int Target = -1;     // the operand's address for jumps, branches and memory, else -1
};
// The instruction at pc, labels from symbols (may be null) for its operand.
Disassembly Disassemble(u16 pc, const SymbolTable* symbols);

// What the instruction at PC is about to do to memory with the registers as
// they stand: up to four addresses read and four written (stack included).
struct DataAccess {
    u16 Reads[4];
    u16 Writes[4];
    int ReadCount = 0;
    int WriteCount = 0;
};
DataAccess NextDataAccess();
