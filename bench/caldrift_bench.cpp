// caldrift_bench: what a frame of the plugin costs and what work it does.
//
// 1. Work counts: a Caldrift instance driven in-process through the same
//    dispatcher the plugin exports (ffgl::dispatch), with every GL call of
//    the code base and every operator new counted, frame by frame.
// 2. Timings, through Google Benchmark: the built plugin file loaded by the
//    host library and driven as a host does (codes 18, 17, 19), next to a
//    plain textured copy at the same size. Every frame is finished with
//    glFinish before the next is timed.
// 3. caldrift-render against the plugin alone (bench/render_row.h), and on
//    paper what a frame would cost on two reference GPUs (bench/roofline.h).
// All of it ends up in a JSON file and a Markdown page, written only by a
// full run: listing the benchmarks (--benchmark_list_tests) or running some
// of them (--benchmark_filter) only prints to the console.
//
// Own flags (the rest go to Google Benchmark):
//   --json=PATH --markdown=PATH   where to write the results (nothing is written
//                                 without them; scripts/bench.sh names docs/)
//   --quick                       few frames: checks the harness, not for numbers
//   --counts-only                 work counts only, no timing
//   --count-at=WxH                count work at this output size only
//   --note=TEXT                   a line for the page (e.g. "machine shared")
//   --revision=TEXT               the code's revision, for the page
//   --plugin=PATH                 plugin file (default: the one built with this)
//   --render=PATH                 caldrift-render (default: the one built with this)
//   --trace-allocations           print a backtrace for every counted allocation
//   --fail-on-waste               exit 1 when a steady frame does wasted work
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/copy_pass.h"
#include "bench/gl_counters.h"
#include "bench/machine_load.h"
#include "bench/motion_pictures.h"
#include "bench/render_row.h"
#include "bench/report.h"
#include "bench/roofline.h"
#include "effect/caldrift.h"
#include "ffgl/ffgl_plugin.h"
#include "host/host.h"
#include "host/host_gl.h"

#ifndef CALDRIFT_BENCH_RENDER
// An empty default makes rendererBenchmark fail its executable check and record an error row, so
// the other benchmarks still run when the build names no renderer.
#define CALDRIFT_BENCH_RENDER ""
#endif
#ifndef CALDRIFT_BENCH_BUILD_TYPE
// Copied into report.buildType as is; "unknown" only when the build leaves the macro undefined.
#define CALDRIFT_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

using bench::Configuration;
using bench::LoadWindow;
using bench::nowMs;
using bench::OtherLoad;
using bench::Report;
using bench::threadCpuMs;

// One sixtieth of a second: main exports it as FXZEV_FIXED_DT (formatted "%.10f") and reads it
// back for the report, and rendererBenchmark turns it into 60 fps.
constexpr double kFixedStep = 1.0 / 60.0;
// Indexed by quality 0 to 3, the same index passed to makeConfig, countWork and every registration
// loop, which all stop at 4.
const char* const kQualityNames[4] = {"Performance", "Balanced", "High", "Ultra"};
// The grid's shorter side for each quality before clamping; makeConfig scales the longer side by
// the output's aspect.
const int kQualityBase[4] = {160, 224, 300, 384};

struct Size {
    int width, height;
};
// The three output sizes for both the work counts and the timings; all are 16:9, so makeConfig
// always takes its landscape branch for them.
const Size kSizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};

// Filled by takeOption from the command line before Google Benchmark sees the remaining arguments.
struct Options {
    std::string json;
    std::string markdown;
    // Unlike the renderer path, this file gives CALDRIFT_PLUGIN_PATH no fallback, so the build
    // must define it.
    std::string plugin = CALDRIFT_PLUGIN_PATH;
    std::string renderer = CALDRIFT_BENCH_RENDER;
    std::string note;
    std::string revision;
    int countWidth = 0;  // --count-at; 0 = the three benchmark sizes
    // Set together with countWidth by --count-at and read only when countWidth is positive.
    int countHeight = 0;
    bool quick = false;
    bool countsOnly = false;
    bool traceAllocations = false;
    bool failOnWaste = false;
};
Options options;
// Shared by every stage: runWorkCounts, rendererBenchmark, collectTimings and main all add to it,
// and main writes it out at the end.
Report report;

// Frames per configuration: warm-up frames when its instance is new, and
// timed frames per repetition.
struct FrameBudget {
    int warmup, timed;
};
// Each timed configuration runs three repetitions (one with --quick); main's random interleaving
// makes repetitions of different configurations alternate.
int repetitions() { return options.quick ? 1 : 3; }
// Larger outputs get fewer frames to keep the run short; at 1920 wide a new fixture warms up with
// 3 frames, then each repetition times 4.
FrameBudget frameBudget(int width) {
    if (options.quick) return {2, 4};
    if (width <= 640) return {8, 15};
    if (width <= 1280) return {5, 8};
    return {3, 4};
}
// The copy is cheap, so it gets more timed frames: 60 at 640 wide, 40 at 1280, 20 at 1920, after 5
// warm-up frames.
FrameBudget copyBudget(int width) {
    if (options.quick) return {2, 10};
    return {5, width <= 640 ? 60 : (width <= 1280 ? 40 : 20)};
}

