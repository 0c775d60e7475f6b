#include "core/cpu.h"

#include "core/host.h"
#include "core/memory.h"
#include "core/scanline.h"

CpuRegisterRecord* CpuRegisters = nullptr;
int EmulationRunning = 0;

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

// The registers live in locals while a line runs; they go back to CpuRegisters
// before anything outside the instruction stream (line end, interrupts) looks.
struct Cpu {
    u8 A, P, X, Y, S;
    u16 PC;
    i32 Cycles;
};

inline void Load(Cpu& c) {
    const CpuRegisterRecord& r = *CpuRegisters;
    c = Cpu{r.A, r.P, r.X, r.Y, r.S, r.PC, r.CycleCounter};
}

inline void Store(const Cpu& c) {
    CpuRegisterRecord& r = *CpuRegisters;
    r.A = c.A; r.P = c.P; r.X = c.X; r.Y = c.Y; r.S = c.S; r.PC = c.PC; r.CycleCounter = c.Cycles;
}

// Data accesses. Work RAM and program ROM have handlers that never change, so
// they are reached directly; everything else goes through the page tables.
inline u8 ReadData(u16 a) {
    if (a < 0x2000) return CpuMemory[a & 0x07FF];
    if (a >= 0x8000) return CpuWindows[a >> 13][a & 0x1FFF];
    return ReadPageTable[a >> 12](a);
}

inline void WriteData(u16 a, u8 v) {
    if (a < 0x2000) {
        CpuMemory[a & 0x07FF] = v;
        return;
    }
    WritePageTable[a >> 12](a, v);
}

inline u8 Next(Cpu& c) { return DirectRead(c.PC++); }
inline u16 Next16(Cpu& c) {
    u8 lo = Next(c);
    return u16(lo | (Next(c) << 8));
}

inline void SetNz(Cpu& c, u8 v) { c.P = u8((c.P & 0x7D) | NzFlagTable[v]); }
inline void Push(Cpu& c, u8 v) { CpuMemory[0x100 + c.S--] = v; }
inline u8 Pull(Cpu& c) { return DirectRead(u16(0x100 + ++c.S)); }

// Effective addresses.
inline u8 ZpA(Cpu& c) { return Next(c); }
inline u8 ZpxA(Cpu& c) { return u8(Next(c) + c.X); }
inline u8 ZpyA(Cpu& c) { return u8(Next(c) + c.Y); }
inline u16 AbsA(Cpu& c) { return Next16(c); }
inline u16 AbsxA(Cpu& c) { return u16(Next16(c) + c.X); }
inline u16 AbsyA(Cpu& c) { return u16(Next16(c) + c.Y); }
// The pointer's high byte comes from z + 1 unwrapped (0x0100 for z = 0xFF).
inline u16 Pointer(u16 z) { return u16(DirectRead(z) | (DirectRead(u16(z + 1)) << 8)); }
inline u16 IndxA(Cpu& c) { return Pointer(u8(Next(c) + c.X)); }
inline u16 IndyA(Cpu& c) { return u16(Pointer(Next(c)) + c.Y); }

// Operand values.
inline u8 ImmV(Cpu& c) { return Next(c); }
inline u8 ZpV(Cpu& c) { return CpuMemory[ZpA(c)]; }
inline u8 ZpxV(Cpu& c) { return CpuMemory[ZpxA(c)]; }
inline u8 ZpyV(Cpu& c) { return CpuMemory[ZpyA(c)]; }
inline u8 AbsV(Cpu& c) { return ReadData(AbsA(c)); }
inline u8 AbsxV(Cpu& c) { return ReadData(AbsxA(c)); }
inline u8 AbsyV(Cpu& c) { return ReadData(AbsyA(c)); }
inline u8 IndxV(Cpu& c) { return ReadData(IndxA(c)); }
inline u8 IndyV(Cpu& c) { return ReadData(IndyA(c)); }

