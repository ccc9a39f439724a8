// The report's renderer rows: caldrift-render against the plugin alone and
// the encoder alone, what a frame would take if everything overlapped, and
// why the numbers are what they are.
#include <algorithm>

#include "bench/report_format.h"
#include "bench/report_sections.h"

namespace bench {

using namespace format;

// Takes the larger of the plugin's wall time and the CPU work of plugin plus encoder shared over
// the cores, with zero cores counted as one. Example: p 10, q 12, e 20 on 8 cores gives max(10, 4)
// = 10; p 40, q 300, e 40 gives max(40, 42.5) = 42.5.
double RendererRow::expectedMs(const RendererOutput& o) const {
    return std::max(pluginMs, (pluginCpuMs + o.encoderCpuMs) / std::max(1u, cores));
}

// Writes one object per row, rows with an error included, with their error text (empty when
// measured) and whatever numbers they hold.
void jsonRenderers(std::ostream& o, const Report& r) {
    o << "  \"renderer_vs_plugin\": [";
    for (std::size_t i = 0; i < r.renderers.size(); ++i) {
        const RendererRow& row = r.renderers[i];
        // jsonConfig supplies fields without braces, so the row's object is opened here and
        // continued with the row's own members.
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
    // Ends with a comma because writeJson puts further members after this array.
    o << "\n  ],\n";
}

void markdownRenderers(std::ostream& o, const Report& r) {
    if (r.renderers.empty()) return;
    o << "\n## caldrift-render against the plugin alone\n\n";
    for (const RendererRow& row : r.renderers) {
        const Configuration& c = row.config;
        // A row that could not be measured gets a single line with its size, quality and error,
        // and no table.
        if (!row.error.empty()) {
            o << c.width << "x" << c.height << " \"" << c.qualityName << "\": not measured (" << row.error
              << ").\n";
            continue;
        }
        // Frames the long run adds over the short one; with the default 20 and 140 this is 120,
        // the frames every per-frame time covers.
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
        // The formula stated here is the one expectedMs computes; the two have to change together.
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
            // A zero or negative time means the long run took no longer than the short one, so
            // every ratio column is a dash while the plugin and encoder numbers are still shown.
            if (out.rendererMs <= 0 || row.pluginMs <= 0) {
                o << "- | - | " << ms(row.pluginMs) << " (" << ms(row.pluginCpuMs) << ") | " << ms(out.encoderCpuMs)
                  << " | - | - | **-** | - | - | " << percent(out.otherLoad) << " |\n";
                continue;
            }
            // Frames per second are 1000 over the per-frame ms: 12.5 ms gives 80.0.
            o << fixed(1000.0 / out.rendererMs, 1) << " | " << ms(out.rendererMs) << " | " << ms(row.pluginMs)
              << " (" << ms(row.pluginCpuMs) << ") | " << ms(out.encoderCpuMs) << " | " << ms(expected) << " | "
              << fixed(row.pluginMs / out.rendererMs, 2) << " | **" << fixed(expected / out.rendererMs, 2)
              << "** | " << ms(out.rendererCpuMs) << " | "
              << signedMs(out.rendererCpuMs - row.pluginCpuMs - out.encoderCpuMs) << " | "
              << percent(out.otherLoad) << " |\n";
        }
        // A load of -1 (not measured) prints as a dash through percent.
        o << "\nOther load while the plugin ran alone: " << percent(row.pluginOtherLoad)
          << ". Drawing one frame of the demo scene on the CPU, which the renderer does for its input, "
             "takes "
          << ms(row.demoFrameCpuMs) << " ms (measured here, outside the plugin's frames).\n\n";
        o << "Why the numbers are what they are:\n\n";
        for (const RendererOutput& out : row.outputs) {
            const double expected = row.expectedMs(out);
            const double ratio = expected / out.rendererMs;
            const double beyond = out.rendererCpuMs - row.pluginCpuMs - out.encoderCpuMs;
            // A positive gap is the wall time per frame the renderer spends above the expected
            // time.
            const double gap = out.rendererMs - expected;
            if (out.rendererMs <= 0 || row.pluginMs <= 0) {
                o << "- " << out.name << ": not measurable in this run: the longer render took no longer "
                  << "than the short one (other processes took " << percent(out.otherLoad)
                  << " of the cores).\n";
                continue;
            }
            o << "- " << out.name << ": " << ms(out.rendererMs) << " ms per frame against " << ms(expected)
              << " expected, " << fixed(ratio, 2) << " (goal " << (ratio >= 0.9 ? "met" : "missed") << "). ";
            // A quarter of the cores used by other processes, during either the renderer's runs or
            // the plugin-alone runs, flags the numbers.
            if (out.otherLoad > 0.25 || row.pluginOtherLoad > 0.25)
                o << "Other processes took a quarter of the cores or more meanwhile: take these numbers "
                     "with caution. ";
            if (gap <= 0) {
                o << "The renderer loses nothing to the work around the plugin.";
            } else {
                // The extra CPU spread over the cores, held between zero and the gap so the
                // waiting part after it is never negative. Example: 24 ms beyond on 8 cores with a
                // 5 ms gap gives 3 ms by CPU and 2 ms of waiting; a negative beyond gives 0,
                // leaving the whole gap to waiting.
                const double byCpu = std::clamp(beyond / std::max(1u, row.cores), 0.0, gap);
                if (beyond > 0)
                    o << "The renderer used " << ms(beyond) << " ms of CPU per frame beyond the plugin's and "
                      << "the encoder's (drawing the demo scene, uploading it, copying the read-back, "
                         "converting alpha, writing to the encoder): spread over "
                      << row.cores << " cores that accounts for about " << ms(byCpu) << " of the " << ms(gap)
                      << " ms lost per frame. ";
                else
                    o << "The renderer used no more CPU per frame than the plugin and the encoder alone. ";
                // Whatever part of the gap the extra CPU does not explain is put down to stages
                // waiting on one another.
                o << "The other " << ms(gap - byCpu)
                  << " ms is time when the renderer's stages waited for one another instead of overlapping.";
            }
            o << "\n";
        }
    }
}

}  // namespace bench