int roundHalfAway(double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// The grid the effect derives from the output and "Quality".
Configuration makeConfig(int width, int height, int quality) {
    // Mirrors the effect's grid sizing: the shorter side is the quality's base and the longer side
    // is the base scaled by the aspect, both clamped to 16..1024. For 1920x1080 Balanced, aspect
    // 1.7778 and base 224 give 398x224; Ultra gives round(682.67) = 683 by 384. countWork checks
    // this against the grid the effect really built.
    Configuration c;
    c.width = width;
    c.height = height;
    c.quality = quality;
    c.qualityName = kQualityNames[quality];
    // max(height, 1) keeps a zero height from dividing by zero.
    const float aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
    const int base = kQualityBase[quality];
    // An aspect of exactly 1 takes this branch, so a square output gets base by base.
    if (aspect >= 1.0f) {
        c.gridWidth = std::clamp(roundHalfAway(base * static_cast<double>(aspect)), 16, 1024);
        c.gridHeight = std::clamp(base, 16, 1024);
    } else {
        c.gridWidth = std::clamp(base, 16, 1024);
        c.gridHeight = std::clamp(roundHalfAway(base / static_cast<double>(aspect)), 16, 1024);
    }
    return c;
}

// Two different pictures uploaded once per size; alternating them makes every frame's input differ
// from the previous frame's.
struct Inputs {
    fxhost::InputTexture a, b;
    Inputs(int width, int height) : a(width, height), b(width, height) {
        a.upload(bench::motionPicture(width, height, 0).data());
        b.upload(bench::motionPicture(width, height, 1).data());
    }
    // An odd index gives b and an even one gives a, so running frame counters can be passed
    // straight in.
    const fxhost::InputTexture& operator[](long i) const { return (i & 1) ? b : a; }
};

using fxhost::bindOutput;
using fxhost::ProcessRecord;

// ---------------------------------------------------------------------------
// Work counts, in-process.

ffgl::CFFGLPlugin* createCaldrift() { return new caldrift::Caldrift(); }

// Registers the in-process factory, then sends kInitialiseV2 through the same dispatcher;
// runWorkCounts calls it once, before any instance is made.
void registerInProcessPlugin() {
    ffgl::PluginRegistration r;
    r.factory = &createCaldrift;
    r.uniqueId = "QZCD";
    r.name = "ZEV FX Caldrift";
    ffgl::registerPlugin(r);
    ffgl::FFMixed none;
    none.PointerValue = nullptr;
    ffgl::dispatch(ffgl::kInitialiseV2, none, nullptr);
}

// Applies f to each counter pair, so the steady maximum and minimum are folded field by field. A
// CallCounts field not named here keeps the value of the first steady frame.
template <typename F>
void forEachField(bench::CallCounts& out, const bench::CallCounts& in, F f) {
    for (std::size_t i = 0; i < out.gl11.size(); ++i) f(out.gl11[i], in.gl11[i]);
    for (std::size_t i = 0; i < out.api.size(); ++i) f(out.api[i], in.api[i]);
    f(out.viewportQueries, in.viewportQueries);
    f(out.programBindsNonZero, in.programBindsNonZero);
    f(out.textureBindsNonZero, in.textureBindsNonZero);
    f(out.instancedDraws, in.instancedDraws);
    f(out.allocations, in.allocations);
    f(out.allocatedBytes, in.allocatedBytes);
    f(out.driverAllocations, in.driverAllocations);
}

// Builds a fresh instance through the dispatcher and counts its instantiation alone, then runs 1 +
// warm-up + counted frames. Frame 0 becomes firstFrame, frames 1..warmup are ignored, and later
// frames become the steady ones. With --quick, total = 5: frame 0 is first, frames 1–2 warm up and
// frames 3–4 are steady, so frames = 2. A few draw-profiled frames follow, then the instance is
// destroyed.
bench::WorkCount countWork(int width, int height, int quality) {
    bench::WorkCount w;
    w.config = makeConfig(width, height, quality);
    Inputs inputs(width, height);
    fxhost::OutputTarget output(width, height);

    // The viewport covers the whole output, starting at the origin.
    const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height)};
    // The wrappers go in before instantiation so the instance's setup calls are counted too; both
    // return paths below remove them.
    bench::installGlApiWrappers();
    bench::startCounting();
    const ffgl::FFMixed instance = ffgl::dispatch(ffgl::kInstantiateGL, ffgl::mixedPointer(&viewport), nullptr);
    w.instantiate = bench::stopCounting();
    // Either a kFail answer or a null pointer means no instance was made.
    if (instance.UIntValue == ffgl::kFail || !instance.PointerValue) {
        bench::removeGlApiWrappers();
        throw fxhost::HostError("in-process instance failed to instantiate");
    }
    // The instance handle is the plugin object itself; the cast reaches its programs and solver
    // for the profile and the grid check.
    auto* effect = dynamic_cast<caldrift::Caldrift*>(static_cast<ffgl::CFFGLPlugin*>(instance.PointerValue));

    ffgl::SetParameterStruct set{};
    set.ParameterNumber = static_cast<std::uint32_t>(effect->qualityParam);
    // Clearing the whole value before its 32 bits are written keeps any wider bytes zero.
    set.NewParameterValue.PointerValue = nullptr;
    // Quality travels as the bit pattern of a float: quality 2 is sent as 2.0f.
    set.NewParameterValue.UIntValue = ffgl::floatBits(static_cast<float>(quality));
    ffgl::dispatch(ffgl::kSetParameter, ffgl::mixedPointer(&set), instance.PointerValue);

    // A fixed, small budget regardless of size, since counts settle after a few frames.
    const FrameBudget budget = options.quick ? FrameBudget{2, 2} : FrameBudget{3, 3};
    const int total = 1 + budget.warmup + budget.timed;
    for (int i = 0; i < total; ++i) {
        ProcessRecord rec(inputs[i], output);
        // The output is bound before counting starts, so the host's own binding is not billed to
        // the frame.
        bindOutput(output);
        bench::startCounting();
        const ffgl::FFMixed answer = ffgl::dispatch(ffgl::kProcessOpenGL, ffgl::mixedPointer(&rec.record),
                                                    instance.PointerValue);
        const bench::CallCounts counted = bench::stopCounting();
        // Unbinding and glFinish come after stopCounting, so they also stay out of the frame's
        // count.
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
        if (answer.UIntValue != ffgl::kSuccess) throw fxhost::HostError("in-process frame failed");
        if (i == 0) {
            w.firstFrame = counted;
        } else if (i > budget.warmup) {
            if (w.frames == 0) {
                w.steadyMax = counted;
                w.steadyMin = counted;
            } else {
                // Each field keeps its worst and best steady value across the steady frames;
                // steadyWaste later judges by the maximum.
                forEachField(w.steadyMax, counted, [](std::uint64_t& o, std::uint64_t v) { o = std::max(o, v); });
                forEachField(w.steadyMin, counted, [](std::uint64_t& o, std::uint64_t v) { o = std::min(o, v); });
            }
            // steady holds the last steady frame's counts.
            w.steady = counted;
            ++w.frames;
        }
    }
    // Where the time goes: a few more frames with every draw timed alone.
    const std::vector<std::pair<const gl::ShaderProgram*, const char*>> programs = {
        {&effect->emitProgram, "cd_emit"},
        {&effect->luminanceProgram, "cd_lum"},
        {&effect->solver.advectVelocity, "fluid_advv"},
        {&effect->solver.advectScalars, "fluid_advs"},
        {&effect->solver.inject, "fluid_inject"},
        {&effect->solver.forces, "fluid_forces"},
        {&effect->solver.curlProgram, "fluid_curl"},
        {&effect->solver.vorticity, "fluid_vort"},
        {&effect->solver.divergenceProgram, "fluid_div"},
        {&effect->solver.jacobi, "fluid_jacobi"},
        {&effect->solver.gradient, "fluid_grad"},
        {&effect->blurProgram, "cd_blur"},
        {&effect->sparkUpdateProgram, "cd_pupd"},
        {&effect->fireProgram, "cd_fire"},
        {&effect->compositeProgram, "cd_comp"},
        {&effect->sparkDrawProgram, "cd_pdraw"},
    };
    // The profiled frames continue the frame index from total, so the pictures keep alternating
    // after the counted frames.
    const int profiled = options.quick ? 1 : 2;
    std::map<GLuint, bench::DrawTime> booked;
    double callMs = 0;
    for (int i = 0; i < profiled; ++i) {
        ProcessRecord rec(inputs[total + i], output);
        bindOutput(output);
        // Finishing before the clock starts keeps earlier frames' GPU work out of this frame's
        // time.
        glFinish();
        bench::setDrawProfiling(true);
        bench::startCounting();
        const double t0 = nowMs();
        ffgl::dispatch(ffgl::kProcessOpenGL, ffgl::mixedPointer(&rec.record), instance.PointerValue);
        // callMs covers the call and the GPU's completion of its work, with per-draw profiling
        // switched on.
        glFinish();
        callMs += nowMs() - t0;
        bench::stopCounting();
        bench::setDrawProfiling(false);
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Per-program draw counts and times for this frame, keyed by GL program name; they are
        // summed over the profiled frames and averaged below.
        for (const auto& [program, t] : bench::takeDrawProfile()) {
            booked[program].draws += t.draws;
            booked[program].ms += t.ms;
        }
    }
    w.profiledFrames = profiled;
    w.profiledCallMs = callMs / profiled;
    // Known programs are reported in the listed order. A program whose name is 0 or that drew
    // nothing is skipped. Each match is erased, so only unlisted programs remain for the loop that
    // follows.
    for (const auto& [prog, label] : programs) {
        auto found = booked.find(prog->program);
        if (prog->program == 0 || found == booked.end()) continue;
        w.passes.push_back({label, static_cast<double>(found->second.draws) / profiled,
                            found->second.ms / profiled});
        booked.erase(found);
    }
    for (const auto& [program, t] : booked)  // draws under a program not listed above
        w.passes.push_back({"program " + std::to_string(program), static_cast<double>(t.draws) / profiled,
                            t.ms / profiled});

    // The check runs only when the solver reports a nonzero width. On a mismatch the report takes
    // the effect's grid, so the page shows what actually ran.
    if (effect->solver.gridWidth != 0 &&
        (effect->solver.gridWidth != w.config.gridWidth || effect->solver.gridHeight != w.config.gridHeight)) {
        std::fprintf(stderr, "caldrift_bench: %dx%d %s: the effect's grid is %dx%d, expected %dx%d\n",
                     width, height, w.config.qualityName.c_str(), effect->solver.gridWidth,
                     effect->solver.gridHeight, w.config.gridWidth, w.config.gridHeight);
        w.config.gridWidth = effect->solver.gridWidth;
        w.config.gridHeight = effect->solver.gridHeight;
    }
    ffgl::FFMixed none;
    none.PointerValue = nullptr;
    // Destroying each instance before the next size's instance is made means only one is alive at
    // a time.
    ffgl::dispatch(ffgl::kDeinstantiateGL, none, instance.PointerValue);
    bench::removeGlApiWrappers();
    return w;
}

