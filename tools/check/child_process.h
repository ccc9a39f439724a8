#pragma once
// Runs this program again as a child process (each check group and each
// fuzz sequence in its own), waits with a time limit, and says how it ended.
#include <string>
#include <utility>
#include <vector>

namespace ffglcheck {

struct ChildEnd {
    bool started = false;
    bool timedOut = false;
    bool crashed = false;  // a signal (Linux) or an exception code (Windows)
    int exitCode = 0;
    std::string how;       // "exit code 3", "signal 11 (SIGSEGV)", "exception 0xC0000005", "timed out after 60 s"
};

// env: variables set in the child only (Linux; ignored on Windows).
ChildEnd runSelf(const std::vector<std::string>& arguments, double timeoutSeconds,
                 const std::vector<std::pair<std::string, std::string>>& env = {});

// A child turns the platform's crash dialogs and debuggers off, so that a
// crash ends it at once with a code the supervisor can read.
void prepareChildProcess();

}  // namespace ffglcheck
