/*
 * Turns the bytes at a CPU address into assembler text and predicts which memory addresses the
 * next instruction will read and write. A 256-slot table, built once from the documented opcode
 * list, gives each opcode its mnemonic and addressing mode; opcodes not in the list keep a null
 * mnemonic and print as a .db byte. Bytes are fetched through PeekCpu, which reads stored memory
 * without a register's side effects. Disassemble formats the operand, naming addresses through the
 * symbol table and the mapped program windows. NextDataAccess computes effective addresses from
 * the live registers for the debug session's read and write breakpoints.
 */
#include "host/tools/disassembler.h"

#include <cstdio>
#include <cstring>

#include "core/cpu.h"
#include "core/memory.h"
#include "host/tools/symbols.h"

namespace {

using M = AddressMode;

// One row of the documented list; Table copies each row into the slot its code indexes.
struct Entry {
    u8 Code;
    const char* Mnemonic;
    M Mode;
};

// The 151 documented opcodes.
constexpr Entry Documented[] = {
    {0x69, "ADC", M::Immediate}, {0x65, "ADC", M::ZeroPage}, {0x75, "ADC", M::ZeroPageX}, {0x6D, "ADC", M::Absolute},
    {0x7D, "ADC", M::AbsoluteX}, {0x79, "ADC", M::AbsoluteY}, {0x61, "ADC", M::IndirectX}, {0x71, "ADC", M::IndirectY},
    {0x29, "AND", M::Immediate}, {0x25, "AND", M::ZeroPage}, {0x35, "AND", M::ZeroPageX}, {0x2D, "AND", M::Absolute},
    {0x3D, "AND", M::AbsoluteX}, {0x39, "AND", M::AbsoluteY}, {0x21, "AND", M::IndirectX}, {0x31, "AND", M::IndirectY},
    {0x0A, "ASL", M::Accumulator}, {0x06, "ASL", M::ZeroPage}, {0x16, "ASL", M::ZeroPageX}, {0x0E, "ASL", M::Absolute},
    {0x1E, "ASL", M::AbsoluteX}, {0x90, "BCC", M::Relative}, {0xB0, "BCS", M::Relative}, {0xF0, "BEQ", M::Relative},
    {0x24, "BIT", M::ZeroPage}, {0x2C, "BIT", M::Absolute}, {0x30, "BMI", M::Relative}, {0xD0, "BNE", M::Relative},
    {0x10, "BPL", M::Relative}, {0x00, "BRK", M::Implied}, {0x50, "BVC", M::Relative}, {0x70, "BVS", M::Relative},
    {0x18, "CLC", M::Implied}, {0xD8, "CLD", M::Implied}, {0x58, "CLI", M::Implied}, {0xB8, "CLV", M::Implied},
    {0xC9, "CMP", M::Immediate}, {0xC5, "CMP", M::ZeroPage}, {0xD5, "CMP", M::ZeroPageX}, {0xCD, "CMP", M::Absolute},
    {0xDD, "CMP", M::AbsoluteX}, {0xD9, "CMP", M::AbsoluteY}, {0xC1, "CMP", M::IndirectX}, {0xD1, "CMP", M::IndirectY},
    {0xE0, "CPX", M::Immediate}, {0xE4, "CPX", M::ZeroPage}, {0xEC, "CPX", M::Absolute}, {0xC0, "CPY", M::Immediate},
    {0xC4, "CPY", M::ZeroPage}, {0xCC, "CPY", M::Absolute}, {0xC6, "DEC", M::ZeroPage}, {0xD6, "DEC", M::ZeroPageX},
    {0xCE, "DEC", M::Absolute}, {0xDE, "DEC", M::AbsoluteX}, {0xCA, "DEX", M::Implied}, {0x88, "DEY", M::Implied},
    {0x49, "EOR", M::Immediate}, {0x45, "EOR", M::ZeroPage}, {0x55, "EOR", M::ZeroPageX}, {0x4D, "EOR", M::Absolute},
    {0x5D, "EOR", M::AbsoluteX}, {0x59, "EOR", M::AbsoluteY}, {0x41, "EOR", M::IndirectX}, {0x51, "EOR", M::IndirectY},
    {0xE6, "INC", M::ZeroPage}, {0xF6, "INC", M::ZeroPageX}, {0xEE, "INC", M::Absolute}, {0xFE, "INC", M::AbsoluteX},
    {0xE8, "INX", M::Implied}, {0xC8, "INY", M::Implied}, {0x4C, "JMP", M::Absolute}, {0x6C, "JMP", M::Indirect},
    {0x20, "JSR", M::Absolute}, {0xA9, "LDA", M::Immediate}, {0xA5, "LDA", M::ZeroPage}, {0xB5, "LDA", M::ZeroPageX},
    {0xAD, "LDA", M::Absolute}, {0xBD, "LDA", M::AbsoluteX}, {0xB9, "LDA", M::AbsoluteY}, {0xA1, "LDA", M::IndirectX},
    {0xB1, "LDA", M::IndirectY}, {0xA2, "LDX", M::Immediate}, {0xA6, "LDX", M::ZeroPage}, {0xB6, "LDX", M::ZeroPageY},
    {0xAE, "LDX", M::Absolute}, {0xBE, "LDX", M::AbsoluteY}, {0xA0, "LDY", M::Immediate}, {0xA4, "LDY", M::ZeroPage},
    {0xB4, "LDY", M::ZeroPageX}, {0xAC, "LDY", M::Absolute}, {0xBC, "LDY", M::AbsoluteX}, {0x4A, "LSR", M::Accumulator},
    {0x46, "LSR", M::ZeroPage}, {0x56, "LSR", M::ZeroPageX}, {0x4E, "LSR", M::Absolute}, {0x5E, "LSR", M::AbsoluteX},
    {0xEA, "NOP", M::Implied}, {0x09, "ORA", M::Immediate}, {0x05, "ORA", M::ZeroPage}, {0x15, "ORA", M::ZeroPageX},
    {0x0D, "ORA", M::Absolute}, {0x1D, "ORA", M::AbsoluteX}, {0x19, "ORA", M::AbsoluteY}, {0x01, "ORA", M::IndirectX},
    {0x11, "ORA", M::IndirectY}, {0x48, "PHA", M::Implied}, {0x08, "PHP", M::Implied}, {0x68, "PLA", M::Implied},
    {0x28, "PLP", M::Implied}, {0x2A, "ROL", M::Accumulator}, {0x26, "ROL", M::ZeroPage}, {0x36, "ROL", M::ZeroPageX},
    {0x2E, "ROL", M::Absolute}, {0x3E, "ROL", M::AbsoluteX}, {0x6A, "ROR", M::Accumulator}, {0x66, "ROR", M::ZeroPage},
    {0x76, "ROR", M::ZeroPageX}, {0x6E, "ROR", M::Absolute}, {0x7E, "ROR", M::AbsoluteX}, {0x40, "RTI", M::Implied},
    {0x60, "RTS", M::Implied}, {0xE9, "SBC", M::Immediate}, {0xE5, "SBC", M::ZeroPage}, {0xF5, "SBC", M::ZeroPageX},
    {0xED, "SBC", M::Absolute}, {0xFD, "SBC", M::AbsoluteX}, {0xF9, "SBC", M::AbsoluteY}, {0xE1, "SBC", M::IndirectX},
    {0xF1, "SBC", M::IndirectY}, {0x38, "SEC", M::Implied}, {0xF8, "SED", M::Implied}, {0x78, "SEI", M::Implied},
    {0x85, "STA", M::ZeroPage}, {0x95, "STA", M::ZeroPageX}, {0x8D, "STA", M::Absolute}, {0x9D, "STA", M::AbsoluteX},
    {0x99, "STA", M::AbsoluteY}, {0x81, "STA", M::IndirectX}, {0x91, "STA", M::IndirectY}, {0x86, "STX", M::ZeroPage},
    {0x96, "STX", M::ZeroPageY}, {0x8E, "STX", M::Absolute}, {0x84, "STY", M::ZeroPage}, {0x94, "STY", M::ZeroPageX},
    {0x8C, "STY", M::Absolute}, {0xAA, "TAX", M::Implied}, {0xA8, "TAY", M::Implied}, {0xBA, "TSX", M::Implied},
    {0x8A, "TXA", M::Implied}, {0x9A, "TXS", M::Implied}, {0x98, "TYA", M::Implied},
};

// Built on the first call to Opcodes as a function-local static. Slots no row fills keep a null
// mnemonic and Implied mode.
struct Table {
    OpcodeInfo Info[256];
    Table() {
        for (auto& i : Info) i = {nullptr, M::Implied};
        for (const Entry& e : Documented) Info[e.Code] = {e.Mnemonic, e.Mode};
    }
};
const Table& Opcodes() {
    static const Table table;
    return table;
}

// A null mnemonic, as an undocumented opcode has, never matches.
bool Is(const char* mnemonic, const char* name) { return mnemonic && std::strcmp(mnemonic, name) == 0; }

// Little-endian; the second byte's address wraps at 0xFFFF, so Word(0xFFFF) takes its high byte
// from 0x0000.
u16 Word(u16 at) { return u16(PeekCpu(at) | (PeekCpu(u16(at + 1)) << 8)); }
// A pointer in zero page wraps within it.
u16 ZeroPageWord(u8 at) { return u16(mem.CpuMemory[at] | (mem.CpuMemory[u8(at + 1)] << 8)); }

}  // namespace

