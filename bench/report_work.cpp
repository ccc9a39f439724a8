// The report's work per steady frame: the GL calls and heap allocations
// counted, the waste among them, and where a profiled frame's time goes,
// program by program.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>
#include <vector>

#include "bench/report_format.h"
#include "bench/report_sections.h"

namespace bench {

using namespace format;

namespace {

// Flattens one CallCounts into a JSON object of totals. Some values are stored fields, such as
// instancedDraws and allocations, and the rest come from the accessors, which combine per-call
// counts.
std::string jsonSummary(const CallCounts& k) {
    std::ostringstream o;
    o << "{\"gl_calls\": " << k.glCalls() << ", \"draw_calls\": " << k.drawCalls()
      << ", \"instanced_draws\": " << k.instancedDraws << ", \"program_binds\": " << k.programBinds()
      << ", \"program_binds_nonzero\": " << k.programBindsNonZero
      << ", \"texture_binds\": " << k.textureBinds()
      << ", \"texture_binds_nonzero\": " << k.textureBindsNonZero
      << ", \"get_queries\": " << k.getQueries() << ", \"viewport_queries\": " << k.viewportQueries
      << ", \"error_checks\": " << k.errorChecks()
      << ", \"framebuffer_status_checks\": " << k.framebufferStatusChecks()
      << ", \"textures_created\": " << k.texturesCreated()
      << ", \"framebuffers_created\": " << k.framebuffersCreated()
      << ", \"texture_uploads\": " << k.textureUploads()
      << ", \"programs_linked\": " << k.programsBuilt()
      << ", \"heap_allocations\": " << k.allocations
      << ", \"heap_bytes\": " << k.allocatedBytes
      << ", \"driver_heap_allocations\": " << k.driverAllocations << "}";
    return o.str();
}

// Lists each counted call by name with its count, skipping calls counted zero times. The gl11
// table comes first, then the api table. The first flag keeps commas only between entries, and an
// all-zero count yields "{}".
std::string jsonCallTable(const CallCounts& k) {
    std::ostringstream o;
    o << "{";
    bool first = true;
    auto add = [&](const char* name, std::uint64_t n) {
        if (n == 0) return;
        o << (first ? "" : ", ") << jsonString(name) << ": " << n;
        first = false;
    };
    for (int i = 0; i < kGl11Count; ++i) add(gl11Name(i), k.gl11[i]);
    for (int i = 0; i < kApiCount; ++i) add(apiName(i), k.api[i]);
    o << "}";
    return o.str();
}

// Fields of the waste check: in a steady frame these must be zero, apart
// from the one viewport query that the frame driver makes.
struct Waste {
    // Each field counts one kind of waste, and any() is true as soon as one of them is non-zero.
    std::uint64_t extraQueries, errorChecks, recreations, allocations;
    bool any() const { return extraQueries || errorChecks || recreations || allocations; }
};

// Allows one glGet* query when a viewport query was counted and takes it off the total. With 3
// queries and 2 viewport queries the allowance is 1, so extra is 2. The min keeps the unsigned
// subtraction from wrapping when no queries were made. Recreations adds up textures created,
// framebuffers created and texture uploads.
Waste wasteOf(const CallCounts& k) {
    return {k.getQueries() - std::min<std::uint64_t>(k.getQueries(), k.viewportQueries == 0 ? 0 : 1),
            k.errorChecks(), k.texturesCreated() + k.framebuffersCreated() + k.textureUploads(),
            k.allocations};
}

}  // namespace

// Waste is judged on steadyMax, the largest count any single steady frame reached. The call table,
// however, comes from steady.
void jsonWork(std::ostream& o, const Report& r) {
    o << "  \"work_per_frame\": [";
    for (std::size_t i = 0; i < r.work.size(); ++i) {
        const WorkCount& w = r.work[i];
        const Waste waste = wasteOf(w.steadyMax);
        o << (i ? "," : "") << "\n    {" << jsonConfig(w.config) << ", \"frames_counted\": " << w.frames
          << ", \"expected_draw_calls\": " << w.config.expectedDrawCalls()
          << ",\n     \"steady\": " << jsonSummary(w.steady)
          << ",\n     \"steady_max\": " << jsonSummary(w.steadyMax)
          << ",\n     \"steady_min\": " << jsonSummary(w.steadyMin)
          << ",\n     \"waste\": {\"extra_queries\": " << waste.extraQueries
          << ", \"error_checks\": " << waste.errorChecks << ", \"recreations\": " << waste.recreations
          << ", \"heap_allocations\": " << waste.allocations << "}"
          << ",\n     \"steady_calls\": " << jsonCallTable(w.steady)
          << ",\n     \"instantiate\": " << jsonSummary(w.instantiate)
          << ",\n     \"first_frame\": " << jsonSummary(w.firstFrame)
          << ",\n     \"profile\": {\"frames\": " << w.profiledFrames
          << ", \"call_ms\": " << jsonNumber(w.profiledCallMs) << ", \"passes\": [";
        // Passes are written in the order the profile recorded them, joined with ", ".
        for (std::size_t p = 0; p < w.passes.size(); ++p)
            o << (p ? ", " : "") << "{\"program\": " << jsonString(w.passes[p].label)
              << ", \"draws\": " << jsonNumber(w.passes[p].draws) << ", \"ms\": " << jsonNumber(w.passes[p].ms)
              << "}";
        // This closes, in turn, the passes array, the profile object and the record.
        o << "]}}";
    }
    o << "\n  ],\n";
}

// The table shows steadyMax, and its Recreations column is the same sum that wasteOf uses, so a
// non-zero cell here matches the waste verdict below.
void markdownWork(std::ostream& o, const Report& r) {
    if (!r.work.empty()) {
        o << "\n## Work per steady frame\n\n";
        o << "Counted on an instance driven in-process through the same dispatcher "
             "(`ffgl::dispatch`), with every GL call of the code base and every `operator new` "
             "counted; each steady frame is counted on its own and the largest count is shown. "
             "*Expected draws* follow the pass list for one fluid step: emission, history, the "
             "step's eight passes plus its Jacobi iterations (20, or 30 at \"High\" and "
             "\"Ultra\"), two blur passes, the spark update, fire, composite and the instanced "
             "spark draw. Queries beyond the one viewport query, error checks, target "
             "recreations (textures or framebuffers created, texture storage allocated) and heap "
             "allocations are waste and should all be 0.\n\n";
        o << "| Output | Quality | GL calls | Draws | Expected draws | Program binds | Texture binds "
             "| glGet* | glGetError | Recreations | Heap allocations |\n";
        o << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const auto& w : r.work) {
            const CallCounts& k = w.steadyMax;
            o << "| " << w.config.width << "x" << w.config.height << " | " << w.config.qualityName
              << " | " << k.glCalls() << " | " << k.drawCalls() << " | " << w.config.expectedDrawCalls()
              << " | " << k.programBinds() << " (" << k.programBindsNonZero << " non-zero) | "
              << k.textureBinds() << " (" << k.textureBindsNonZero << " non-zero) | " << k.getQueries()
              << " (" << k.viewportQueries << " viewport) | " << k.errorChecks() << " | "
              << k.texturesCreated() + k.framebuffersCreated() + k.textureUploads() << " | "
              << k.allocations << " |\n";
        }
        // A single configuration with any waste marks the whole section as found.
        bool anyWaste = false;
        for (const auto& w : r.work) anyWaste = anyWaste || wasteOf(w.steadyMax).any();
        o << "\nWaste in a steady frame: " << (anyWaste ? "**found** (see the table)" : "none")
          << ".\n";

        // The full call profile of one configuration.
        const WorkCount& w = r.work.front();
        o << "\nEvery GL call of one steady frame at " << w.config.width << "x" << w.config.height
          << ", \"" << w.config.qualityName << "\":\n\n| Call | Count |\n|---|---:|\n";
        std::vector<std::pair<std::string, std::uint64_t>> rows;
        for (int i = 0; i < kGl11Count; ++i)
            if (w.steady.gl11[i]) rows.push_back({gl11Name(i), w.steady.gl11[i]});
        for (int i = 0; i < kApiCount; ++i)
            if (w.steady.api[i]) rows.push_back({apiName(i), w.steady.api[i]});
        // Sorts by count from high to low and breaks ties by name from A to Z, so rows with equal
        // counts always come out in the same order.
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        for (const auto& [name, n] : rows) o << "| `" << name << "` | " << n << " |\n";

        // Instantiation and the first frame are counted apart from the steady frames. Their
        // figures put the steady-frame zeros in context.
        o << "\nSet-up work, for comparison (same configuration): instantiation links "
          << w.instantiate.programsBuilt() << " programs with " << w.instantiate.getQueries()
          << " glGet* queries; the first frame creates " << w.firstFrame.texturesCreated()
          << " textures and " << w.firstFrame.framebuffersCreated() << " framebuffers with "
          << w.firstFrame.errorChecks() << " error checks and " << w.firstFrame.allocations
          << " heap allocations.\n";
    }
}

