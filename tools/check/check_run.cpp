// The supervisor's run from start to end: the plugin found and its work
// folder made, the groups in their order, then the reports and the last line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include "host/gl_implementation.h"
#include "tools/check/command_line.h"
#include "tools/check/cross_gl.h"
#include "tools/check/png_writer.h"
#include "tools/check/run_report.h"
#include "tools/check/supervised_groups.h"
#include "tools/check/supervisor_pictures.h"

namespace fs = std::filesystem;

namespace ffglcheck {

namespace {

// The groups options asks for, on the implementation sup.options.glRun names;
// the picture group's raw file (for the comparison across implementations)
// comes back in pictureRaw.
void runGroups(Supervisor& sup, RunOutcome& outcome, const std::string& pngSuffix, std::string& pictureRaw) {
    const Options& options = sup.options;
    // An empty checks list means every group; otherwise only the named groups run.
    const auto wanted = [&](const std::string& g) {
        return options.checks.empty() || std::find(options.checks.begin(), options.checks.end(), g) != options.checks.end();
    };
    // Without profiles named, every host profile runs.
    const std::vector<std::string> profiles = options.profiles.empty() ? hostProfileNames() : options.profiles;

    if (wanted("description")) sup.runGroup("description", "description");
    // The profiles' pictures are compared once the lifecycle group has said
    // whether fresh instances draw the same picture at all.
    bool comparable = false, unsteady = false;
    std::map<std::string, std::size_t> byProfile;
    if (!sup.stopped() && wanted("profiles")) {
        runProfiles(sup, profiles, byProfile);
        // Set only when the profiles ran, because the comparison below needs their pictures in
        // byProfile.
        comparable = true;
    }
    if (!sup.stopped() && wanted("lifecycle")) {
        const GroupResult& r = sup.runGroup("lifecycle", "lifecycle");
        // The lifecycle group leaves an "unsteady" note when fresh instances differ, and that flag
        // is handed to the comparison.
        unsteady = !notePath(r, "unsteady").empty();
    }
    if (comparable && !sup.stopped()) {
        // The comparison runs even for a single profile, which fills outcome.profilePictures, but
        // its result is kept only when there are two or more profiles to compare.
        GroupResult compare = compareProfiles(sup, profiles, byProfile, unsteady, outcome.profilePictures);
        if (profiles.size() > 1 && !sup.stopped()) sup.keep(compare);
    }
    // The codes recent hosts ask besides (thumbnail, display names, events).
    for (const auto& [group, label] : {std::pair<const char*, const char*>{"thumbnail", "thumbnail"},
                                       {"display-names", "display names"}, {"events", "parameter events"}}) {
        // The same stop guard heads every group below, so once the supervisor has stopped, the
        // remaining groups are passed over in their order.
        if (sup.stopped() || !wanted(group)) continue;
        const GroupResult& r = sup.runGroup(group, label);
        // Either note is printed for whichever of the three groups carries it, unless quiet is
        // set.
        for (const char* none : {"display-names-none", "events-none"})
            if (!notePath(r, none).empty() && !options.quiet) std::printf("     %s: %s\n", label, notePath(r, none).c_str());
        // The thumbnail is written as PNG only when a thumbnail file is named and the group left a
        // raw image; a failed load or write goes to stderr even when quiet is set.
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
            // Case c runs in a child of its own with a 300 s limit; a child that found the plugin
            // unloadable or had no context passes that reason on to the supervisor.
            GroupResult r = sup.run("bad-input", 300.0, "bad input", 0, {"--case", std::to_string(c)});
            if (!r.unloadable.empty()) sup.unloadable = r.unloadable;
            if (!r.noContext.empty()) sup.noContext = r.noContext;
            bad.passed += r.passed;
            // Failures and warnings alike become warnings, each prefixed with its case's name, so
            // bad input fails the run only under strict.
            for (std::string& f : r.failures) bad.warnings.push_back(badInputCases()[c] + ": " + f);
            for (std::string& w : r.warnings) bad.warnings.push_back(badInputCases()[c] + ": " + w);
        }
        if (!sup.stopped()) sup.keep(bad);
    }
    if (!sup.stopped() && wanted("picture")) {
        GroupResult& r = sup.runGroup("picture", "picture");
        pictureRaw = notePath(r, "picture");
        // The PNG is written only when a JSON report is asked for, and pngSuffix tells
        // implementations apart; pictureRaw is returned either way for the comparison across
        // implementations.
        if (!options.json.empty() && savePicturePng(pictureRaw, pngNextToReport(options, pngSuffix))) {
            outcome.picture = pngNextToReport(options, pngSuffix);
            if (!options.quiet) std::printf("     picture: %s\n", outcome.picture.c_str());
        }
    }
#if !defined(_WIN32)
    if (!sup.stopped() && wanted("memory")) {
        GroupResult memory = runMemory(sup);
        if (!sup.stopped()) sup.keep(memory);
    }
#endif
    // Fuzzing runs only when given time, and its sequence counts come back through outcome for the
    // summary.
    if (!sup.stopped() && options.fuzzSeconds > 0) {
        sup.keep(runFuzz(sup, outcome.fuzzSequences, outcome.fuzzFailedSequences));
        if (!options.quiet)
            std::printf("     fuzz: %d %s sequences from seed %llu, %d failed\n", outcome.fuzzSequences,
                        options.fuzzHostile ? "hostile" : "in-contract", static_cast<unsigned long long>(options.seed),
                        outcome.fuzzFailedSequences);
    }

}

}  // namespace

