/*
 * Turns the input script's text into frame-stamped pad states and stops at the first malformed
 * line. ParseInputScript drops a trailing carriage return, skips blank and '#' lines, and passes
 * each remaining line to ParseLine along with the previous line's frame. ParseLine splits the line
 * into words, checks the frame number and its order, and fills each pad through ParsePad. An
 * entry's pads start zeroed, so a missing second pad means no buttons held.
 */
#include "host/headless/input_script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// A name's position here is its index in a pad's array of eight.
constexpr const char* ButtonNames[8] = {"A", "B", "Select", "Start", "Up", "Down", "Left", "Right"};

// Empty string on success, else what is wrong with the word.
std::string ParsePad(const std::string& word, int* pad) {
    // The pad is cleared first, so only the named buttons end up pressed and "-" leaves all eight
    // released.
    for (int b = 0; b < 8; ++b) pad[b] = 0;
    if (word == "-") return "";
    size_t start = 0;
    // The '<=' makes the name after the last '+' get checked too. For "A+B", the loop reads "A"
    // (end 1) and then "B" (end 3), and stops at start 4. "A+" yields an empty name, which is
    // rejected. A repeated name such as "A+A" is accepted.
    while (start <= word.size()) {
        size_t end = word.find('+', start);
        if (end == std::string::npos) end = word.size();
        std::string name = word.substr(start, end - start);
        int found = -1;
        for (int b = 0; b < 8; ++b)
            if (name == ButtonNames[b]) found = b;
        if (found < 0)
            return name.empty() ? "empty button name in '" + word + "'"
                                : "unknown button '" + name + "' (A B Select Start Up Down Left Right)";
        pad[found] = 1;
        start = end + 1;
    }
    return "";
}

// Empty string on success, else what is wrong with the line.
std::string ParseLine(const std::string& line, std::uint64_t lastFrame, InputScriptLine* entry) {
    std::istringstream words(line);
    std::string frameWord, pads[2], extra;
    words >> frameWord >> pads[0] >> pads[1] >> extra;
    // An empty first pad means the line had fewer than two words.
    if (pads[0].empty()) return "expected \"FRAME PAD1 [PAD2]\"";
    if (!extra.empty()) return "unexpected '" + extra + "' after the pads";
    char* end = nullptr;
    errno = 0;
    entry->Frame = std::strtoull(frameWord.c_str(), &end, 10);
    // The digit check rejects a leading sign or space, which strtoull would accept; "-1" would
    // otherwise wrap to a huge frame.
    if (!std::isdigit(static_cast<unsigned char>(frameWord[0])) || *end != '\0' || errno == ERANGE)
        return "bad frame number '" + frameWord + "'";
    // Equal frames pass, so several lines may name the same frame.
    if (entry->Frame < lastFrame)
        return "frame " + std::to_string(entry->Frame) + " comes after frame " + std::to_string(lastFrame);
    for (int p = 0; p < 2; ++p)
        if (!pads[p].empty())
            if (std::string why = ParsePad(pads[p], entry->Pads[p]); !why.empty()) return why;
    return "";
}

}  // namespace

bool ParseInputScript(const std::string& text, std::vector<InputScriptLine>* lines, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::uint64_t lastFrame = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        // The braces zero both pads before parsing.
        InputScriptLine entry{};
        std::string why = ParseLine(line, lastFrame, &entry);
        if (!why.empty()) {
            *error = "line " + std::to_string(number) + ": " + why + ": " + line;
            return false;
        }
        lastFrame = entry.Frame;
        lines->push_back(entry);
    }
    return true;
}
