#pragma once
// `varnok-headless test IMAGE`: runs a test image until it reports its result
// through work RAM at 0x6000 (0x80 while running, then the result code; the
// bytes 0xDE 0xB0 0x61 at 0x6001-0x6003 make them count; the message as text
// from 0x6004). One line per outcome on stdout.
#include <string>
#include <vector>

// Exit codes: 0 the image reported 0 (or reached --until-pc); 1 another
// result, or a picture unlike --expect-png; 2 bad arguments; 3 image refused;
// 124 timed out.
int RunTestCommand(const std::vector<std::string>& args);
extern const char* TestUsage;