inline void Ora(Cpu& c, u8 m) { c.A |= m; SetNz(c, c.A); }
inline void And(Cpu& c, u8 m) { c.A &= m; SetNz(c, c.A); }
inline void Eor(Cpu& c, u8 m) { c.A ^= m; SetNz(c, c.A); }
inline void Lda(Cpu& c, u8 m) { c.A = m; SetNz(c, m); }
inline void Ldx(Cpu& c, u8 m) { c.X = m; SetNz(c, m); }
inline void Ldy(Cpu& c, u8 m) { c.Y = m; SetNz(c, m); }

inline void Compare(Cpu& c, u8 reg, u8 m) {
    unsigned d = unsigned(reg) - m;
    c.P = u8((c.P & 0x7C) | NzFlagTable[d & 0xFF] | (reg >= m ? FlagC : 0));
}
inline void Cmp(Cpu& c, u8 m) { Compare(c, c.A, m); }
inline void Cpx(Cpu& c, u8 m) { Compare(c, c.X, m); }
inline void Cpy(Cpu& c, u8 m) { Compare(c, c.Y, m); }

inline void Bit(Cpu& c, u8 m) {
    c.P = u8((c.P & 0x3D) | (m & 0xC0) | ((c.A & m) ? 0 : FlagZ));
}

inline void Adc(Cpu& c, u8 m) {
    unsigned carry = c.P & FlagC;
    if (c.P & FlagD) {
        u8 lo = u8((c.A & 0x0F) + (m & 0x0F) + carry);
        u8 hi = u8((c.A >> 4) + (m >> 4));
        if (lo > 9) { lo = u8(lo + 6); hi = u8(hi + 1); }
        if (hi > 9) hi = u8(hi + 6);
        c.A = u8((hi << 4) | (lo & 0x0F));
        c.P = u8((c.P & 0x7C) | NzFlagTable[c.A] | (hi > 15 ? FlagC : 0));
        return;
    }
    unsigned sum = c.A + m + carry;
    u8 v = (~(c.A ^ m) & (c.A ^ sum) & 0x80) ? FlagV : 0;
    c.A = u8(sum);
    c.P = u8((c.P & 0x3C) | NzFlagTable[c.A] | v | (sum > 0xFF ? FlagC : 0));
}

inline void Sbc(Cpu& c, u8 m) {
    unsigned borrow = (c.P & FlagC) ? 0 : 1;
    if (c.P & FlagD) {
        // Nibble by nibble, every difference kept to 8 bits, in the order of the steps.
        u8 lo = u8((c.A & 0x0F) - (m & 0x0F) - borrow);
        if (lo & 0x10) lo = u8(lo - 6);
        u8 hi = u8((c.A >> 4) - (m >> 4) - ((lo & 0x10) ? 1 : 0));
        if (hi & 0x10) hi = u8(hi - 6);
        c.A = u8((hi << 4) | (lo & 0x0F));
        c.P = u8((c.P & 0x7C) | NzFlagTable[c.A] | (hi <= 15 ? FlagC : 0));
        return;
    }
    unsigned diff = c.A - m - borrow;
    u8 v = ((c.A ^ m) & (c.A ^ diff) & 0x80) ? FlagV : 0;
    c.A = u8(diff);
    c.P = u8((c.P & 0x3C) | NzFlagTable[c.A] | v | (diff < 0x100 ? FlagC : 0));
}

