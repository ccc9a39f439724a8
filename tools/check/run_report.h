#pragma once
// What a whole run came to, as ffgl-check tells it: the JSON report, the
// JUnit XML report and the last line on the terminal.
#include <cstddef>
#include <string>
#include <vector>

#include "tools/check/supervisor.h"

namespace ffglcheck {

// One GL implementation's run (--gl), for the reports.
struct GlRun {
    std::string name;        // "llvmpipe", ..., or "default" (the environment's)
    std::string renderer;    // GL_RENDERER there
    std::string version;     // GL_VERSION there
    std::string problem;     // why it could not run, or ""
    bool skipped = false;    // --gl all: not installed here
    int passed = 0;
    std::size_t failed = 0, warned = 0;
    std::string picture;     // its picture's PNG, or ""
    std::string noContext, unloadable;
};

struct RunOutcome {
    std::string plugin;      // as the command line named it
    std::string format;      // the code checked: an ELF, PE or Mach-O slice
    int exitCode = 0;
    bool failing = false;    // a failure, or a warning under --strict
    int passed = 0;
    std::size_t failed = 0, warned = 0;
    std::string unloadable;  // why the plugin could not be loaded, or ""
    std::string noContext;   // why the host made no GL context, or ""
    std::string picture;     // the picture group's PNG, or ""
    std::vector<std::string> profilePictures;
    int fuzzSequences = 0, fuzzFailedSequences = 0;
    std::vector<GlRun> implementations;  // in the order they ran
};

// --json: the run, its groups with every finding, and the pictures' files.
void writeJsonReport(const std::string& path, const Options& options, const RunOutcome& outcome,
                     const std::vector<GroupResult>& groups);
// --junit: the groups (and a "load" group when nothing could be checked);
// a line on stderr when the file cannot be written.
void writeJunitReport(const std::string& path, const Options& options, const RunOutcome& outcome,
                      const std::vector<GroupResult>& groups);
// The implementations a run drew on, for one line: "llvmpipe (llvmpipe (LLVM ...)), zink (...)".
std::string glRunsText(const RunOutcome& outcome);
// The last line: the verdict and the counts on stdout, or on stderr why
// nothing of the plugin could be checked.
void printSummary(const Options& options, const RunOutcome& outcome);

}  // namespace ffglcheck
