// The fuzz sequences on the supervisor's side: seed after seed until the
// time is up, each sequence in a child; one that dies is resumed without
// the step that ended it, and the findings are folded across seeds.
#include <chrono>

#include "tools/check/supervised_groups.h"
#include "tools/check/supervisor_parts.h"

namespace ffglcheck {

GroupResult runFuzz(Supervisor& sup, int& sequences, int& failedSequences) {
    const Options& options = sup.options;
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
        if (failedSequence) ++failedSequences;
    } while (std::chrono::steady_clock::now() < deadline);
    foldAcrossSeeds(fuzz.failures);
    foldAcrossSeeds(fuzz.warnings);
    return fuzz;
}

}  // namespace ffglcheck