// Counts 3 sizes × 4 qualities = 12 configurations, or just 4 when --count-at names one size. Each
// configuration gets its own instance.
void runWorkCounts() {
    registerInProcessPlugin();
    // Allocation backtraces are switched on only for the counting and off again afterwards, so the
    // timings never print them.
    bench::setTraceAllocations(options.traceAllocations);
    std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
    if (options.countWidth > 0) sizes = {{options.countWidth, options.countHeight}};
    for (const Size& s : sizes) {
        for (int q = 0; q < 4; ++q) {
            std::fprintf(stderr, "caldrift_bench: counting work at %dx%d %s\n", s.width, s.height,
                         kQualityNames[q]);
            report.work.push_back(countWork(s.width, s.height, q));
        }
    }
    bench::setTraceAllocations(false);
}

// ---------------------------------------------------------------------------
// Timings, through the plugin file.

std::unique_ptr<fxhost::PluginLibrary> library;
// Created in main just before the timed benchmarks run and reset right after them, while the GL
// context is still alive.
std::unique_ptr<bench::CopyPass> copyPass;

// What a, b and c hold depends on the kind. Copy and frame runs use a for wall milliseconds. Call
// runs use a for wall time and b for thread CPU time. Lifecycle runs use a, b and c for
// instantiation, first frame and deinstantiation. load tracks other load during the timed windows.
struct Samples {
    std::vector<double> a, b, c;
    OtherLoad load;
};
// Repetitions of one benchmark append to the same vectors, so the summary covers every repetition.
std::map<std::string, Samples> samples;  // by benchmark name

