// ffgl-check: conformance and robustness checks for an FFGL 2.x effect
// plugin. The supervisor (this process) runs every check group, and every
// fuzz sequence, in a child process of its own, so that a crash or a hang
// in the plugin is reported with its last call instead of ending the run.
// A child is this program again, with --child naming its group.
#include "tools/check/command_line.h"
#include "tools/check/harness.h"
#include "tools/check/supervisor.h"

int main(int argc, char** argv) {
    using namespace ffglcheck;
    const CommandLine line = readCommandLine(argc, argv);
    if (!line.run) return line.exitCode;
    if (!line.options.childGroup.empty()) return childMain(line.options);
    return runChecks(line.options);
}