// Keeps only the configurations that have profiled passes and either quality 1, or quality 3 with
// an output at least 1920 wide. Each one kept becomes a column. When none is left, the section is
// not written at all.
void markdownTimeByProgram(std::ostream& o, const Report& r) {
    std::vector<const WorkCount*> profiled;
    for (const auto& w : r.work)
        if (!w.passes.empty() && (w.config.quality == 1 || (w.config.quality == 3 && w.config.width >= 1920)))
            profiled.push_back(&w);
    if (!profiled.empty()) {
        o << "\n## Where a frame's time goes\n\n";
        o << "Separate frames of the in-process instance with a glFinish before and after every "
             "draw, each draw booked to its program: ms per frame (draws per frame). The driver "
             "here renders a pass before the next pass can sample its result, so the draws "
             "already run one after another and this split is close to the real one. *Rest of "
             "the call* is the process call's time outside the draws (CPU work of the plugin "
             "and the driver, state changes).\n\n| Program |";
        for (const WorkCount* w : profiled)
            o << " " << w->config.width << "x" << w->config.height << " " << w->config.qualityName << " |";
        o << "\n|---|";
        for (std::size_t i = 0; i < profiled.size(); ++i) o << "---:|";
        o << "\n";
        // Collects every pass label across the kept configurations, in first-seen order, with
        // duplicates removed by a linear find. Each label becomes one row.
        std::vector<std::string> labels;
        for (const WorkCount* w : profiled)
            for (const auto& p : w->passes)
                if (std::find(labels.begin(), labels.end(), p.label) == labels.end()) labels.push_back(p.label);
        for (const auto& label : labels) {
            o << "| " << label << " |";
            for (const WorkCount* w : profiled) {
                // The loop keeps the last match, so a label that a configuration lists twice shows
                // that label's final entry. A configuration without the label shows "-".
                const PassTime* found = nullptr;
                for (const auto& p : w->passes)
                    if (p.label == label) found = &p;
                if (found)
                    o << " " << ms(found->ms) << " (" << fixed(found->draws, found->draws == std::floor(found->draws) ? 0 : 1) << ") |";
                else
                    o << " - |";
            }
            o << "\n";
        }
        o << "| *Rest of the call* |";
        for (const WorkCount* w : profiled) {
            double drawn = 0;
            for (const auto& p : w->passes) drawn += p.ms;
            // The rest is the profiled call time minus the time booked to the draws, clamped at
            // zero: 5.0 ms minus 4.2 ms gives 0.8 ms. Draws that sum to more than the call show 0.
            o << " " << ms(std::max(0.0, w->profiledCallMs - drawn)) << " |";
        }
        o << "\n| **Whole call, profiled** |";
        for (const WorkCount* w : profiled) o << " **" << ms(w->profiledCallMs) << "** |";
        o << "\n";
    }
}

}  // namespace bench
