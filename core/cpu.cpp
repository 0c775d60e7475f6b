#include "core/cpu.h"

#include <bit>
#include <cstring>

#include "core/memory.h"
#include "core/profile.h"

CpuState cpu;

static_assert(std::endian::native == std::endian::little, "operand words are loaded little-endian");

// Cycles charged per opcode. Published base counts, except that the abs,X
// forms of ORA/AND/EOR/ADC/CMP/SBC cost 5; undocumented entries are charged too.
constexpr u8 CycleTable[256] = {
    7, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6,  // 0_
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // 1_
    6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6,  // 2_
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // 3_
    6, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,  // 4_
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // 5_
    6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6,  // 6_
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // 7_
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  // 8_
    2, 6, 2, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,  // 9_
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  // A_
    2, 5, 2, 5, 4, 4, 4, 4, 2, 4, 2, 5, 4, 4, 4, 4,  // B_
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  // C_
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // D_
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  // E_
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 5, 5, 7, 7,  // F_
};

// Instruction lengths, beside the cycles: U marks the undocumented opcodes.
namespace {
constexpr u8 U1 = 0x80 | 1, U2 = 0x80 | 2;
}  // namespace
constexpr u8 InstructionBytes[256] = {
     1,  2, U1, U1, U1,  2,  2, U1,  1,  2,  1, U1, U1,  3,  3, U1,  // 0_
     2,  2, U1, U1, U1,  2,  2, U1,  1,  3, U1, U1, U1,  3,  3, U1,  // 1_
     3,  2, U1, U1,  2,  2,  2, U1,  1,  2,  1, U1,  3,  3,  3, U1,  // 2_
     2,  2, U1, U1, U1,  2,  2, U1,  1,  3, U1, U1, U1,  3,  3, U1,  // 3_
     1,  2, U1, U1, U1,  2,  2, U1,  1,  2,  1, U1,  3,  3,  3, U1,  // 4_
     2,  2, U1, U1, U1,  2,  2, U1,  1,  3, U1, U1, U1,  3,  3, U1,  // 5_
     1,  2, U1, U1, U1,  2,  2, U1,  1,  2,  1, U1,  3,  3,  3, U1,  // 6_
     2,  2, U1, U1, U1,  2,  2, U1,  1,  3, U1, U1, U1,  3,  3, U1,  // 7_
    U2,  2, U1, U1,  2,  2,  2, U1,  1, U1,  1, U1,  3,  3,  3, U1,  // 8_
     2,  2, U1, U1,  2,  2,  2, U1,  1,  3,  1, U1, U1,  3, U1, U1,  // 9_
     2,  2,  2, U1,  2,  2,  2, U1,  1,  2,  1, U1,  3,  3,  3, U1,  // A_
     2,  2, U1, U1,  2,  2,  2, U1,  1,  3,  1, U1,  3,  3,  3, U1,  // B_
     2,  2, U1, U1,  2,  2,  2, U1,  1,  2,  1, U1,  3,  3,  3, U1,  // C_
     2,  2, U1, U1, U1,  2,  2, U1,  1,  3, U1, U1, U1,  3,  3, U1,  // D_
     2,  2, U1, U1,  2,  2,  2, U1,  1,  2,  1, U1,  3,  3,  3, U1,  // E_
     2,  2, U1, U1, U1,  2,  2, U1,  1,  3, U1, U1, U1,  3,  3, U1,  // F_
};

// Z and N bits for each 8-bit result.
#define SIXTEEN(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
constexpr u8 NzFlagTable[256] = {
    FlagZ, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    SIXTEEN(0), SIXTEEN(0), SIXTEEN(0), SIXTEEN(0), SIXTEEN(0), SIXTEEN(0), SIXTEEN(0),
    SIXTEEN(FlagN), SIXTEEN(FlagN), SIXTEEN(FlagN), SIXTEEN(FlagN),
    SIXTEEN(FlagN), SIXTEEN(FlagN), SIXTEEN(FlagN), SIXTEEN(FlagN),
};
#undef SIXTEEN

