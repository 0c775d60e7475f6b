/*
 * Saves and restores the whole machine as a snapshot. The scalar state is gathered into
 * MachineFields, and a single visitor list, VisitFields, fixes its byte layout: FieldWriter
 * encodes it, and FieldReader decodes it and checks each value's range. Raw memory pieces follow
 * the fields: the processor image below 0x8000, video memory, sprite memory, the DMC buffer and,
 * for a full snapshot, the frame buffer. A restore reads and checks everything, including the fit
 * with the running cartridge, before Apply and the copies change the machine. State files wrap a
 * full snapshot with the cartridge image's digest and a frame number.
 */
#include "core/snapshot.h"

#include <cstring>

#include "cartridge/cartridge.h"
#include "cartridge/mapper24.h"
#include "core/controllers.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/scanline.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/apu.h"
#include "sound/vrc6.h"

namespace {

// The processor's byte image up to the cartridge space: work RAM, the register
// bytes and their mirrors, and save RAM. Above 0x8000 every read goes to the
// PRG windows, so those bytes are no state.
constexpr size_t RamBytes = 0x8000;
// 16 KiB of video memory, copied whole.
constexpr size_t VideoBytes = 0x4000;
constexpr size_t SpriteBytes = 256;
// PRG window offsets are stored as page numbers of this size, so 0x6000 is stored as page 3.
constexpr i32 PrgPageBytes = 0x2000;
// Pattern bank offsets are stored as 1 KiB pages: 0x1C00 becomes page 7.
constexpr i32 ChrPageBytes = 0x400;
// A cartridge without CHR ROM has 8 KiB of pattern RAM, so its pattern pages run from 0 to 7.
constexpr i32 PatternRamBytes = 0x2000;

// Phase and step lengths stay far inside what 32-bit sums can take.
constexpr i32 Span = PhaseUnitsPerSample;
// 1 << 23 is 8388608 and 1 << 30 is 1073741824; a phase may reach Span + MaxStep.
constexpr i32 MaxStep = 1 << 23;
constexpr i32 MaxCount = 1 << 30;

// The scalar state of the machine, as numbers (no pointers).
struct MachineFields {
    // processor
    u8 A, P, X, Y, S;
    u16 PC;
    i32 LineBudget, CycleCounter;
    // frame driver
    i32 CurrentScanline, DrawFrame, FrameSkipCounter, ForcedIrqMode;
    // cartridge windows: 8 KiB PRG pages at 0x8000-0xFFFF
    i32 PrgPage[4];
    // picture unit: pattern pages (source 0 video memory, 1 CHR ROM), slots
    i32 PatternSource[8], PatternPage[8], NameTableOffset[4];
    u16 VramAddress, TempVramAddress;
    i32 FineXScroll, WriteToggle, DataPortAddress;
    u8 AddressHighByte, ReadBuffer;
    i32 ChrWritable;
    u8 BackgroundColors[16], SpriteColors[16];
    // mapper 24
    u8 IrqLatch;
    i32 IrqCounter;
    u8 IrqEnabled, IrqEnableAfterAck;
    // sound unit
    i32 SampleRate;
    u8 ApuShadow[22];
    // The channels are copied as whole structs; the Visit functions below list their members for
    // the file.
    PulseChannel Pulse[2];
    TriangleChannel Triangle;
    NoiseChannel Noise;
    i32 DmcEnabled, DmcLoop, DmcStep, DmcSampleAddress, DmcSampleLength, DmcPosition, DmcPhase;
    u8 Vrc6Shadow[10];
    i32 FrequencyScale;
    Vrc6PulseChannel Vrc6Pulse[2];
    SawChannel Saw;
    // controllers (the buttons held are the host's input of the moment, not state)
    i32 Pad1ReadIndex, Pad2ReadIndex;
};

// Writes every field.
struct FieldWriter {
    // The range arguments are ignored: writing cannot fail, and each call writes a fixed width.
    ByteWriter W;
    void Byte(u8& v) { W.U8(v); }
    void Bytes(u8* v, size_t n) { W.Bytes(v, n); }
    void Word(u16& v, u16, u16, const char*) { W.U16(v); }
    void Int(i32& v, i32, i32, const char*) { W.I32(v); }
};

// Reads every field and notes the first one outside its range.
struct FieldReader {
    // Reading keeps going after a fault; only the first out-of-range field is named in Fault.
    ByteReader R;
    std::string Fault;
    void Byte(u8& v) { v = R.U8(); }
    void Bytes(u8* v, size_t n) { R.Bytes(v, n); }
    void Word(u16& v, u16 lo, u16 hi, const char* what) {
        v = R.U16();
        Check(v, lo, hi, what);
    }
    void Int(i32& v, i32 lo, i32 hi, const char* what) {
        v = R.I32();
        Check(v, lo, hi, what);
    }
    void Check(long long v, long long lo, long long hi, const char* what) {
        // Nothing is recorded once the reader has run short, so a truncated input is reported as
        // truncated rather than as a range fault on garbage. Comparing as long long lets u16 and
        // i32 values share one check.
        if (R.Ok() && Fault.empty() && (v < lo || v > hi))
            Fault = std::string(what) + " out of range (" + std::to_string(v) + ")";
    }
};

// The order of these calls is the order in the file; reordering or adding a field changes the
// layout and FieldBytes.
template <class V>
void VisitPulse(V& v, PulseChannel& c) {
    v.Int(c.Enabled, 0, 255, "pulse enable");
    v.Int(c.Duty, 0, 3, "pulse duty");
    v.Int(c.VolumeOrPeriod, 0, 15, "pulse volume");
    v.Int(c.Halt, 0, 255, "pulse halt");
    v.Int(c.EnvelopeCounter, 0, 15, "pulse envelope");
    v.Int(c.EnvelopeDivider, -MaxCount, MaxCount, "pulse envelope divider");
    v.Int(c.TimerPeriod, 0, 0x7FF, "pulse timer period");
    v.Int(c.SweepShift, 0, 7, "pulse sweep shift");
    v.Int(c.SweepPeriod, 0, 1 << 16, "pulse sweep period");
    v.Int(c.SweepNegate, 0, 1, "pulse sweep negate");
    v.Int(c.SweepDivider, -MaxCount, MaxCount, "pulse sweep divider");
    v.Int(c.SweepValid, 0, 1, "pulse sweep valid");
    v.Int(c.Step, 0, MaxStep, "pulse step");
    v.Int(c.LengthCounter, -MaxCount, MaxCount, "pulse length counter");
    v.Int(c.DutyPosition, 0, 7, "pulse duty position");
    v.Int(c.Phase, -Span, Span + MaxStep, "pulse phase");
    v.Int(c.StepCount, 0, MaxCount, "pulse step count");
    v.Int(c.LatchedStep, 0, MaxStep, "pulse latched step");
}

template <class V>
void VisitTriangle(V& v, TriangleChannel& c) {
    v.Int(c.Enabled, 0, 255, "triangle enable");
    v.Int(c.Control, 0, 255, "triangle control");
    v.Int(c.LinearReload, 0, 1 << 16, "triangle linear reload");
    v.Int(c.LinearCounter, -MaxCount, MaxCount, "triangle linear counter");
    v.Int(c.TimerPeriod, 0, 0x7FF, "triangle timer period");
    v.Int(c.Step, 0, MaxStep, "triangle step");
    v.Int(c.LengthCounter, -MaxCount, MaxCount, "triangle length counter");
    v.Int(c.Phase, -Span, Span + MaxStep, "triangle phase");
    v.Int(c.StepCount, 0, MaxCount, "triangle step count");
    v.Int(c.LatchedStep, 0, MaxStep, "triangle latched step");
    v.Int(c.TableIndex, 0, 239, "triangle table position");
}

template <class V>
void VisitNoise(V& v, NoiseChannel& c) {
    v.Int(c.Enabled, 0, 255, "noise enable");
    v.Int(c.VolumeOrPeriod, 0, 15, "noise volume");
    v.Int(c.Halt, 0, 255, "noise halt");
    v.Int(c.EnvelopeCounter, 0, 15, "noise envelope");
    v.Int(c.EnvelopeDivider, -MaxCount, MaxCount, "noise envelope divider");
    v.Int(c.PeriodValue, 0, 0x7FF, "noise period");
    v.Int(c.Step, 0, MaxStep, "noise step");
    v.Int(c.LengthCounter, -MaxCount, MaxCount, "noise length counter");
    v.Int(c.Phase, -Span, Span + MaxStep, "noise phase");
    v.Int(c.StepCount, 0, MaxCount, "noise step count");
    v.Int(c.LatchedStep, 0, MaxStep, "noise latched step");
    v.Int(c.OutputBit, 0, 1, "noise output bit");
    // The long register holds 14 bits (0-16383) and the short one 6 bits (0-63).
    v.Int(c.LongShiftRegister, 0, (1 << 14) - 1, "noise shift register");
    v.Int(c.ShortShiftRegister, 0, (1 << 6) - 1, "noise shift register");
    v.Int(c.Amplitude, 0, 4, "noise amplitude");
}

template <class V>
void VisitVrc6Pulse(V& v, Vrc6PulseChannel& c) {
    v.Int(c.Gate, 0, 1, "VRC6 pulse gate");
    v.Int(c.Duty, 0, 7, "VRC6 pulse duty");
    v.Int(c.Volume, 0, 15, "VRC6 pulse volume");
    v.Int(c.TimerPeriod, 0, 0xFFF, "VRC6 pulse timer period");
    v.Int(c.Step, 0, MaxStep, "VRC6 pulse step");
    v.Int(c.Phase, -Span, Span + MaxStep, "VRC6 pulse phase");
    v.Int(c.StepCount, 0, MaxCount, "VRC6 pulse step count");
    v.Int(c.LatchedStep, 0, MaxStep, "VRC6 pulse latched step");
    v.Int(c.TableIndex, 0, 13, "VRC6 pulse table position");
}

template <class V>
void VisitSaw(V& v, SawChannel& c) {
    v.Int(c.Enabled, 0, 1, "sawtooth enable");
    v.Int(c.AccumulatorRate, 0, 63, "sawtooth rate");
    v.Int(c.TimerPeriod, 0, 0xFFF, "sawtooth timer period");
    v.Int(c.Step, 0, MaxStep, "sawtooth step");
    v.Int(c.Phase, -Span, Span + MaxStep, "sawtooth phase");
    v.Int(c.StepCount, 0, MaxCount, "sawtooth step count");
    v.Int(c.LatchedStep, 0, MaxStep, "sawtooth latched step");
    v.Int(c.LatchedRate, 0, 63, "sawtooth latched rate");
    v.Int(c.TableIndex, 0, 6, "sawtooth table position");
}

// The one list of fields, in file order; writing and reading both walk it.
template <class V>
void VisitFields(V& v, MachineFields& f) {
    // The processor record's fields, in their order in the file.
    v.Byte(f.A), v.Byte(f.P), v.Byte(f.X), v.Byte(f.Y), v.Byte(f.S);
    v.Word(f.PC, 0, 0xFFFF, "program counter");
    // The range here only bounds the value; CheckAgainstCartridge then requires the exact budget
    // for the running mapper.
    v.Int(f.LineBudget, StandardLineBudget, Mapper24LineBudget, "line budget");
    v.Int(f.CycleCounter, -Mapper24LineBudget, Mapper24LineBudget, "cycle counter");

    v.Int(f.CurrentScanline, FrameEndLine, FrameEndLine, "scanline (not taken at a frame end)");
    v.Int(f.DrawFrame, 0, 1, "draw flag");
    // Mode 5 sets the counter to 5 - 2 = 3, the largest value it holds.
    v.Int(f.FrameSkipCounter, 0, 3, "frame skip counter");
    v.Int(f.ForcedIrqMode, 0, 2, "forced IRQ mode");

    // This only bounds each page number; CheckAgainstCartridge then limits it to the cartridge's
    // PRG size.
    for (i32& p : f.PrgPage) v.Int(p, 0, 255, "bank number");
    for (int n = 0; n < 8; ++n) {
        v.Int(f.PatternSource[n], 0, 1, "pattern bank source");
        v.Int(f.PatternPage[n], 0, 2047, "bank number");
    }
    // Four 1 KiB slots: 0x2000, 0x2400, 0x2800 or 0x2C00, with the 0x400 alignment checked against
    // the cartridge later.
    for (i32& o : f.NameTableOffset) v.Int(o, 0x2000, 0x2C00, "name table slot");
    v.Word(f.VramAddress, 0, 0x7FFF, "video address");
    v.Word(f.TempVramAddress, 0, 0x7FFF, "video address latch");
    v.Int(f.FineXScroll, 0, 7, "fine X scroll");
    v.Int(f.WriteToggle, 0, 1, "write toggle");
    v.Int(f.DataPortAddress, 0, 0x3FFF, "data port address");
    v.Byte(f.AddressHighByte), v.Byte(f.ReadBuffer);
    v.Int(f.ChrWritable, 0, 1, "pattern RAM flag");
    v.Bytes(f.BackgroundColors, 16), v.Bytes(f.SpriteColors, 16);

    v.Byte(f.IrqLatch);
    v.Int(f.IrqCounter, 0, 255, "IRQ counter");
    v.Byte(f.IrqEnabled), v.Byte(f.IrqEnableAfterAck);

    // Only 44100 is accepted.
    v.Int(f.SampleRate, 44100, 44100, "sample rate");
    v.Bytes(f.ApuShadow, sizeof f.ApuShadow);
    VisitPulse(v, f.Pulse[0]), VisitPulse(v, f.Pulse[1]);
    VisitTriangle(v, f.Triangle);
    VisitNoise(v, f.Noise);
    v.Int(f.DmcEnabled, 0, 255, "DMC enable");
    v.Int(f.DmcLoop, 0, 255, "DMC loop");
    v.Int(f.DmcStep, 0, MaxStep, "DMC step");
    v.Int(f.DmcSampleAddress, 0, 0xFFFF, "DMC sample address");
    v.Int(f.DmcSampleLength, 0, DmcBufferEntries / 8, "DMC sample length");
    v.Int(f.DmcPosition, 0, DmcBufferEntries, "DMC position");
    v.Int(f.DmcPhase, -Span, Span + MaxStep, "DMC phase");
    v.Bytes(f.Vrc6Shadow, sizeof f.Vrc6Shadow);
    v.Int(f.FrequencyScale, 0, 255, "VRC6 frequency scale");
    VisitVrc6Pulse(v, f.Vrc6Pulse[0]), VisitVrc6Pulse(v, f.Vrc6Pulse[1]);
    VisitSaw(v, f.Saw);

    v.Int(f.Pad1ReadIndex, 0, 7, "controller read position");
    v.Int(f.Pad2ReadIndex, 0, 7, "controller read position");
}

// The size is measured once by writing a zeroed MachineFields; this works because every field is
// written at a fixed width, whatever its value.
size_t FieldBytes() {
    static const size_t bytes = [] {
        std::vector<u8> out;
        FieldWriter w{ByteWriter(&out)};
        MachineFields f{};
        VisitFields(w, f);
        return out.size();
    }();
    return bytes;
}

// Dereferences cpu.CpuRegisters, so callers check MachineRunning first, as SnapshotPieces does.
MachineFields Gather() {
    MachineFields f{};
    const CpuRegisterRecord& c = *cpu.CpuRegisters;
    f.A = c.A, f.P = c.P, f.X = c.X, f.Y = c.Y, f.S = c.S, f.PC = c.PC;
    f.LineBudget = c.LineBudget, f.CycleCounter = c.CycleCounter;
    f.CurrentScanline = cpu.CurrentScanline, f.DrawFrame = cpu.DrawFrame;
    f.FrameSkipCounter = cpu.FrameSkipCounter, f.ForcedIrqMode = cpu.ForcedIrqMode;
    // The mappers place PRG windows on 8 KiB and pattern banks on 1 KiB bounds.
    for (int k = 0; k < 4; ++k) f.PrgPage[k] = cart.PrgWindowOffsets[k] / PrgPageBytes;
    for (int n = 0; n < 8; ++n) {
        // One flag covers all eight banks; each copy is written so that the file keeps a source
        // for every bank.
        f.PatternSource[n] = ppu.PatternBanksInChrRom;
        f.PatternPage[n] = i32(ppu.PatternBankOffsets[n] / ChrPageBytes);
    }
    for (int n = 0; n < 4; ++n) f.NameTableOffset[n] = i32(ppu.NameTableOffsets[n]);
    f.VramAddress = ppu.VramAddress, f.TempVramAddress = ppu.TempVramAddress;
    f.FineXScroll = ppu.FineXScroll, f.WriteToggle = ppu.WriteToggle, f.DataPortAddress = ppu.DataPortAddress;
    f.AddressHighByte = ppu.AddressHighByte, f.ReadBuffer = ppu.ReadBuffer, f.ChrWritable = ppu.ChrWritable;
    std::memcpy(f.BackgroundColors, ppu.BackgroundColorTable, 16);
    std::memcpy(f.SpriteColors, ppu.SpriteColorTable, 16);
    f.IrqLatch = cart.IrqLatch, f.IrqCounter = cart.IrqCounter, f.IrqEnabled = cart.IrqEnabled;
    f.IrqEnableAfterAck = cart.IrqEnableAfterAck;
    f.SampleRate = apu.SampleRate;
    std::memcpy(f.ApuShadow, apu.ApuRegisterShadow, sizeof f.ApuShadow);
    f.Pulse[0] = apu.Pulse1, f.Pulse[1] = apu.Pulse2, f.Triangle = apu.Triangle, f.Noise = apu.Noise;
    const DmcChannel& d = apu.Dmc;
    f.DmcEnabled = d.Enabled, f.DmcLoop = d.Loop, f.DmcStep = d.Step;
    f.DmcSampleAddress = d.SampleAddress, f.DmcSampleLength = d.SampleLength;
    f.DmcPosition = d.Position, f.DmcPhase = d.Phase;
    std::memcpy(f.Vrc6Shadow, apu.Vrc6RegisterShadow, sizeof f.Vrc6Shadow);
    f.FrequencyScale = apu.FrequencyScale;
    f.Vrc6Pulse[0] = apu.Vrc6Pulse1, f.Vrc6Pulse[1] = apu.Vrc6Pulse2, f.Saw = apu.Saw;
    f.Pad1ReadIndex = pads.Pad1ReadIndex, f.Pad2ReadIndex = pads.Pad2ReadIndex;
    return f;
}

// What the fields must agree on with the cartridge that is running.
std::string CheckAgainstCartridge(const MachineFields& f) {
    const CartridgeInfoRecord& info = cart.CartridgeInfo;
    if (f.LineBudget != (info.MapperNumber == 24 ? Mapper24LineBudget : StandardLineBudget))
        return "line budget does not fit the mapper";
    const i32 prgPages = info.PrgSize / PrgPageBytes;
    for (i32 p : f.PrgPage)
        if (p < 0 || p >= prgPages) return "bank number out of range (PRG page " + std::to_string(p) + ")";
    const bool chrRom = info.ChrBanks != 0;
    // The pattern RAM flag must be 1 exactly when the cartridge has no CHR ROM.
    if (f.ChrWritable != (chrRom ? 0 : 1)) return "pattern RAM flag does not fit the cartridge";
    for (int n = 0; n < 8; ++n) {
        const i32 page = f.PatternPage[n];
        const i32 pages = chrRom ? info.ChrSize / ChrPageBytes : PatternRamBytes / ChrPageBytes;
        if (f.PatternSource[n] != (chrRom ? 1 : 0) || page < 0 || page >= pages)
            return "bank number out of range (CHR page " + std::to_string(page) + ")";
    }
    for (i32 o : f.NameTableOffset)
        if (o % 0x400 != 0) return "name table slot out of range (" + std::to_string(o) + ")";
    return "";
}

// Only the first pattern source is applied; CheckAgainstCartridge has already required all eight
// to be the same.
void Apply(const MachineFields& f) {
    CpuRegisterRecord& c = *cpu.CpuRegisters;
    c.A = f.A, c.P = f.P, c.X = f.X, c.Y = f.Y, c.S = f.S, c.PC = f.PC;
    c.LineBudget = f.LineBudget, c.CycleCounter = f.CycleCounter;
    cpu.CurrentScanline = f.CurrentScanline, cpu.DrawFrame = f.DrawFrame;
    cpu.FrameSkipCounter = f.FrameSkipCounter, cpu.ForcedIrqMode = f.ForcedIrqMode;
    for (int k = 0; k < 4; ++k) cart.PrgWindowOffsets[k] = f.PrgPage[k] * PrgPageBytes;
    ppu.PatternBanksInChrRom = f.PatternSource[0];
    for (int n = 0; n < 8; ++n) ppu.PatternBankOffsets[n] = u32(f.PatternPage[n] * ChrPageBytes);
    for (int n = 0; n < 4; ++n) ppu.NameTableOffsets[n] = u32(f.NameTableOffset[n]);
    ppu.VramAddress = f.VramAddress, ppu.TempVramAddress = f.TempVramAddress;
    ppu.FineXScroll = f.FineXScroll, ppu.WriteToggle = f.WriteToggle, ppu.DataPortAddress = f.DataPortAddress;
    ppu.AddressHighByte = f.AddressHighByte, ppu.ReadBuffer = f.ReadBuffer, ppu.ChrWritable = f.ChrWritable;
    std::memcpy(ppu.BackgroundColorTable, f.BackgroundColors, 16);
    std::memcpy(ppu.SpriteColorTable, f.SpriteColors, 16);
    cart.IrqLatch = f.IrqLatch, cart.IrqCounter = f.IrqCounter, cart.IrqEnabled = f.IrqEnabled;
    cart.IrqEnableAfterAck = f.IrqEnableAfterAck;
    apu.SampleRate = f.SampleRate;
    std::memcpy(apu.ApuRegisterShadow, f.ApuShadow, sizeof f.ApuShadow);
    apu.Pulse1 = f.Pulse[0], apu.Pulse2 = f.Pulse[1], apu.Triangle = f.Triangle, apu.Noise = f.Noise;
    DmcChannel& d = apu.Dmc;
    d.Enabled = f.DmcEnabled, d.Loop = f.DmcLoop, d.Step = f.DmcStep;
    d.SampleAddress = f.DmcSampleAddress, d.SampleLength = f.DmcSampleLength;
    d.Position = f.DmcPosition, d.Phase = f.DmcPhase;
    std::memcpy(apu.Vrc6RegisterShadow, f.Vrc6Shadow, sizeof f.Vrc6Shadow);
    apu.FrequencyScale = f.FrequencyScale;
    apu.Vrc6Pulse1 = f.Vrc6Pulse[0], apu.Vrc6Pulse2 = f.Vrc6Pulse[1], apu.Saw = f.Saw;
    pads.Pad1ReadIndex = f.Pad1ReadIndex, pads.Pad2ReadIndex = f.Pad2ReadIndex;
    // Runs after every window and bank offset has been set from the fields.
    RebuildPointers();
}

// Every piece a snapshot reads or writes must exist, as must the processor record that Gather and
// Apply use.
bool MachineRunning() {
    return MachineLoaded() && cpu.CpuRegisters && mem.CpuMemory && ppu.VideoMemory && ppu.SpriteMemory;
}

// The fields of the last snapshot taken, encoded: a piece must outlive the call.
std::vector<u8> FieldScratch;

}  // namespace