const OpcodeInfo& Opcode(u8 opcode) { return Opcodes().Info[opcode]; }

// The first 0x2000 addresses are masked down to 0x07FF, so 0x0805 reads the byte at 0x0005.
u8 PeekCpu(u16 address) {
    if (address < 0x2000) return mem.CpuMemory[address & 0x07FF];
    // The windows hold plain memory for the rest; the register pages read as
    // the bytes stored there, without a register's side effects.
    return DirectRead(address);
}

// Undocumented opcodes still take their length from InstructionLength, so a listing keeps stepping
// past them.
Disassembly Disassemble(u16 pc, const SymbolTable* symbols) {
    Disassembly d;
    u8 op = PeekCpu(pc);
    const OpcodeInfo& info = Opcode(op);
    char text[160];
    if (!info.Mnemonic) {
        d.Length = InstructionLength(op);
        std::snprintf(text, sizeof text, ".db $%02X", op);
        d.Text = text;
        return d;
    }
    d.Length = InstructionLength(op);
    // Both the byte and the word after the opcode are read whatever the mode; each case uses only
    // the one its mode needs.
    u8 b1 = PeekCpu(u16(pc + 1));
    u16 w = Word(u16(pc + 1));
    const int* windows = CurrentWindowOffsets();
    // A symbol names the address only when the table has one there for the bank now mapped.
    // Otherwise the address prints as hex, two digits for zero-page operands and four for the
    // rest.
    auto name = [&](u16 address, bool zeroPage) {
        if (symbols)
            if (const Symbol* s = symbols->Find(address, windows)) return s->Name;
        char t[8];
        std::snprintf(t, sizeof t, zeroPage ? "$%02X" : "$%04X", address);
        return std::string(t);
    };
    std::string operand;
    switch (info.Mode) {
    case M::Implied: break;
    case M::Accumulator: operand = "A"; break;
    case M::Immediate: std::snprintf(text, sizeof text, "#$%02X", b1), operand = text; break;
    case M::ZeroPage: operand = name(b1, true), d.Target = b1; break;
    case M::ZeroPageX: operand = name(b1, true) + ",X", d.Target = b1; break;
    case M::ZeroPageY: operand = name(b1, true) + ",Y", d.Target = b1; break;
    case M::Absolute: operand = name(w, false), d.Target = w; break;
    case M::AbsoluteX: operand = name(w, false) + ",X", d.Target = w; break;
    case M::AbsoluteY: operand = name(w, false) + ",Y", d.Target = w; break;
    case M::Indirect: operand = "(" + name(w, false) + ")", d.Target = w; break;
    case M::IndirectX: operand = "(" + name(b1, true) + ",X)", d.Target = b1; break;
    case M::IndirectY: operand = "(" + name(b1, true) + "),Y", d.Target = b1; break;
    case M::Relative: {
        // The offset is signed and counts from the byte after the two-byte branch: at 0xC010 an
        // offset byte 0xFE gives 0xC010 + 2 - 2 = 0xC010.
        u16 to = u16(pc + 2 + static_cast<signed char>(b1));
        operand = name(to, false), d.Target = to;
        break;
    }
    }
    d.Text = info.Mnemonic;
    if (!operand.empty()) d.Text += " " + operand;
    return d;
}

