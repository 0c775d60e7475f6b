#pragma once
// Scripted controller input for the headless runner: lines "FRAME PAD1 [PAD2]",
// a pad being "-" or button names joined with '+'. Frames count from 0 and may
// not go backwards; blank lines and lines starting with '#' are skipped.
#include <cstdint>
#include <string>
#include <vector>

struct InputScriptLine {
    std::uint64_t Frame;
    int Pads[2][8];
};

// Parses the whole file; on a malformed line returns false and *error names
// the line and what is wrong with it.
bool ParseInputScript(const std::string& text, std::vector<InputScriptLine>* lines, std::string* error);