namespace {

// Data accesses. Work RAM and program ROM have handlers that never change, so
// they are reached directly; everything else goes through the page tables.
[[gnu::always_inline]] inline u8 ReadData(u16 a) {
    if (a < 0x2000) return mem.CpuMemory[a & 0x07FF];
    if (a >= 0x8000) return mem.CpuWindows[a >> 13][a & 0x1FFF];
    return mem.ReadPageTable[a >> 12](a);
}

[[gnu::always_inline]] inline void WriteData(u16 a, u8 v) {
    if (a < 0x2000) {
        mem.CpuMemory[a & 0x07FF] = v;
        return;
    }
    mem.WritePageTable[a >> 12](a, v);
}

// The two operand bytes of an absolute address, in one load unless they
// straddle two windows.
[[gnu::always_inline]] inline u16 FetchAddress(u16& pc) {
    const u32 offset = pc & 0x1FFF;
    u16 v;
    if (offset != 0x1FFF) [[likely]] {
        std::memcpy(&v, mem.CpuWindows[pc >> 13] + offset, 2);
    } else {
        v = u16(DirectRead(pc) | (DirectRead(u16(pc + 1)) << 8));
    }
    pc = u16(pc + 2);
    return v;
}

// The pointer of (zp,X) and (zp),Y takes its high byte from z + 1 without
// wrapping: 0x0100 for z = 0xFF. Both bytes lie in the work RAM window.
[[gnu::always_inline]] inline u16 Pointer(const u8* ram, unsigned z) { return u16(ram[z] | (ram[z + 1] << 8)); }

// What of P survives an instruction that sets these flags from its result.
constexpr u8 KeepAllButNZ = u8(~(FlagN | FlagZ));
constexpr u8 KeepAllButNZC = u8(~(FlagN | FlagZ | FlagC));
constexpr u8 KeepAllButNVZC = u8(~(FlagN | FlagV | FlagZ | FlagC));

[[gnu::always_inline]] inline u8 Nz(u8 p, u8 v) { return u8((p & KeepAllButNZ) | NzFlagTable[v]); }

// A loop that changes nothing, repeated until the line's cycles run out, `cost`
// cycles a pass: the counter it stops at, as running the passes one by one would.
[[gnu::always_inline]] inline i32 SpendLine(i32 cycles, i32 cost) {
    return cycles > 0 ? cycles - cost * ((cycles + cost - 1) / cost) : cycles;
}

// ADC and SBC; the decimal forms follow the nibble steps literally, every
// intermediate kept to 8 bits, and leave V alone.
[[gnu::always_inline]] inline void Adc(u8& a, u8& p, u8 m) {
    unsigned carry = p & FlagC;
    if (p & FlagD) {
        u8 lo = u8((a & 0x0F) + (m & 0x0F) + carry);
        u8 hi = u8((a >> 4) + (m >> 4));
        if (lo > 9) {
            lo = u8(lo + 6);
            hi = u8(hi + 1);
        }
        if (hi > 9) hi = u8(hi + 6);
        a = u8((hi << 4) | (lo & 0x0F));
        p = u8((p & KeepAllButNZC) | NzFlagTable[a] | (hi > 15 ? FlagC : 0));
        return;
    }
    unsigned sum = a + m + carry;
    u8 v = (~(a ^ m) & (a ^ sum) & 0x80) ? FlagV : 0;
    a = u8(sum);
    p = u8((p & KeepAllButNVZC) | NzFlagTable[a] | v | (sum > 0xFF ? FlagC : 0));
}

[[gnu::always_inline]] inline void Sbc(u8& a, u8& p, u8 m) {
    unsigned borrow = (p & FlagC) ? 0 : 1;
    if (p & FlagD) {
        u8 lo = u8((a & 0x0F) - (m & 0x0F) - borrow);
        if (lo & 0x10) lo = u8(lo - 6);
        // The borrow into the high nibble is read after the low adjustment.
        u8 hi = u8((a >> 4) - (m >> 4) - ((lo & 0x10) ? 1 : 0));
        if (hi & 0x10) hi = u8(hi - 6);
        a = u8((hi << 4) | (lo & 0x0F));
        p = u8((p & KeepAllButNZC) | NzFlagTable[a] | (hi <= 15 ? FlagC : 0));
        return;
    }
    unsigned diff = a - m - borrow;
    u8 v = ((a ^ m) & (a ^ diff) & 0x80) ? FlagV : 0;
    a = u8(diff);
    p = u8((p & KeepAllButNVZC) | NzFlagTable[a] | v | (diff < 0x100 ? FlagC : 0));
}

[[gnu::always_inline]] inline u8 Compare(u8 p, u8 reg, u8 m) {
    return u8((p & KeepAllButNZC) | NzFlagTable[u8(reg - m)] | (reg >= m ? FlagC : 0));
}

[[gnu::always_inline]] inline u8 Asl(u8& p, u8 m) {
    u8 r = u8(m << 1);
    p = u8((p & KeepAllButNZC) | NzFlagTable[r] | (m >> 7));
    return r;
}
[[gnu::always_inline]] inline u8 Lsr(u8& p, u8 m) {
    u8 r = u8(m >> 1);
    p = u8((p & KeepAllButNZC) | NzFlagTable[r] | (m & 1));
    return r;
}
[[gnu::always_inline]] inline u8 Rol(u8& p, u8 m) {
    u8 r = u8((m << 1) | (p & FlagC));
    p = u8((p & KeepAllButNZC) | NzFlagTable[r] | (m >> 7));
    return r;
}
[[gnu::always_inline]] inline u8 Ror(u8& p, u8 m) {
    u8 r = u8((m >> 1) | ((p & FlagC) << 7));
    p = u8((p & KeepAllButNZC) | NzFlagTable[r] | (m & 1));
    return r;
}
[[gnu::always_inline]] inline u8 Inc(u8& p, u8 m) {
    u8 r = u8(m + 1);
    p = Nz(p, r);
    return r;
}
[[gnu::always_inline]] inline u8 Dec(u8& p, u8 m) {
    u8 r = u8(m - 1);
    p = Nz(p, r);
    return r;
}

// Runs instructions from the registers in CpuRegisters: one when Single, else
// until the line's cycles are spent (at least one). The registers stay in
// locals meanwhile; nothing a handler can reach looks at CpuRegisters. Every
// handler ends in its own dispatch, which keeps the indirect jumps predictable.
template <bool Single>
void Interpret() {
    CpuRegisterRecord& r = *cpu.CpuRegisters;
    u8* const ram = mem.CpuMemory;  // fixed while the machine runs
    u8 A = r.A, P = r.P, X = r.X, Y = r.Y, S = r.S;
    u16 PC = r.PC;
    i32 cycles = r.CycleCounter;
    u8 op;
    int loopBody;  // bytes between a short loop's top and its branch

#define ROW(h)                                                                                       \
    &&L##h##0, &&L##h##1, &&L##h##2, &&L##h##3, &&L##h##4, &&L##h##5, &&L##h##6, &&L##h##7, &&L##h##8, \
        &&L##h##9, &&L##h##A, &&L##h##B, &&L##h##C, &&L##h##D, &&L##h##E, &&L##h##F
    static void* const Dispatch[256] = {ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7),
                                        ROW(8), ROW(9), ROW(A), ROW(B), ROW(C), ROW(D), ROW(E), ROW(F)};
#undef ROW

