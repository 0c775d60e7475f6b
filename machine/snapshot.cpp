#include "machine/snapshot.h"

#include <cstring>

#include "cartridge/board.h"
#include "cartridge/cartridge.h"
#include "cartridge/mapper24.h"
#include "core/controllers.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "machine/frame.h"
#include "machine/machine.h"
#include "picture/ppu.h"
#include "picture/renderer.h"
#include "sound/apu.h"
#include "sound/vrc6.h"

namespace {

// The processor's byte image up to the cartridge space: work RAM, the register
// bytes and their mirrors, and save RAM. Above 0x8000 every read goes to the
// PRG windows, so those bytes are no state.
constexpr size_t RamBytes = 0x8000;
constexpr size_t VideoBytes = 0x4000;
constexpr size_t SpriteBytes = 256;
constexpr i32 PatternRamBytes = 0x2000;

// Writes every field.
struct FieldWriter {
    ByteWriter W;
    void Byte(u8& v) { W.U8(v); }
    void Bytes(u8* v, size_t n) { W.Bytes(v, n); }
    void Word(u16& v, u32, u32, const char*) { W.U16(v); }
    void Int(int& v, i32, i32, const char*) { W.I32(v); }
    template <class T>
    void Page(T& offset, int unit, i32, i32, const char*) { W.I32(i32(offset / T(unit))); }
    void Fail(const char*) {}
};

// Reads every field and notes the first one outside its range.
struct FieldReader {
    ByteReader R;
    std::string Fault;
    void Byte(u8& v) { v = R.U8(); }
    void Bytes(u8* v, size_t n) { R.Bytes(v, n); }
    void Word(u16& v, u32 lo, u32 hi, const char* what) {
        v = R.U16();
        Check(v, lo, hi, what);
    }
    void Int(int& v, i32 lo, i32 hi, const char* what) {
        v = R.I32();
        Check(v, lo, hi, what);
    }
    template <class T>
    void Page(T& offset, int unit, i32 lo, i32 hi, const char* what) {
        i32 page = R.I32();
        Check(page, lo, hi, what);
        // A page out of range is already a fault; its product must not overflow meanwhile.
        offset = T(static_cast<long long>(page) * unit);
    }
    void Fail(const char* what) {
        if (R.Ok() && Fault.empty()) Fault = what;
    }
    void Check(long long v, long long lo, long long hi, const char* what) {
        if (R.Ok() && Fault.empty() && (v < lo || v > hi))
            Fault = std::string(what) + " out of range (" + std::to_string(v) + ")";
    }
};

// The scalar state of the machine: every subsystem's own list, in file order.
struct MachineStates {
    CpuRegisterRecord Cpu;
    FrameState Frame;
    CartridgeState Cartridge;
    PictureState Picture;
    Mapper24State Vrc6;
    SoundState Sound;
    ControllerState Pads;
};

// The same subsystems, in place: what a snapshot is written from.
struct LiveStates {
    CpuRegisterRecord& Cpu;
    FrameState& Frame;
    CartridgeState& Cartridge;
    PictureState& Picture;
    Mapper24State& Vrc6;
    SoundState& Sound;
    ControllerState& Pads;
};

template <class V, class M>
void VisitMachine(V& v, M&& m) {
    Visit(v, m.Cpu);
    Visit(v, m.Frame);
    Visit(v, m.Cartridge);
    Visit(v, m.Picture);
    Visit(v, m.Vrc6);
    Visit(v, m.Sound);
    Visit(v, m.Pads);
}

// A copy of the running machine's scalar state to read a snapshot into, so
// that a refused one changes nothing.
MachineStates& Copy() {
    static MachineStates m;
    m.Cpu = *cpu.CpuRegisters;
    m.Frame = frame;
    m.Cartridge = cart;
    m.Picture = ppu;
    m.Vrc6 = vrc6;
    m.Sound = apu;
    m.Pads = pads;
    return m;
}

size_t FieldBytes() {
    static const size_t bytes = [] {
        std::vector<u8> out;
        FieldWriter w{ByteWriter(&out)};
        static MachineStates m{};
        VisitMachine(w, m);
        return out.size();
    }();
    return bytes;
}

// What the fields must agree on with the cartridge that is running.
std::string CheckAgainstCartridge(const MachineStates& m) {
    const CartridgeInfoRecord& info = cart.CartridgeInfo;
    if (m.Cpu.LineBudget != cart.Board->LineBudget) return "line budget does not fit the mapper";
    for (int offset : m.Cartridge.PrgWindowOffsets)
        if (offset >= info.PrgSize)
            return "bank number out of range (PRG page " + std::to_string(offset / PrgPageBytes) + ")";
    const bool chrRom = info.ChrBanks != 0;
    if (m.Picture.ChrWritable != (chrRom ? 0 : 1)) return "pattern RAM flag does not fit the cartridge";
    const u32 chrBytes = chrRom ? u32(info.ChrSize) : u32(PatternRamBytes);
    for (u32 offset : m.Picture.PatternBankOffsets)
        if (m.Picture.PatternBanksInChrRom != (chrRom ? 1 : 0) || offset >= chrBytes)
            return "bank number out of range (CHR page " + std::to_string(offset / ChrPageBytes) + ")";
    for (u32 o : m.Picture.NameTableOffsets)
        if (o % 0x400 != 0) return "name table slot out of range (" + std::to_string(o) + ")";
    return "";
}

void Apply(const MachineStates& m) {
    *cpu.CpuRegisters = m.Cpu;
    frame = m.Frame;
    cart = m.Cartridge;
    ppu = m.Picture;
    vrc6 = m.Vrc6;
    apu = m.Sound;
    // The buttons held are the host's input of the moment, not state.
    pads.Pad1ReadIndex = m.Pads.Pad1ReadIndex;
    pads.Pad2ReadIndex = m.Pads.Pad2ReadIndex;
    // A snapshot stands at a frame end, which the next frame leaves first.
    frame.AtFrameEnd = true;
    RebuildPointers();
}

bool MachineRunning() {
    return MachineStarted() && cpu.CpuRegisters && mem.CpuMemory && ppu.VideoMemory && ppu.SpriteMemory;
}

// The fields of the last snapshot taken, encoded: a piece must outlive the call.
std::vector<u8> FieldScratch;

}  // namespace

