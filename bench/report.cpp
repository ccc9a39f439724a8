// The report as a whole: the JSON file and the Markdown page, each the
// machine and the run first, then the sections in their order (each written
// by its own file, see report_sections.h).
#include "bench/report.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/report_format.h"
#include "bench/report_sections.h"
#include "bench/roofline.h"

namespace bench {

using namespace format;

namespace {

// The page is split at this exact text; if it changes, an existing page's marker is no longer
// found and its kept part is replaced by the placeholder.
const char* const kKeepMarker = "<!-- Everything below this line is kept when the benchmark rewrites this page. -->";

// Returns everything after the marker, starting right after its last character, so the kept text
// carries its own leading blank lines; a missing file or a page without the marker gives an empty
// string.
std::string readKeptSection(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const std::size_t at = text.find(kKeepMarker);
    if (at == std::string::npos) return {};
    return text.substr(at + std::string(kKeepMarker).size());
}

}  // namespace

// Writes the top-level members in a fixed order; each section writer ends its member with a comma
// and newline, except the growth section, which is last, so the closing brace follows it directly.
void writeJson(const Report& r, const std::string& path) {
    std::ofstream o(path);
    if (!o) throw std::runtime_error("cannot write " + path);
    o << "{\n";
    o << "  \"machine\": {\"gl_renderer\": " << jsonString(r.renderer)
      << ", \"gl_version\": " << jsonString(r.glVersion) << ", \"cpu\": " << jsonString(r.cpuModel)
      << ", \"cpu_cores\": " << r.cores << ", \"load_average_before\": " << jsonString(r.loadBefore)
      << ", \"load_average_after\": " << jsonString(r.loadAfter) << "},\n";
    o << "  \"build_type\": " << jsonString(r.buildType) << ",\n";
    o << "  \"date\": " << jsonString(r.date) << ",\n";
    o << "  \"plugin\": " << jsonString(r.plugin) << ",\n";
    o << "  \"fixed_time_step_s\": " << jsonNumber(r.fixedStep) << ",\n";
    o << "  \"quick\": " << (r.quick ? "true" : "false") << ",\n";
    o << "  \"note\": " << jsonString(r.note) << ",\n";
    o << "  \"revision\": " << jsonString(r.revision) << ",\n";

    jsonRenderers(o, r);
    o << "  \"gpu_estimate_on_paper\": " << roofline::json(r.roofline) << ",\n";
    jsonWork(o, r);
    jsonTimings(o, r);
    jsonGrowth(o, r);
    o << "\n}\n";
}

void writeMarkdown(const Report& r, const std::string& path) {
    // Read before the page is opened for writing below, since opening it truncates the file and
    // the kept part would be lost.
    const std::string kept = readKeptSection(path);
    // The whole page is built in memory first and written to the file in one go at the end.
    std::ostringstream o;
    o << "# Benchmarks\n\n";
    o << "What a frame of Caldrift costs when a host drives it: the built plugin file loaded and "
         "called through the host library (`host/`), on whatever OpenGL the machine has. "
         "Written by `bench/caldrift_bench` (run `scripts/bench.sh`); the same numbers are in "
         "`docs/benchmarks.json`.\n\n";
    o << "| | |\n|---|---|\n";
    o << "| GL renderer | " << r.renderer << " |\n";
    o << "| GL version | " << r.glVersion << " |\n";
    o << "| CPU | " << r.cpuModel << ", " << r.cores << " cores |\n";
    o << "| Build type | " << r.buildType << " |\n";
    // Optional rows appear only when set: the revision here, then the quick-run warning and the
    // note.
    if (!r.revision.empty()) o << "| Code | " << r.revision << " |\n";
    o << "| Date | " << r.date << " |\n";
    // The step in seconds shown as milliseconds with three decimals, so a step of 1/60 s gives
    // 16.667.
    o << "| Time step | fixed, " << fixed(r.fixedStep * 1000.0, 3)
      << " ms (`FXZEV_FIXED_DT`): one fluid step and one spark update per frame, as at 60 fps |\n";
    o << "| Load average (1, 5, 15 min) | before " << r.loadBefore << "; after " << r.loadAfter << " |\n";
    if (r.quick) o << "| Run | quick (few samples; for checking the harness, not for numbers) |\n";
    if (!r.note.empty()) o << "| Note | " << r.note << " |\n";
    o << "\nParameters are the defaults (\"Source Mode\" \"Motion\", sparks on, \"Swirl\" 1) apart "
         "from \"Quality\"; the input alternates between two different pictures every frame, so "
         "the motion source fires everywhere the pictures differ. Each frame is one `plugMain` "
         "process call followed by `glFinish`, timed from before the call to after the finish.\n\n";

    markdownFrameTime(o, r);
    markdownRenderers(o, r);
    markdownCallTime(o, r);
    markdownLifecycle(o, r);
    markdownWork(o, r);
    markdownTimeByProgram(o, r);
    markdownGrowth(o, r);
    // The on-paper estimate appears on the page only when it has configurations, while the JSON
    // file always carries its member.
    if (!r.roofline.empty()) o << roofline::markdownSection(r.roofline);

    // The marker is written again every time so the next run finds it; the kept text follows it
    // unchanged, or a placeholder section when there was none.
    o << "\n" << kKeepMarker;
    if (kept.empty())
        o << "\n\n## Changes and their effect\n\n(none yet)\n";
    else
        o << kept;

    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << o.str();
}

}  // namespace bench