    // Opcode and operand bytes come through the direct windows.
#define FETCH() DirectRead(PC++)
#define DISPATCH()                  \
    op = FETCH();                   \
    cycles -= CycleTable[op];       \
    goto* Dispatch[op]
#define NEXT                                 \
    do {                                     \
        if (Single || cycles <= 0) goto done; \
        DISPATCH();                          \
    } while (0)

    // Effective addresses.
#define ZP() u8(FETCH())
#define ZPX() u8(FETCH() + X)
#define ZPY() u8(FETCH() + Y)
#define ABS() FetchAddress(PC)
#define ABSX() u16(FetchAddress(PC) + X)
#define ABSY() u16(FetchAddress(PC) + Y)
#define INDX() Pointer(ram, u8(FETCH() + X))
#define INDY() u16(Pointer(ram, FETCH()) + Y)
    // Reads by addressing mode; zero page is work RAM.
#define READ_GROUP(imm, zp, zpx, abs, absx, absy, indx, indy, OP) \
    L##imm : OP(FETCH());                                          \
    NEXT;                                                          \
    L##zp : OP(ram[ZP()]);                                         \
    NEXT;                                                          \
    L##zpx : OP(ram[ZPX()]);                                       \
    NEXT;                                                          \
    L##abs : OP(ReadData(ABS()));                                  \
    NEXT;                                                          \
    L##absx : OP(ReadData(ABSX()));                                \
    NEXT;                                                          \
    L##absy : OP(ReadData(ABSY()));                                \
    NEXT;                                                          \
    L##indx : OP(ReadData(INDX()));                                \
    NEXT;                                                          \
    L##indy : OP(ReadData(INDY()));                                \
    NEXT;

