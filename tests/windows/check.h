#pragma once
// A tiny check harness for the Windows test programs (no GoogleTest in the
// mingw-w64 tool chain): every check prints one line, and the program's
// exit code is the number of failed checks (capped), 0 when all passed.
#include <cstdio>
#include <exception>
#include <string>

namespace wintest {

class Checks {
public:
    // Records one check; returns ok so that callers can skip dependent checks.
    bool check(bool ok, const std::string& what, const std::string& detail = {}) {
        ++total;
        if (!ok) ++failed;
        std::printf("%s %s", ok ? "ok  " : "FAIL", what.c_str());
        if (!ok && !detail.empty()) std::printf("  [%s]", detail.c_str());
        std::printf("\n");
        std::fflush(stdout);
        return ok;
    }

    void note(const std::string& text) {
        std::printf("     %s\n", text.c_str());
        std::fflush(stdout);
    }

    // Runs one group of checks; an exception fails the group instead of
    // ending the program.
    template <typename Body>
    void group(const char* name, Body body) {
        std::printf("-- %s\n", name);
        std::fflush(stdout);
        try {
            body();
        } catch (const std::exception& error) {
            check(false, std::string(name) + " ran to the end", error.what());
        } catch (...) {
            check(false, std::string(name) + " ran to the end", "unknown exception");
        }
    }

    int finish() const {
        std::printf("%d of %d checks passed\n", total - failed, total);
        std::fflush(stdout);
        return failed == 0 ? 0 : (failed < 100 ? failed : 100);
    }

    int failures() const { return failed; }

private:
    int total = 0;
    int failed = 0;
};

inline std::string describe(double value) {
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%.9g", value);
    return buffer;
}

}  // namespace wintest
