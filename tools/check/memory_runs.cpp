// The memory group on the supervisor's side: the same calls run three times,
// twice with the heap filled with one garbage byte and once with another.
// Answers or pictures that follow the garbage come from memory the plugin
// never wrote. Run on Linux only (glibc's perturb byte).
#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/check/supervised_groups.h"
#include "tools/check/supervisor_parts.h"
#include "tools/check/supervisor_pictures.h"

namespace ffglcheck {

// Runs the "repeat" group three times in children labelled a, b and c, a and b with heap byte 85
// and c with 51, merges their findings, then compares their answers and pictures.
GroupResult runMemory(Supervisor& sup) {
    const Options& options = sup.options;
    GroupResult memory;
    memory.name = "memory";
    // The heap byte is given to each child through both environment variables; the tunables string
    // also sets the tcache count to 0.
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
    // The three runs make the same calls, so one fault can show up in each of them; only the
    // failures go through collapseRepeats, the warnings are kept as they are.
    collapseRepeats(memory.failures);
    const auto answersOf = [](const GroupResult& r) {
        std::vector<std::string> out;
        // Only notes keyed "answer" are compared, in the order the run recorded them.
        for (const auto& n : r.notes)
            if (n.first == "answer") out.push_back(n.second);
        return out;
    };
    const auto compareRuns = [&](const GroupResult& a, const GroupResult& b, std::string& difference) {
        const std::vector<std::string> x = answersOf(a), y = answersOf(b);
        // Compared position by position up to the longer list; a missing entry reads "nothing", so
        // a run with fewer answers differs at its first absent index. The text names the second
        // run's value first.
        for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
            const std::string p = i < x.size() ? x[i] : "nothing", q = i < y.size() ? y[i] : "nothing";
            if (p != q) {
                difference = q + " against " + p;
                return false;
            }
        }
        fxhost::Image pa, pb;
        // The pictures are compared only when both files load; if either is missing the runs are
        // judged on their answers alone.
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
        // The comparison counts as one passed check on top of the passes from the three runs.
        ++memory.passed;
    }
    return memory;
}

}  // namespace ffglcheck