// Stack addresses follow from S before the instruction: a push writes 0x100+S and a pull reads
// 0x100+S+1. The u8 arithmetic keeps each slot in page one, so with S = 0xFF a PLA reads 0x0100,
// and with S = 0x00 it reads 0x0101.
DataAccess NextDataAccess() {
    DataAccess a;
    const CpuRegisterRecord& r = *cpu.CpuRegisters;
    u8 op = PeekCpu(r.PC);
    const OpcodeInfo& info = Opcode(op);
    auto read = [&](u16 at) { a.Reads[a.ReadCount++] = at; };
    auto write = [&](u16 at) { a.Writes[a.WriteCount++] = at; };
    const char* m = info.Mnemonic;
    if (!m) return a;
    // The stack instructions.
    if (Is(m, "PHA") || Is(m, "PHP")) write(u16(0x100 + r.S));
    if (Is(m, "PLA") || Is(m, "PLP")) read(u16(0x100 + u8(r.S + 1)));
    // JSR pushes two bytes, so it writes 0x100+S and the slot one below it.
    if (Is(m, "JSR")) write(u16(0x100 + r.S)), write(u16(0x100 + u8(r.S - 1)));
    if (Is(m, "RTS")) read(u16(0x100 + u8(r.S + 1))), read(u16(0x100 + u8(r.S + 2)));
    if (Is(m, "RTI")) read(u16(0x100 + u8(r.S + 1))), read(u16(0x100 + u8(r.S + 2))), read(u16(0x100 + u8(r.S + 3)));
    // A JMP or JSR operand is a jump target, not data, so only the stack accesses are recorded for
    // them.
    if (Is(m, "JMP") || Is(m, "JSR")) return a;
    u8 b1 = PeekCpu(u16(r.PC + 1));
    u16 w = Word(u16(r.PC + 1));
    int at = -1;
    // Immediate, implied, accumulator, relative and indirect modes reach default and touch no data
    // operand; the only indirect instruction, JMP, has already returned above.
    switch (info.Mode) {
    case M::ZeroPage: at = b1; break;
    // Zero-page indexing wraps inside page zero: operand 0xF0 with X = 0x20 gives 0x10.
    case M::ZeroPageX: at = u8(b1 + r.X); break;
    case M::ZeroPageY: at = u8(b1 + r.Y); break;
    case M::Absolute: at = w; break;
    case M::AbsoluteX: at = u16(w + r.X); break;
    case M::AbsoluteY: at = u16(w + r.Y); break;
    // (zp,X) adds X to the pointer's zero-page address before reading the pointer; (zp),Y adds Y
    // to the pointer's value, which may carry into the next page.
    case M::IndirectX: at = ZeroPageWord(u8(b1 + r.X)); break;
    case M::IndirectY: at = u16(ZeroPageWord(b1) + r.Y); break;
    default: return a;
    }
    // Stores only write, and the shifts, rotates, INC and DEC record the same address as read and
    // written. Every other instruction only reads its operand, so no instruction records more than
    // four reads or four writes.
    const bool store = Is(m, "STA") || Is(m, "STX") || Is(m, "STY");
    const bool modify = Is(m, "ASL") || Is(m, "LSR") || Is(m, "ROL") || Is(m, "ROR") || Is(m, "INC") || Is(m, "DEC");
    if (!store) read(u16(at));
    if (store || modify) write(u16(at));
    return a;
}
