/*
 * Loads label files into a SymbolTable and answers address-to-name and name-to-address questions
 * for the debugger and the disassembler. Two formats are read. In ld65 debug files, segment
 * records give a ROM label its offset in the program data; in .nl name lists, a bank number in the
 * file name does the same. Each loader collects a whole file into a local list before adding any
 * of it, so a file that fails part way leaves the table unchanged. Symbols keep load order and are
 * indexed by high address byte, and Find uses the program window offsets to pick the ROM label of
 * the bank that is mapped.
 */
#include "host/tools/symbols.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cartridge/cartridge.h"
#include "machine/machine.h"

namespace {

// Far beyond any real debug file of a 6502 program; a bigger one is refused
// rather than read into memory.
constexpr std::uintmax_t MaxFileBytes = 64u << 20;
// A name list's comment is also cut to four times this length.
constexpr size_t MaxNameLength = 256;
// Program data follows a 16-byte iNES header in the image, so a segment's output offset less this
// is its place in PRG data.
constexpr long InesHeaderBytes = 16;

// The size is checked before opening, so a missing or oversized file is refused without being
// read. A stream that fails before end of file is an error as well.
bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        *error = path + ": cannot read the file";
        return false;
    }
    if (size > MaxFileBytes) {
        *error = path + ": too big for a symbol file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (!in && !in.eof()) {
        *error = path + ": cannot read the file";
        return false;
    }
    *text = s.str();
    return true;
}

// Only a whole string of digits in the given base passes: trailing characters or a negative value
// fail, and so does empty text or text longer than 18 characters.
bool ParseLong(const std::string& t, int base, long* out) {
    if (t.empty() || t.size() > 18) return false;
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, base);
    if (*end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

// "0xC000" or decimal, as ld65 writes values.
bool ParseDebugNumber(const std::string& t, long* out) {
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return ParseLong(t.substr(2), 16, out);
    return ParseLong(t, 10, out);
}

// A name must be 1 to 256 visible ASCII characters; spaces, control bytes and bytes 0x7F and above
// fail it.
bool PrintableName(const std::string& name) {
    if (name.empty() || name.size() > MaxNameLength) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return c > ' ' && c < 0x7F; });
}

// The key=value pairs of one debug-file line; quoted values may hold commas.
bool SplitPairs(const std::string& rest, std::map<std::string, std::string>* pairs) {
    // A quoted value runs to the next quote and may hold commas; every value must be followed by a
    // comma or the end. For name="a,b",val=0x10 the map gets name → a,b and val → 0x10. A repeated
    // key keeps its last value, and a missing '=' or an unclosed quote fails the line.
    size_t i = 0;
    while (i < rest.size()) {
        size_t eq = rest.find('=', i);
        if (eq == std::string::npos) return false;
        std::string key = rest.substr(i, eq - i);
        std::string value;
        size_t j = eq + 1;
        if (j < rest.size() && rest[j] == '"') {
            size_t close = rest.find('"', j + 1);
            if (close == std::string::npos) return false;
            value = rest.substr(j + 1, close - j - 1);
            j = close + 1;
        } else {
            size_t comma = rest.find(',', j);
            if (comma == std::string::npos) comma = rest.size();
            value = rest.substr(j, comma - j);
            j = comma;
        }
        (*pairs)[key] = value;
        if (j < rest.size() && rest[j] != ',') return false;
        i = j + 1;
    }
    return true;
}

// Only spaces, tabs and carriage returns are stripped; all-blank text gives an empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

void SymbolTable::Clear() {
    Symbols.clear();
    for (auto& list : ByAddress) list.clear();
}

// Buckets hold indices into Symbols by high byte, so Find scans one 256-byte page; Clear empties
// both together, which keeps the indices valid.
void SymbolTable::Add(const Symbol& s) {
    ByAddress[s.Address >> 8].push_back(int(Symbols.size()));
    Symbols.push_back(s);
}

