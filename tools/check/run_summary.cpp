// The run's last line on the terminal: PASS or FAIL with the counts, or
// why nothing of the plugin could be checked.
#include <cstdio>

#include "tools/check/run_report.h"

namespace ffglcheck {

// For example, llvmpipe with renderer R followed by a skipped zink gives "llvmpipe (R), zink
// (skipped: not installed)". When no implementations are listed, the text is "default".
std::string glRunsText(const RunOutcome& outcome) {
    std::string text;
    for (const GlRun& run : outcome.implementations) {
        std::string one = run.name;
        if (run.skipped) one += " (skipped: not installed)";
        else if (!run.renderer.empty()) one += " (" + run.renderer + ")";
        text += (text.empty() ? "" : ", ") + one;
    }
    return text.empty() ? "default" : text;
}

void printSummary(const Options& options, const RunOutcome& outcome) {
    const char* shownPlugin = outcome.plugin.c_str();
    // A missing GL context is told before a load problem, and neither line gives counts, since
    // nothing was checked.
    if (!outcome.noContext.empty()) {
        std::fprintf(stderr, "ffgl-check: the host could not make a GL context (nothing of '%s' was tried): %s\n",
                     shownPlugin, outcome.noContext.c_str());
    } else if (outcome.unloadable.rfind("the plugin does not fit: ", 0) == 0) {
        // The 25 characters skipped are the "the plugin does not fit: " prefix, which the words
        // "cannot check" take the place of.
        std::fprintf(stderr, "ffgl-check: cannot check '%s': %s\n", shownPlugin, outcome.unloadable.c_str() + 25);
    } else if (!outcome.unloadable.empty()) {
        std::fprintf(stderr, "ffgl-check: cannot load '%s': %s\n", shownPlugin, outcome.unloadable.c_str());
    } else {
        // The --strict note is appended only when there are warnings for it to count.
        std::printf("ffgl-check: %s (%s): %s, %d checks passed, %zu failed, %zu warnings%s; GL: %s\n", shownPlugin,
                    outcome.format.c_str(), outcome.failing ? "FAIL" : "PASS", outcome.passed, outcome.failed,
                    outcome.warned, options.strict && outcome.warned ? " (--strict: warnings count as failures)" : "",
                    glRunsText(outcome).c_str());
    }
}

}  // namespace ffglcheck