    // Read-modify-write: one read, flags, one write.
#define RMW_GROUP(acc, zp, zpx, abs, absx, OP) \
    L##acc : A = OP(P, A);                     \
    NEXT;                                      \
    L##zp : {                                  \
        u8 a = ZP();                           \
        ram[a] = OP(P, ram[a]);                \
    }                                          \
    NEXT;                                      \
    L##zpx : {                                 \
        u8 a = ZPX();                          \
        ram[a] = OP(P, ram[a]);                \
    }                                          \
    NEXT;                                      \
    L##abs : {                                 \
        u16 a = ABS();                         \
        WriteData(a, OP(P, ReadData(a)));      \
    }                                          \
    NEXT;                                      \
    L##absx : {                                \
        u16 a = ABSX();                        \
        WriteData(a, OP(P, ReadData(a)));      \
    }                                          \
    NEXT;

#define ORA(m) (A |= (m), P = Nz(P, A))
#define AND(m) (A &= (m), P = Nz(P, A))
#define EOR(m) (A ^= (m), P = Nz(P, A))
#define LDA(m) (A = (m), P = Nz(P, A))
#define LDX(m) (X = (m), P = Nz(P, X))
#define LDY(m) (Y = (m), P = Nz(P, Y))
#define ADC(m) Adc(A, P, (m))
#define SBC(m) Sbc(A, P, (m))
#define CMP(m) (P = Compare(P, A, (m)))
#define CPX(m) (P = Compare(P, X, (m)))
#define CPY(m) (P = Compare(P, Y, (m)))
#define BIT(m)                                                       \
    do {                                                             \
        u8 m_ = (m);                                                 \
        P = u8((P & 0x3D) | (m_ & 0xC0) | ((A & m_) ? 0 : FlagZ)); \
    } while (0)
    // Pushes land in the stack page of work RAM; pulls read it directly.
#define PUSH(v) (ram[0x100 + S] = (v), S = u8(S - 1))
#define PULL() (S = u8(S + 1), ram[0x100 + S])
    // Relative: a taken branch costs one cycle more, page cross or not. A
    // branch back over at most 3 bytes may close a waiting loop (ShortLoop).
#define BRANCH(cond)                                          \
    do {                                                      \
        if (cond) {                                           \
            s8 offset = s8(DirectRead(PC));                   \
            PC = u16(PC + 1 + offset);                        \
            cycles -= 1;                                      \
            if (!Single && u8(offset + 5) <= 3) {             \
                loopBody = -2 - offset;                       \
                goto ShortLoop;                               \
            }                                                 \
        } else {                                              \
            PC = u16(PC + 1);                                 \
        }                                                     \
    } while (0)

    DISPATCH();

    READ_GROUP(09, 05, 15, 0D, 1D, 19, 01, 11, ORA)
    READ_GROUP(29, 25, 35, 2D, 3D, 39, 21, 31, AND)
    READ_GROUP(49, 45, 55, 4D, 5D, 59, 41, 51, EOR)
    READ_GROUP(69, 65, 75, 6D, 7D, 79, 61, 71, ADC)
    READ_GROUP(A9, A5, B5, AD, BD, B9, A1, B1, LDA)
    READ_GROUP(C9, C5, D5, CD, DD, D9, C1, D1, CMP)
    READ_GROUP(E9, E5, F5, ED, FD, F9, E1, F1, SBC)

    RMW_GROUP(0A, 06, 16, 0E, 1E, Asl)
    RMW_GROUP(2A, 26, 36, 2E, 3E, Rol)
    RMW_GROUP(4A, 46, 56, 4E, 5E, Lsr)
    RMW_GROUP(6A, 66, 76, 6E, 7E, Ror)