// The first non-empty line must be the version line, and only seg and sym lines are parsed.
// Segments are kept by id as they appear, so a label finds its segment only if that segment's line
// came earlier.
bool SymbolTable::LoadDebugText(const std::string& text, const std::string& name, std::string* error) {
    struct Segment {
        long Start = 0, Size = 0, FileOffset = -1;
    };
    std::map<long, Segment> segments;
    std::vector<Symbol> labels, equates;
    std::istringstream in(text);
    std::string line;
    long number = 0;
    bool versionSeen = false;
    auto fail = [&](const std::string& why) {
        *error = name + ":" + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // Lines ending in CR LF lose the CR so their last value parses.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t tab = line.find('\t');
        std::string kind = line.substr(0, tab);
        if (!versionSeen) {
            if (kind != "version") return fail("not an ld65 debug file");
            versionSeen = true;
        }
        if (kind != "seg" && kind != "sym") continue;  // files, lines, spans: not needed for labels
        std::map<std::string, std::string> f;
        if (tab == std::string::npos || !SplitPairs(line.substr(tab + 1), &f)) return fail("malformed line");
        long id = 0;
        // Every seg and sym line needs a numeric id, even though only segment ids are looked up
        // later.
        if (!ParseDebugNumber(f["id"], &id)) return fail("missing or bad id");
        if (kind == "seg") {
            Segment s;
            if (!ParseDebugNumber(f["start"], &s.Start) || !ParseDebugNumber(f["size"], &s.Size))
                return fail("segment without start or size");
            if (f.count("ooffs") && !ParseDebugNumber(f["ooffs"], &s.FileOffset)) return fail("bad segment offset");
            segments[id] = s;
            continue;
        }
        const std::string& type = f["type"];
        if (type != "lab" && type != "equ") continue;
        long value = 0;
        // Labels of the code and data are what the tools show; an equate only
        // when it names a register or work-RAM address (the others are constants).
        if (!f.count("val")) continue;  // imported symbols carry no value here
        if (!ParseDebugNumber(f["val"], &value)) return fail("bad value");
        // Values above 0xFFFF are no 6502 address and are dropped without error.
        if (value > 0xFFFF) continue;
        // An equate survives only as an absolute-size value from 0x2000 to 0x7FFF.
        if (type == "equ" && (f["addrsize"] != "absolute" || value < 0x2000 || value >= 0x8000)) continue;
        Symbol s;
        s.Name = f["name"];
        if (!PrintableName(s.Name)) return fail("bad symbol name");
        s.Address = u16(value);
        if (type == "lab" && f.count("seg")) {
            long seg = 0;
            if (!ParseDebugNumber(f["seg"], &seg)) return fail("bad segment number");
            // The label's ROM place, from where its segment went in the image file.
            auto it = segments.find(seg);
            // With ooffs 0x10 and start 0x8000, a label at 0x8123 gets PRG offset 0x10 - 16 +
            // 0x123 = 0x123. A segment without a file offset (-1) or one inside the header gives
            // none, and so does a label below 0x8000 or below its segment's start.
            if (it != segments.end() && it->second.FileOffset >= InesHeaderBytes && value >= 0x8000) {
                long offset = it->second.FileOffset - InesHeaderBytes + (value - it->second.Start);
                if (offset >= 0 && value >= it->second.Start) s.PrgOffset = offset;
            }
        }
        (type == "lab" ? labels : equates).push_back(s);
    }
    // A file of only blank lines never meets the version line and fails here.
    if (!versionSeen) return fail("not an ld65 debug file");
    // Labels come first, so that an address with both shows its label.
    for (const Symbol& s : labels) Add(s);
    for (const Symbol& s : equates) Add(s);
    return true;
}

// Each line is $ADDRESS#NAME#COMMENT, and a /size after the address is ignored. With a bank, a ROM
// address gets the bank times 0x4000 plus its low 14 bits: bank 2 at $C123 gives 2 * 0x4000 +
// 0x0123 = 0x8123. A negative bank leaves the offset unset.
bool SymbolTable::LoadNameListText(const std::string& text, int bank, const std::string& name,
                                   std::string* error) {
    std::vector<Symbol> found;
    std::istringstream in(text);
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty()) continue;
        // $C000#Name#Comment, the address possibly with a "/size" after it.
        size_t hash = line.find('#');
        long address = 0;
        std::string where = line.substr(0, hash);
        if (size_t slash = where.find('/'); slash != std::string::npos) where.resize(slash);
        if (hash == std::string::npos || where.size() < 2 || where[0] != '$' ||
            !ParseLong(where.substr(1), 16, &address) || address > 0xFFFF) {
            *error = name + ":" + std::to_string(number) + ": expected $ADDRESS#NAME#COMMENT";
            return false;
        }
        std::string rest = line.substr(hash + 1);
        size_t hash2 = rest.find('#');
        Symbol s;
        s.Address = u16(address);
        s.Name = Trim(rest.substr(0, hash2));
        if (hash2 != std::string::npos) s.Comment = Trim(rest.substr(hash2 + 1));
        if (s.Comment.size() > 4 * MaxNameLength) s.Comment.resize(4 * MaxNameLength);
        if (!s.Name.empty() && s.Name.back() == '#') s.Name.pop_back();
        if (!PrintableName(s.Name)) {
            *error = name + ":" + std::to_string(number) + ": bad label name";
            return false;
        }
        if (bank >= 0 && address >= 0x8000) s.PrgOffset = long(bank) * 0x4000 + (address & 0x3FFF);
        found.push_back(s);
    }
    for (const Symbol& s : found) Add(s);
    return true;
}