// ms holds the samples of every repetition so far, so the second repetition's counters summarize
// the first two.
void setStatsCounters(benchmark::State& state, const std::vector<double>& ms) {
    const bench::Stats s = bench::summarize(ms);
    state.counters["median_ms"] = s.median;
    state.counters["p10_ms"] = s.p10;
    state.counters["p90_ms"] = s.p90;
}

// What a timed configuration keeps between its repetitions: its pictures,
// its output and, for the plugin's runs, its instance. Repetitions of all
// configurations are interleaved, so that a machine whose load drifts (other
// work on the same cores) spreads the drift over every configuration alike.
struct Fixture {
    Inputs inputs;
    fxhost::OutputTarget output;
    std::unique_ptr<fxhost::Instance> instance;
    // Keeps counting across repetitions, so each repetition starts on the picture after the last
    // one used.
    long frame = 0;
    Fixture(int width, int height) : inputs(width, height), output(width, height) {}
};
// Fixtures own plugin instances, so main clears this map before it unloads the library.
std::map<std::string, std::unique_ptr<Fixture>> fixtures;

// The first call for a name builds the fixture (and, for the plugin, an instance set to the
// quality) and warms up with the full budget. Later repetitions warm up with 2 frames. At 1280
// wide, the plugin warms up with 5 frames, then 2 per later repetition. The closing glFinish lets
// the timed loop start with the GPU idle.
Fixture& fixtureFor(const std::string& name, int width, int height, int quality, bool plugin) {
    std::unique_ptr<Fixture>& f = fixtures[name];
    const FrameBudget budget = plugin ? frameBudget(width) : copyBudget(width);
    int warmup = 2;  // caches went cold while other configurations ran
    if (!f) {
        f = std::make_unique<Fixture>(width, height);
        if (plugin) {
            f->instance = std::make_unique<fxhost::Instance>(*library, width, height);
            f->instance->set("Quality", kQualityNames[quality]);
        }
        warmup = budget.warmup;
    }
    for (int i = 0; i < warmup; ++i, ++f->frame) {
        if (plugin)
            f->instance->process(f->inputs[f->frame], f->output);
        else
            copyPass->draw(f->inputs[f->frame].texture(), 1, 1, f->output.framebuffer(), width, height);
    }
    glFinish();
    return *f;
}

void copyBenchmark(benchmark::State& state, std::string name, int width, int height) {
    // The copy has no quality, so 0 is passed and ignored.
    Fixture& f = fixtureFor(name, width, height, 0, false);
    std::vector<double>& ms = samples[name].a;
    for (auto _ : state) {
        // The window spans the draw and glFinish, so load from other work is recorded for exactly
        // the timed span.
        LoadWindow window(samples[name].load);
        const double t0 = nowMs();
        copyPass->draw(f.inputs[f.frame].texture(), 1, 1, f.output.framebuffer(), width, height);
        glFinish();
        const double t = nowMs() - t0;
        // Manual time makes Google Benchmark report this wall time, which includes the GPU
        // finishing the draw, instead of its own clock.
        state.SetIterationTime(t / 1000.0);
        ms.push_back(t);
        ++f.frame;
    }
    setStatsCounters(state, ms);
}