inline u8 Asl(Cpu& c, u8 m) {
    u8 r = u8(m << 1);
    c.P = u8((c.P & 0x7C) | NzFlagTable[r] | (m >> 7));
    return r;
}
inline u8 Lsr(Cpu& c, u8 m) {
    u8 r = u8(m >> 1);
    c.P = u8((c.P & 0x7C) | NzFlagTable[r] | (m & 1));
    return r;
}
inline u8 Rol(Cpu& c, u8 m) {
    u8 r = u8((m << 1) | (c.P & FlagC));
    c.P = u8((c.P & 0x7C) | NzFlagTable[r] | (m >> 7));
    return r;
}
inline u8 Ror(Cpu& c, u8 m) {
    u8 r = u8((m >> 1) | ((c.P & FlagC) << 7));
    c.P = u8((c.P & 0x7C) | NzFlagTable[r] | (m & 1));
    return r;
}
inline u8 Inc(Cpu& c, u8 m) { u8 r = u8(m + 1); SetNz(c, r); return r; }
inline u8 Dec(Cpu& c, u8 m) { u8 r = u8(m - 1); SetNz(c, r); return r; }

inline void Branch(Cpu& c, bool taken) {
    if (taken) {
        s8 offset = s8(DirectRead(c.PC));
        c.PC = u16(c.PC + 1 + offset);
        c.Cycles -= 1;
    } else {
        c.PC = u16(c.PC + 1);
    }
}

#define READ_GROUP(imm, zp, zpx, abs, absx, absy, indx, indy, OP) \
    case imm: OP(c, ImmV(c)); break;                              \
    case zp: OP(c, ZpV(c)); break;                                \
    case zpx: OP(c, ZpxV(c)); break;                              \
    case abs: OP(c, AbsV(c)); break;                              \
    case absx: OP(c, AbsxV(c)); break;                            \
    case absy: OP(c, AbsyV(c)); break;                            \
    case indx: OP(c, IndxV(c)); break;                            \
    case indy: OP(c, IndyV(c)); break;

#define RMW_GROUP(acc, zp, zpx, abs, absx, OP)                        \
    case acc: c.A = OP(c, c.A); break;                                \
    case zp: { u8 a = ZpA(c); CpuMemory[a] = OP(c, CpuMemory[a]); } break;   \
    case zpx: { u8 a = ZpxA(c); CpuMemory[a] = OP(c, CpuMemory[a]); } break; \
    case abs: { u16 a = AbsA(c); WriteData(a, OP(c, ReadData(a))); } break;  \
    case absx: { u16 a = AbsxA(c); WriteData(a, OP(c, ReadData(a))); } break;