LC6: { u8 a = ZP(); ram[a] = Dec(P, ram[a]); } NEXT;
LD6: { u8 a = ZPX(); ram[a] = Dec(P, ram[a]); } NEXT;
LCE: { u16 a = ABS(); WriteData(a, Dec(P, ReadData(a))); } NEXT;
LDE: { u16 a = ABSX(); WriteData(a, Dec(P, ReadData(a))); } NEXT;
LE6: { u8 a = ZP(); ram[a] = Inc(P, ram[a]); } NEXT;
LF6: { u8 a = ZPX(); ram[a] = Inc(P, ram[a]); } NEXT;
LEE: { u16 a = ABS(); WriteData(a, Inc(P, ReadData(a))); } NEXT;
LFE: { u16 a = ABSX(); WriteData(a, Inc(P, ReadData(a))); } NEXT;

LA2: LDX(FETCH()); NEXT;
LA6: LDX(ram[ZP()]); NEXT;
LB6: LDX(ram[ZPY()]); NEXT;
LAE: LDX(ReadData(ABS())); NEXT;
LBE: LDX(ReadData(ABSY())); NEXT;
LA0: LDY(FETCH()); NEXT;
LA4: LDY(ram[ZP()]); NEXT;
LB4: LDY(ram[ZPX()]); NEXT;
LAC: LDY(ReadData(ABS())); NEXT;
LBC: LDY(ReadData(ABSX())); NEXT;

L85: ram[ZP()] = A; NEXT;
L95: ram[ZPX()] = A; NEXT;
L8D: WriteData(ABS(), A); NEXT;
L9D: WriteData(ABSX(), A); NEXT;
L99: WriteData(ABSY(), A); NEXT;
L81: WriteData(INDX(), A); NEXT;
L91: WriteData(INDY(), A); NEXT;
L86: ram[ZP()] = X; NEXT;
L96: ram[ZPY()] = X; NEXT;
L8E: WriteData(ABS(), X); NEXT;
L84: ram[ZP()] = Y; NEXT;
L94: ram[ZPX()] = Y; NEXT;
L8C: WriteData(ABS(), Y); NEXT;

LE0: CPX(FETCH()); NEXT;
LE4: CPX(ram[ZP()]); NEXT;
LEC: CPX(ReadData(ABS())); NEXT;
LC0: CPY(FETCH()); NEXT;
LC4: CPY(ram[ZP()]); NEXT;
LCC: CPY(ReadData(ABS())); NEXT;
L24: BIT(ram[ZP()]); NEXT;
L2C: BIT(ReadData(ABS())); NEXT;

L10: BRANCH(!(P & FlagN)); NEXT;
L30: BRANCH(P & FlagN); NEXT;
L50: BRANCH(!(P & FlagV)); NEXT;
L70: BRANCH(P & FlagV); NEXT;
L90: BRANCH(!(P & FlagC)); NEXT;
LB0: BRANCH(P & FlagC); NEXT;
LD0: BRANCH(!(P & FlagZ)); NEXT;
LF0: BRANCH(P & FlagZ); NEXT;

LAA: X = A; P = Nz(P, X); NEXT;
LA8: Y = A; P = Nz(P, Y); NEXT;
LBA: X = S; P = Nz(P, X); NEXT;
L8A: A = X; P = Nz(P, A); NEXT;
L9A: S = X; NEXT;
L98: A = Y; P = Nz(P, A); NEXT;
LE8: X = u8(X + 1); P = Nz(P, X); NEXT;
LC8: Y = u8(Y + 1); P = Nz(P, Y); NEXT;
LCA: X = u8(X - 1); P = Nz(P, X); NEXT;
L88: Y = u8(Y - 1); P = Nz(P, Y); NEXT;

L18: P &= u8(~FlagC); NEXT;
L38: P |= FlagC; NEXT;
L58: P &= u8(~FlagI); NEXT;  // at once; IRQs are never held pending
L78: P |= FlagI; NEXT;
LB8: P &= u8(~FlagV); NEXT;
LD8: P &= u8(~FlagD); NEXT;
LF8: P |= FlagD; NEXT;

L48: PUSH(A); NEXT;
L08: PUSH(P); NEXT;  // B as it stands in P
L68: A = PULL(); P = Nz(P, A); NEXT;
L28: P = PULL() | Flag5; NEXT;