// Times a whole host frame through the loaded plugin file, including its GPU completion, under the
// same scheme as copyBenchmark.
void frameBenchmark(benchmark::State& state, std::string name, int width, int height, int quality) {
    Fixture& f = fixtureFor(name, width, height, quality, true);
    std::vector<double>& ms = samples[name].a;
    for (auto _ : state) {
        LoadWindow window(samples[name].load);
        const double t0 = nowMs();
        f.instance->process(f.inputs[f.frame], f.output);
        glFinish();
        const double t = nowMs() - t0;
        state.SetIterationTime(t / 1000.0);
        ms.push_back(t);
        ++f.frame;
    }
    setStatsCounters(state, ms);
}

// Times only the call itself: processRaw returns before the GPU is done, and glFinish runs after
// the clock stops. Both wall time and the thread's CPU time are kept. The record and output
// binding are set up before the load window opens, so they are not timed.
void callBenchmark(benchmark::State& state, std::string name, int width, int height, int quality) {
    Fixture& f = fixtureFor(name, width, height, quality, true);
    Samples& out = samples[name];
    for (auto _ : state) {
        ProcessRecord rec(f.inputs[f.frame], f.output);
        bindOutput(f.output);
        LoadWindow window(out.load);
        const double c0 = threadCpuMs();
        const double t0 = nowMs();
        const std::uint32_t answer = f.instance->processRaw(&rec.record);
        const double t = nowMs() - t0;
        const double c = threadCpuMs() - c0;
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();  // not timed: the next call starts with the GPU idle
        if (answer != ffgl::kSuccess) state.SkipWithError("frame failed");
        state.SetIterationTime(t / 1000.0);
        out.a.push_back(t);
        out.b.push_back(c);
        ++f.frame;
    }
    setStatsCounters(state, out.a);
}

// Each iteration creates a fresh instance, draws one frame and destroys it, timing each step
// apart. The iteration time is their sum. With the shader cache disabled in main, every
// instantiation includes shader compilation.
void lifecycleBenchmark(benchmark::State& state, std::string name, int width, int height) {
    Inputs inputs(width, height);
    fxhost::OutputTarget output(width, height);
    const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height)};
    Samples& out = samples[name];
    glFinish();
    for (auto _ : state) {
        double t0 = nowMs();
        // Instantiation goes through the library, as a host's call would, not through the
        // in-process dispatcher.
        const ffgl::FFMixed instance = library->callPointer(ffgl::kInstantiateGL, &viewport);
        const double instantiate = nowMs() - t0;
        if (instance.UIntValue == ffgl::kFail || !instance.PointerValue) {
            state.SkipWithError("instantiation failed");
            // Without an instance there is nothing to draw or destroy, so the loop ends at once.
            break;
        }
        ProcessRecord rec(inputs[0], output);
        bindOutput(output);
        t0 = nowMs();
        library->callPointer(ffgl::kProcessOpenGL, &rec.record, instance.PointerValue);
        glFinish();
        const double first = nowMs() - t0;
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ffgl::FFMixed none;
        none.PointerValue = nullptr;
        t0 = nowMs();
        library->call(ffgl::kDeinstantiateGL, none, instance.PointerValue);
        glFinish();
        const double deinstantiate = nowMs() - t0;
        state.SetIterationTime((instantiate + first + deinstantiate) / 1000.0);
        out.a.push_back(instantiate);
        out.b.push_back(first);
        out.c.push_back(deinstantiate);
    }
    // Medians over every iteration, one counter per step.
    state.counters["instantiate_ms"] = bench::summarize(out.a).median;
    state.counters["first_frame_ms"] = bench::summarize(out.b).median;
    state.counters["deinstantiate_ms"] = bench::summarize(out.c).median;
}