// Executes one instruction: fetch, charge, act.
inline void Execute(Cpu& c) {
    u8 op = Next(c);
    c.Cycles -= CycleTable[op];
    switch (op) {
        READ_GROUP(0x09, 0x05, 0x15, 0x0D, 0x1D, 0x19, 0x01, 0x11, Ora)
        READ_GROUP(0x29, 0x25, 0x35, 0x2D, 0x3D, 0x39, 0x21, 0x31, And)
        READ_GROUP(0x49, 0x45, 0x55, 0x4D, 0x5D, 0x59, 0x41, 0x51, Eor)
        READ_GROUP(0x69, 0x65, 0x75, 0x6D, 0x7D, 0x79, 0x61, 0x71, Adc)
        READ_GROUP(0xA9, 0xA5, 0xB5, 0xAD, 0xBD, 0xB9, 0xA1, 0xB1, Lda)
        READ_GROUP(0xC9, 0xC5, 0xD5, 0xCD, 0xDD, 0xD9, 0xC1, 0xD1, Cmp)
        READ_GROUP(0xE9, 0xE5, 0xF5, 0xED, 0xFD, 0xF9, 0xE1, 0xF1, Sbc)

        RMW_GROUP(0x0A, 0x06, 0x16, 0x0E, 0x1E, Asl)
        RMW_GROUP(0x2A, 0x26, 0x36, 0x2E, 0x3E, Rol)
        RMW_GROUP(0x4A, 0x46, 0x56, 0x4E, 0x5E, Lsr)
        RMW_GROUP(0x6A, 0x66, 0x76, 0x6E, 0x7E, Ror)

        case 0xC6: { u8 a = ZpA(c); CpuMemory[a] = Dec(c, CpuMemory[a]); } break;
        case 0xD6: { u8 a = ZpxA(c); CpuMemory[a] = Dec(c, CpuMemory[a]); } break;
        case 0xCE: { u16 a = AbsA(c); WriteData(a, Dec(c, ReadData(a))); } break;
        case 0xDE: { u16 a = AbsxA(c); WriteData(a, Dec(c, ReadData(a))); } break;
        case 0xE6: { u8 a = ZpA(c); CpuMemory[a] = Inc(c, CpuMemory[a]); } break;
        case 0xF6: { u8 a = ZpxA(c); CpuMemory[a] = Inc(c, CpuMemory[a]); } break;
        case 0xEE: { u16 a = AbsA(c); WriteData(a, Inc(c, ReadData(a))); } break;
        case 0xFE: { u16 a = AbsxA(c); WriteData(a, Inc(c, ReadData(a))); } break;

        case 0xA2: Ldx(c, ImmV(c)); break;
        case 0xA6: Ldx(c, ZpV(c)); break;
        case 0xB6: Ldx(c, ZpyV(c)); break;
        case 0xAE: Ldx(c, AbsV(c)); break;
        case 0xBE: Ldx(c, AbsyV(c)); break;
        case 0xA0: Ldy(c, ImmV(c)); break;
        case 0xA4: Ldy(c, ZpV(c)); break;
        case 0xB4: Ldy(c, ZpxV(c)); break;
        case 0xAC: Ldy(c, AbsV(c)); break;
        case 0xBC: Ldy(c, AbsxV(c)); break;

        case 0x85: CpuMemory[ZpA(c)] = c.A; break;
        case 0x95: CpuMemory[ZpxA(c)] = c.A; break;
        case 0x8D: WriteData(AbsA(c), c.A); break;
        case 0x9D: WriteData(AbsxA(c), c.A); break;
        case 0x99: WriteData(AbsyA(c), c.A); break;
        case 0x81: WriteData(IndxA(c), c.A); break;
        case 0x91: WriteData(IndyA(c), c.A); break;
        case 0x86: CpuMemory[ZpA(c)] = c.X; break;
        case 0x96: CpuMemory[ZpyA(c)] = c.X; break;
        case 0x8E: WriteData(AbsA(c), c.X); break;
        case 0x84: CpuMemory[ZpA(c)] = c.Y; break;
        case 0x94: CpuMemory[ZpxA(c)] = c.Y; break;
        case 0x8C: WriteData(AbsA(c), c.Y); break;

        case 0xE0: Cpx(c, ImmV(c)); break;
        case 0xE4: Cpx(c, ZpV(c)); break;
        case 0xEC: Cpx(c, AbsV(c)); break;
        case 0xC0: Cpy(c, ImmV(c)); break;
        case 0xC4: Cpy(c, ZpV(c)); break;
        case 0xCC: Cpy(c, AbsV(c)); break;
        case 0x24: Bit(c, ZpV(c)); break;
        case 0x2C: Bit(c, AbsV(c)); break;

        case 0x10: Branch(c, !(c.P & FlagN)); break;
        case 0x30: Branch(c, c.P & FlagN); break;
        case 0x50: Branch(c, !(c.P & FlagV)); break;
        case 0x70: Branch(c, c.P & FlagV); break;
        case 0x90: Branch(c, !(c.P & FlagC)); break;
        case 0xB0: Branch(c, c.P & FlagC); break;
        case 0xD0: Branch(c, !(c.P & FlagZ)); break;
        case 0xF0: Branch(c, c.P & FlagZ); break;

        case 0xAA: c.X = c.A; SetNz(c, c.X); break;
        case 0xA8: c.Y = c.A; SetNz(c, c.Y); break;
        case 0xBA: c.X = c.S; SetNz(c, c.X); break;
        case 0x8A: c.A = c.X; SetNz(c, c.A); break;
        case 0x9A: c.S = c.X; break;
        case 0x98: c.A = c.Y; SetNz(c, c.A); break;
        case 0xE8: c.X++; SetNz(c, c.X); break;
        case 0xC8: c.Y++; SetNz(c, c.Y); break;
        case 0xCA: c.X--; SetNz(c, c.X); break;
        case 0x88: c.Y--; SetNz(c, c.Y); break;

        case 0x18: c.P &= u8(~FlagC); break;
        case 0x38: c.P |= FlagC; break;
        case 0x58: c.P &= u8(~FlagI); break;  // takes effect at once; no IRQ is pending
        case 0x78: c.P |= FlagI; break;
        case 0xB8: c.P &= u8(~FlagV); break;
        case 0xD8: c.P &= u8(~FlagD); break;
        case 0xF8: c.P |= FlagD; break;
        case 0xEA: break;

        case 0x48: Push(c, c.A); break;
        case 0x08: Push(c, c.P); break;
        case 0x68: c.A = Pull(c); SetNz(c, c.A); break;
        case 0x28: c.P = Pull(c) | Flag5; break;

        case 0x4C: c.PC = AbsA(c); break;
        case 0x6C: {
            u16 p = AbsA(c);
            u8 lo = ReadData(p);
            c.PC = u16(lo | (ReadData(u16(p + 1)) << 8));
        } break;
        case 0x20: {
            u8 lo = Next(c);
            // Push the address of the last operand byte, high byte first.
            Push(c, u8(c.PC >> 8));
            Push(c, u8(c.PC));
            c.PC = u16(lo | (DirectRead(c.PC) << 8));
        } break;
        case 0x60: {
            u8 lo = Pull(c);
            c.PC = u16((lo | (Pull(c) << 8)) + 1);
        } break;
        case 0x40: {
            c.P = Pull(c) | Flag5;
            u8 lo = Pull(c);
            c.PC = u16(lo | (Pull(c) << 8));
        } break;
        case 0x00: {
            c.PC = u16(c.PC + 1);
            Push(c, u8(c.PC >> 8));
            Push(c, u8(c.PC));
            Push(c, c.P | FlagB);
            c.P = u8((c.P & ~FlagD) | FlagI);
            u8 lo = CpuRead(0xFFFE);
            c.PC = u16(lo | (CpuRead(0xFFFF) << 8));
        } break;
        case 0x80:
            c.P = u8((c.P | FlagI) & ~FlagD);
            c.PC = u16(c.PC + 1);
            break;
        default:
            break;  // undocumented: one byte, charged its table entry
    }
}

