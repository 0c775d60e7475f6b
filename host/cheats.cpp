/*
 * Finds and parses an image's cheat codes. CheatsForImage tries the file beside the image, then
 * the one in the data folder, and reads only the first that is a regular file within the size
 * limit. It then appends codes given on the command line. Malformed lines and codes become
 * messages rather than failures. Both paths use StemName, so game.nes looks for game.cht in each
 * place.
 */
#include "host/cheats.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A cheats file is a few lines: anything much larger is not one.
constexpr std::uintmax_t MaxCheatsFileBytes = 1 << 20;

std::string StemName(const std::string& imagePath) {
    std::string name = std::filesystem::path(imagePath).filename().string();
    // dot == 0 keeps a hidden name such as .nes whole instead of stemming it to nothing; a name
    // with no dot is used as it is.
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool ReadSmallFile(const std::string& path, std::string* text) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    // The size is only asked of a regular file, and an error from file_size refuses as well.
    if (std::filesystem::file_size(path, ec) > MaxCheatsFileBytes || ec) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace

std::string CheatsPathBeside(const std::string& imagePath) {
    std::filesystem::path p(imagePath);
    return (p.parent_path() / (StemName(imagePath) + ".cht")).string();
}

std::string CheatsPathInDataFolder(const std::string& imagePath) {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    // The base directory must be absolute; a relative one is ignored.
    if (data && data[0] == '/') base = std::string(data) + "/varnok";
    else {
        const char* home = std::getenv("HOME");
        // Without HOME the current directory becomes the base of the data path.
        base = std::string(home && *home ? home : ".") + "/.local/share/varnok";
    }
    return base + "/cheats/" + StemName(imagePath) + ".cht";
}

void ParseCheatsText(const std::string& text, const std::string& fileName, std::vector<CheatCode>* codes,
                     std::vector<std::string>* refusals) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Drops a trailing carriage return so files with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t end = line.find_first_of(" \t", start);
        // Only the first word is the code. Line numbers count every line, blanks and comments
        // included, so refusals point at the real line.
        std::string code = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        CheatCode c;
        if (!DecodeGameGenie(code, &c)) {
            refusals->push_back(fileName + ":" + std::to_string(number) + ": '" + code +
                                "' is not a Game Genie code (6 or 8 of the letters APZLGITYEOXUKSVN)");
            continue;
        }
        // Everything after the whitespace that follows the code is the name, inner spaces kept.
        if (end != std::string::npos) {
            size_t nameStart = line.find_first_not_of(" \t", end);
            if (nameStart != std::string::npos) c.Name = line.substr(nameStart);
        }
        codes->push_back(c);
    }
}

bool ParseGivenCheat(const std::string& text, CheatCode* code, std::string* error) {
    if (DecodeGameGenie(text, code)) return true;
    *error = "'" + text + "' is not a Game Genie code (6 or 8 of the letters APZLGITYEOXUKSVN)";
    return false;
}

std::vector<CheatCode> CheatsForImage(const std::string& imagePath, const std::vector<std::string>& given,
                                      std::vector<std::string>* messages) {
    std::vector<CheatCode> codes;
    // Stops after the first readable file, so a file beside the image hides the one in the data
    // folder even if it holds no valid codes.
    for (const std::string& path : {CheatsPathBeside(imagePath), CheatsPathInDataFolder(imagePath)}) {
        std::string text;
        if (!ReadSmallFile(path, &text)) continue;
        ParseCheatsText(text, path, &codes, messages);
        break;
    }
    // Command-line codes come after the file's, and a malformed one is reported without dropping
    // the rest.
    for (const std::string& g : given) {
        CheatCode c;
        std::string error;
        if (ParseGivenCheat(g, &c, &error)) codes.push_back(c);
        else messages->push_back(error);
    }
    return codes;
}
