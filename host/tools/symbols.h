#pragma once
// Labels for the tools: read from ld65's debug file (--dbgfile) and from
// name-list files (IMAGE.nes.N.nl per 16 KiB program bank, IMAGE.nes.ram.nl),
// found beside the image. Both are untrusted input: a bad file is refused
// whole with one line saying where and why.
#include <string>
#include <vector>

#include "core/types.h"

struct Symbol {
    u16 Address = 0;
    // Where in program ROM the label stands, for a board that switches banks:
    // it names the address only while that part of the ROM is mapped there.
    // -1: not in program ROM (RAM, registers, or not known).
    long PrgOffset = -1;
    std::string Name;
    std::string Comment;
};

class SymbolTable {
public:
    // An ld65 debug file, or a name list when the name ends in ".nl" (a
    // ".N.nl" one holds program bank N). False, with one line in *error, for
    // a file that cannot be read or is not what it claims; nothing is kept then.
    bool LoadFile(const std::string& path, std::string* error);
    bool LoadDebugText(const std::string& text, const std::string& name, std::string* error);
    // bank: the 16 KiB program bank the addresses of 0x8000 and up belong to, or -1.
    bool LoadNameListText(const std::string& text, int bank, const std::string& name, std::string* error);
    // Loads what stands beside the image: IMAGE.dbg (or IMAGE.nes.dbg),
    // IMAGE.nes.ram.nl and IMAGE.nes.N.nl. Returns one line per refused file.
    std::vector<std::string> LoadBeside(const std::string& imagePath);

    // The label of an address as the machine is mapped now (windowOffsets:
    // the program ROM offsets of the four 8 KiB windows at 0x8000, or null to
    // take any bank's label); null when there is none.
    const Symbol* Find(u16 address, const int* windowOffsets) const;
    // The address of a label by its name (exact, then ignoring case).
    bool Lookup(const std::string& name, u16* address) const;
    // A text that is a label or an address ("$C000", "0xC000", "C000").
    bool Resolve(const std::string& text, u16* address) const;

    bool Empty() const { return Symbols.empty(); }
    size_t Size() const { return Symbols.size(); }
    const std::vector<Symbol>& All() const { return Symbols; }
    void Clear();

private:
    std::vector<Symbol> Symbols;
    std::vector<int> ByAddress[0x100];  // indices by the address's high byte, for quick finding
    void Add(const Symbol& s);
};

// The program ROM offsets of the windows as the loaded cartridge maps them,
// or null when no machine is loaded.
const int* CurrentWindowOffsets();
