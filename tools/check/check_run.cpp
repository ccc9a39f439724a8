// The supervisor's run from start to end: the plugin found and its work
// folder made, the groups in their order, then the reports and the last line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "tools/check/command_line.h"
#include "tools/check/png_writer.h"
#include "tools/check/run_report.h"
#include "tools/check/supervised_groups.h"
#include "tools/check/supervisor_pictures.h"

namespace fs = std::filesystem;

namespace ffglcheck {

int runChecks(Options options) {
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
    RunOutcome outcome;
    // A path the platform's loader takes as a path, not a name to search for.
    const fs::path absolute = fs::absolute(options.plugin, ec);
    outcome.plugin = options.plugin;
    // Which code is checked: a Mac bundle's x86_64 or arm64 slice, an ELF or PE file.
    outcome.format = fxhost::codeFormat(options.plugin);
    if (!ec) options.plugin = absolute.generic_string();
    Supervisor sup;
    sup.options = options;
    const fs::path work = fs::temp_directory_path(ec) /
                          ("ffgl-check-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(work, ec);
    sup.workDir = work.generic_string();
    const std::string reportDir = options.json.empty() ? std::string() : fs::path(options.json).parent_path().generic_string();
    if (!options.json.empty() && !reportDir.empty()) fs::create_directories(reportDir, ec);

    const auto wanted = [&](const std::string& g) {
        return options.checks.empty() || std::find(options.checks.begin(), options.checks.end(), g) != options.checks.end();
    };
    const std::vector<std::string> profiles = options.profiles.empty() ? hostProfileNames() : options.profiles;

    if (wanted("description")) sup.runGroup("description", "description");
    // The profiles' pictures are compared once the lifecycle group has said
    // whether fresh instances draw the same picture at all.
    bool comparable = false, unsteady = false;
    std::map<std::string, std::size_t> byProfile;
    if (!sup.stopped() && wanted("profiles")) {
        runProfiles(sup, profiles, byProfile);
        comparable = true;
    }
    if (!sup.stopped() && wanted("lifecycle")) {
        const GroupResult& r = sup.runGroup("lifecycle", "lifecycle");
        unsteady = !notePath(r, "unsteady").empty();
    }
    if (comparable && !sup.stopped()) {
        GroupResult compare = compareProfiles(sup, profiles, byProfile, unsteady, outcome.profilePictures);
        if (profiles.size() > 1 && !sup.stopped()) sup.keep(compare);
    }
    // The codes recent hosts ask besides (thumbnail, display names, events).
    for (const auto& [group, label] : {std::pair<const char*, const char*>{"thumbnail", "thumbnail"},
                                       {"display-names", "display names"}, {"events", "parameter events"}}) {
        if (sup.stopped() || !wanted(group)) continue;
        const GroupResult& r = sup.runGroup(group, label);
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
    if (!sup.stopped() && wanted("bad-input")) {
        // Every case in a process of its own: a crash in one hides no other.
        // All of them are calls outside the contract: warnings.
        GroupResult bad;
        bad.name = "bad input";
        for (std::size_t c = 0; c < badInputCases().size() && !sup.stopped(); ++c) {
            GroupResult r = sup.run("bad-input", 300.0, "bad input", 0, {"--case", std::to_string(c)});
            if (!r.unloadable.empty()) sup.unloadable = r.unloadable;
            if (!r.noContext.empty()) sup.noContext = r.noContext;
            bad.passed += r.passed;
            for (std::string& f : r.failures) bad.warnings.push_back(badInputCases()[c] + ": " + f);
            for (std::string& w : r.warnings) bad.warnings.push_back(badInputCases()[c] + ": " + w);
        }
        if (!sup.stopped()) sup.keep(bad);
    }
    if (!sup.stopped() && wanted("picture")) {
        GroupResult& r = sup.runGroup("picture", "picture");
        if (!options.json.empty() && savePicturePng(notePath(r, "picture"), pngNextToReport(options, ""))) {
            outcome.picture = pngNextToReport(options, "");
            if (!options.quiet) std::printf("     picture: %s\n", outcome.picture.c_str());
        }
    }
#if !defined(_WIN32)
    if (!sup.stopped() && wanted("memory")) {
        GroupResult memory = runMemory(sup);
        if (!sup.stopped()) sup.keep(memory);
    }
#endif
    if (!sup.stopped() && options.fuzzSeconds > 0) {
        sup.keep(runFuzz(sup, outcome.fuzzSequences, outcome.fuzzFailedSequences));
        if (!options.quiet)
            std::printf("     fuzz: %d %s sequences from seed %llu, %d failed\n", outcome.fuzzSequences,
                        options.fuzzHostile ? "hostile" : "in-contract", static_cast<unsigned long long>(options.seed),
                        outcome.fuzzFailedSequences);
    }

    for (const GroupResult& r : sup.results) {
        outcome.passed += r.passed;
        outcome.failed += r.failures.size();
        outcome.warned += r.warnings.size();
    }
    outcome.failing = outcome.failed > 0 || (options.strict && outcome.warned > 0);
    outcome.exitCode = sup.stopped() ? 2 : outcome.failing ? 1 : 0;
    outcome.unloadable = sup.unloadable;
    outcome.noContext = sup.noContext;
    if (!options.json.empty()) writeJsonReport(options.json, options, outcome, sup.results);
    if (!options.junit.empty()) writeJunitReport(options.junit, options, outcome, sup.results);
    fs::remove_all(work, ec);
    printSummary(options, outcome);
    return outcome.exitCode;
}

}  // namespace ffglcheck