// caldrift-render against the plugin alone: one iteration measures the whole
// row (several renders, the plugin alone, the encoders alone).
void rendererBenchmark(benchmark::State& state, int width, int height, int quality) {
    for (auto _ : state) {
        bench::RendererRowSettings settings;
        settings.renderer = options.renderer;
        settings.width = width;
        settings.height = height;
        settings.qualityName = kQualityNames[quality];
        settings.fps = 1.0 / kFixedStep;
        // --quick shrinks the row to a few frames and one round, enough to test the harness.
        if (options.quick) {
            settings.shortFrames = 3;
            settings.longFrames = 9;
            settings.rounds = 1;
        }
        bench::RendererRow row;
        try {
            // Checking that the renderer exists and can be executed turns a missing build into a
            // clear message in the row, before any render starts.
            if (settings.renderer.empty() || access(settings.renderer.c_str(), X_OK) != 0)
                throw fxhost::HostError("caldrift-render not found at '" + settings.renderer +
                                        "'; build it, or pass --render=PATH");
            row = bench::measureRendererRow(settings, *library, makeConfig(width, height, quality));
        } catch (const std::exception& e) {
            row.config = makeConfig(width, height, quality);
            row.error = e.what();
            std::fprintf(stderr, "caldrift_bench: renderer row: %s\n", e.what());
        }
        if (row.error.empty()) {
            // The iteration time is the first output's renderer time; max keeps a negative value
            // from reaching the clock.
            state.SetIterationTime(std::max(0.0, row.outputs.front().rendererMs) / 1000.0);
            for (const bench::RendererOutput& out : row.outputs) {
                // Outputs are told apart by name: any name containing "mp4" gets the mp4 counters
                // and every other name gets the png ones.
                const std::string key = out.name.find("mp4") != std::string::npos ? "mp4" : "png";
                state.counters[key + "_renderer_ms"] = out.rendererMs;
                // The ratio of expected to measured renderer time, so 0.5 means the renderer took
                // twice as long as expected.
                state.counters[key + "_over_expected"] = row.expectedMs(out) / out.rendererMs;
                state.counters[key + "_renderer_cpu_ms"] = out.rendererCpuMs;
                state.counters[key + "_encoder_cpu_ms"] = out.encoderCpuMs;
            }
            state.counters["plugin_ms"] = row.pluginMs;
            state.counters["plugin_cpu_ms"] = row.pluginCpuMs;
            state.counters["demo_frame_cpu_ms"] = row.demoFrameCpuMs;
        } else {
            state.SetIterationTime(0);
            state.SkipWithError("renderer row not measured");
        }
        report.renderers.push_back(row);
    }
}