#undef READ_GROUP
#undef RMW_GROUP

}  // namespace

void CpuReset() {
    CpuRegisterRecord& r = *CpuRegisters;
    r.A = r.X = r.Y = 0;
    r.P = Flag5 | FlagZ;
    r.S = 0xFF;
    u8 lo = CpuRead(0xFFFC);
    r.PC = u16(lo | (CpuRead(0xFFFD) << 8));
    r.CycleCounter = r.LineBudget;
}

void CpuInterrupt(int code) {
    CpuRegisterRecord& r = *CpuRegisters;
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

void CpuStep() {
    Cpu c;
    Load(c);
    Execute(c);
    Store(c);
}

void RunMachine() {
    for (;;) {
        // Paused, or no machine: serve the host until it continues or quits.
        while (!EmulationRunning || !CpuRegisters) {
            if (!PumpMessages()) return;
        }
        Cpu c;
        Load(c);
        do {
            Execute(c);
        } while (c.Cycles > 0);
        Store(c);
        int r = EndScanline();
        // The host may have closed or replaced the machine inside EndScanline.
        if (CpuRegisters) CpuRegisters->CycleCounter += CpuRegisters->LineBudget;
        if (r == QuitRequest) return;
        if (CpuRegisters && (r == IrqRequest || r == NmiRequest)) CpuInterrupt(r);
    }
}