// A .nl file takes its bank from the text after the stem's last dot: game.nes.3.nl gives bank 3.
// Anything unparsed, or a number above 4095, means no bank. Every other file is read as an ld65
// debug file.
bool SymbolTable::LoadFile(const std::string& path, std::string* error) {
    std::string text;
    if (!ReadWhole(path, &text, error)) return false;
    const std::string suffix = ".nl";
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // NAME.N.nl holds bank N; NAME.ram.nl (or any other) has no bank.
        std::string stem = path.substr(0, path.size() - suffix.size());
        size_t dot = stem.rfind('.');
        long bank = -1;
        if (dot != std::string::npos && !ParseLong(stem.substr(dot + 1), 10, &bank)) bank = -1;
        if (bank > 4095) bank = -1;
        return LoadNameListText(text, int(bank), path, error);
    }
    return LoadDebugText(text, path, error);
}

// Looks for the image name with .dbg in place of its extension, and only if that is absent, the
// full path plus .dbg. Then it tries .ram.nl and the numbered bank lists from 0 until one is
// missing, at most 256 of them. A file that exists but fails still counts as found, so later banks
// load and its error is returned in the list.
std::vector<std::string> SymbolTable::LoadBeside(const std::string& imagePath) {
    namespace fs = std::filesystem;
    std::vector<std::string> messages;
    std::error_code ec;
    auto tryLoad = [&](const std::string& path) {
        if (!fs::is_regular_file(path, ec)) return false;
        std::string error;
        if (!LoadFile(path, &error)) messages.push_back(error);
        return true;
    };
    fs::path image(imagePath);
    fs::path dbg = image;
    dbg.replace_extension(".dbg");
    if (!tryLoad(dbg.string())) tryLoad(imagePath + ".dbg");
    tryLoad(imagePath + ".ram.nl");
    // Banks are numbered from 0 without gaps.
    for (int bank = 0; bank < 256 && tryLoad(imagePath + "." + std::to_string(bank) + ".nl"); ++bank) {
    }
    return messages;
}

// The first symbol in load order at the address wins when it has no PRG offset, the address is
// below 0x8000, or no window table is given. Otherwise the address maps through its 8 KiB window:
// 0xA123 uses window 1, giving windowOffsets[1] + 0x0123, which must equal the symbol's offset.
const Symbol* SymbolTable::Find(u16 address, const int* windowOffsets) const {
    for (int i : ByAddress[address >> 8]) {
        const Symbol& s = Symbols[size_t(i)];
        if (s.Address != address) continue;
        if (s.PrgOffset < 0 || address < 0x8000 || !windowOffsets) return &s;
        long mapped = windowOffsets[(address - 0x8000) >> 13] + (address & 0x1FFF);
        // The same address in another bank is not this one's name.
        if (mapped == s.PrgOffset) return &s;
    }
    return nullptr;
}

// Exact names are tried over all symbols first, then case-insensitive ones, so an exact match wins
// over a case variant. Either way, the first match in load order is returned.
bool SymbolTable::Lookup(const std::string& name, u16* address) const {
    for (const Symbol& s : Symbols)
        if (s.Name == name) return *address = s.Address, true;
    auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::string want = lower(name);
    for (const Symbol& s : Symbols)
        if (lower(s.Name) == want) return *address = s.Address, true;
    return false;
}

// A name is tried before a number, so a label spelled like hex digits shadows that value.
// Otherwise one to four hex digits with an optional $ or 0x prefix are accepted: "$C0" gives
// 0x00C0.
bool SymbolTable::Resolve(const std::string& text, u16* address) const {
    std::string t = Trim(text);
    if (Lookup(t, address)) return true;
    if (t.size() > 1 && t[0] == '$') t = t.substr(1);
    else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    long v = 0;
    if (t.empty() || t.size() > 4 || !ParseLong(t, 16, &v)) return false;
    *address = u16(v);
    return true;
}

// Null when no machine is loaded, which makes Find ignore banks.
const int* CurrentWindowOffsets() { return MachineLoaded() ? cart.PrgWindowOffsets : nullptr; }
