/*
 * Keeps the two pads' held buttons as 8-bit masks and stores only changes, as (frame, pads) lines.
 * RecorderStart clears the state and notes frame 0. RecorderFrameEnd advances the frame count and
 * notes again. RecorderNoteInput notes changes made between frames. Nothing touches the disk until
 * RecorderStop writes every line and the frame total.
 */
#include "host/desktop/recorder.h"

#include <cstdio>
#include <vector>

#include "core/controllers.h"

namespace {

struct Line {
    long Frame;
    int Pads[2];  // bit b: button b held
};

std::string RecordPath;
std::vector<Line> Lines;
long Frames = 0;
int Active = 0;

void CurrentPads(int pads[2]) {
    pads[0] = pads[1] = 0;
    // Bit b follows the order of Names in PadText: bit 0 is A, bit 7 is Right.
    for (int b = 0; b < 8; ++b) {
        if (::pads.Buttons[0][b]) pads[0] |= 1 << b;
        if (::pads.Buttons[1][b]) pads[1] |= 1 << b;
    }
}

// The pads as they are now hold from frame `Frames` on.
void Note() {
    int pads[2];
    CurrentPads(pads);
    // A second change within the same frame overwrites that frame's line. If the result equals the
    // line before, the line is removed: a press and release during frame 5 leaves nothing for
    // frame 5.
    if (!Lines.empty() && Lines.back().Frame == Frames) {
        Lines.back().Pads[0] = pads[0];
        Lines.back().Pads[1] = pads[1];
        if (Lines.size() > 1) {
            const Line& before = Lines[Lines.size() - 2];
            if (before.Pads[0] == pads[0] && before.Pads[1] == pads[1]) Lines.pop_back();
        }
        return;
    }
    // Unchanged pads add no line, so steady input costs nothing.
    if (!Lines.empty() && Lines.back().Pads[0] == pads[0] && Lines.back().Pads[1] == pads[1]) return;
    Lines.push_back({Frames, {pads[0], pads[1]}});
}

std::string PadText(int bits) {
    static const char* const Names[8] = {"A", "B", "Select", "Start", "Up", "Down", "Left", "Right"};
    if (!bits) return "-";
    std::string s;
    for (int b = 0; b < 8; ++b) {
        if (!(bits & (1 << b))) continue;
        if (!s.empty()) s += '+';
        s += Names[b];
    }
    return s;
}

}  // namespace

void RecorderStart(const std::string& path) {
    RecordPath = path;
    Lines.clear();
    Frames = 0;
    Active = !path.empty();
    if (Active) Note();
}

void RecorderFrameEnd() {
    if (!Active) return;
    ++Frames;
    Note();
}

void RecorderNoteInput() {
    if (Active) Note();
}

void RecorderStop() {
    if (!Active) return;
    Active = 0;
    // Mode "w" replaces any earlier file at the path.
    FILE* f = std::fopen(RecordPath.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "varnok: %s: cannot write the input record\n", RecordPath.c_str());
        return;
    }
    for (const Line& l : Lines)
        std::fprintf(f, "%ld %s %s\n", l.Frame, PadText(l.Pads[0]).c_str(), PadText(l.Pads[1]).c_str());
    std::fprintf(f, "# frames %ld\n", Frames);
    if (std::fclose(f) != 0) std::fprintf(stderr, "varnok: %s: cannot write the input record\n", RecordPath.c_str());
}

int RecorderActive() { return Active; }
