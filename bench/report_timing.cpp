// The report's timings: order statistics of the samples, and the copy, the
// steady frame, the process call alone and instantiation as JSON records and
// as the page's tables.
#include <algorithm>
#include <cmath>

#include "bench/report_format.h"
#include "bench/report_sections.h"

namespace bench {

using namespace format;

namespace {

// Interpolates linearly between the two nearest ranks of an ascending vector, with q from 0 to 1.
// With five samples and q = 0.9, pos is 3.6, so the result is sorted[3] plus 0.6 of the step to
// sorted[4]. A single sample gives that sample, and an empty vector gives 0.
double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const double pos = q * static_cast<double>(sorted.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(std::floor(pos));
    // Clamping hi keeps q = 1, where pos is the last index, from reading past the end; the
    // fraction is then 0, so the last sample comes back unchanged.
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

}  // namespace

// The samples are taken by value, so the sort below reorders only this copy. On an empty input
// only count is set, and every other field keeps the value Stats starts with.
Stats summarize(std::vector<double> samples) {
    Stats s;
    s.count = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double v : samples) sum += v;
    s.mean = sum / static_cast<double>(samples.size());
    double var = 0;
    for (double v : samples) var += (v - s.mean) * (v - s.mean);
    // This is the sample standard deviation, with n - 1 as divisor; a single sample gives 0
    // instead of dividing by zero.
    s.stddev = samples.size() > 1 ? std::sqrt(var / static_cast<double>(samples.size() - 1)) : 0;
    // After the sort, the smallest and largest samples sit at the two ends.
    s.min = samples.front();
    s.max = samples.back();
    s.median = percentile(samples, 0.5);
    s.p10 = percentile(samples, 0.1);
    s.p90 = percentile(samples, 0.9);
    return s;
}

// Finds the first copy timing with exactly this output size by a linear search. It returns nullptr
// when no copy was timed at that size, and each caller then prints "-" or NaN in place of the copy
// figures.
const CopyTiming* copyAt(const Report& report, int width, int height) {
    for (const auto& c : report.copies)
        if (c.width == width && c.height == height) return &c;
    return nullptr;
}

// Writes four arrays of the JSON object, each closed with "],\n", so the caller must write at
// least one more member after them. A comma goes before every element but the first.
void jsonTimings(std::ostream& o, const Report& r) {
    o << "  \"copy\": [";
    for (std::size_t i = 0; i < r.copies.size(); ++i) {
        const CopyTiming& c = r.copies[i];
        o << (i ? "," : "") << "\n    {\"width\": " << c.width << ", \"height\": " << c.height
          << ", \"time\": " << jsonStats(c.copy) << ", \"other_load\": " << jsonNumber(c.otherLoad) << "}";
    }
    o << "\n  ],\n";

    o << "  \"frame\": [";
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const FrameTiming& f = r.frames[i];
        const CopyTiming* c = copyAt(r, f.config.width, f.config.height);
        // The ratio is the frame median over the copy median at the same size, so a 6 ms frame
        // over a 0.5 ms copy gives 12. It is NaN when no copy of that size exists or the copy
        // median is not positive.
        const double ratio = c && c->copy.median > 0 ? f.frame.median / c->copy.median : NAN;
        o << (i ? "," : "") << "\n    {" << jsonConfig(f.config) << ", \"time\": " << jsonStats(f.frame)
          << ", \"ratio_to_copy\": " << jsonNumber(ratio) << ", \"other_load\": " << jsonNumber(f.otherLoad)
          << "}";
    }
    o << "\n  ],\n";

    // These are the process call alone, as wall time and as the calling thread's CPU time, each a
    // full Stats record.
    o << "  \"frame_call\": [";
    for (std::size_t i = 0; i < r.calls.size(); ++i) {
        const CallTiming& c = r.calls[i];
        o << (i ? "," : "") << "\n    {" << jsonConfig(c.config) << ", \"wall\": " << jsonStats(c.wall)
          << ", \"thread_cpu\": " << jsonStats(c.cpu) << ", \"other_load\": " << jsonNumber(c.otherLoad) << "}";
    }
    o << "\n  ],\n";

    // Each record spans three lines: instantiate, then first_frame, then deinstantiate.
    o << "  \"lifecycle\": [";
    for (std::size_t i = 0; i < r.lifecycles.size(); ++i) {
        const LifecycleTiming& l = r.lifecycles[i];
        o << (i ? "," : "") << "\n    {\"width\": " << l.width << ", \"height\": " << l.height
          << ", \"quality\": " << jsonString(l.qualityName)
          << ", \"instantiate\": " << jsonStats(l.instantiate)
          << ",\n     \"first_frame\": " << jsonStats(l.firstFrame)
          << ",\n     \"deinstantiate\": " << jsonStats(l.deinstantiate) << "}";
    }
    o << "\n  ],\n";
}