size_t SnapshotBytes(SnapshotKind kind) {
    size_t n = FieldBytes() + RamBytes + VideoBytes + SpriteBytes + DmcBufferEntries;
    if (kind == SnapshotFull) n += FrameBufferBytes;
    return n;
}

int SnapshotPieces(SnapshotKind kind, SnapshotPiece pieces[MaxSnapshotPieces]) {
    if (!MachineRunning()) return 0;
    FieldScratch.clear();
    FieldWriter w{ByteWriter(&FieldScratch)};
    VisitMachine(w, LiveStates{*cpu.CpuRegisters, frame, cart, ppu, vrc6, apu, pads});
    int n = 0;
    pieces[n++] = {FieldScratch.data(), FieldScratch.size()};
    pieces[n++] = {mem.CpuMemory, RamBytes};
    pieces[n++] = {ppu.VideoMemory, VideoBytes};
    pieces[n++] = {ppu.SpriteMemory, SpriteBytes};
    pieces[n++] = {apu.Dmc.DmcBuffer, DmcBufferEntries};
    if (kind == SnapshotFull) pieces[n++] = {ppu.FrameBuffer, FrameBufferBytes};
    return n;
}

void TakeSnapshot(SnapshotKind kind, std::vector<u8>* out) {
    out->clear();
    SnapshotPiece pieces[MaxSnapshotPieces];
    int n = SnapshotPieces(kind, pieces);
    out->reserve(SnapshotBytes(kind));
    for (int k = 0; k < n; ++k) AppendBytes(out, pieces[k].Data, pieces[k].Size);
}

bool RestoreSnapshot(SnapshotKind kind, const u8* data, size_t size, std::string* fault) {
    if (!MachineRunning()) {
        *fault = "no cartridge is running";
        return false;
    }
    FieldReader r{ByteReader(data, size), {}};
    MachineStates& f = Copy();
    VisitMachine(r, f);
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
    const u8* picture = kind == SnapshotFull ? r.R.View(FrameBufferBytes) : nullptr;
    if (!r.R.Ok()) {
        *fault = "truncated";
        return false;
    }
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
    if (picture && ppu.FrameBuffer) std::memcpy(ppu.FrameBuffer, picture, FrameBufferBytes);
    // The picture unit's caches follow the write paths, which a restore bypasses.
    ForgetPictureCaches();
    return true;
}

Sha1Digest ImageDigest() {
    Sha1 h;
    const CartridgeInfoRecord& info = cart.CartridgeInfo;
    if (cart.PrgRom) h.Update(cart.PrgRom, size_t(info.PrgSize));
    if (cart.ChrRom && info.ChrBanks != 0) h.Update(cart.ChrRom, size_t(info.ChrSize));
    return h.Finish();
}

bool SaveStateFile(const std::string& path, u64 frame, std::string* error) {
    if (!MachineRunning()) {
        *error = path + ": no cartridge is running";
        return false;
    }
    std::vector<u8> payload;
    TakeSnapshot(SnapshotFull, &payload);
    return WriteFileAtomically(path, EncodeStateFile(ImageDigest(), frame, payload), error);
}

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
