// ffgl-check: conformance and robustness checks for an FFGL 2.x effect
// plugin. The supervisor (this process) runs every check group, and every
// fuzz sequence, in a child process of its own, so that a crash or a hang
// in the plugin is reported with its last call instead of ending the run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "tools/check/child_process.h"
#include "tools/check/harness.h"
#include "tools/check/png_writer.h"
#include "tools/check/supervisor_parts.h"

namespace fs = std::filesystem;
using namespace ffglcheck;

namespace {

const char* kUsage =
    "usage: ffgl-check PLUGIN [--size WxH] [--frames N] [--profile NAME]... [--json FILE] [--quiet]\n"
    "                  [--fuzz SECONDS [--seed N] [--fuzz-hostile]] [--checks LIST] [--strict]\n"
    "                  [--junit FILE] [--thumbnail FILE]\n"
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
    "  --strict         warnings count as failures\n"
    "  --quiet          print only failures, warnings and the summary\n"
    "Exit code: 0 no failure (warnings allowed unless --strict), 1 a check failed, 2 the plugin\n"
    "cannot be loaded, the host could not make a GL context, or the plugin needs more inputs\n"
    "than ffgl-check gives, or the --junit file cannot be written.\n";

const std::vector<std::string> kProfiles = {"book", "wild", "resize", "careless"};
const std::vector<std::string> kGroups = {"description", "profiles", "lifecycle", "bad-input", "picture", "memory",
                                          "thumbnail", "display-names", "events"};

// The host habits behind each profile, named when its picture differs.
std::string habits(const std::string& profile) {
    if (profile == "careless")
        return "the careless host's habits: blending left on (source alpha, one minus source alpha), its textures on "
               "units 0, 2 and 5 with unit 3 active, a pixel-unpack buffer bound, pack and unpack alignment 2 and 1";
    if (profile == "wild")
        return "the wild host's habits: a new instance at each size change, its own texture on unit 0 and a stale "
               "viewport (0, 0, 17, 13) at instantiation, time before every frame";
    if (profile == "resize")
        return "the resize host's habits: inputs padded to power-of-two textures, beat info before every frame, "
               "resizes in place";
    return "the book host's habits: none beyond the contract";
}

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

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "ffgl-check: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// ---- child side ----

int childMain(const Options& options) {
    prepareChildProcess();
    Journal journal(options.childOut);
    std::unique_ptr<Harness> harness;
    try {
        harness = std::make_unique<Harness>(options, journal);
    } catch (const NoGlContext& e) {
        journal.note("nocontext", e.what());
        journal.done();
        return 3;
    } catch (const UnfitPlugin& e) {
        journal.note("unloadable", std::string("the plugin does not fit: ") + e.what());
        journal.done();
        return 3;
    } catch (const std::exception& e) {
        journal.note("unloadable", e.what());
        journal.done();
        return 3;
    }
    try {
        const std::string& g = options.childGroup;
        if (g == "description") runDescription(*harness);
        else if (g.rfind("profile-", 0) == 0) runProfile(*harness, g.substr(8));
        else if (g == "lifecycle") runLifecycle(*harness);
        else if (g == "bad-input") runBadInput(*harness, options.childCase);
        else if (g == "picture") runPicture(*harness);
        else if (g == "fuzz") runFuzzSequence(*harness, options.seed);
        else if (g == "repeat") runRepeat(*harness);
        else runProtocolGroup(*harness, g);
    } catch (const std::exception& e) {
        journal.fail(journal.lastCall().empty() ? options.childGroup : journal.lastCall(),
                     std::string("the check stopped: ") + e.what(), "the group to run to its end");
    }
    journal.done();
    return 0;
}

// ---- supervisor ----

// A line with its numbers taken out: lines that differ only in numbers
// (instances, steps, values) have the same shape.
std::string shapeOf(const std::string& line) {
    std::string shape;
    for (char c : line)
        if (c < '0' || c > '9') shape += c;
    return shape;
}

// One line per kind of fault: the same failure on every frame (numbers
// aside) is reported once, with how often it came back.
void collapseRepeats(std::vector<std::string>& failures) {
    std::vector<std::string> kept;
    std::vector<int> repeats;
    std::map<std::string, std::size_t> byShape;
    for (const std::string& f : failures) {
        const std::string shape = shapeOf(f);
        const auto found = byShape.find(shape);
        if (found != byShape.end()) {
            ++repeats[found->second];
            continue;
        }
        byShape[shape] = kept.size();
        kept.push_back(f);
        repeats.push_back(0);
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (repeats[i]) kept[i] += " (and " + std::to_string(repeats[i]) + " more like it)";
    failures = kept;
}

struct Supervisor {
    Options options;
    std::string workDir;
    int childCounter = 0;

    // extra: more child arguments; env: variables for the child alone.
    GroupResult run(const std::string& group, double timeout, const std::string& label, std::uint64_t seed = 0,
                    const std::vector<std::string>& extra = {},
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
        GroupResult result;
        result.name = label;
        const std::string out = workDir + "/journal-" + std::to_string(childCounter++) + ".txt";
        std::vector<std::string> args = {options.plugin, "--child", group, "--child-out", out, "--work-dir", workDir,
                                         "--size", std::to_string(options.width) + "x" + std::to_string(options.height),
                                         "--frames", std::to_string(options.frames), "--seed", std::to_string(seed)};
        if (options.fuzzHostile) args.push_back("--fuzz-hostile");
        args.insert(args.end(), extra.begin(), extra.end());
        const ChildEnd end = runSelf(args, timeout, env);
        std::ifstream in(out);
        std::string line;
        bool done = false;
        bool lastHostile = false;
        std::deque<std::string> lastCalls;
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
            result.failures.push_back("the end of the check process -> " + end.how +
                                      " after every check ran (a sanitizer or runtime report, printed above); expected a clean exit");
        }
        return result;
    }
};

int differing(const fxhost::Image& a, const fxhost::Image& b, int tolerance, int& largest, int& atX, int& atY) {
    largest = 0;
    atX = atY = 0;
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            int d = 0;
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]));
            if (d > tolerance) ++count;
            if (d > largest) {
                largest = d;
                atX = x;
                atY = y;
            }
        }
    return count;
}

