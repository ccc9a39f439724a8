/*
 * Moves the GL-error failures that only a careless host's habits bring out into warnings that name
 * the habit. A line is matched across runs by its error shape, which is the line without its
 * repeat tail and digits. Each failure is checked against the run without habits and against each
 * single-habit run. A line that is not an error from one of the given calls, or that the plain run
 * shows too, stays a failure.
 */
#include <map>
#include <set>

#include "tools/check/gl_probe.h"
#include "tools/check/supervisor_parts.h"

namespace ffglcheck {

namespace {

// The line without its repeat count, its numbers taken out: the same call
// and error in two runs of the profile.
std::string errorShape(const std::string& line) {
    // Example: "glX(4) -> GL error 12 (and 3 more)" loses " (and 3 more)" and then its digits,
    // leaving "glX() -> GL error ", so lines whose counts or values differ between runs still
    // match.
    std::string text = line;
    const auto repeats = text.rfind(" (and ");
    if (repeats != std::string::npos) text.erase(repeats);
    std::string shape;
    for (char c : text)
        if (c < '0' || c > '9') shape += c;
    return shape;
}

// True only when the text before " -> GL error " is exactly one of the calls.
bool isErrorOf(const std::string& line, const std::set<std::string>& calls) {
    const auto arrow = line.find(" -> GL error ");
    return arrow != std::string::npos && calls.count(line.substr(0, arrow)) != 0;
}

}  // namespace

void judgeCarelessErrors(std::vector<std::string>& failures, std::vector<std::string>& warnings,
                         const std::vector<std::string>& errorCalls, const std::vector<std::string>& withoutHabits,
                         const std::vector<std::pair<unsigned, std::vector<std::string>>>& underOneHabit) {
    const std::set<std::string> calls(errorCalls.begin(), errorCalls.end());
    std::set<std::string> plain;
    for (const std::string& f : withoutHabits) plain.insert(errorShape(f));
    std::vector<std::string> kept;
    for (const std::string& line : failures) {
        if (!isErrorOf(line, calls) || plain.count(errorShape(line))) {
            kept.push_back(line);
            continue;
        }
        std::string named;
        for (const auto& [habit, lines] : underOneHabit) {
            bool found = false;
            for (const std::string& l : lines) found = found || errorShape(l) == errorShape(line);
            // Every single-habit run that shows the same shape is named, joined by ", or "; when
            // none does, only the habits together produce the error.
            if (found) named += (named.empty() ? "" : ", or ") + CarelessHost::habitName(habit);
        }
        if (named.empty())
            named = "habits together (no one of them alone brings it out)";
        else
            named = "habit: " + named;
        // Without "; expected " the whole line is used, and since npos is the largest value, more
        // > expected is then false and no repeat tail is added.
        const auto expected = line.rfind("; expected ");
        std::string repeats;
        const auto more = line.rfind(" (and ");
        if (more != std::string::npos && more > expected) repeats = line.substr(more);
        warnings.push_back(line.substr(0, expected) + " only under the careless host's " + named +
                           "; expected no GL error, and none without the habit: the contract hands the plugin the "
                           "default state" + repeats);
    }
    failures = kept;
}

}  // namespace ffglcheck