int runChecks(Options options) {
    // Exit code 2, the same as for a run that could not check the plugin at all.
    if (!fs::exists(options.plugin)) {
        std::fprintf(stderr, "ffgl-check: cannot load '%s': no such file\n", options.plugin.c_str());
        return 2;
    }
    std::error_code ec;
    // The JUnit file's folder is made first, and then opening the file both proves it writable and
    // creates or empties it; a directory error only sets ec and shows up as the failed open.
    if (!options.junit.empty() && fs::path(options.junit).has_parent_path())
        fs::create_directories(fs::path(options.junit).parent_path(), ec);
    if (!options.junit.empty() && !std::ofstream(options.junit)) {
        std::fprintf(stderr, "ffgl-check: cannot write the JUnit report '%s'\n", options.junit.c_str());
        return 2;
    }
    RunOutcome outcome;
    // A path the platform's loader takes as a path, not a name to search for.
    const fs::path absolute = fs::absolute(options.plugin, ec);
    // The reports show the path as the user gave it, and the format is read from that path before
    // it is made absolute.
    outcome.plugin = options.plugin;
    // Which code is checked: a Mac bundle's x86_64 or arm64 slice, an ELF or PE file.
    outcome.format = fxhost::codeFormat(options.plugin);
    if (!ec) options.plugin = absolute.generic_string();
    // The JSON report's folder is made up front; a bare file name has no parent and needs no
    // folder.
    const std::string reportDir = options.json.empty() ? std::string() : fs::path(options.json).parent_path().generic_string();
    if (!options.json.empty() && !reportDir.empty()) fs::create_directories(reportDir, ec);

    // Each implementation in turn, each group in children that chose it
    // before their first context; "" is the environment's own.
    const std::vector<std::string> names = options.gl.empty() ? std::vector<std::string>{""} : options.gl;
    // When implementations are named, labels and the no-context reason are prefixed with the
    // implementation's name.
    const bool named = !options.gl.empty();
    std::vector<GroupResult> results;
    std::vector<std::string> workDirs;
    std::vector<std::pair<std::string, std::string>> pictures;  // implementation, raw file
    std::vector<std::string> pictureFiles;
    for (const std::string& name : names) {
        GlRun run;
        run.name = name.empty() ? "default" : name;
        // A virgl server for this implementation's children, started and
        // stopped here; the supervisor itself makes no GL context.
        std::unique_ptr<fxhost::VirglServer> server;
        // An empty name stands for the environment's own implementation and is never reported
        // missing.
        const std::string missing = name.empty() ? std::string() : fxhost::glImplementationMissing(name);
        if (!missing.empty()) {
            run.problem = missing;
        } else {
            const fxhost::GlImplementationReport probe = fxhost::probeGlImplementation(run.name);
            run.renderer = probe.renderer;
            run.version = probe.version;
            // The environment's own: its children say themselves why they have no context.
            if (!probe.usable && !name.empty()) run.problem = probe.problem;
        }
        // With glAll set, an implementation that has a problem is recorded as skipped; without it,
        // the run goes on with that problem as its no-context reason, which leads to exit code 2.
        if (!run.problem.empty() && options.glAll) {
            std::printf("ffgl-check: on %s: skipped, %s\n", run.name.c_str(), run.problem.c_str());
            run.skipped = true;
            outcome.implementations.push_back(run);
            continue;
        }
        if (run.problem.empty() && !run.renderer.empty() && !options.quiet)
            std::printf("ffgl-check: on %s: %s, OpenGL %s\n", run.name.c_str(), run.renderer.c_str(), run.version.c_str());
        // A virgl server that cannot start becomes the implementation's problem, so no groups run
        // on it.
        if (name == "virgl" && run.problem.empty()) {
            try {
                server = std::make_unique<fxhost::VirglServer>();
            } catch (const fxhost::HostError& e) {
                run.problem = e.what();
            }
        }
        // Buffered output is flushed before any children start.
        std::fflush(stdout);
        Supervisor sup;
        sup.options = options;
        sup.options.glRun = name;
        if (named) sup.labelPrefix = run.name + ": ";
        // Each implementation gets its own temporary work folder, named by the steady clock's tick
        // count; a failure to make it only sets ec.
        const fs::path work = fs::temp_directory_path(ec) /
                              ("ffgl-check-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(work, ec);
        sup.workDir = work.generic_string();
        workDirs.push_back(sup.workDir);
        std::string pictureRaw;
        RunOutcome one;
        if (run.problem.empty()) {
            // The PNG suffix names the implementation only when there are several, so a single run
            // keeps the plain file name.
            runGroups(sup, one, names.size() > 1 ? "-" + run.name : "", pictureRaw);
        } else {
            sup.noContext = run.problem;
        }
        if (!one.picture.empty()) pictureFiles.push_back(one.picture);
        // The first implementation that produced a picture, or profile pictures, supplies them for
        // the whole run, while fuzz counts add up over all implementations.
        if (outcome.picture.empty()) outcome.picture = one.picture;
        if (outcome.profilePictures.empty()) outcome.profilePictures = one.profilePictures;
        outcome.fuzzSequences += one.fuzzSequences;
        outcome.fuzzFailedSequences += one.fuzzFailedSequences;
        // Each group's counts are added to this implementation's line, and the results are moved
        // into the run's list.
        for (GroupResult& r : sup.results) {
            run.passed += r.passed;
            run.failed += r.failures.size();
            run.warned += r.warnings.size();
            results.push_back(std::move(r));
        }
        run.picture = one.picture;
        run.noContext = sup.noContext;
        run.unloadable = sup.unloadable;
        // Only the first no-context reason and the first unloadable reason are kept for the whole
        // run.
        if (!sup.noContext.empty() && outcome.noContext.empty()) outcome.noContext = (named ? run.name + ": " : "") + sup.noContext;
        if (!sup.unloadable.empty() && outcome.unloadable.empty()) outcome.unloadable = sup.unloadable;
        if (!pictureRaw.empty()) pictures.emplace_back(run.name, pictureRaw);
        outcome.implementations.push_back(run);
        if (!sup.unloadable.empty()) break;  // the plugin itself: no other implementation loads it either
    }

    // The same picture group's last frame on each against the first's.
    if (pictures.size() > 1) {
        // Every picture is compared with the first implementation's picture, not with each other:
        // three implementations give two comparisons.
        Supervisor sup;
        sup.options = options;
        GroupResult agreement;
        agreement.name = "agreement with " + pictures.front().first;
        fxhost::Image first;
        const bool haveFirst = loadRaw(pictures.front().second, first);
        for (std::size_t i = 1; i < pictures.size(); ++i) {
            fxhost::Image other;
            const std::string what = "the picture on " + pictures[i].first + " against " + pictures.front().first;
            // A raw file that cannot be read, on either side, counts as a failure of that pair.
            if (!haveFirst || !loadRaw(pictures[i].second, other)) {
                agreement.failures.push_back(what + " -> a picture missing; expected both");
                continue;
            }
            const CrossGlAgreement m = compareAcrossGl(first, other);
            const std::string verdict = crossGlVerdict(m);
            // "same" passes, "look" warns because the overall look still matches, and any other
            // verdict fails.
            if (verdict == "same")
                ++agreement.passed;
            else if (verdict == "look")
                agreement.warnings.push_back(what + " -> " + describeAgreement(m) +
                                             "; expected the same picture within 4 levels (it keeps the look: "
                                             "detail such as particles drawn elsewhere)");
            else
                agreement.failures.push_back(what + " -> " + describeAgreement(m) +
                                             "; expected the same picture, or at least block means within " +
                                             floatText(static_cast<float>(kBlockLevels)) + " levels and the same saturated share");
        }
        // The agreement group is added after all the implementations' results, so the totals below
        // count it.
        results.push_back(sup.keep(agreement));
    }

    for (const GroupResult& r : results) {
        outcome.passed += r.passed;
        outcome.failed += r.failures.size();
        outcome.warned += r.warnings.size();
    }
    // Warnings make the run fail only in strict mode.
    outcome.failing = outcome.failed > 0 || (options.strict && outcome.warned > 0);
    const bool stopped = !outcome.noContext.empty() || !outcome.unloadable.empty();
    // A stop outranks failures: a missing context together with 5 failures still exits 2;
    // otherwise any failure, or a warning under strict, gives 1.
    outcome.exitCode = stopped ? 2 : outcome.failing ? 1 : 0;
    if (!options.json.empty()) writeJsonReport(options.json, options, outcome, results);
    if (!options.junit.empty()) writeJunitReport(options.junit, options, outcome, results);
    // The work folders are removed only after both reports are written, and removal errors are
    // ignored through ec.
    for (const std::string& dir : workDirs) fs::remove_all(dir, ec);
    printSummary(options, outcome);
    return outcome.exitCode;
}

}  // namespace ffglcheck