// The heading and the table header are written even when no frames were timed, which leaves a
// table with no rows.
void markdownFrameTime(std::ostream& o, const Report& r) {
    o << "## Steady frame time\n\n";
    o << "Median and spread (10th to 90th percentile) over the timed frames, after warm-up "
         "frames; the repetitions of all configurations run interleaved in random order. *Copy* "
         "is one textured full-screen triangle from the input into the output at the same size, "
         "timed the same way; *x copy* is the frame's median over the copy's. The software "
         "renderer shades on one worker thread per core: when other work takes a core, a frame "
         "takes up to twice as long, so on a shared machine the spread is wide and the minimum "
         "is the better guess at the frame on an idle one. *Other load* is the share of all "
         "cores that other processes used while this row's frames were timed (from "
         "`/proc/stat`, less this process's own CPU time).\n\n";
    o << "| Output | Quality | Grid | Frames | Median ms | p10 to p90 ms | Min ms | Copy ms | x copy | Other load |\n";
    o << "|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
    // Rows follow the order of r.frames. Every time goes through ms(), and p10 to p90 shares one
    // column.
    for (const auto& f : r.frames) {
        const CopyTiming* c = copyAt(r, f.config.width, f.config.height);
        o << "| " << f.config.width << "x" << f.config.height << " | " << f.config.qualityName << " | "
          << f.config.gridWidth << "x" << f.config.gridHeight << " | " << f.frame.count << " | "
          << ms(f.frame.median) << " | " << ms(f.frame.p10) << " to " << ms(f.frame.p90) << " | "
          << ms(f.frame.min) << " | " << (c ? ms(c->copy.median) : "-") << " | "
          << (c && c->copy.median > 0 ? fixed(f.frame.median / c->copy.median, 1) : "-") << " | "
          << percent(f.otherLoad) << " |\n";
    }
}

// The whole section, heading included, is left out when no calls were timed. The leading newline
// separates it from the table before it.
void markdownCallTime(std::ostream& o, const Report& r) {
    if (!r.calls.empty()) {
        o << "\n## What the host's render thread pays\n\n";
        o << "The `plugMain` process call alone, with the GPU idle before it and no wait after it: "
             "wall time on the calling thread and that thread's CPU time. On a software renderer "
             "such as llvmpipe the wall time includes nearly all the rendering, because the "
             "driver finishes a pass before a later pass may sample its target; the thread's CPU "
             "time is then the calling thread's own share (the plugin plus the driver's command "
             "handling), the shading running on the driver's worker threads. On a GPU the wall "
             "time would be close to the CPU time.\n\n";
        o << "| Output | Quality | Calls | Wall median ms | Wall p10 to p90 ms | CPU median ms | Other load |\n";
        o << "|---|---|---:|---:|---:|---:|---:|\n";
        for (const auto& c : r.calls)
            o << "| " << c.config.width << "x" << c.config.height << " | " << c.config.qualityName
              << " | " << c.wall.count << " | " << ms(c.wall.median) << " | " << ms(c.wall.p10) << " to "
              << ms(c.wall.p90) << " | " << ms(c.cpu.median) << " | " << percent(c.otherLoad) << " |\n";
    }
}

// The section is skipped when no lifecycle runs exist. The instantiate column shows the median
// followed by the min to max range in parentheses, while the other two columns show only their
// medians.
void markdownLifecycle(std::ostream& o, const Report& r) {
    if (!r.lifecycles.empty()) {
        o << "\n## GL instantiation and deinstantiation\n\n";
        o << "Code 18 builds all sixteen programs (nine of the solver, seven of the effect); no "
             "render target exists until the first frame, which creates them all (and is where "
             "the driver compiles its shader variants). Code 19 releases everything. Mesa's "
             "on-disk shader cache is off for the run, so every build compiles.\n\n";
        o << "| Output | Quality | Runs | Instantiate (18) median ms | First frame median ms | "
             "Deinstantiate (19) median ms |\n";
        o << "|---|---|---:|---:|---:|---:|\n";
        for (const auto& l : r.lifecycles)
            o << "| " << l.width << "x" << l.height << " | " << l.qualityName << " | "
              << l.instantiate.count << " | " << ms(l.instantiate.median) << " (" << ms(l.instantiate.min)
              << " to " << ms(l.instantiate.max) << ") | " << ms(l.firstFrame.median) << " | "
              << ms(l.deinstantiate.median) << " |\n";
    }
}

}  // namespace bench
