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
#include <sstream>

#include "tools/check/child_process.h"
#include "tools/check/harness.h"
#include "tools/check/png_writer.h"

namespace fs = std::filesystem;
using namespace ffglcheck;

namespace {

const char* kUsage =
    "usage: ffgl-check PLUGIN [--size WxH] [--frames N] [--profile NAME]... [--json FILE] [--quiet]\n"
    "                  [--fuzz SECONDS [--seed N]] [--checks LIST]\n"
    "Checks an FFGL 2.x effect plugin (.so, .dll, or the binary inside a .bundle) the way hosts\n"
    "call it: its description, four host profiles (book, wild, resize, careless) with pictures and\n"
    "answers compared, the GL state after every call, lifecycle, bad host input, a picture, and\n"
    "seeded random call sequences. Each failure is one line: what was called, what came back,\n"
    "what was expected.\n"
    "  --size WxH       output size (default 320x180)\n"
    "  --frames N       frames per host profile (default 8)\n"
    "  --profile NAME   only these host profiles (repeatable): book, wild, resize, careless\n"
    "  --checks LIST    only these groups, comma-separated: description, profiles, lifecycle,\n"
    "                   bad-input, picture (default: all)\n"
    "  --json FILE      write a JSON report; the picture and the profiles' frames go next to it as PNG\n"
    "  --fuzz SECONDS   random call sequences for this long, each in a process of its own\n"
    "  --seed N         first fuzz seed (default 1)\n"
    "  --quiet          print only failures and the summary\n"
    "Exit code: 0 every check passed, 1 a check failed, 2 the plugin cannot be loaded.\n";

const std::vector<std::string> kProfiles = {"book", "wild", "resize", "careless"};
const std::vector<std::string> kGroups = {"description", "profiles", "lifecycle", "bad-input", "picture"};

struct GroupResult {
    std::string name;
    int passed = 0;
    std::vector<std::string> failures;
    std::vector<std::pair<std::string, std::string>> notes;
    std::string unloadable;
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
        else if (g == "bad-input") runBadInput(*harness);
        else if (g == "picture") runPicture(*harness);
        else if (g == "fuzz") runFuzzSequence(*harness, options.seed);
    } catch (const std::exception& e) {
        journal.fail(journal.lastCall().empty() ? options.childGroup : journal.lastCall(),
                     std::string("the check stopped: ") + e.what(), "the group to run to its end");
    }
    journal.done();
    return 0;
}

// ---- supervisor ----

