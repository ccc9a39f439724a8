#pragma once
// The supervisor: each check group run in a child process of this program,
// its journal read back into the group's findings, and the groups kept in
// the order they ran, each printed as it ends.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/check/harness.h"

namespace ffglcheck {

// What one child (or several, folded into one group) found.
struct GroupResult {
    std::string name;
    int passed = 0;
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, std::string>> notes;
    std::string unloadable;
    std::string noContext;
    int lastStep = -1;      // the fuzz step a crashed sequence was on
    bool ended = false;     // the child died before "done"
};

// The value of the group's first note under `key` ("" when there is none).
std::string notePath(const GroupResult& r, const std::string& key);

struct Supervisor {
    Options options;
    std::string workDir;
    int childCounter = 0;
    std::vector<GroupResult> results;
    // Put before every kept group's name: the GL implementation ("zink: ").
    std::string labelPrefix;
    // Set from the first group that could not load the plugin or make a GL
    // context: no group runs after it.
    std::string unloadable, noContext;

    // One child running `group`, with `timeout` seconds to end; `label`
    // names its findings. extra: more child arguments; env: variables for
    // the child alone.
    GroupResult run(const std::string& group, double timeout, const std::string& label, std::uint64_t seed = 0,
                    const std::vector<std::string>& extra = {},
                    const std::vector<std::pair<std::string, std::string>>& env = {});
    // Keeps the group among the results and prints its findings and count.
    GroupResult& keep(GroupResult r);
    // run, then keep, with the time a whole group may take.
    GroupResult& runGroup(const std::string& group, const std::string& label);
    bool stopped() const { return !unloadable.empty() || !noContext.empty(); }

private:
    void print(const GroupResult& r) const;
};

// The whole run, as the supervisor: the groups options asks for, each in
// its children, then the reports and the last line. Returns the exit code.
int runChecks(Options options);

}  // namespace ffglcheck
