/*
 * Turns Game Genie letters into an address, a replacement byte and an optional compare byte, and
 * keeps the codes in the shared cheats state. SetCheats and EnableCheats both end in Refresh,
 * which restores the ROM windows when cheats go off and calls PatchPrgWindows while they are on.
 * PatchPrgWindows points each of the four 8 KiB PRG windows that holds a code at a patched copy of
 * its current page. The copies are cached in Patched by window and page, and are discarded
 * whenever the code list changes.
 */
#include "cartridge/cheats.h"

#include <cstring>
#include <memory>

#include "cartridge/cartridge.h"
#include "core/memory.h"

CheatState cheats;

namespace {

// The code's sixteen letters, each standing for its index.
constexpr char Letters[] = "APZLGITYEOXUKSVN";

// Lower case is folded to upper; -1 for any other character, which makes DecodeGameGenie refuse
// the whole text.
int LetterValue(char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (int i = 0; i < 16; ++i)
        if (Letters[i] == c) return i;
    return -1;
}

// Patched copies of PRG pages, by window and page: a board switching back and
// forth between banks finds its copy already made.
std::vector<std::unique_ptr<u8[]>> Patched;  // [window * pages + page]

int PageCount() { return cart.CartridgeInfo.PrgSize / PrgPageBytes; }

// (Address - 0x8000) >> 13 gives the window 0-3; for example, 0xC123 gives 0x4123 >> 13 = 2.
bool WindowHasCode(int window) {
    for (const CheatCode& c : cheats.Codes)
        if (((c.Address - 0x8000) >> 13) == window) return true;
    return false;
}

void RestoreWindows() {
    if (!cart.PrgRom) return;
    for (int k = 0; k < 4; ++k) PrgWindows[k] = cart.PrgRom + cart.PrgWindowOffsets[k];
}

// The windows are restored only on a change from active to inactive, so turning off cheats that
// were never on leaves the windows alone.
void Refresh() {
    const bool active = cheats.Enabled && !cheats.Codes.empty();
    if (cheats.Active && !active) RestoreWindows();
    cheats.Active = active;
    if (active) PatchPrgWindows();
}

}  // namespace

bool DecodeGameGenie(std::string_view text, CheatCode* out) {
    if (text.size() != 6 && text.size() != 8) return false;
    int n[8] = {};
    for (size_t i = 0; i < text.size(); ++i)
        if ((n[i] = LetterValue(text[i])) < 0) return false;
    CheatCode c;
    // The 0x8000 keeps every decoded address in 0x8000-0xFFFF, whatever the letters are.
    c.Address = u16(0x8000 | ((n[3] & 7) << 12) | ((n[5] & 7) << 8) | ((n[4] & 8) << 8) | ((n[2] & 7) << 4) |
                    ((n[1] & 8) << 4) | (n[4] & 7) | (n[3] & 8));
    // Bit 3 of the value comes from the sixth letter of a 6-letter code, but from the eighth
    // letter of an 8-letter one.
    const int high = text.size() == 6 ? n[5] : n[7];
    c.Value = u8(((n[1] & 7) << 4) | ((n[0] & 8) << 4) | (n[0] & 7) | (high & 8));
    if (text.size() == 8) c.Compare = ((n[7] & 7) << 4) | ((n[6] & 8) << 4) | (n[6] & 7) | (n[5] & 8);
    c.Text.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) c.Text += Letters[n[i]];
    *out = c;
    return true;
}

void SetCheats(const std::vector<CheatCode>& codes) {
    if (cheats.Active) RestoreWindows();
    cheats.Active = false;
    cheats.Codes = codes;
    // The cached pages were patched with the old codes, so they must be rebuilt from the new list.
    Patched.clear();
    Refresh();
}

void EnableCheats(bool on) {
    cheats.Enabled = on;
    Refresh();
}

void ClearCheats() {
    cheats = CheatState{};
    Patched.clear();
}

void PatchPrgWindows() {
    if (!cheats.Active || !cart.PrgRom) return;
    const int pages = PageCount();
    if (pages <= 0) return;
    // A different page count means a different image, so every index into Patched would be wrong.
    if (Patched.size() != size_t(4 * pages)) {
        Patched.clear();
        Patched.resize(size_t(4 * pages));
    }
    for (int k = 0; k < 4; ++k) {
        if (!WindowHasCode(k)) continue;
        // An offset of 0x6000 gives page 3; offsets outside the ROM are skipped, leaving that
        // window as it was.
        const int page = cart.PrgWindowOffsets[k] / PrgPageBytes;
        if (page < 0 || page >= pages) continue;
        std::unique_ptr<u8[]>& copy = Patched[size_t(k * pages + page)];
        if (!copy) {
            const u8* rom = cart.PrgRom + size_t(page) * PrgPageBytes;
            copy = std::make_unique<u8[]>(PrgPageBytes);
            std::memcpy(copy.get(), rom, PrgPageBytes);
            for (const CheatCode& c : cheats.Codes) {
                if (((c.Address - 0x8000) >> 13) != k) continue;
                const int at = c.Address & (PrgPageBytes - 1);
                // The compare byte is tested against the ROM, not the copy, so two codes at one
                // address cannot influence each other.
                if (c.Compare < 0 || rom[at] == c.Compare) copy[at] = c.Value;
            }
        }
        PrgWindows[k] = copy.get();
    }
}