// One line per kind of fault: the same failure on every frame (numbers
// aside) is reported once, with how often it came back.
void collapseRepeats(std::vector<std::string>& failures) {
    std::vector<std::string> kept;
    std::vector<int> repeats;
    std::map<std::string, std::size_t> byShape;
    for (const std::string& f : failures) {
        std::string shape;
        for (char c : f)
            if (c < '0' || c > '9') shape += c;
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

    GroupResult run(const std::string& group, double timeout, const std::string& label,
                    std::uint64_t seed = 0) {
        GroupResult result;
        result.name = label;
        const std::string out = workDir + "/journal-" + std::to_string(childCounter++) + ".txt";
        std::vector<std::string> args = {options.plugin, "--child", group, "--child-out", out, "--work-dir", workDir,
                                         "--size", std::to_string(options.width) + "x" + std::to_string(options.height),
                                         "--frames", std::to_string(options.frames), "--seed", std::to_string(seed)};
        const ChildEnd end = runSelf(args, timeout);
        std::ifstream in(out);
        std::string line;
        bool done = false;
        std::deque<std::string> lastCalls;
        while (std::getline(in, line)) {
            if (line.rfind("call ", 0) == 0) {
                lastCalls.push_back(line.substr(5));
                if (lastCalls.size() > 4) lastCalls.pop_front();
            } else if (line == "pass") {
                ++result.passed;
            } else if (line.rfind("fail ", 0) == 0) {
                result.failures.push_back(line.substr(5));
            } else if (line.rfind("note ", 0) == 0) {
                const std::string rest = line.substr(5);
                const auto space = rest.find(' ');
                result.notes.emplace_back(rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1));
                if (rest.rfind("unloadable ", 0) == 0) result.unloadable = rest.substr(11);
            } else if (line == "done") {
                done = true;
            }
        }
        collapseRepeats(result.failures);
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
            result.failures.push_back(last + " -> " + ended +
                                      "; expected an answer" + (trail.empty() ? "" : " (calls before it: " + trail + ")"));
        } else if (end.exitCode != 0 && result.unloadable.empty()) {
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

int supervisorMain(Options options) {
    if (!fs::exists(options.plugin)) {
        std::fprintf(stderr, "ffgl-check: cannot load '%s': no such file\n", options.plugin.c_str());
        return 2;
    }
    Supervisor sup;
    sup.options = options;
    std::error_code ec;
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
    std::string unloadable;
    const auto print = [&](const GroupResult& r) {
        for (const std::string& f : r.failures) std::printf("FAIL %s: %s\n", r.name.c_str(), f.c_str());
        if (!options.quiet && r.unloadable.empty())
            std::printf("%s %s: %d checks passed, %zu failed\n", r.failures.empty() ? "ok  " : "FAIL", r.name.c_str(),
                        r.passed, r.failures.size());
        std::fflush(stdout);
    };
    const auto runGroup = [&](const std::string& group, const std::string& label) -> GroupResult& {
        results.push_back(sup.run(group, 1800.0, label));
        if (!results.back().unloadable.empty() && unloadable.empty()) unloadable = results.back().unloadable;
        print(results.back());
        return results.back();
    };

    if (wanted("description")) runGroup("description", "description");
    if (unloadable.empty() && wanted("profiles")) {
        std::map<std::string, std::size_t> byProfile;
        for (const std::string& p : profiles) {
            runGroup("profile-" + p, "profile " + p);
            byProfile[p] = results.size() - 1;
            if (!unloadable.empty()) break;
        }
        // Pictures and answers against the first profile run (the book, by default).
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
            fxhost::Image image;
            const std::string what = "profile " + p + ", first frame at " + std::to_string(options.width) + "x" +
                                     std::to_string(options.height);
            if (!loadRaw(raw, image)) {
                compare.failures.push_back(what + " -> no picture; expected a picture to compare with profile " + reference);
                continue;
            }
            int largest = 0, x = 0, y = 0;
            const int count = differing(image, refImage, 6, largest, x, y);
            if (count * 100 > image.width * image.height) {
                char text[320];
                std::snprintf(text, sizeof(text),
                              "%s -> %.1f%% of pixels differ from profile %s's picture (largest difference %d levels at "
                              "(%d, %d) from the bottom left); expected the same picture within 6 levels",
                              what.c_str(), 100.0 * count / (image.width * image.height), reference.c_str(), largest, x, y);
                compare.failures.push_back(text);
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
                    compare.failures.push_back("profile " + p + ", answers after the frames -> " + got +
                                               "; expected " + refAnswers[i] + " as profile " + reference + " answered");
                    same = false;
                }
            }
            if (same) ++compare.passed;
        }
        if (profiles.size() > 1 && unloadable.empty()) {
            results.push_back(compare);
            print(results.back());
        }
    }
    if (unloadable.empty() && wanted("lifecycle")) runGroup("lifecycle", "lifecycle");
    if (unloadable.empty() && wanted("bad-input")) runGroup("bad-input", "bad input");
    std::string picture;
    if (unloadable.empty() && wanted("picture")) {
        GroupResult& r = runGroup("picture", "picture");
        if (!options.json.empty() && savePicturePng(notePath(r, "picture"), pngNextToReport(""))) {
            picture = pngNextToReport("");
            if (!options.quiet) std::printf("     picture: %s\n", picture.c_str());
        }
    }
    int sequences = 0, fuzzFailed = 0;
    if (unloadable.empty() && options.fuzzSeconds > 0) {
        GroupResult fuzz;
        fuzz.name = "fuzz";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.fuzzSeconds);
        do {
            const std::uint64_t seed = options.seed + static_cast<std::uint64_t>(sequences);
            GroupResult r = sup.run("fuzz", 300.0, "fuzz", seed);
            ++sequences;
            fuzz.passed += r.passed;
            if (!r.failures.empty()) ++fuzzFailed;
            for (const std::string& f : r.failures)
                fuzz.failures.push_back(f.rfind("seed ", 0) == 0 ? f : "seed " + std::to_string(seed) + ": " + f);
        } while (std::chrono::steady_clock::now() < deadline);
        results.push_back(fuzz);
        print(results.back());
        if (!options.quiet)
            std::printf("     fuzz: %d sequences from seed %llu, %d failed\n", sequences,
                        static_cast<unsigned long long>(options.seed), fuzzFailed);
    }

    int passed = 0;
    std::size_t failed = 0;
    for (const GroupResult& r : results) {
        passed += r.passed;
        failed += r.failures.size();
    }
    const int exitCode = !unloadable.empty() ? 2 : failed ? 1 : 0;
    if (!options.json.empty()) {
        std::ofstream json(options.json);
        json << "{\n  \"tool\": \"ffgl-check\",\n  \"plugin\": " << jsonText(options.plugin)
             << ",\n  \"result\": " << jsonText(exitCode == 0 ? "pass" : exitCode == 1 ? "fail" : "unloadable")
             << ",\n  \"exitCode\": " << exitCode << ",\n  \"size\": [" << options.width << ", " << options.height
             << "],\n  \"frames\": " << options.frames << ",\n  \"passed\": " << passed << ",\n  \"failed\": " << failed;
        if (!unloadable.empty()) json << ",\n  \"error\": " << jsonText(unloadable);
        json << ",\n  \"groups\": [";
        for (std::size_t i = 0; i < results.size(); ++i) {
            const GroupResult& r = results[i];
            json << (i ? "," : "") << "\n    {\"name\": " << jsonText(r.name) << ", \"passed\": " << r.passed
                 << ", \"failed\": " << r.failures.size() << ", \"failures\": [";
            for (std::size_t f = 0; f < r.failures.size(); ++f) json << (f ? ", " : "") << jsonText(r.failures[f]);
            json << "]}";
        }
        json << "\n  ],\n  \"picture\": " << (picture.empty() ? "null" : jsonText(picture)) << ",\n  \"profilePictures\": [";
        for (std::size_t i = 0; i < pictures.size(); ++i) json << (i ? ", " : "") << jsonText(pictures[i]);
        json << "],\n  \"fuzz\": {\"seconds\": " << options.fuzzSeconds << ", \"seed\": " << options.seed
             << ", \"sequences\": " << sequences << ", \"failedSequences\": " << fuzzFailed << "}\n}\n";
    }
    fs::remove_all(work, ec);
    if (!unloadable.empty()) {
        std::fprintf(stderr, "ffgl-check: cannot load '%s': %s\n", options.plugin.c_str(), unloadable.c_str());
    } else {
        std::printf("ffgl-check: %s: %s, %d checks passed, %zu failed\n", options.plugin.c_str(),
                    failed ? "FAIL" : "PASS", passed, failed);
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
        } else if (a == "--fuzz") {
            if (!value(v) || !fxhost::parseNumber(v, options.fuzzSeconds) || !(options.fuzzSeconds > 0) ||
                options.fuzzSeconds > 86400)
                return usageError("--fuzz wants a number of seconds");
        } else if (a == "--seed") {
            double n = 0;
            if (!value(v) || !fxhost::parseNumber(v, n) || n < 0 || n > 1e15 || n != std::floor(n))
                return usageError("--seed wants a whole number");
            options.seed = static_cast<std::uint64_t>(n);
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
