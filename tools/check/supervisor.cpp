/*
 * Runs one check group as a child process of this program and turns the journal file the child
 * writes into a GroupResult. Pass, fail, warn and note lines become counts, findings and notes,
 * and call lines track what the child was doing last. A child that ends without writing "done"
 * gets one finding naming its last call, as a warning when that call was a hostile one. keep adds
 * the label prefix, stores the result, latches the first unloadable or no-context reason that
 * stopped() checks, and prints the group; runGroup chains run and keep.
 */
#include "tools/check/supervisor.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "tools/check/child_process.h"
#include "tools/check/supervisor_parts.h"

namespace ffglcheck {

std::string notePath(const GroupResult& r, const std::string& key) {
    for (const auto& n : r.notes)
        if (n.first == key) return n.second;
    return {};
}

GroupResult Supervisor::run(const std::string& group, double timeout, const std::string& label, std::uint64_t seed,
                            const std::vector<std::string>& extra,
                            const std::vector<std::pair<std::string, std::string>>& env) {
    GroupResult result;
    result.name = label;
    // childCounter gives each child its own journal file within workDir.
    const std::string out = workDir + "/journal-" + std::to_string(childCounter++) + ".txt";
    std::vector<std::string> args = {options.plugin, "--child", group, "--child-out", out, "--work-dir", workDir,
                                     "--size", std::to_string(options.width) + "x" + std::to_string(options.height),
                                     "--frames", std::to_string(options.frames), "--seed", std::to_string(seed)};
    if (options.fuzzHostile) args.push_back("--fuzz-hostile");
    if (!options.glRun.empty()) {
        args.push_back("--gl");
        args.push_back(options.glRun);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildEnd end = runSelf(args, timeout, env);
    std::ifstream in(out);
    std::string line;
    bool done = false;
    bool lastHostile = false;
    std::deque<std::string> lastCalls;
    // Only the last four call lines are held: the newest names where a dying child was, and the
    // ones before it form the trail. For example, calls A to E leave B, C, D, E, so last is E and
    // the trail is "B | C | D".
    while (std::getline(in, line)) {
        if (line.rfind("call ", 0) == 0 || line.rfind("xcall ", 0) == 0) {
            lastHostile = line[0] == 'x';
            lastCalls.push_back(line.substr(lastHostile ? 6 : 5));
            if (lastCalls.size() > 4) lastCalls.pop_front();
        } else if (line == "pass") {
            ++result.passed;
        } else if (line.rfind("fail ", 0) == 0) {
            result.failures.push_back(line.substr(5));
        } else if (line.rfind("warn ", 0) == 0) {
            result.warnings.push_back(line.substr(5));
        } else if (line.rfind("note ", 0) == 0) {
            // "note KEY VALUE" splits at the first space, and a note without a space gets an empty
            // value. The unloadable, nocontext and step notes also fill their own fields.
            const std::string rest = line.substr(5);
            const auto space = rest.find(' ');
            result.notes.emplace_back(rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1));
            if (rest.rfind("unloadable ", 0) == 0) result.unloadable = rest.substr(11);
            if (rest.rfind("nocontext ", 0) == 0) result.noContext = rest.substr(10);
            if (rest.rfind("step ", 0) == 0) result.lastStep = std::atoi(rest.c_str() + 5);
        } else if (line == "done") {
            done = true;
        }
    }
    // Repeats are folded before any end-of-child line is added, so that line is never merged into
    // another.
    collapseRepeats(result.failures);
    collapseRepeats(result.warnings);
    result.ended = !done;
    if (!end.started) {
        result.failures.push_back(label + " -> the check process " + end.how + "; expected it to start");
    } else if (!done) {
        std::string trail;
        for (std::size_t i = 0; i + 1 < lastCalls.size(); ++i) trail += (trail.empty() ? "" : " | ") + lastCalls[i];
        const std::string last = lastCalls.empty() ? "loading the plugin" : lastCalls.back();
        const std::string ended = end.timedOut ? "no answer, " + end.how
                                  : end.crashed ? "crashed: " + end.how
                                                : "the process ended early with " + end.how +
                                                      " (a sanitizer report or an exit, printed above)";
        // A crash on a call outside the contract is a warning.
        (lastHostile ? result.warnings : result.failures)
            .push_back(last + " -> " + ended + "; expected an answer" +
                       (trail.empty() ? "" : " (calls before it: " + trail + ")"));
    } else if (end.exitCode != 0 && result.unloadable.empty() && result.noContext.empty()) {
        // After "done", a nonzero exit is a finding only when the child reported neither an
        // unloadable plugin nor a missing GL context.
        result.failures.push_back("the end of the check process -> " + end.how +
                                  " after every check ran (a sanitizer or runtime report, printed above); expected a clean exit");
    }
    return result;
}

void Supervisor::print(const GroupResult& r) const {
    // Under --strict, warnings print as FAIL and turn the group's count line to FAIL. "ok  " is
    // padded to the width of the other tags.
    const char* warnTag = options.strict ? "FAIL" : "WARN";
    for (const std::string& f : r.failures) std::printf("FAIL %s: %s\n", r.name.c_str(), f.c_str());
    for (const std::string& w : r.warnings) std::printf("%s %s: %s\n", warnTag, r.name.c_str(), w.c_str());
    const bool bad = !r.failures.empty() || (options.strict && !r.warnings.empty());
    if (!options.quiet && r.unloadable.empty() && r.noContext.empty())
        std::printf("%s %s: %d checks passed, %zu failed, %zu warnings\n", bad ? "FAIL" : r.warnings.empty() ? "ok  " : "warn",
                    r.name.c_str(), r.passed, r.failures.size(), r.warnings.size());
    std::fflush(stdout);
}

// The returned reference stays valid only until the next push into results.
GroupResult& Supervisor::keep(GroupResult r) {
    r.name = labelPrefix + r.name;
    results.push_back(std::move(r));
    if (!results.back().unloadable.empty() && unloadable.empty()) unloadable = results.back().unloadable;
    if (!results.back().noContext.empty() && noContext.empty()) noContext = results.back().noContext;
    print(results.back());
    return results.back();
}

GroupResult& Supervisor::runGroup(const std::string& group, const std::string& label) {
    return keep(run(group, 1800.0, label));
}

}  // namespace ffglcheck
