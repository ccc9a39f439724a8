#pragma once
// What one benchmark run found, and how it is written: a JSON file for
// machines and a Markdown page for people.
#include <string>
#include <vector>

#include "bench/gl_counters.h"

namespace bench {

// Order statistics of a set of samples, in milliseconds.
struct Stats {
    std::size_t count = 0;
    double median = 0, mean = 0, stddev = 0, min = 0, max = 0, p10 = 0, p90 = 0;
};
Stats summarize(std::vector<double> samples);

struct Configuration {
    int width = 0;
    int height = 0;
    int quality = 0;           // "Quality" option index
    std::string qualityName;
    int gridWidth = 0;         // simulation grid for this output and quality
    int gridHeight = 0;
    long long pixels() const { return static_cast<long long>(width) * height; }
    long long cells() const { return static_cast<long long>(gridWidth) * gridHeight; }
    int pressureIterations() const { return quality >= 2 ? 30 : 20; }
    // Cells shaded at grid size per frame: emission, history and the step's
    // passes at full grid size, the two blur passes at a quarter of it.
    double cellPasses() const { return static_cast<double>(cells()) * (10 + pressureIterations() + 0.5); }
    // Draws a steady frame needs with one fluid step, vorticity and sparks on:
    // emission, history, the step's 8 passes plus its Jacobi iterations, two
    // blur passes, the spark update, fire, composite and the spark draw.
    int expectedDrawCalls() const { return 2 + 8 + pressureIterations() + 2 + 1 + 3; }
};

struct FrameTiming {
    Configuration config;
    Stats frame;  // process call + glFinish
    double otherLoad = -1;  // share of the cores other processes used meanwhile
};

struct CopyTiming {
    int width = 0;
    int height = 0;
    Stats copy;  // one textured full-screen triangle + glFinish
    double otherLoad = -1;
};

struct CallTiming {
    Configuration config;
    Stats wall;  // the plugMain frame call alone, GPU idle before, not waited for
    Stats cpu;   // the calling thread's CPU time over the same call
    double otherLoad = -1;
};

struct LifecycleTiming {
    int width = 0;
    int height = 0;
    std::string qualityName;
    Stats instantiate;    // code 18
    Stats firstFrame;     // the first code 17 after it, + glFinish
    Stats deinstantiate;  // code 19
};

// One program's share of a frame: draws and their time, per frame.
struct PassTime {
    std::string label;
    double draws = 0;
    double ms = 0;
};

struct WorkCount {
    Configuration config;
    int frames = 0;            // steady frames counted, each separately
    CallCounts steady;         // the last counted frame
    CallCounts steadyMax;      // per field, the largest value over the counted frames
    CallCounts steadyMin;      // per field, the smallest
    CallCounts instantiate;    // code 18
    CallCounts firstFrame;     // the first frame: targets created
    // Frames run with every draw finished and timed on its own (not the
    // counted frames): where the time goes, by program, in frame order.
    int profiledFrames = 0;
    double profiledCallMs = 0;  // the whole process call of such a frame
    std::vector<PassTime> passes;
};

// caldrift-render against the plugin alone, for one kind of output. Times
// are per frame, from the frames beyond a short run's (what a longer run
// adds), so start-up, compiling and the encoder's flush drop out.
struct RendererOutput {
    std::string name;         // ".mp4 (H.264)", "PNG sequence"
    std::string encoder;      // what encodes it, as the renderer does
    double rendererMs = 0;    // caldrift-render's wall time
    double rendererCpuMs = 0; // its CPU time, with the ffmpeg it ran
    double encoderCpuMs = 0;  // the same encoder alone on the renderer's frames
    double encoderMs = 0;     // its wall time alone (-1 when not meaningful)
    double otherLoad = -1;
};

struct RendererRow {
    Configuration config;
    double fps = 0;           // the renderer's --fps; the bench's fixed step is 1/fps too
    int shortFrames = 0;      // frames of the short runs
    int longFrames = 0;       // frames of the long runs
    int rounds = 0;           // long runs and plugin-alone runs, interleaved; medians kept
    unsigned cores = 0;
    double pluginMs = 0;      // plugin alone: process call + glFinish
    double pluginCpuMs = 0;   // plugin alone: CPU of the whole process over the same frames
    double pluginOtherLoad = -1;
    double demoFrameCpuMs = 0;  // drawing one frame of the demo scene on the CPU, as the renderer does
    std::vector<RendererOutput> outputs;
    std::string command;      // the renderer's command line (output name left out)
    std::string error;        // set when the row could not be measured

    // Renderer time per frame if everything around the plugin overlapped and
    // the encoder only took its CPU time from the same cores.
    double expectedMs(const RendererOutput& o) const;
};

struct Report {
    std::string renderer;
    std::string glVersion;
    std::string cpuModel;
    unsigned cores = 0;
    std::string buildType;
    std::string date;
    std::string plugin;
    double fixedStep = 0;
    std::string loadBefore;  // /proc/loadavg at the start and the end
    std::string loadAfter;
    std::string note;
    std::string revision;
    bool quick = false;

    std::vector<WorkCount> work;
    std::vector<CopyTiming> copies;
    std::vector<FrameTiming> frames;
    std::vector<CallTiming> calls;
    std::vector<LifecycleTiming> lifecycles;
    std::vector<RendererRow> renderers;
    // Configurations of the on-paper GPU estimate.
    std::vector<Configuration> roofline;
};

// The copy timing at this size, or null.
const CopyTiming* copyAt(const Report& report, int width, int height);

void writeJson(const Report& report, const std::string& path);
// Writes the page; the part of an existing page below the keep marker (a
// hand-written record of changes, before and after) is carried over.
void writeMarkdown(const Report& report, const std::string& path);

}  // namespace bench
