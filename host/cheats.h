#pragma once
// Where an image's Game Genie codes come from: its cheats file (IMAGE.cht
// beside the image, else in the data folder's cheats/), one code and an
// optional name per line, and codes given on the command line. Shared by the
// desktop program and the headless runner.
#include <string>
#include <vector>

#include "cartridge/cheats.h"

// IMAGE.cht beside the image: the image name's last '.' and what follows become ".cht".
std::string CheatsPathBeside(const std::string& imagePath);
// $XDG_DATA_HOME/varnok/cheats/NAME.cht (~/.local/share/varnok/cheats/ without it).
std::string CheatsPathInDataFolder(const std::string& imagePath);

// Reads a cheats file's text: `CODE [name]` per line, '#' starts a comment
// line, blank lines are skipped. A line whose code is malformed is left out
// and named in *refusals ("FILE:LINE: 'CODE' is not a Game Genie code").
void ParseCheatsText(const std::string& text, const std::string& fileName, std::vector<CheatCode>* codes,
                     std::vector<std::string>* refusals);

// The codes for an image: its cheats file (the one beside it first), then the
// given codes. Messages for the player go to *messages (refusals, and which file
// was read).
std::vector<CheatCode> CheatsForImage(const std::string& imagePath, const std::vector<std::string>& given,
                                      std::vector<std::string>* messages);

// One code from the command line; false with *error naming it when malformed.
bool ParseGivenCheat(const std::string& text, CheatCode* code, std::string* error);
