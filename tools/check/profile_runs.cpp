// The host profiles on the supervisor's side: each run in a child, the
// careless host's GL errors run down habit by habit, and the profiles'
// pictures and answers compared with the first profile's.
#include <cstdio>
#include <utility>

#include "tools/check/supervised_groups.h"
#include "tools/check/supervisor_parts.h"
#include "tools/check/supervisor_pictures.h"

namespace ffglcheck {

namespace {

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

}  // namespace

void runProfiles(Supervisor& sup, const std::vector<std::string>& profiles,
                 std::map<std::string, std::size_t>& byProfile) {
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
            sup.keep(std::move(r));
        } else {
            sup.runGroup("profile-" + p, "profile " + p);
        }
        byProfile[p] = sup.results.size() - 1;
        if (sup.stopped()) break;
    }
}

GroupResult compareProfiles(const Supervisor& sup, const std::vector<std::string>& profiles,
                            const std::map<std::string, std::size_t>& byProfile, bool unsteady,
                            std::vector<std::string>& pictures) {
    const Options& options = sup.options;
    const std::vector<GroupResult>& results = sup.results;
    // Pictures and answers against the first profile run (the book, by
    // default), each at the first frame of a fresh instance. A
    // difference under the careless or wild host's habits (states and
    // calls the contract rules out) is a warning; under the resize
    // host's (padded inputs, beat info: within the contract) a failure.
    GroupResult compare;
    compare.name = "profiles compared";
    const std::string& reference = profiles.front();
    fxhost::Image refImage;
    const bool haveRef = byProfile.count(reference) && loadRaw(notePath(results[byProfile.at(reference)], "picture"), refImage);
    for (const std::string& p : profiles) {
        if (!byProfile.count(p)) continue;
        const GroupResult& r = results[byProfile.at(p)];
        const std::string raw = notePath(r, "picture");
        if (!options.json.empty())
            if (savePicturePng(raw, pngNextToReport(options, "-profile-" + p)))
                pictures.push_back(pngNextToReport(options, "-profile-" + p));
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
        for (const auto& n : results[byProfile.at(reference)].notes)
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
    return compare;
}

}  // namespace ffglcheck