// The sum of the pieces' sizes; SnapshotFull adds the frame buffer to the five other pieces.
size_t SnapshotBytes(SnapshotKind kind) {
    size_t n = FieldBytes() + RamBytes + VideoBytes + SpriteBytes + DmcBufferEntries;
    if (kind == SnapshotFull) n += FrameBufferBytes;
    return n;
}

// Returns 5 or 6 pieces, or 0 when no machine is running. The pieces point into live machine
// memory and into FieldScratch, so they are valid only until the next call or until the machine
// changes.
int SnapshotPieces(SnapshotKind kind, SnapshotPiece pieces[MaxSnapshotPieces]) {
    if (!MachineRunning()) return 0;
    FieldScratch.clear();
    FieldWriter w{ByteWriter(&FieldScratch)};
    MachineFields f = Gather();
    VisitFields(w, f);
    int n = 0;
    pieces[n++] = {FieldScratch.data(), FieldScratch.size()};
    pieces[n++] = {mem.CpuMemory, RamBytes};
    pieces[n++] = {ppu.VideoMemory, VideoBytes};
    pieces[n++] = {ppu.SpriteMemory, SpriteBytes};
    pieces[n++] = {apu.Dmc.DmcBuffer, DmcBufferEntries};
    if (kind == SnapshotFull) pieces[n++] = {ppu.FrameBuffer, FrameBufferBytes};
    return n;
}

