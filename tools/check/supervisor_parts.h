#pragma once
// Pieces of the supervisor that work on finding lines alone: repeats
// folded, the careless host's GL-error verdict and the JUnit XML report.
#include <string>
#include <utility>
#include <vector>

namespace ffglcheck {

// One line per kind of fault: the same line on every frame (numbers aside)
// is kept once, with how often it came back: " (and N more like it)".
void collapseRepeats(std::vector<std::string>& failures);
// Fuzz lines across seeds: "seed S step K: rest"; the same rest (numbers
// aside) is one line with the first seed and step and how often it came.
void foldAcrossSeeds(std::vector<std::string>& lines);

// GL errors the careless profile found (`failures`, on the calls named in
// `errorCalls`), judged against the same profile run again without any of
// its habits (`withoutHabits`: that run's failures) and with one habit at a
// time (`underOneHabit`: the habit's bit and that run's failures). An error
// that comes back without the habits stays a failure; one that does not is
// the habits' doing (the contract promises the plugin the default state) and
// becomes a warning naming the habit that brings it out.
void judgeCarelessErrors(std::vector<std::string>& failures, std::vector<std::string>& warnings,
                         const std::vector<std::string>& errorCalls, const std::vector<std::string>& withoutHabits,
                         const std::vector<std::pair<unsigned, std::vector<std::string>>>& underOneHabit);

struct JunitGroup {
    std::string name;
    int passed = 0;
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
};

// One testsuite per check group; in it one test case for the checks that
// passed (their count as a property), and one per finding: a failure as
// <failure>, a warning as <skipped> with its line as the message (under
// strict, as <failure type="warning">, as the exit code counts it).
// False (with `error` set) when the file cannot be written.
bool writeJunit(const std::string& path, const std::string& plugin, bool strict, const std::vector<JunitGroup>& groups,
                std::string& error);

// Text made safe for XML 1.0: invalid UTF-8 and control characters become
// "\xNN", markup characters entities.
std::string xmlText(const std::string& text);

}  // namespace ffglcheck