std::string notePath(const GroupResult& r, const std::string& key) {
    for (const auto& n : r.notes)
        if (n.first == key) return n.second;
    return {};
}

// Un-premultiplied, top-down, for a picture viewer.
bool savePicturePng(const std::string& rawPath, const std::string& pngPath) {
    fxhost::Image image;
    if (!loadRaw(rawPath, image)) return false;
    std::vector<std::uint8_t> rgba(image.rgba.size());
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, image.height - 1 - y);
            std::uint8_t* q = &rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            const int a = p[3];
            for (int c = 0; c < 3; ++c) q[c] = a ? static_cast<std::uint8_t>(std::min(255, (p[c] * 255 + a / 2) / a)) : 0;
            q[3] = p[3];
        }
    return writePng(pngPath, image.width, image.height, rgba);
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Fuzz lines across seeds: "seed S step K: rest"; the same rest (numbers
// aside) is one line with the first seed and step and how often it came.
void foldAcrossSeeds(std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::vector<int> seen;
    std::vector<std::set<std::string>> seeds;
    std::map<std::string, std::size_t> byShape;
    const std::string more = " more like it)";
    for (std::string line : lines) {
        // "(and N more like it)" from within a sequence adds to the count.
        int times = 1;
        const auto andAt = line.rfind(" (and ");
        if (andAt != std::string::npos && line.size() > more.size() &&
            line.compare(line.size() - more.size(), more.size(), more) == 0) {
            times += std::atoi(line.c_str() + andAt + 6);
            line.erase(andAt);
        }
        std::string seed, rest = line;
        const auto colon = line.find(": ");
        if (line.rfind("seed ", 0) == 0 && colon != std::string::npos) {
            seed = line.substr(5, line.find(' ', 5) - 5);
            rest = line.substr(colon + 2);
        }
        // The calls before a crash differ from seed to seed; the crash is the same.
        const auto trail = rest.find(" (calls before it: ");
        if (trail != std::string::npos) rest.erase(trail);
        const std::string shape = shapeOf(rest);
        const auto found = byShape.find(shape);
        if (found != byShape.end()) {
            seen[found->second] += times;
            seeds[found->second].insert(seed);
            continue;
        }
        byShape[shape] = kept.size();
        kept.push_back(line);
        seen.push_back(times);
        seeds.push_back({seed});
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (seen[i] > 1)
            kept[i] += " (seen " + std::to_string(seen[i]) + " times, in " + std::to_string(seeds[i].size()) +
                       (seeds[i].size() == 1 ? " seed)" : " seeds)");
    lines = kept;
}

int supervisorMain(Options options) {
    if (!fs::exists(options.plugin)) {
        std::fprintf(stderr, "ffgl-check: cannot load '%s': no such file\n", options.plugin.c_str());
        return 2;
    }
    std::error_code ec;
    if (!options.junit.empty() && fs::path(options.junit).has_parent_path())
        fs::create_directories(fs::path(options.junit).parent_path(), ec);
    if (!options.junit.empty() && !std::ofstream(options.junit)) {
        std::fprintf(stderr, "ffgl-check: cannot write the JUnit report '%s'\n", options.junit.c_str());
        return 2;
    }
    // A path the platform's loader takes as a path, not a name to search for.
    const fs::path absolute = fs::absolute(options.plugin, ec);
    const std::string shownPlugin = options.plugin;
    // Which code is checked: a Mac bundle's x86_64 or arm64 slice, an ELF or PE file.
    const std::string format = fxhost::codeFormat(options.plugin);
    if (!ec) options.plugin = absolute.generic_string();
    Supervisor sup;
    sup.options = options;
    const fs::path work = fs::temp_directory_path(ec) /
                          ("ffgl-check-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(work, ec);
    sup.workDir = work.generic_string();
    const std::string reportDir = options.json.empty() ? std::string() : fs::path(options.json).parent_path().generic_string();
    if (!options.json.empty() && !reportDir.empty()) fs::create_directories(reportDir, ec);
    const std::string stem = fs::path(options.plugin).stem().generic_string();
    const auto pngNextToReport = [&](const std::string& suffix) {
        return (fs::path(reportDir.empty() ? "." : reportDir) / (stem + suffix + ".png")).generic_string();
    };

    const auto wanted = [&](const std::string& g) {
        return options.checks.empty() || std::find(options.checks.begin(), options.checks.end(), g) != options.checks.end();
    };
    const std::vector<std::string> profiles = options.profiles.empty() ? kProfiles : options.profiles;
    std::vector<GroupResult> results;
    std::vector<std::string> pictures;
    std::string unloadable, noContext;
    const char* warnTag = options.strict ? "FAIL" : "WARN";
    const auto print = [&](const GroupResult& r) {
        for (const std::string& f : r.failures) std::printf("FAIL %s: %s\n", r.name.c_str(), f.c_str());
        for (const std::string& w : r.warnings) std::printf("%s %s: %s\n", warnTag, r.name.c_str(), w.c_str());
        const bool bad = !r.failures.empty() || (options.strict && !r.warnings.empty());
        if (!options.quiet && r.unloadable.empty() && r.noContext.empty())
            std::printf("%s %s: %d checks passed, %zu failed, %zu warnings\n", bad ? "FAIL" : r.warnings.empty() ? "ok  " : "warn",
                        r.name.c_str(), r.passed, r.failures.size(), r.warnings.size());
        std::fflush(stdout);
    };
    const auto stopped = [&]() { return !unloadable.empty() || !noContext.empty(); };
    const auto keep = [&](GroupResult r) -> GroupResult& {
        results.push_back(std::move(r));
        if (!results.back().unloadable.empty() && unloadable.empty()) unloadable = results.back().unloadable;
        if (!results.back().noContext.empty() && noContext.empty()) noContext = results.back().noContext;
        print(results.back());
        return results.back();
    };
    const auto runGroup = [&](const std::string& group, const std::string& label) -> GroupResult& {
        return keep(sup.run(group, 1800.0, label));
    };

    if (wanted("description")) runGroup("description", "description");
    // The profiles' pictures are compared once the lifecycle group has said
    // whether fresh instances draw the same picture at all.
    bool comparable = false, unsteady = false;
    std::map<std::string, std::size_t> profileRuns;
    if (!stopped() && wanted("profiles")) {
        std::map<std::string, std::size_t> byProfile;
        for (const std::string& p : profiles) {
            if (p == "careless") {
                // A GL error under the careless host is run down: the same
                // profile without its habits, and with one at a time.
                GroupResult r = sup.run("profile-careless", 1800.0, "profile careless");
                std::vector<std::string> errorCalls;
                for (const auto& n : r.notes)
                    if (n.first == "carelesserror") errorCalls.push_back(n.second);
                if (!errorCalls.empty() && !r.ended) {
                    const auto rerun = [&](unsigned habits) {
                        return sup.run("profile-careless", 1800.0, "profile careless", 0,
                                       {"--habits", std::to_string(habits)}).failures;
                    };
                    std::vector<std::pair<unsigned, std::vector<std::string>>> alone;
                    for (unsigned habit = 1; habit < CarelessHost::kAllHabits; habit <<= 1)
                        alone.emplace_back(habit, rerun(habit));
                    judgeCarelessErrors(r.failures, r.warnings, errorCalls, rerun(0), alone);
                }
                keep(std::move(r));
            } else {
                runGroup("profile-" + p, "profile " + p);
            }
            byProfile[p] = results.size() - 1;
            if (stopped()) break;
        }
        comparable = true;
        profileRuns = byProfile;
    }
    if (!stopped() && wanted("lifecycle")) {
        const GroupResult& r = runGroup("lifecycle", "lifecycle");
        unsteady = !notePath(r, "unsteady").empty();
    }
    if (comparable && !stopped()) {
        std::map<std::string, std::size_t>& byProfile = profileRuns;
        // Pictures and answers against the first profile run (the book, by
        // default), each at the first frame of a fresh instance. A
        // difference under the careless or wild host's habits (states and
        // calls the contract rules out) is a warning; under the resize
        // host's (padded inputs, beat info: within the contract) a failure.
        GroupResult compare;
        compare.name = "profiles compared";
        const std::string& reference = profiles.front();
        fxhost::Image refImage;
        const bool haveRef = byProfile.count(reference) && loadRaw(notePath(results[byProfile[reference]], "picture"), refImage);
        for (const std::string& p : profiles) {
            if (!byProfile.count(p)) continue;
            const GroupResult& r = results[byProfile[p]];
            const std::string raw = notePath(r, "picture");
            if (!reportDir.empty() || !options.json.empty())
                if (savePicturePng(raw, pngNextToReport("-profile-" + p))) pictures.push_back(pngNextToReport("-profile-" + p));
            if (p == reference || !haveRef) continue;
            std::vector<std::string>& findings =
                (p == "careless" || p == "wild") && reference != "careless" && reference != "wild" ? compare.warnings
                                                                                                 : compare.failures;
            fxhost::Image image;
            const std::string what = "profile " + p + ", first frame of a fresh instance at " +
                                     std::to_string(options.width) + "x" + std::to_string(options.height);
            if (!loadRaw(raw, image)) {
                compare.failures.push_back(what + " -> no picture; expected a picture to compare with profile " + reference);
                continue;
            }
            int largest = 0, x = 0, y = 0;
            const int count = differing(image, refImage, 6, largest, x, y);
            if (count * 100 > image.width * image.height && unsteady) {
                compare.notes.emplace_back("profile", p + " not compared: fresh instances draw differently anyway");
                if (!options.quiet)
                    std::printf("     profile %s: picture not compared, fresh instances given the same time and input "
                                "draw differently (see lifecycle)\n", p.c_str());
            } else if (count * 100 > image.width * image.height) {
                char text[320];
                std::snprintf(text, sizeof(text),
                              "%s -> %.1f%% of pixels differ from profile %s's picture (largest difference %d levels at "
                              "(%d, %d) from the bottom left)",
                              what.c_str(), 100.0 * count / (image.width * image.height), reference.c_str(), largest, x, y);
                findings.push_back(std::string(text) + " under " + habits(p) +
                                   "; expected the same picture within 6 levels");
            } else {
                ++compare.passed;
            }
            std::vector<std::string> refAnswers, answers;
            for (const auto& n : results[byProfile[reference]].notes)
                if (n.first == "answer") refAnswers.push_back(n.second);
            for (const auto& n : r.notes)
                if (n.first == "answer") answers.push_back(n.second);
            bool same = true;
            for (std::size_t i = 0; i < refAnswers.size() && same; ++i) {
                const std::string got = i < answers.size() ? answers[i] : "nothing";
                if (got != refAnswers[i]) {
                    findings.push_back("profile " + p + ", answers after the frames -> " + got + " under " + habits(p) +
                                       "; expected " + refAnswers[i] + " as profile " + reference + " answered");
                    same = false;
                }
            }
            if (same) ++compare.passed;
        }
        if (profiles.size() > 1 && !stopped()) keep(compare);
    }
    // The codes recent hosts ask besides (thumbnail, display names, events).
    for (const auto& [group, label] : {std::pair<const char*, const char*>{"thumbnail", "thumbnail"},
                                       {"display-names", "display names"}, {"events", "parameter events"}}) {
        if (stopped() || !wanted(group)) continue;
        const GroupResult& r = runGroup(group, label);
        for (const char* none : {"display-names-none", "events-none"})
            if (!notePath(r, none).empty() && !options.quiet) std::printf("     %s: %s\n", label, notePath(r, none).c_str());
        if (!options.thumbnail.empty() && !notePath(r, "thumbnail").empty()) {
            fxhost::Image image;
            if (loadRaw(notePath(r, "thumbnail"), image) &&
                writePng(options.thumbnail, image.width, image.height, image.rgba)) {
                if (!options.quiet) std::printf("     thumbnail: %s\n", options.thumbnail.c_str());
            } else {
                std::fprintf(stderr, "ffgl-check: cannot write the thumbnail to '%s'\n", options.thumbnail.c_str());
            }
        } else if (!options.thumbnail.empty() && group == std::string("thumbnail") && !options.quiet) {
            std::printf("     thumbnail: the plugin has none, '%s' not written\n", options.thumbnail.c_str());
        }
    }
    if (!stopped() && wanted("bad-input")) {
        // Every case in a process of its own: a crash in one hides no other.
        // All of them are calls outside the contract: warnings.
        GroupResult bad;
        bad.name = "bad input";
        for (std::size_t c = 0; c < badInputCases().size() && !stopped(); ++c) {
            GroupResult r = sup.run("bad-input", 300.0, "bad input", 0, {"--case", std::to_string(c)});
            if (!r.unloadable.empty()) unloadable = r.unloadable;
            if (!r.noContext.empty()) noContext = r.noContext;
            bad.passed += r.passed;
            for (std::string& f : r.failures) bad.warnings.push_back(badInputCases()[c] + ": " + f);
            for (std::string& w : r.warnings) bad.warnings.push_back(badInputCases()[c] + ": " + w);
        }
        if (!stopped()) keep(bad);
    }
    std::string picture;
    if (!stopped() && wanted("picture")) {
        GroupResult& r = runGroup("picture", "picture");
        if (!options.json.empty() && savePicturePng(notePath(r, "picture"), pngNextToReport(""))) {
            picture = pngNextToReport("");
            if (!options.quiet) std::printf("     picture: %s\n", picture.c_str());
        }
    }
#if !defined(_WIN32)
    if (!stopped() && wanted("memory")) {
        // The same calls three times: twice with the heap filled with one
        // garbage byte, once with another. Answers or pictures that follow
        // the garbage come from memory the plugin never wrote.
        GroupResult memory;
        memory.name = "memory";
        const auto heap = [](int perturb) {
            return std::vector<std::pair<std::string, std::string>>{
                {"MALLOC_PERTURB_", std::to_string(perturb)},
                {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=" + std::to_string(perturb)}};
        };
        GroupResult runs[3] = {sup.run("repeat", 600.0, "memory", 0, {"--run-label", "a"}, heap(85)),
                               sup.run("repeat", 600.0, "memory", 0, {"--run-label", "b"}, heap(85)),
                               sup.run("repeat", 600.0, "memory", 0, {"--run-label", "c"}, heap(51))};
        for (GroupResult& r : runs) {
            memory.passed += r.passed;
            memory.failures.insert(memory.failures.end(), r.failures.begin(), r.failures.end());
            memory.warnings.insert(memory.warnings.end(), r.warnings.begin(), r.warnings.end());
        }
        collapseRepeats(memory.failures);
        const auto answersOf = [](const GroupResult& r) {
            std::vector<std::string> out;
            for (const auto& n : r.notes)
                if (n.first == "answer") out.push_back(n.second);
            return out;
        };
        const auto compareRuns = [&](const GroupResult& a, const GroupResult& b, std::string& difference) {
            const std::vector<std::string> x = answersOf(a), y = answersOf(b);
            for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
                const std::string p = i < x.size() ? x[i] : "nothing", q = i < y.size() ? y[i] : "nothing";
                if (p != q) {
                    difference = q + " against " + p;
                    return false;
                }
            }
            fxhost::Image pa, pb;
            if (loadRaw(notePath(a, "picture"), pa) && loadRaw(notePath(b, "picture"), pb)) {
                int largest = 0, x0 = 0, y0 = 0;
                const int count = differing(pa, pb, 0, largest, x0, y0);
                if (count > 0) {
                    difference = "the picture: " + std::to_string(count) + " pixels differ (largest difference " +
                                 std::to_string(largest) + " levels at (" + std::to_string(x0) + ", " +
                                 std::to_string(y0) + "))";
                    return false;
                }
            }
            return true;
        };
        std::string difference;
        const bool complete = !runs[0].ended && !runs[1].ended && !runs[2].ended;
        if (!complete) {
            // The runs' own lines say what ended them.
        } else if (!compareRuns(runs[0], runs[1], difference)) {
            memory.notes.emplace_back("memory", "not compared: two runs on the same heap garbage already differ in " +
                                                    difference);
            if (!options.quiet)
                std::printf("     memory: not compared, two runs with the same heap garbage differ in %s\n",
                            difference.c_str());
        } else if (!compareRuns(runs[0], runs[2], difference)) {
            memory.failures.push_back("the same calls (instantiate, time, frames, get and display of every parameter) "
                                      "run with the heap filled with byte 85 and then 51 -> " + difference +
                                      "; expected the same answers and picture (the plugin reads memory it never set)");
        } else {
            ++memory.passed;
        }
        if (!stopped()) keep(memory);
    }
#endif
    int sequences = 0, fuzzFailed = 0;
    if (!stopped() && options.fuzzSeconds > 0) {
        GroupResult fuzz;
        fuzz.name = "fuzz";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.fuzzSeconds);
        do {
            const std::uint64_t seed = options.seed + static_cast<std::uint64_t>(sequences);
            // A sequence that dies is resumed without the step that ended
            // it, so that one crash hides nothing after it.
            std::string skip;
            bool failedSequence = false;
            for (int attempt = 0; attempt < 12; ++attempt) {
                std::vector<std::string> extra;
                if (!skip.empty()) extra = {"--skip", skip};
                GroupResult r = sup.run("fuzz", 300.0, "fuzz", seed, extra);
                fuzz.passed += r.passed;
                failedSequence = failedSequence || !r.failures.empty();
                for (const std::string& f : r.failures)
                    fuzz.failures.push_back(f.rfind("seed ", 0) == 0 ? f : "seed " + std::to_string(seed) + ": " + f);
                for (const std::string& w : r.warnings)
                    fuzz.warnings.push_back(w.rfind("seed ", 0) == 0 ? w : "seed " + std::to_string(seed) + ": " + w);
                if (!r.ended || r.lastStep < 0 || !r.unloadable.empty() || !r.noContext.empty()) break;
                skip += (skip.empty() ? "" : ",") + std::to_string(r.lastStep);
            }
            ++sequences;
            if (failedSequence) ++fuzzFailed;
        } while (std::chrono::steady_clock::now() < deadline);
        foldAcrossSeeds(fuzz.failures);
        foldAcrossSeeds(fuzz.warnings);
        keep(fuzz);
        if (!options.quiet)
            std::printf("     fuzz: %d %s sequences from seed %llu, %d failed\n", sequences,
                        options.fuzzHostile ? "hostile" : "in-contract", static_cast<unsigned long long>(options.seed),
                        fuzzFailed);
    }

    int passed = 0;
    std::size_t failed = 0, warned = 0;
    for (const GroupResult& r : results) {
        passed += r.passed;
        failed += r.failures.size();
        warned += r.warnings.size();
    }
    const bool failing = failed > 0 || (options.strict && warned > 0);
    const int exitCode = stopped() ? 2 : failing ? 1 : 0;
    if (!options.json.empty()) {
        std::ofstream json(options.json);
        const char* result = !noContext.empty() ? "no-gl-context" : !unloadable.empty() ? "unloadable"
                             : exitCode == 1 ? "fail" : "pass";
        json << "{\n  \"tool\": \"ffgl-check\",\n  \"plugin\": " << jsonText(shownPlugin)
             << ",\n  \"format\": " << jsonText(format) << ",\n  \"result\": " << jsonText(result) << ",\n  \"exitCode\": " << exitCode
             << ",\n  \"strict\": " << (options.strict ? "true" : "false") << ",\n  \"size\": [" << options.width << ", "
             << options.height << "],\n  \"frames\": " << options.frames << ",\n  \"passed\": " << passed
             << ",\n  \"failed\": " << failed << ",\n  \"warnings\": " << warned;
        if (!noContext.empty()) json << ",\n  \"error\": " << jsonText("the host could not make a GL context: " + noContext);
        else if (!unloadable.empty()) json << ",\n  \"error\": " << jsonText(unloadable);
        json << ",\n  \"groups\": [";
        for (std::size_t i = 0; i < results.size(); ++i) {
            const GroupResult& r = results[i];
            json << (i ? "," : "") << "\n    {\"name\": " << jsonText(r.name) << ", \"passed\": " << r.passed
                 << ", \"failed\": " << r.failures.size() << ", \"warned\": " << r.warnings.size() << ", \"failures\": [";
            for (std::size_t f = 0; f < r.failures.size(); ++f) json << (f ? ", " : "") << jsonText(r.failures[f]);
            json << "], \"warnings\": [";
            for (std::size_t w = 0; w < r.warnings.size(); ++w) json << (w ? ", " : "") << jsonText(r.warnings[w]);
            json << "]}";
        }
        json << "\n  ],\n  \"picture\": " << (picture.empty() ? "null" : jsonText(picture)) << ",\n  \"profilePictures\": [";
        for (std::size_t i = 0; i < pictures.size(); ++i) json << (i ? ", " : "") << jsonText(pictures[i]);
        json << "],\n  \"fuzz\": {\"seconds\": " << options.fuzzSeconds << ", \"hostile\": "
             << (options.fuzzHostile ? "true" : "false") << ", \"seed\": " << options.seed
             << ", \"sequences\": " << sequences << ", \"failedSequences\": " << fuzzFailed << "}\n}\n";
    }
    if (!options.junit.empty()) {
        std::vector<JunitGroup> groups;
        for (const GroupResult& r : results) groups.push_back({r.name, r.passed, r.failures, r.warnings});
        if (!noContext.empty() || !unloadable.empty())
            groups.push_back({"load", 0, {"loading the plugin -> " + (noContext.empty() ? unloadable : "no GL context: " + noContext) +
                                          "; expected a plugin the host can load"}, {}});
        std::string error;
        if (!writeJunit(options.junit, shownPlugin + " (" + format + ")", options.strict, groups, error))
            std::fprintf(stderr, "ffgl-check: %s\n", error.c_str());
    }
    fs::remove_all(work, ec);
    if (!noContext.empty()) {
        std::fprintf(stderr, "ffgl-check: the host could not make a GL context (nothing of '%s' was tried): %s\n",
                     shownPlugin.c_str(), noContext.c_str());
    } else if (unloadable.rfind("the plugin does not fit: ", 0) == 0) {
        std::fprintf(stderr, "ffgl-check: cannot check '%s': %s\n", shownPlugin.c_str(), unloadable.c_str() + 25);
    } else if (!unloadable.empty()) {
        std::fprintf(stderr, "ffgl-check: cannot load '%s': %s\n", shownPlugin.c_str(), unloadable.c_str());
    } else {
        std::printf("ffgl-check: %s (%s): %s, %d checks passed, %zu failed, %zu warnings%s\n", shownPlugin.c_str(),
                    format.c_str(), failing ? "FAIL" : "PASS", passed, failed, warned,
                    options.strict && warned ? " (--strict: warnings count as failures)" : "");
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::printf("%s", kUsage);
            return 0;
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--size") {
            if (!value(v) || !parseSize(v, options.width, options.height))
                return usageError("--size wants WxH, each 16 to 4096");
        } else if (a == "--frames") {
            double n = 0;
            if (!value(v) || !fxhost::parseNumber(v, n) || n < 1 || n > 10000 || n != std::floor(n))
                return usageError("--frames wants a whole number from 1 to 10000");
            options.frames = static_cast<int>(n);
        } else if (a == "--profile") {
            if (!value(v) || std::find(kProfiles.begin(), kProfiles.end(), v) == kProfiles.end())
                return usageError("--profile wants one of: book, wild, resize, careless");
            options.profiles.push_back(v);
        } else if (a == "--checks") {
            if (!value(v)) return usageError("--checks wants a list");
            for (const std::string& g : splitList(v)) {
                if (std::find(kGroups.begin(), kGroups.end(), g) == kGroups.end())
                    return usageError("--checks: unknown group '" + g + "'");
                options.checks.push_back(g);
            }
        } else if (a == "--json") {
            if (!value(options.json)) return usageError("--json wants a file");
        } else if (a == "--junit") {
            if (!value(options.junit)) return usageError("--junit wants a file");
        } else if (a == "--thumbnail") {
            if (!value(options.thumbnail)) return usageError("--thumbnail wants a file");
        } else if (a == "--habits") {
            if (!value(v)) return 2;
            options.carelessHabits = static_cast<unsigned>(std::atoi(v.c_str())) & CarelessHost::kAllHabits;
        } else if (a == "--fuzz") {
            if (!value(v) || !fxhost::parseNumber(v, options.fuzzSeconds) || !(options.fuzzSeconds > 0) ||
                options.fuzzSeconds > 86400)
                return usageError("--fuzz wants a number of seconds");
        } else if (a == "--seed") {
            double n = 0;
            if (!value(v) || !fxhost::parseNumber(v, n) || n < 0 || n > 1e15 || n != std::floor(n))
                return usageError("--seed wants a whole number");
            options.seed = static_cast<std::uint64_t>(n);
        } else if (a == "--strict") {
            options.strict = true;
        } else if (a == "--fuzz-hostile") {
            options.fuzzHostile = true;
        } else if (a == "--case") {
            if (!value(v)) return 2;
            options.childCase = std::atoi(v.c_str());
        } else if (a == "--skip") {
            if (!value(v)) return 2;
            for (const std::string& step : splitList(v)) options.skipSteps.push_back(std::atoi(step.c_str()));
        } else if (a == "--run-label") {
            if (!value(options.runLabel)) return 2;
        } else if (a == "--child") {
            if (!value(options.childGroup)) return 2;
        } else if (a == "--child-out") {
            if (!value(options.childOut)) return 2;
        } else if (a == "--work-dir") {
            if (!value(options.workDir)) return 2;
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option '" + a + "'");
        } else if (options.plugin.empty()) {
            options.plugin = a;
        } else {
            return usageError("one plugin at a time ('" + a + "' is a second one)");
        }
    }
    if (options.plugin.empty()) return usageError("which plugin? give its file");
    if (!options.childGroup.empty()) return childMain(options);
    return supervisorMain(options);
}
