#pragma once
// ffgl-check's command line: the usage text, and the arguments read into
// Options and checked, with one clear line for the first one that is wrong.
#include <string>
#include <vector>

#include "tools/check/harness.h"

namespace ffglcheck {

// The host profiles, in the order they run: book, wild, resize, careless.
const std::vector<std::string>& hostProfileNames();

// What the command line asks for: a run with `options`, or (run false) an
// end at once with `exitCode`, --help or the usage error already printed.
struct CommandLine {
    Options options;
    bool run = false;
    int exitCode = 0;
};

// Also reads the arguments the supervisor gives a child (--child, --case, ...).
CommandLine readCommandLine(int argc, char** argv);

}  // namespace ffglcheck
