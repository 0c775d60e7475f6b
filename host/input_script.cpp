/*
 * Parses an input script into InputScriptLine entries. Each line that is neither blank nor a '#'
 * comment must read FRAME PAD1 [PAD2], with frames that never decrease. A pad is "-" or button
 * names joined by '+', and ParsePad turns it into eight flags in ButtonNames order. The first bad
 * line stops parsing with its line number in the error.
 */
#include "host/input_script.h"

#include <cstdlib>
#include <sstream>

namespace {

// The position of each name is the index of its flag in a pad array.
constexpr const char* ButtonNames[8] = {"A", "B", "Select", "Start", "Up", "Down", "Left", "Right"};

// "-" releases all buttons, and "A+Start" sets flags 0 and 3. An empty piece, as in "A+", matches
// no name and fails, while a repeated name just sets its flag again.
bool ParsePad(const std::string& word, int* pad) {
    for (int b = 0; b < 8; ++b) pad[b] = 0;
    if (word == "-") return true;
    size_t start = 0;
    // Using <= lets the piece after the last '+' be checked even when it is empty.
    while (start <= word.size()) {
        size_t end = word.find('+', start);
        if (end == std::string::npos) end = word.size();
        std::string name = word.substr(start, end - start);
        int found = -1;
        for (int b = 0; b < 8; ++b)
            if (name == ButtonNames[b]) found = b;
        if (found < 0) return false;
        pad[found] = 1;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool ParseInputScript(const std::string& text, std::vector<InputScriptLine>* lines, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Starting at -1 lets the first line use frame 0, and equal frames on consecutive lines are
    // allowed.
    long lastFrame = -1;
    while (std::getline(in, line)) {
        ++number;
        // A trailing '\r' is dropped so that CRLF files parse the same as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream words(line);
        std::string frameWord, pad1, pad2, extra;
        words >> frameWord >> pad1;
        // Reading a fourth word detects extra text, and any fourth word makes the line invalid.
        bool hasPad2 = static_cast<bool>(words >> pad2);
        bool hasExtra = static_cast<bool>(words >> extra);
        InputScriptLine entry{};
        char* end = nullptr;
        entry.Frame = std::strtol(frameWord.c_str(), &end, 10);
        // strtol must consume the whole word, so "12a" is rejected. When PAD2 is absent, Pads[1]
        // stays all zero from entry{}.
        bool ok = !frameWord.empty() && *end == '\0' && entry.Frame >= 0 && entry.Frame >= lastFrame &&
                  !pad1.empty() && !hasExtra && ParsePad(pad1, entry.Pads[0]) &&
                  (!hasPad2 || ParsePad(pad2, entry.Pads[1]));
        if (!ok) {
            *error = "line " + std::to_string(number) + ": expected \"FRAME PAD1 [PAD2]\" with frames in order and pads \"-\" or buttons joined by '+' (A B Select Start Up Down Left Right): " + line;
            return false;
        }
        lastFrame = entry.Frame;
        lines->push_back(entry);
    }
    return true;
}