// For example, 1280x720 becomes "1280x720", the middle part of every benchmark name.
std::string sizeName(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Links each benchmark name to its kind, size and quality, so collectTimings can turn the samples
// back into report entries.
struct Registered {
    enum Kind { Copy, Frame, Call, Lifecycle, Renderer } kind;
    std::string name;
    Size size;
    int quality;
};
std::vector<Registered> registered;

// Registers 20 benchmarks: one lifecycle, one renderer, and, for each of the 3 sizes, one copy,
// four qualities of frames and one call. Fixed iteration counts stop Google Benchmark from
// choosing its own. Listing mode calls this too, so the names are known without a GL context.
void registerTimings() {
    const int lifecycleRuns = options.quick ? 2 : 5;
    {
        const Size s{1280, 720};
        const std::string name = "lifecycle/" + sizeName(s);
        // Lifecycle never sets Quality; the 1 only gives the report its label.
        registered.push_back({Registered::Lifecycle, name, s, 1});
        benchmark::RegisterBenchmark(name.c_str(), lifecycleBenchmark, name, s.width, s.height)
            ->Iterations(lifecycleRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    {
        const Size s{640, 360};
        const std::string name = "renderer/" + sizeName(s) + "/Balanced";
        registered.push_back({Registered::Renderer, name, s, 1});
        benchmark::RegisterBenchmark(name.c_str(), rendererBenchmark, s.width, s.height, 1)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    for (const Size& s : kSizes) {
        const std::string copyName = "copy/" + sizeName(s);
        registered.push_back({Registered::Copy, copyName, s, 0});
        benchmark::RegisterBenchmark(copyName.c_str(), copyBenchmark, copyName, s.width, s.height)
            ->Iterations(copyBudget(s.width).timed)->Repetitions(repetitions())
            ->DisplayAggregatesOnly(repetitions() > 1)->UseManualTime()->Unit(benchmark::kMillisecond);
        for (int q = 0; q < 4; ++q) {
            const std::string name = "frame/" + sizeName(s) + "/" + kQualityNames[q];
            registered.push_back({Registered::Frame, name, s, q});
            benchmark::RegisterBenchmark(name.c_str(), frameBenchmark, name, s.width, s.height, q)
                ->Iterations(frameBudget(s.width).timed)->Repetitions(repetitions())
                ->DisplayAggregatesOnly(repetitions() > 1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
        const std::string callName = "call/" + sizeName(s) + "/Balanced";
        registered.push_back({Registered::Call, callName, s, 1});
        benchmark::RegisterBenchmark(callName.c_str(), callBenchmark, callName, s.width, s.height, 1)
            ->Iterations(frameBudget(s.width).timed)->Repetitions(repetitions())
            ->DisplayAggregatesOnly(repetitions() > 1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

// Runs after every benchmark has finished. A name without samples was left out by the filter.
void collectTimings() {
    for (const Registered& r : registered) {
        auto found = samples.find(r.name);
        if (found == samples.end() || found->second.a.empty()) continue;  // filtered out
        const Samples& s = found->second;
        switch (r.kind) {
        case Registered::Copy:
            report.copies.push_back({r.size.width, r.size.height, bench::summarize(s.a), s.load.share()});
            break;
        case Registered::Frame:
            report.frames.push_back({makeConfig(r.size.width, r.size.height, r.quality), bench::summarize(s.a),
                                     s.load.share()});
            break;
        case Registered::Call:
            report.calls.push_back({makeConfig(r.size.width, r.size.height, r.quality),
                                    bench::summarize(s.a), bench::summarize(s.b), s.load.share()});
            break;
        case Registered::Renderer: break;  // the row is in the report already
        case Registered::Lifecycle: {
            bench::LifecycleTiming l;
            l.width = r.size.width;
            l.height = r.size.height;
            l.qualityName = kQualityNames[r.quality];
            l.instantiate = bench::summarize(s.a);
            l.firstFrame = bench::summarize(s.b);
            l.deinstantiate = bench::summarize(s.c);
            report.lifecycles.push_back(l);
            break;
        }
        }
    }
}

// ---------------------------------------------------------------------------

std::string firstLine(const std::string& path, const std::string& prefix) {
    // With an empty prefix, returns the first line. Otherwise returns the first line that starts
    // with the prefix, keeping the text after its first colon with leading spaces stripped: "model
    // name : X" gives "X". A file that is missing or has no match gives "unknown".
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (prefix.empty()) return line;
        if (line.compare(0, prefix.size(), prefix) == 0) {
            const std::size_t colon = line.find(':');
            std::string v = colon == std::string::npos ? line : line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(v.begin());
            return v;
        }
    }
    return "unknown";
}

// Keeps only the three load averages: on "0.52 0.58 0.59 1/123 4567" the third space is at index
// 14, so at ends at 15 and substr(0, 14) gives "0.52 0.58 0.59". A line with fewer than three
// spaces, such as "unknown", is returned whole.
std::string loadAverage() {
    std::string l = firstLine("/proc/loadavg", "");
    // "0.52 0.58 0.59 1/123 4567": the three averages
    std::size_t n = 0, at = 0;
    while (n < 3 && (at = l.find(' ', at)) != std::string::npos) { ++n; ++at; }
    return n == 3 ? l.substr(0, at - 1) : l;
}

std::string utcNow() {
    // Minute precision in UTC; gmtime_r fills a local tm instead of a shared buffer.
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
    return buf;
}

// Takes this program's own flags and returns false for everything else, which passes on to Google
// Benchmark. Value flags need "=": "--json" alone or "--jsonx=a" is not taken here, so Google
// Benchmark reports it as unrecognized and main exits 2.
bool takeOption(const char* arg) {
    auto value = [&](const char* flag, std::string& out) {
        const std::size_t n = std::strlen(flag);
        if (std::strncmp(arg, flag, n) == 0 && arg[n] == '=') {
            out = arg + n + 1;
            return true;
        }
        return false;
    };
    if (value("--json", options.json) || value("--markdown", options.markdown) ||
        value("--plugin", options.plugin) || value("--render", options.renderer) || value("--note", options.note) ||
        value("--revision", options.revision))
        return true;
    std::string size;
    if (value("--count-at", size)) {
        // "1280x720" sets 1280 and 720; a value that fails to parse or is not positive ends the
        // program with exit code 2.
        if (std::sscanf(size.c_str(), "%dx%d", &options.countWidth, &options.countHeight) != 2 ||
            options.countWidth <= 0 || options.countHeight <= 0) {
            std::fprintf(stderr, "caldrift_bench: --count-at wants WIDTHxHEIGHT, not '%s'\n", size.c_str());
            std::exit(2);
        }
        return true;
    }
    // The assignment yields true, so the flag is set and taken in one statement.
    if (std::strcmp(arg, "--quick") == 0) return options.quick = true;
    if (std::strcmp(arg, "--counts-only") == 0) return options.countsOnly = true;
    if (std::strcmp(arg, "--trace-allocations") == 0) return options.traceAllocations = true;
    if (std::strcmp(arg, "--fail-on-waste") == 0) return options.failOnWaste = true;
    return false;
}

// Google Benchmark's reading of a boolean flag: present without a value, or
// with any value but a false one.
bool listTestsAsked(int argc, char** argv) {
    const char* flag = "--benchmark_list_tests";
    const std::size_t n = std::strlen(flag);
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, n) != 0) continue;
        if (argv[i][n] == '\0') {
            asked = true;
        } else if (argv[i][n] == '=') {
            std::string v = argv[i] + n + 1;
            for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            asked = !(v == "0" || v == "f" || v == "false" || v == "n" || v == "no" || v == "off");
        }
    }
    return asked;
}

// A filter that leaves some benchmark out: the run would make a partial page.
bool filtered(const std::string& filter) {
    // An empty filter, ".", ".*" and "all" all select every benchmark; anything else counts as
    // partial.
    return !(filter.empty() || filter == "." || filter == ".*" || filter == "all");
}

// Judged by the worst steady frame, so one wasteful steady frame is enough. One glGet is allowed
// only when a viewport query happened: viewportQueries 1 with getQueries 1 passes, but getQueries
// 2 fails, and without a viewport query any glGet fails.
bool steadyWaste(const bench::WorkCount& w) {
    const bench::CallCounts& k = w.steadyMax;
    const std::uint64_t allowedQueries = k.viewportQueries ? 1 : 0;
    return k.getQueries() > allowedQueries || k.errorChecks() || k.texturesCreated() ||
           k.framebuffersCreated() || k.textureUploads() || k.allocations;
}

}  // namespace

int main(int argc, char** argv) {
    // A 60 fps host: one fluid step per frame, whatever a frame costs here.
    char step[32];
    std::snprintf(step, sizeof step, "%.10f", kFixedStep);
    // An overwrite flag of 0 keeps a value already set in the environment; the report reads the
    // variable back, so it shows what the run really used.
    setenv("FXZEV_FIXED_DT", step, 0);
    // Every instantiation compiles, instead of reading Mesa's disk cache.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);

    // argv[0] plus the arguments takeOption did not consume; this is what Google Benchmark parses.
    std::vector<char*> rest{argv[0]};
    bool interleavingGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (takeOption(argv[i])) continue;
        rest.push_back(argv[i]);
        // 38 is the length of the flag name, so a user's own setting, whatever its value, turns
        // off the forced default below.
        interleavingGiven = interleavingGiven ||
                            std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    // Static and non-const because argument entries are char* and must stay valid while Google
    // Benchmark uses them.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleavingGiven) rest.push_back(interleave);
    const bool listing = listTestsAsked(argc, argv);
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    // Any argument left after both parsers is an error: exit code 2.
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

    // Listing names the timed benchmarks and does nothing else.
    if (listing) {
        // Listing runs nothing, so it returns before any GL context, plugin library or work count
        // is made.
        registerTimings();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    // Only a full run writes the page: a filtered one prints to the console.
    const bool partial = filtered(benchmark::GetBenchmarkFilter());
    // A page is written only when the run is complete and at least one output path was named.
    const bool writeFiles = !partial && (!options.json.empty() || !options.markdown.empty());

    try {
        // The context lives until the end of the try block; everything that uses GL is released
        // inside it.
        fxhost::GlContext context;
        report.renderer = context.renderer();
        report.glVersion = context.version();
        report.cpuModel = firstLine("/proc/cpuinfo", "model name");
        report.cores = std::thread::hardware_concurrency();
        report.buildType = CALDRIFT_BENCH_BUILD_TYPE;
        report.date = utcNow();
        report.plugin = options.plugin;
        // The variable is present here, since setenv above either set it or kept the user's value.
        report.fixedStep = std::strtod(std::getenv("FXZEV_FIXED_DT"), nullptr);
        report.note = options.note;
        report.revision = options.revision;
        report.quick = options.quick;
        report.loadBefore = loadAverage();
#ifndef NDEBUG
        std::fprintf(stderr, "caldrift_bench: built without NDEBUG; numbers are not representative\n");
#endif

        // The on-paper estimates use the 1080p Balanced and Ultra grids.
        report.roofline = {makeConfig(1920, 1080, 1), makeConfig(1920, 1080, 3)};

        // Work counts only feed the page, so a filtered run skips them. They run before the
        // timings, and their GL wrappers are removed by then.
        if (!partial) runWorkCounts();

        if (!options.countsOnly) {
            library = std::make_unique<fxhost::PluginLibrary>(options.plugin);
            copyPass = std::make_unique<bench::CopyPass>();
            registerTimings();
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            collectTimings();
            // Fixtures own instances of the loaded plugin, so they go first, then the copy pass,
            // then the library, all before the context ends.
            fixtures.clear();
            copyPass.reset();
            library.reset();
        }
        report.loadAfter = loadAverage();

        if (writeFiles) {
            if (!options.json.empty()) {
                bench::writeJson(report, options.json);
                std::fprintf(stderr, "caldrift_bench: wrote %s\n", options.json.c_str());
            }
            if (!options.markdown.empty()) {
                bench::writeMarkdown(report, options.markdown);
                std::fprintf(stderr, "caldrift_bench: wrote %s\n", options.markdown.c_str());
            }
        } else if (partial) {
            std::fprintf(stderr, "caldrift_bench: a filtered run writes no files (only a full run, as "
                                 "scripts/bench.sh makes it, writes the page)\n");
        } else {
            std::fprintf(stderr, "caldrift_bench: nothing written: name the files with --json=PATH and "
                                 "--markdown=PATH (scripts/bench.sh writes docs/benchmarks.json and "
                                 "docs/benchmarks.md)\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caldrift_bench: %s\n", e.what());
        return 1;
    }

    // The waste check runs even when no files are written; it reports on stderr and changes the
    // exit code only with --fail-on-waste. A filtered run has no work counts, so it never reports
    // waste.
    bool waste = false;
    for (const auto& w : report.work) {
        if (!steadyWaste(w)) continue;
        waste = true;
        const bench::CallCounts& k = w.steadyMax;
        std::fprintf(stderr,
                     "caldrift_bench: WASTE at %dx%d %s: %llu glGet* (%llu viewport), %llu glGetError, "
                     "%llu textures and %llu framebuffers created, %llu texture uploads, %llu heap "
                     "allocations per steady frame\n",
                     w.config.width, w.config.height, w.config.qualityName.c_str(),
                     static_cast<unsigned long long>(k.getQueries()),
                     static_cast<unsigned long long>(k.viewportQueries),
                     static_cast<unsigned long long>(k.errorChecks()),
                     static_cast<unsigned long long>(k.texturesCreated()),
                     static_cast<unsigned long long>(k.framebuffersCreated()),
                     static_cast<unsigned long long>(k.textureUploads()),
                     static_cast<unsigned long long>(k.allocations));
    }
    return waste && options.failOnWaste ? 1 : 0;
}
