#pragma once
// Running the headless runner (or another program) from a test: its exit code
// and what it printed. VARNOK_BINARY_DIR comes from the test target.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/images.h"

struct RunResult {
    int ExitCode;
    std::string Out, Err;
};

inline std::string ReadText(const std::string& path) {
    std::vector<u8> b = ReadWholeFile(path);
    return std::string(b.begin(), b.end());
}

// Runs `program args` with its output in dir/stdout.txt and dir/stderr.txt;
// `prefix` goes before the program (environment settings, another user).
inline RunResult RunProgram(const std::string& dir, const std::string& args, const std::string& program,
                            const std::string& prefix = "") {
    std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    std::string command = prefix + program + " " + args + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    return RunResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
}

// Built up by appending: GCC 12 under link-time optimisation misreads the
// operator+ of a literal-made string as an overflow.
inline std::string HeadlessProgram() {
    std::string path = VARNOK_BINARY_DIR;
    path += "/varnok-headless";
    return path;
}

inline RunResult RunHeadless(const std::string& dir, const std::string& args, const std::string& prefix = "") {
    return RunProgram(dir, args, HeadlessProgram(), prefix);
}