// When no machine runs, no pieces are returned and out is left empty.
void TakeSnapshot(SnapshotKind kind, std::vector<u8>* out) {
    out->clear();
    SnapshotPiece pieces[MaxSnapshotPieces];
    int n = SnapshotPieces(kind, pieces);
    out->reserve(SnapshotBytes(kind));
    for (int k = 0; k < n; ++k) AppendBytes(out, pieces[k].Data, pieces[k].Size);
}

// Nothing is changed before every check has passed: the fields, their ranges, the fit with the
// cartridge, every piece's length and the exact total size.
bool RestoreSnapshot(SnapshotKind kind, const u8* data, size_t size, std::string* fault) {
    if (!MachineRunning()) {
        *fault = "no cartridge is running";
        return false;
    }
    FieldReader r{ByteReader(data, size), {}};
    MachineFields f{};
    VisitFields(r, f);
    // Checked before the range fault, because a short read stops range faults from being recorded.
    if (!r.R.Ok()) {
        *fault = "truncated";
        return false;
    }
    if (!r.Fault.empty()) {
        *fault = r.Fault;
        return false;
    }
    std::string mismatch = CheckAgainstCartridge(f);
    if (!mismatch.empty()) {
        *fault = mismatch;
        return false;
    }
    const u8* ram = r.R.View(RamBytes);
    const u8* video = r.R.View(VideoBytes);
    const u8* sprites = r.R.View(SpriteBytes);
    const u8* dmc = r.R.View(DmcBufferEntries);
    // A quick snapshot has no picture piece; a full one must carry it.
    const u8* picture = kind == SnapshotFull ? r.R.View(FrameBufferBytes) : nullptr;
    if (!r.R.Ok()) {
        *fault = "truncated";
        return false;
    }
    // The input must end exactly after the last piece.
    if (r.R.Remaining() != 0) {
        *fault = "damaged (bytes after the snapshot)";
        return false;
    }
    // Everything is checked: only now is the machine changed.
    Apply(f);
    std::memcpy(mem.CpuMemory, ram, RamBytes);
    std::memcpy(ppu.VideoMemory, video, VideoBytes);
    std::memcpy(ppu.SpriteMemory, sprites, SpriteBytes);
    std::memcpy(apu.Dmc.DmcBuffer, dmc, DmcBufferEntries);
    // The picture is skipped when there is no frame buffer to copy it into.
    if (picture && ppu.FrameBuffer) std::memcpy(ppu.FrameBuffer, picture, FrameBufferBytes);
    return true;
}

