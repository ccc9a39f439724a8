/*
 * Turns argv into Options for one run, or into an exit code when the run must end at once.
 * Arguments are read left to right, and each option that takes a value consumes the next argument.
 * The first bad argument ends the parse. For a public option, that prints a one-line reason and
 * the usage text to stderr and yields exit code 2. --help prints the usage to stdout and yields 0.
 * The child arguments (--child, --case, --skip and the like) are read by the same loop but are not
 * in the usage text, and they end with 2 silently when their value is missing.
 */
#include "tools/check/command_line.h"

#include "host/gl_implementation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace ffglcheck {

namespace {

// Printed in full after every usage error and for --help; the group names it lists under --checks
// are the nine that kGroups accepts.
const char* kUsage =
    "usage: ffgl-check PLUGIN [--size WxH] [--frames N] [--profile NAME]... [--json FILE] [--quiet]\n"
    "                  [--fuzz SECONDS [--seed N] [--fuzz-hostile]] [--checks LIST] [--strict]\n"
    "                  [--junit FILE] [--thumbnail FILE] [--gl NAME[,NAME...]|all]\n"
    "Checks an FFGL 2.x plugin (effect, source or mixer; .so, .dll, a .bundle or the binary in it)\n"
    "the way hosts call it: its description, four host profiles (book, wild, resize, careless) with\n"
    "pictures and answers compared, the GL state after every call, lifecycle, bad host input, a\n"
    "picture, reads of memory never set (Linux), the thumbnail, display names and parameter events\n"
    "recent hosts ask for, and seeded random call sequences. Each finding\n"
    "is one line: what was called, what came back, what was expected. A failure (FAIL) breaks\n"
    "the contract in a way a conforming host can meet; a warning (WARN) happens only under calls\n"
    "or host states the contract rules out (dead or foreign instances, null records, bad indices,\n"
    "non-finite values, absurd sizes, pictures that differ only under the careless or wild\n"
    "host's habits).\n"
    "  --size WxH       output size (default 320x180)\n"
    "  --frames N       frames per host profile (default 8)\n"
    "  --profile NAME   only these host profiles (repeatable): book, wild, resize, careless\n"
    "  --checks LIST    only these groups, comma-separated: description, profiles, lifecycle,\n"
    "                   bad-input, picture, memory, thumbnail, display-names, events (default: all)\n"
    "  --json FILE      write a JSON report; the picture and the profiles' frames go next to it as PNG\n"
    "  --junit FILE     write a JUnit XML report: a test suite per check group, a test case per\n"
    "                   finding (warnings as skipped, as failures under --strict)\n"
    "  --thumbnail FILE write the plugin's thumbnail (code 42) as PNG\n"
    "  --fuzz SECONDS   random call sequences a busy host makes, for this long, each in a\n"
    "                   process of its own\n"
    "  --fuzz-hostile   the sequences also make calls outside the contract (warnings)\n"
    "  --seed N         first fuzz seed (default 1)\n"
    "  --gl NAME|all    run the checks on these of Mesa's GL implementations, one after the\n"
    "                   other (llvmpipe, zink, softpipe, virgl, default; comma-separated or\n"
    "                   repeated; all: every one installed here), and compare their pictures\n"
    "                   with the first's: the same within a few levels, or (a warning) the same\n"
    "                   block means and saturated share only; worse is a failure\n"
    "  --strict         warnings count as failures\n"
    "  --quiet          print only failures, warnings and the summary\n"
    "Exit code: 0 no failure (warnings allowed unless --strict), 1 a check failed, 2 the plugin\n"
    "cannot be loaded, the host could not make a GL context, or the plugin needs more inputs\n"
    "than ffgl-check gives, or the --junit file cannot be written.\n";

// --checks takes only these names, matched exactly with case included, so "Picture" is an unknown
// group.
const std::vector<std::string> kGroups = {"description", "profiles", "lifecycle", "bad-input", "picture", "memory",
                                          "thumbnail", "display-names", "events"};

// Splits at the first 'x' and wants two whole numbers from 16 to 4096: "320x180" gives 320 and
// 180, while "8x8", "320.5x180" and "320X180" (no lowercase x) fail. w and h are written only on
// success, so a failed parse leaves the values they had.
bool parseSize(const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    double a = 0, b = 0;
    if (!fxhost::parseNumber(text.substr(0, x), a) || !fxhost::parseNumber(text.substr(x + 1), b)) return false;
    if (a < 16 || b < 16 || a > 4096 || b > 4096 || a != std::floor(a) || b != std::floor(b)) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// Empty items are dropped, so "picture,,memory," gives two names and "," gives none; the callers
// raise no error for an empty result.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// run stays false, so the caller only ends with exitCode.
CommandLine endWith(int exitCode) {
    CommandLine line;
    line.exitCode = exitCode;
    return line;
}

// Always exit code 2, with the message first and then the whole usage text.
CommandLine usageError(const std::string& message) {
    std::fprintf(stderr, "ffgl-check: %s\n%s", message.c_str(), kUsage);
    return endWith(2);
}

}  // namespace

// Built once, on the first call; --profile values are checked against this list.
const std::vector<std::string>& hostProfileNames() {
    static const std::vector<std::string> names = {"book", "wild", "resize", "careless"};
    return names;
}

CommandLine readCommandLine(int argc, char** argv) {
    CommandLine line;
    Options& options = line.options;
    const std::vector<std::string>& profiles = hostProfileNames();
    // argv[0] is the program itself and is skipped.
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this option's value and advances i past it, so the loop does
        // not read it again; returns false when the option is the last argument. Any text is
        // taken, so "--json --quiet" writes the report to a file named --quiet and does not turn
        // quiet mode on.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::printf("%s", kUsage);
            return endWith(0);
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--size") {
            if (!value(v) || !parseSize(v, options.width, options.height))
                return usageError("--size wants WxH, each 16 to 4096");
        } else if (a == "--frames") {
            double n = 0;
            // Only whole numbers from 1 to 10000 pass; "8.5", "0" and anything parseNumber rejects
            // fail.
            if (!value(v) || !fxhost::parseNumber(v, n) || n < 1 || n > 10000 || n != std::floor(n))
                return usageError("--frames wants a whole number from 1 to 10000");
            options.frames = static_cast<int>(n);
        } else if (a == "--profile") {
            if (!value(v) || std::find(profiles.begin(), profiles.end(), v) == profiles.end())
                return usageError("--profile wants one of: book, wild, resize, careless");
            // A repeated --profile adds to the list, and a name given twice stays in it twice.
            options.profiles.push_back(v);
        } else if (a == "--checks") {
            if (!value(v)) return usageError("--checks wants a list");
            for (const std::string& g : splitList(v)) {
                if (std::find(kGroups.begin(), kGroups.end(), g) == kGroups.end())
                    return usageError("--checks: unknown group '" + g + "'");
                // Groups from repeated --checks options accumulate without repeats being removed.
                options.checks.push_back(g);
            }
        } else if (a == "--json") {
            if (!value(options.json)) return usageError("--json wants a file");
        } else if (a == "--junit") {
            if (!value(options.junit)) return usageError("--junit wants a file");
        } else if (a == "--thumbnail") {
            if (!value(options.thumbnail)) return usageError("--thumbnail wants a file");
        } else if (a == "--habits") {
            if (!value(v)) return endWith(2);
            // Bits outside kAllHabits are dropped; atoi gives 0 for text that is not a number,
            // which selects no habit.
            options.carelessHabits = static_cast<unsigned>(std::atoi(v.c_str())) & CarelessHost::kAllHabits;
        } else if (a == "--fuzz") {
            // Written as !(x > 0) so that zero, negatives and a NaN (should parseNumber yield one)
            // all fail; the upper limit is one day.
            if (!value(v) || !fxhost::parseNumber(v, options.fuzzSeconds) || !(options.fuzzSeconds > 0) ||
                options.fuzzSeconds > 86400)
                return usageError("--fuzz wants a number of seconds");
        } else if (a == "--seed") {
            double n = 0;
            // The 1e15 limit stays below 2^53, where every whole number is exact in a double, so
            // the cast keeps the value given.
            if (!value(v) || !fxhost::parseNumber(v, n) || n < 0 || n > 1e15 || n != std::floor(n))
                return usageError("--seed wants a whole number");
            options.seed = static_cast<std::uint64_t>(n);
        } else if (a == "--gl") {
            if (!value(v)) return usageError("--gl wants a GL implementation or all");
            for (const std::string& name : splitList(v)) {
                // "all" adds every implementation glImplementationNames lists except "default" and
                // sets glAll; named implementations may stand before or after it in the same list.
                if (name == "all") {
                    options.glAll = true;
                    for (const std::string& n : fxhost::glImplementationNames())
                        if (n != "default") options.gl.push_back(n);
                } else if (fxhost::isGlImplementationName(name)) {
                    options.gl.push_back(name);
                } else {
                    return usageError("--gl: unknown GL implementation '" + name + "'; choose " +
                                      fxhost::glImplementationChoices() + ", or all");
                }
            }
            // Each once, in the order first named.
            std::vector<std::string> once;
            // Runs over everything gathered so far, earlier --gl options included: "--gl
            // zink,llvmpipe --gl zink" leaves zink, then llvmpipe.
            for (const std::string& n : options.gl)
                if (std::find(once.begin(), once.end(), n) == once.end()) once.push_back(n);
            options.gl = once;
        } else if (a == "--strict") {
            options.strict = true;
        } else if (a == "--fuzz-hostile") {
            options.fuzzHostile = true;
        } else if (a == "--case") {
            if (!value(v)) return endWith(2);
            // atoi turns text that is not a number into case 0.
            options.childCase = std::atoi(v.c_str());
        } else if (a == "--skip") {
            if (!value(v)) return endWith(2);
            // Each step number is added to those already listed; the supervisor's fuzz runs pass a
            // growing comma list, such as "12,40", of the steps at which earlier attempts of a
            // sequence ended.
            for (const std::string& step : splitList(v)) options.skipSteps.push_back(std::atoi(step.c_str()));
        } else if (a == "--run-label") {
            if (!value(options.runLabel)) return endWith(2);
        } else if (a == "--child") {
            if (!value(options.childGroup)) return endWith(2);
        } else if (a == "--child-out") {
            if (!value(options.childOut)) return endWith(2);
        } else if (a == "--work-dir") {
            if (!value(options.workDir)) return endWith(2);
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option '" + a + "'");
        } else if (options.plugin.empty()) {
            options.plugin = a;
        } else {
            return usageError("one plugin at a time ('" + a + "' is a second one)");
        }
    }
    // Checked only after all arguments are read, so the plugin may come last; without one the run
    // does not start, --help aside.
    if (options.plugin.empty()) return usageError("which plugin? give its file");
    line.run = true;
    return line;
}

}  // namespace ffglcheck
