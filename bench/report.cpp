#include "bench/report.h"

#include "bench/roofline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>

namespace bench {
namespace {

const char* const kKeepMarker = "<!-- Everything below this line is kept when the benchmark rewrites this page. -->";

double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const double pos = q * static_cast<double>(sorted.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(std::floor(pos));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

std::string fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

// Milliseconds with three significant figures or so.
std::string ms(double v) {
    if (v >= 100) return fixed(v, 0);
    if (v >= 10) return fixed(v, 1);
    if (v >= 1) return fixed(v, 2);
    return fixed(v, 3);
}

// Milliseconds that may be negative (a difference of two measurements).
std::string signedMs(double v) { return v < 0 ? "-" + ms(-v) : ms(v); }

std::string percent(double share) { return share < 0 ? "-" : fixed(share * 100.0, 0) + " %"; }

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    std::ostringstream s;
    s << std::setprecision(6) << v;
    return s.str();
}

std::string jsonStats(const Stats& s) {
    std::ostringstream o;
    o << "{\"samples\": " << s.count << ", \"median_ms\": " << jsonNumber(s.median)
      << ", \"mean_ms\": " << jsonNumber(s.mean) << ", \"stddev_ms\": " << jsonNumber(s.stddev)
      << ", \"min_ms\": " << jsonNumber(s.min) << ", \"p10_ms\": " << jsonNumber(s.p10)
      << ", \"p90_ms\": " << jsonNumber(s.p90) << ", \"max_ms\": " << jsonNumber(s.max) << "}";
    return o.str();
}

std::string jsonConfig(const Configuration& c) {
    std::ostringstream o;
    o << "\"width\": " << c.width << ", \"height\": " << c.height << ", \"quality\": "
      << jsonString(c.qualityName) << ", \"grid\": [" << c.gridWidth << ", " << c.gridHeight
      << "], \"grid_cells\": " << c.cells() << ", \"output_pixels\": " << c.pixels();
    return o.str();
}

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

struct Fit {
    double slope = 0, intercept = 0, r2 = 0;
    int points = 0;
};

Fit fitLine(const std::vector<std::pair<double, double>>& xy) {
    Fit f;
    f.points = static_cast<int>(xy.size());
    if (xy.size() < 2) return f;
    double sx = 0, sy = 0;
    for (auto& p : xy) { sx += p.first; sy += p.second; }
    const double n = static_cast<double>(xy.size());
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0, syy = 0;
    for (auto& p : xy) {
        sxx += (p.first - mx) * (p.first - mx);
        sxy += (p.first - mx) * (p.second - my);
        syy += (p.second - my) * (p.second - my);
    }
    if (sxx <= 0) return f;
    f.slope = sxy / sxx;
    f.intercept = my - f.slope * mx;
    f.r2 = syy > 0 ? (sxy * sxy) / (sxx * syy) : 1.0;
    return f;
}

// Frame time against output pixels, one line per "Quality".
std::map<int, std::pair<std::string, Fit>> fitsByPixels(const Report& r) {
    std::map<int, std::vector<std::pair<double, double>>> points;
    std::map<int, std::string> names;
    for (const auto& f : r.frames) {
        points[f.config.quality].push_back({static_cast<double>(f.config.pixels()) / 1e6, f.frame.median});
        names[f.config.quality] = f.config.qualityName;
    }
    std::map<int, std::pair<std::string, Fit>> out;
    for (auto& [q, xy] : points) out[q] = {names[q], fitLine(xy)};
    return out;
}

// Frame time against grid cells, one line per output size.
std::map<long long, std::pair<std::string, Fit>> fitsByCells(const Report& r) {
    std::map<long long, std::vector<std::pair<double, double>>> points;
    std::map<long long, std::string> names;
    for (const auto& f : r.frames) {
        const long long key = f.config.pixels();
        points[key].push_back({static_cast<double>(f.config.cells()) / 1e5, f.frame.median});
        names[key] = std::to_string(f.config.width) + "x" + std::to_string(f.config.height);
    }
    std::map<long long, std::pair<std::string, Fit>> out;
    for (auto& [k, xy] : points) out[k] = {names[k], fitLine(xy)};
    return out;
}

// Frame time against cell-passes (cells times grid-size passes), per output.
std::map<long long, std::pair<std::string, Fit>> fitsByCellPasses(const Report& r) {
    std::map<long long, std::vector<std::pair<double, double>>> points;
    std::map<long long, std::string> names;
    for (const auto& f : r.frames) {
        const long long key = f.config.pixels();
        points[key].push_back({f.config.cellPasses() / 1e6, f.frame.median});
        names[key] = std::to_string(f.config.width) + "x" + std::to_string(f.config.height);
    }
    std::map<long long, std::pair<std::string, Fit>> out;
    for (auto& [k, xy] : points) out[k] = {names[k], fitLine(xy)};
    return out;
}

std::string jsonFit(const Fit& f) {
    std::ostringstream o;
    o << "{\"points\": " << f.points << ", \"slope_ms\": " << jsonNumber(f.slope)
      << ", \"intercept_ms\": " << jsonNumber(f.intercept) << ", \"r2\": " << jsonNumber(f.r2) << "}";
    return o.str();
}

// Fields of the waste check: in a steady frame these must be zero, apart
// from the one viewport query that the frame driver makes.
struct Waste {
    std::uint64_t extraQueries, errorChecks, recreations, allocations;
    bool any() const { return extraQueries || errorChecks || recreations || allocations; }
};

Waste wasteOf(const CallCounts& k) {
    return {k.getQueries() - std::min<std::uint64_t>(k.getQueries(), k.viewportQueries == 0 ? 0 : 1),
            k.errorChecks(), k.texturesCreated() + k.framebuffersCreated() + k.textureUploads(),
            k.allocations};
}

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
    s.stddev = samples.size() > 1 ? std::sqrt(var / static_cast<double>(samples.size() - 1)) : 0;
    s.min = samples.front();
    s.max = samples.back();
    s.median = percentile(samples, 0.5);
    s.p10 = percentile(samples, 0.1);
    s.p90 = percentile(samples, 0.9);
    return s;
}

const CopyTiming* copyAt(const Report& report, int width, int height) {
    for (const auto& c : report.copies)
        if (c.width == width && c.height == height) return &c;
    return nullptr;
}

double RendererRow::expectedMs(const RendererOutput& o) const {
    return std::max(pluginMs, (pluginCpuMs + o.encoderCpuMs) / std::max(1u, cores));
}

namespace {

std::string rendererSection(const Report& r) {
    std::ostringstream o;
    o << "\n## caldrift-render against the plugin alone\n\n";
    for (const RendererRow& row : r.renderers) {
        const Configuration& c = row.config;
        if (!row.error.empty()) {
            o << c.width << "x" << c.height << " \"" << c.qualityName << "\": not measured (" << row.error
              << ").\n";
            continue;
        }
        const int extra = row.longFrames - row.shortFrames;
        o << "The renderer runs as a child process on its built-in demo scene, `" << row.command
          << "`, once with OUTPUT a `.mp4` and once a PNG sequence (`frames/%04d.png`); `--fps " << fixed(row.fps, 0)
          << "` makes its step 1/" << fixed(row.fps, 0) << " s, one fluid step per frame. Its wall time and "
          << "its CPU time (with the ffmpeg it starts, from the child's resource usage) are taken around the "
          << "whole process, and a run of " << row.shortFrames << " frames is subtracted from one of "
          << row.longFrames << ": start-up, program compilation, the first frame and the encoder's flush "
          << "drop out, and every time below is per frame of the " << extra << " frames a longer render "
          << "adds. *Plugin alone* is the same " << extra << " demo frames through the plugin file in this "
          << "process at the same size, step and \"Quality\", after the same " << row.shortFrames
          << " frames before them: each frame's process call and `glFinish` (the upload of its input "
          << "comes before the timing), and this process's CPU time over them (the software renderer's "
          << "worker threads included). *Encoder alone* is the renderer's own frames (read back from its "
          << "PNG sequence) through the same writer code the renderer uses, with the same subtraction: for "
          << "`.mp4` ffmpeg with libx264 (its CPU time), for PNG libpng on one thread (that thread's CPU "
          << "time). Long renders and plugin-alone runs alternate, " << row.rounds << " round"
          << (row.rounds == 1 ? "" : "s") << "; the medians are shown. All in one run of the benchmark.\n\n";
        o << "*Expected* is what a frame of the renderer would take if reading back, bringing in the input "
             "and encoding all overlapped the plugin's frames, and the encoder only took its CPU time from "
             "the same cores: **t = max(p, (q + e) / c)**, with p the plugin alone's wall time per frame, "
             "q its CPU time per frame, e the encoder's CPU time per frame and c the cores ("
          << row.cores << " here). On a machine with a GPU, q is small and t = p: the encoder hides "
             "behind the plugin's frames. On a software renderer, whose worker threads already keep "
             "every core busy shading, the encoder's CPU time comes out of the plugin's and t is about "
             "p + e / c. Dividing e by c takes the encoding to spread over every core (libx264 does with its "
             "threads; PNG frames can be written several at a time); an encoder kept to one thread "
             "cannot make a frame in less than its own time per frame. The goal is *renderer / expected* (the renderer's frames per second over the "
             "expected frames per second) of at least 0.9: at most 10 % lost to everything that is "
             "neither the plugin nor the encoder's own work. Only a run on an otherwise idle machine "
             "says anything here: under load the scheduler shares the cores out by thread, and the "
             "renderer (its driver threads, its writer thread, ffmpeg's threads) has more threads than "
             "the plugin alone, so it gets more than its share and may even seem faster than the "
             "plugin alone.\n\n";
        o << "| Output | Renderer fps | Renderer ms | Plugin alone ms (CPU ms) | Encoder alone CPU ms | "
             "Expected ms | Renderer / plugin alone | **Renderer / expected** | Renderer CPU ms | "
             "CPU ms beyond plugin + encoder | Other load |\n";
        o << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const RendererOutput& out : row.outputs) {
            const double expected = row.expectedMs(out);
            o << "| " << out.name << " | ";
            if (out.rendererMs <= 0 || row.pluginMs <= 0) {
                o << "- | - | " << ms(row.pluginMs) << " (" << ms(row.pluginCpuMs) << ") | " << ms(out.encoderCpuMs)
                  << " | - | - | **-** | - | - | " << percent(out.otherLoad) << " |\n";
                continue;
            }
            o << fixed(1000.0 / out.rendererMs, 1) << " | " << ms(out.rendererMs) << " | " << ms(row.pluginMs)
              << " (" << ms(row.pluginCpuMs) << ") | " << ms(out.encoderCpuMs) << " | " << ms(expected) << " | "
              << fixed(row.pluginMs / out.rendererMs, 2) << " | **" << fixed(expected / out.rendererMs, 2)
              << "** | " << ms(out.rendererCpuMs) << " | "
              << signedMs(out.rendererCpuMs - row.pluginCpuMs - out.encoderCpuMs) << " | "
              << percent(out.otherLoad) << " |\n";
        }
        o << "\nOther load while the plugin ran alone: " << percent(row.pluginOtherLoad)
          << ". Drawing one frame of the demo scene on the CPU, which the renderer does for its input, "
             "takes "
          << ms(row.demoFrameCpuMs) << " ms (measured here, outside the plugin's frames).\n\n";
        o << "Why the numbers are what they are:\n\n";
        for (const RendererOutput& out : row.outputs) {
            const double expected = row.expectedMs(out);
            const double ratio = expected / out.rendererMs;
            const double beyond = out.rendererCpuMs - row.pluginCpuMs - out.encoderCpuMs;
            const double gap = out.rendererMs - expected;
            if (out.rendererMs <= 0 || row.pluginMs <= 0) {
                o << "- " << out.name << ": not measurable in this run: the longer render took no longer "
                  << "than the short one (other processes took " << percent(out.otherLoad)
                  << " of the cores).\n";
                continue;
            }
            o << "- " << out.name << ": " << ms(out.rendererMs) << " ms per frame against " << ms(expected)
              << " expected, " << fixed(ratio, 2) << " (goal " << (ratio >= 0.9 ? "met" : "missed") << "). ";
            if (out.otherLoad > 0.25 || row.pluginOtherLoad > 0.25)
                o << "Other processes took a quarter of the cores or more meanwhile: take these numbers "
                     "with caution. ";
            if (gap <= 0) {
                o << "The renderer loses nothing to the work around the plugin.";
            } else {
                const double byCpu = std::clamp(beyond / std::max(1u, row.cores), 0.0, gap);
                if (beyond > 0)
                    o << "The renderer used " << ms(beyond) << " ms of CPU per frame beyond the plugin's and "
                      << "the encoder's (drawing the demo scene, uploading it, copying the read-back, "
                         "converting alpha, writing to the encoder): spread over "
                      << row.cores << " cores that accounts for about " << ms(byCpu) << " of the " << ms(gap)
                      << " ms lost per frame. ";
                else
                    o << "The renderer used no more CPU per frame than the plugin and the encoder alone. ";
                o << "The other " << ms(gap - byCpu)
                  << " ms is time when the renderer's stages waited for one another instead of overlapping.";
            }
            o << "\n";
        }
    }
    return o.str();
}

}  // namespace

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

    o << "  \"renderer_vs_plugin\": [";
    for (std::size_t i = 0; i < r.renderers.size(); ++i) {
        const RendererRow& row = r.renderers[i];
        o << (i ? "," : "") << "\n    {" << jsonConfig(row.config) << ", \"fps\": " << jsonNumber(row.fps)
          << ", \"short_frames\": " << row.shortFrames << ", \"long_frames\": " << row.longFrames
          << ", \"rounds\": " << row.rounds << ", \"cores\": " << row.cores
          << ", \"error\": " << jsonString(row.error) << ", \"plugin_ms\": " << jsonNumber(row.pluginMs)
          << ", \"plugin_cpu_ms\": " << jsonNumber(row.pluginCpuMs)
          << ", \"plugin_other_load\": " << jsonNumber(row.pluginOtherLoad)
          << ", \"demo_frame_cpu_ms\": " << jsonNumber(row.demoFrameCpuMs) << ", \"outputs\": [";
        for (std::size_t k = 0; k < row.outputs.size(); ++k) {
            const RendererOutput& out = row.outputs[k];
            o << (k ? ", " : "") << "{\"output\": " << jsonString(out.name)
              << ", \"renderer_ms\": " << jsonNumber(out.rendererMs)
              << ", \"renderer_cpu_ms\": " << jsonNumber(out.rendererCpuMs)
              << ", \"encoder_cpu_ms\": " << jsonNumber(out.encoderCpuMs)
              << ", \"expected_ms\": " << jsonNumber(row.expectedMs(out))
              << ", \"renderer_over_expected\": " << jsonNumber(row.expectedMs(out) / out.rendererMs)
              << ", \"renderer_over_plugin\": " << jsonNumber(row.pluginMs / out.rendererMs)
              << ", \"other_load\": " << jsonNumber(out.otherLoad) << "}";
        }
        o << "]}";
    }
    o << "\n  ],\n";
    o << "  \"gpu_estimate_on_paper\": " << roofline::json(r.roofline) << ",\n";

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
        for (std::size_t p = 0; p < w.passes.size(); ++p)
            o << (p ? ", " : "") << "{\"program\": " << jsonString(w.passes[p].label)
              << ", \"draws\": " << jsonNumber(w.passes[p].draws) << ", \"ms\": " << jsonNumber(w.passes[p].ms)
              << "}";
        o << "]}}";
    }
    o << "\n  ],\n";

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
        const double ratio = c && c->copy.median > 0 ? f.frame.median / c->copy.median : NAN;
        o << (i ? "," : "") << "\n    {" << jsonConfig(f.config) << ", \"time\": " << jsonStats(f.frame)
          << ", \"ratio_to_copy\": " << jsonNumber(ratio) << ", \"other_load\": " << jsonNumber(f.otherLoad)
          << "}";
    }
    o << "\n  ],\n";

    o << "  \"frame_call\": [";
    for (std::size_t i = 0; i < r.calls.size(); ++i) {
        const CallTiming& c = r.calls[i];
        o << (i ? "," : "") << "\n    {" << jsonConfig(c.config) << ", \"wall\": " << jsonStats(c.wall)
          << ", \"thread_cpu\": " << jsonStats(c.cpu) << ", \"other_load\": " << jsonNumber(c.otherLoad) << "}";
    }
    o << "\n  ],\n";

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

    o << "  \"growth\": {\n    \"ms_per_megapixel\": [";
    {
        bool first = true;
        for (auto& [q, named] : fitsByPixels(r)) {
            (void)q;
            o << (first ? "" : ",") << "\n      {\"quality\": " << jsonString(named.first)
              << ", \"fit\": " << jsonFit(named.second) << "}";
            first = false;
        }
    }
    o << "\n    ],\n    \"ms_per_100k_cells\": [";
    {
        bool first = true;
        for (auto& [k, named] : fitsByCells(r)) {
            (void)k;
            o << (first ? "" : ",") << "\n      {\"output\": " << jsonString(named.first)
              << ", \"fit\": " << jsonFit(named.second) << "}";
            first = false;
        }
    }
    o << "\n    ],\n    \"ms_per_million_cell_passes\": [";
    {
        bool first = true;
        for (auto& [k, named] : fitsByCellPasses(r)) {
            (void)k;
            o << (first ? "" : ",") << "\n      {\"output\": " << jsonString(named.first)
              << ", \"fit\": " << jsonFit(named.second) << "}";
            first = false;
        }
    }
    o << "\n    ]\n  }\n}\n";
}