L4C: {
    const u16 at = u16(PC - 1);
    PC = ABS();
    // A jump to itself waits for an interrupt, and interrupts come only at the
    // end of a line: the rest of the line goes at once.
    if (!Single && PC == at) cycles = SpendLine(cycles, CycleTable[0x4C]);
}
NEXT;
L6C: {
    // The pointer's increment carries into its high byte.
    u16 p = ABS();
    u8 lo = ReadData(p);
    PC = u16(lo | (ReadData(u16(p + 1)) << 8));
}
NEXT;
L20: {
    // Pushes the address of its own last operand byte, high byte first.
    u8 lo = FETCH();
    PUSH(u8(PC >> 8));
    PUSH(u8(PC));
    PC = u16(lo | (DirectRead(PC) << 8));
}
NEXT;
L60: {
    u8 lo = PULL();
    PC = u16((lo | (PULL() << 8)) + 1);
}
NEXT;
L40: {
    P = PULL() | Flag5;
    u8 lo = PULL();
    PC = u16(lo | (PULL() << 8));
}
NEXT;
L00: {
    // The byte after BRK is skipped; runs whether or not I is set.
    PC = u16(PC + 1);
    PUSH(u8(PC >> 8));
    PUSH(u8(PC));
    PUSH(P | FlagB);
    P = u8((P & ~FlagD) | FlagI);
    u8 lo = ReadData(0xFFFE);
    PC = u16(lo | (ReadData(0xFFFF) << 8));
}
NEXT;
L80: P = u8((P | FlagI) & ~FlagD); PC = u16(PC + 1); NEXT;

    // A taken branch (op) back to PC, loopBody bytes before it. Nothing but the
    // processor runs until the line ends, so some such loops can be run ahead in
    // one go: whole passes that leave cycles over, the state exactly as passing
    // one by one would leave it; the interpreter then runs the last ones.
ShortLoop: {
    if (cycles <= 0) goto done;
    const i32 branchCost = CycleTable[op] + 1;
    if (loopBody == 0) {
        // A branch to itself: the flags stay, so it is taken until the line ends.
        cycles = SpendLine(cycles, branchCost);
        goto done;
    }
    const u8 body = DirectRead(PC);
    const i32 cost = CycleTable[body] + branchCost;
    const i32 passes = (cycles - 1) / cost;  // passes that leave cycles > 0
    if (loopBody == 1 && op == 0xD0) {
        // DEX/DEY/INX/INY; BNE: counts until the register reaches 0.
        u8* reg = (body == 0xCA || body == 0xE8) ? &X : (body == 0x88 || body == 0xC8) ? &Y : nullptr;
        if (reg) {
            const bool down = body == 0xCA || body == 0x88;
            // Passes whose result is not 0, so that BNE is taken again.
            const i32 nonZero = (down ? (*reg == 0 ? 256 : *reg) : 256 - *reg) - 1;
            const i32 n = passes < nonZero ? passes : nonZero;
            if (n > 0) {
                *reg = u8(down ? *reg - n : *reg + n);
                P = Nz(P, *reg);
                cycles -= n * cost;
            }
        }
    } else if (loopBody >= 2) {
        // A load, compare or BIT of work RAM, or of a picture register whose
        // read is steady (the status byte, waited on for a flag): when running
        // it again changes no register and no flag, every pass is the same and
        // the branch is taken. The interpreter's own last pass reads for real.
        const u16 a = loopBody == 2 ? DirectRead(u16(PC + 1))
                                    : u16(DirectRead(u16(PC + 1)) | (DirectRead(u16(PC + 2)) << 8));
        u8 m = 0;
        bool steady = a < 0x2000;
        if (steady)
            m = ram[a & 0x07FF];
        else if (a < 0x3000 && mem.PictureSteadyRead)
            steady = mem.PictureSteadyRead(a, m);
        if (steady) {
            u8 a2 = A, x2 = X, y2 = Y, p2 = P;
            bool known = true;
            switch (loopBody == 2 ? body : u8(body - 8)) {  // the zero-page forms
            case 0xA5: a2 = m; p2 = Nz(p2, m); break;   // LDA
            case 0xA6: x2 = m; p2 = Nz(p2, m); break;   // LDX
            case 0xA4: y2 = m; p2 = Nz(p2, m); break;   // LDY
            case 0xC5: p2 = Compare(p2, A, m); break;   // CMP
            case 0xE4: p2 = Compare(p2, X, m); break;   // CPX
            case 0xC4: p2 = Compare(p2, Y, m); break;   // CPY
            case 0x24: p2 = u8((p2 & 0x3D) | (m & 0xC0) | ((A & m) ? 0 : FlagZ)); break;  // BIT
            default: known = false; break;
            }
            if (known && a2 == A && x2 == X && y2 == Y && p2 == P) cycles -= passes * cost;
        }
    }
}
NEXT;

    // NOP, and every undocumented opcode but 0x80: one byte, charged its table entry.