// SHA-1 over the PRG ROM, then over the CHR ROM when the cartridge has one, so a cartridge with
// pattern RAM is hashed on its PRG alone.
Sha1Digest ImageDigest() {
    Sha1 h;
    const CartridgeInfoRecord& info = cart.CartridgeInfo;
    if (cart.PrgRom) h.Update(cart.PrgRom, size_t(info.PrgSize));
    if (cart.ChrRom && info.ChrBanks != 0) h.Update(cart.ChrRom, size_t(info.ChrSize));
    return h.Finish();
}

// Always saves a full snapshot, with the digest and frame number encoded around it.
bool SaveStateFile(const std::string& path, u64 frame, std::string* error) {
    if (!MachineRunning()) {
        *error = path + ": no cartridge is running";
        return false;
    }
    std::vector<u8> payload;
    TakeSnapshot(SnapshotFull, &payload);
    return WriteFileAtomically(path, EncodeStateFile(ImageDigest(), frame, payload), error);
}

// The file is decoded against the running image's digest; *frame is set only on success, and any
// fault comes back prefixed with the path.
bool LoadStateFile(const std::string& path, u64* frame, std::string* error) {
    std::vector<u8> bytes;
    if (!ReadStateBytes(path, &bytes, error)) return false;
    std::vector<u8> payload;
    u64 stored = 0;
    std::string fault;
    if (!DecodeStateFile(bytes.data(), bytes.size(), ImageDigest(), &stored, &payload, &fault) ||
        !RestoreSnapshot(SnapshotFull, payload.data(), payload.size(), &fault)) {
        *error = path + ": " + fault;
        return false;
    }
    *frame = stored;
    return true;
}