void writeMarkdown(const Report& r, const std::string& path) {
    const std::string kept = readKeptSection(path);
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
    if (!r.revision.empty()) o << "| Code | " << r.revision << " |\n";
    o << "| Date | " << r.date << " |\n";
    o << "| Time step | fixed, " << fixed(r.fixedStep * 1000.0, 3)
      << " ms (`FXZEV_FIXED_DT`): one fluid step and one spark update per frame, as at 60 fps |\n";
    o << "| Load average (1, 5, 15 min) | before " << r.loadBefore << "; after " << r.loadAfter << " |\n";
    if (r.quick) o << "| Run | quick (few samples; for checking the harness, not for numbers) |\n";
    if (!r.note.empty()) o << "| Note | " << r.note << " |\n";
    o << "\nParameters are the defaults (\"Source Mode\" \"Motion\", sparks on, \"Swirl\" 1) apart "
         "from \"Quality\"; the input alternates between two different pictures every frame, so "
         "the motion source fires everywhere the pictures differ. Each frame is one `plugMain` "
         "process call followed by `glFinish`, timed from before the call to after the finish.\n\n";

    // Frame time.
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
    for (const auto& f : r.frames) {
        const CopyTiming* c = copyAt(r, f.config.width, f.config.height);
        o << "| " << f.config.width << "x" << f.config.height << " | " << f.config.qualityName << " | "
          << f.config.gridWidth << "x" << f.config.gridHeight << " | " << f.frame.count << " | "
          << ms(f.frame.median) << " | " << ms(f.frame.p10) << " to " << ms(f.frame.p90) << " | "
          << ms(f.frame.min) << " | " << (c ? ms(c->copy.median) : "-") << " | "
          << (c && c->copy.median > 0 ? fixed(f.frame.median / c->copy.median, 1) : "-") << " | "
          << percent(f.otherLoad) << " |\n";
    }

    if (!r.renderers.empty()) o << rendererSection(r);

    // CPU call.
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

    // Lifecycle.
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

    // Work.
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
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        for (const auto& [name, n] : rows) o << "| `" << name << "` | " << n << " |\n";

        o << "\nSet-up work, for comparison (same configuration): instantiation links "
          << w.instantiate.programsBuilt() << " programs with " << w.instantiate.getQueries()
          << " glGet* queries; the first frame creates " << w.firstFrame.texturesCreated()
          << " textures and " << w.firstFrame.framebuffersCreated() << " framebuffers with "
          << w.firstFrame.errorChecks() << " error checks and " << w.firstFrame.allocations
          << " heap allocations.\n";
    }

    // Where the time goes.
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
        std::vector<std::string> labels;
        for (const WorkCount* w : profiled)
            for (const auto& p : w->passes)
                if (std::find(labels.begin(), labels.end(), p.label) == labels.end()) labels.push_back(p.label);
        for (const auto& label : labels) {
            o << "| " << label << " |";
            for (const WorkCount* w : profiled) {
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
            o << " " << ms(std::max(0.0, w->profiledCallMs - drawn)) << " |";
        }
        o << "\n| **Whole call, profiled** |";
        for (const WorkCount* w : profiled) o << " **" << ms(w->profiledCallMs) << "** |";
        o << "\n";
    }

    // Growth.
    if (!r.frames.empty()) {
        o << "\n## How cost grows\n\n";
        o << "Least-squares lines through the medians above. Against output pixels, per "
             "\"Quality\" (fire layer, composite and sparks run at output size):\n\n";
        o << "| Quality | ms per megapixel | ms at 0 pixels | R² | Points |\n|---|---:|---:|---:|---:|\n";
        for (auto& [q, named] : fitsByPixels(r)) {
            (void)q;
            o << "| " << named.first << " | " << ms(named.second.slope) << " | "
              << ms(named.second.intercept) << " | " << fixed(named.second.r2, 3) << " | "
              << named.second.points << " |\n";
        }
        o << "\nA line that fits badly (R² well below 1) means the medians were disturbed, "
             "usually by other work on the machine.\n";
        o << "\nAgainst grid cells, per output size (emission, history, the fluid step and the "
             "glow run at grid size; \"High\" and \"Ultra\" also run 30 Jacobi iterations "
             "instead of 20, so the line mixes both):\n\n";
        o << "| Output | ms per 100k cells | ms at 0 cells | R² | Points |\n|---|---:|---:|---:|---:|\n";
        for (auto& [k, named] : fitsByCells(r)) {
            (void)k;
            o << "| " << named.first << " | " << ms(named.second.slope) << " | "
              << ms(named.second.intercept) << " | " << fixed(named.second.r2, 3) << " | "
              << named.second.points << " |\n";
        }
        o << "\nThe same against cell-passes (grid cells times the passes run at grid size: "
             "emission, history, the step's passes with their Jacobi iterations, and the two "
             "quarter-size blur passes), which takes the change of iteration count out:\n\n";
        o << "| Output | ms per million cell-passes | ms at 0 | R² | Points |\n|---|---:|---:|---:|---:|\n";
        for (auto& [k, named] : fitsByCellPasses(r)) {
            (void)k;
            o << "| " << named.first << " | " << ms(named.second.slope) << " | "
              << ms(named.second.intercept) << " | " << fixed(named.second.r2, 3) << " | "
              << named.second.points << " |\n";
        }
    }

    if (!r.roofline.empty()) o << roofline::markdownSection(r.roofline);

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