LEA:
L02: L03: L04: L07: L0B: L0C: L0F: L12: L13: L14: L17: L1A: L1B: L1C: L1F: L22: L23: L27: L2B: L2F:
L32: L33: L34: L37: L3A: L3B: L3C: L3F: L42: L43: L44: L47: L4B: L4F: L52: L53: L54: L57: L5A: L5B:
L5C: L5F: L62: L63: L64: L67: L6B: L6F: L72: L73: L74: L77: L7A: L7B: L7C: L7F: L82: L83: L87: L89:
L8B: L8F: L92: L93: L97: L9B: L9C: L9E: L9F: LA3: LA7: LAB: LAF: LB2: LB3: LB7: LBB: LBF: LC2: LC3:
LC7: LCB: LCF: LD2: LD3: LD4: LD7: LDA: LDB: LDC: LDF: LE2: LE3: LE7: LEB: LEF: LF2: LF3: LF4: LF7:
LFA: LFB: LFC: LFF:
    NEXT;

done:
    r.A = A;
    r.P = P;
    r.X = X;
    r.Y = Y;
    r.S = S;
    r.PC = PC;
    r.CycleCounter = cycles;

#undef FETCH
#undef DISPATCH
#undef NEXT
#undef ZP
#undef ZPX
#undef ZPY
#undef ABS
#undef ABSX
#undef ABSY
#undef INDX
#undef INDY
#undef READ_GROUP
#undef RMW_GROUP
#undef ORA
#undef AND
#undef EOR
#undef LDA
#undef LDX
#undef LDY
#undef ADC
#undef SBC
#undef CMP
#undef CPX
#undef CPY
#undef BIT
#undef PUSH
#undef PULL
#undef BRANCH
}

}  // namespace

void ResetProcessorState(MachineStart how) {
    if (how == MachineStart::PowerOn) {
        CpuRegisterRecord* record = cpu.CpuRegisters;
        cpu = CpuState{};
        cpu.CpuRegisters = record;
    }
    if (how != MachineStart::Reset && cpu.CpuRegisters) {
        *cpu.CpuRegisters = CpuRegisterRecord{};
        cpu.CpuRegisters->LineBudget = StandardLineBudget;  // SetupMapper sets it again
    }
}

void CpuReset() {
    CpuRegisterRecord& r = *cpu.CpuRegisters;
    r.A = r.X = r.Y = 0;
    r.P = Flag5 | FlagZ;
    r.S = 0xFF;
    u8 lo = CpuRead(0xFFFC);
    r.PC = u16(lo | (CpuRead(0xFFFD) << 8));
    r.CycleCounter = r.LineBudget;
}

void CpuInterrupt(int code) {
    CpuRegisterRecord& r = *cpu.CpuRegisters;
    if (code == IrqRequest) {
        if (r.P & FlagI) return;  // dropped, not kept for later
    } else if (code != NmiRequest) {
        return;
    }
    r.CycleCounter -= 7;
    CpuWrite(0x0100 + r.S, u8(r.PC >> 8));
    r.S--;
    CpuWrite(0x0100 + r.S, u8(r.PC));
    r.S--;
    CpuWrite(0x0100 + r.S, r.P & u8(~FlagB));
    r.S--;
    r.P &= u8(~FlagD);
    u16 vector = 0xFFFA;
    if (code == IrqRequest) {
        r.P |= FlagI;
        vector = 0xFFFE;
    }
    u8 lo = CpuRead(vector);
    r.PC = u16(lo | (CpuRead(vector + 1) << 8));
}

void CpuStep() { Interpret<true>(); }

void CpuRunLine() {
    PROFILE_SPAN(ProfileProcessor);
    Interpret<false>();
}

void CpuEndLine(int request) {
    cpu.CpuRegisters->CycleCounter += cpu.CpuRegisters->LineBudget;
    if (request == IrqRequest || request == NmiRequest) CpuInterrupt(request);
}
