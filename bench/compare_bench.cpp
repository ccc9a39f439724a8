// caldrift_compare: two builds of Caldrift side by side in one process, so
// that a machine whose load comes and goes (other builds on the same cores)
// slows both alike and their ratio stays fair.
//
// 1. Passes: every program whose GLSL text differs between the two source
//    trees is built from both texts and drawn on the same inputs, old and
//    new alternated draw by draw (the order swapped every round), each draw
//    timed alone between two glFinish calls. Both outputs are read back and
//    their largest difference reported: a change of how a pass reads must
//    leave what it writes as it was.
// 2. Frames: the two plugin files loaded through the host library, one
//    instance each per output size at "Quality" "Balanced", fed the same
//    two alternating pictures at a fixed 1/60 s step; frames alternate old,
//    new (then new, old), each a process call and glFinish.
//
//   caldrift_compare --old-plugin=PATH --old-source=DIR [--new-plugin=PATH]
//                    [--new-source=DIR] [--markdown=PATH] [--json=PATH]
//                    [--old-name=TEXT] [--new-name=TEXT] [--note=TEXT] [--quick]
//                    [--only=PROGRAM]   (that pass alone, printed; no frames, nothing written)
//                    [--cpu-time]       (time the rendering thread's CPU time, llvmpipe on that
//                                        thread alone: for a machine too busy for wall times)
//
// The new plugin and source default to this build's. --markdown replaces the
// page's "compare" section (bench/side_bench.h); --json writes every median.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/motion_pictures.h"
#include "bench/side_bench.h"
#include "gl/fullscreen_pass.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "host/host.h"
#include "host/host_gl.h"

#ifndef CALDRIFT_COMPARE_SOURCE_DIR
#define CALDRIFT_COMPARE_SOURCE_DIR ""
#endif

namespace {

using bench::fixed;
// Wall time, or with --cpu-time the calling thread's CPU time: with
// LP_NUM_THREADS=0 (which --cpu-time sets) llvmpipe shades on the calling
// thread, so its CPU time is the work of the draw whatever else the machine
// runs, where wall time also counts the waits for a core.
bool cpuTimeClock = false;
double nowMs() {
    if (!cpuTimeClock) return bench::nowMs();
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

struct Options {
    std::string oldPlugin, newPlugin = CALDRIFT_PLUGIN_PATH;
    std::string oldSource, newSource = CALDRIFT_COMPARE_SOURCE_DIR;
    std::string oldName = "old", newName = "new";
    std::string markdown, json, note;
    std::string only;  // one program's label: that pass alone, no frames (prints only)
    bool quick = false;
};
Options options;

struct Size {
    int width, height;
};
const Size kSizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};
// "Balanced": 224 cells on the shorter side, the longer by the aspect (16:9 here).
constexpr int kGridW = 398, kGridH = 224;
constexpr int kSparkW = 128, kSparkH = 64;
constexpr float kDt = 1.0f / 60.0f;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Spread of samples: median and the 10th and 90th percentiles.
struct Spread {
    double median = 0, p10 = 0, p90 = 0, min = 0;
    std::size_t count = 0;
};
Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)))]; };
    s.median = bench::median(v);
    s.p10 = at(0.1);
    s.p90 = at(0.9);
    s.min = v.front();
    s.count = v.size();
    return s;
}

std::string ms(double v) { return v >= 100 ? fixed(v, 0) : v >= 10 ? fixed(v, 1) : v >= 1 ? fixed(v, 2) : fixed(v, 3); }

// ---------------------------------------------------------------------------
// Passes.

// What a pass reads and writes; every field texture is filled once with
// smooth values of the size a frame has in it.
enum Field { Velocity, Scalars, Pressure, Divergence, Curl, Source, SourceVelocity, History,
             Picture, Spark0, Spark1, Glow, Layer, FieldCount };
enum Destination { GridR, GridRg, GridRgba, GridEmit, HalfRgba, Sparks, OutputRgba16, OutputRgba8 };

struct Uniform {
    const char* name;
    int count;  // 1 int (sampler unit or value: ints), or 1..4 floats; 15 for uPal
    float v[15];
    bool isInt;
};

struct PassCase {
    const char* label;
    const char* file;
    Destination destination;
    std::vector<std::pair<const char*, Field>> samplers;
    std::vector<Uniform> uniforms;
};

Uniform f1(const char* n, float a) { return {n, 1, {a}, false}; }
Uniform f2(const char* n, float a, float b) { return {n, 2, {a, b}, false}; }
Uniform f4(const char* n, float a, float b, float c, float d) { return {n, 4, {a, b, c, d}, false}; }
Uniform i1(const char* n, int a) { return {n, 1, {static_cast<float>(a)}, true}; }

// The uniforms as the effect sets them for a default frame; a name a
// program lacks costs nothing, so both texts of a pass get the same list.
std::vector<PassCase> passCases(Size out) {
    const float tx = 1.0f / kGridW, ty = 1.0f / kGridH;
    const float aspect = static_cast<float>(out.width) / static_cast<float>(out.height);
    const Uniform texel = f2("uTexel", tx, ty);
    Uniform palette{"uPal", 15, {0, 0, 0, 0.5f, 0.05f, 0, 0.9f, 0.3f, 0.02f, 1, 0.7f, 0.2f, 1, 1, 0.8f}, false};
    return {
        {"fluid_advv", "fluid/advect_velocity.frag.glsl", GridRg, {{"uVel", Velocity}},
         {texel, f1("uDt", kDt), f1("uDiss", 0.985f)}},
        {"fluid_advs", "fluid/advect_scalars.frag.glsl", GridRgba, {{"uVel", Velocity}, {"uSrc", Scalars}},
         {texel, f1("uDt", kDt), f4("uDiss", 0.97f, 0.985f, 0.97f, 0.97f)}},
        {"fluid_inject", "fluid/inject.frag.glsl", GridRgba, {{"uS", Scalars}, {"uSource", Source}},
         {f1("uScale", 1.0f), i1("uHasSource", 1)}},
        {"fluid_forces", "fluid/forces.frag.glsl", GridRg,
         {{"uVel", Velocity}, {"uS", Scalars}, {"uSource", Source}, {"uSrcVel", SourceVelocity}},
         {i1("uHasSource", 1), i1("uHasSrcVel", 1), f1("uDt", kDt), f1("uBuoy", 120.0f), f1("uWeight", 5.0f),
          f1("uTurb", 60.0f), f1("uTurbScale", 3.0f), f2("uWind", 0.0f, 0.0f), f1("uInjVel", 0.15f),
          f1("uTime", 1.3f), f2("uAspect", static_cast<float>(kGridW) / kGridH, 1.0f)}},
        {"fluid_curl", "fluid/curl.frag.glsl", GridR, {{"uVel", Velocity}}, {texel}},
        {"fluid_vort", "fluid/vorticity.frag.glsl", GridRg, {{"uVel", Velocity}, {"uCurl", Curl}},
         {texel, f1("uEps", 18.0f), f1("uDt", kDt)}},
        {"fluid_div", "fluid/divergence.frag.glsl", GridR, {{"uVel", Velocity}}, {texel}},
        {"fluid_jacobi", "fluid/jacobi.frag.glsl", GridR, {{"uP", Pressure}, {"uDiv", Divergence}}, {texel}},
        {"fluid_grad", "fluid/gradient.frag.glsl", GridRg, {{"uP", Pressure}, {"uVel", Velocity}}, {texel}},
        {"cd_emit", "effect/emission.frag.glsl", GridEmit, {{"uIn", Picture}, {"uPrev", History}},
         {f2("uMaxUV", 1.0f, 1.0f), texel, i1("uMode", 0), f1("uThr", 0.35f), f1("uEmit", 0.28f),
          f1("uSmoke", 0.3f), f1("uTime", 1.3f), f1("uRise", 1.0f), f2("uAspect", aspect, 1.0f)}},
        {"cd_lum", "effect/luminance_history.frag.glsl", GridR, {{"uIn", Picture}, {"uPrev", History}},
         {f2("uMaxUV", 1.0f, 1.0f), f1("uK", 0.13f)}},
        {"cd_blur", "effect/glow_blur.frag.glsl", HalfRgba, {{"uSrc", Scalars}},
         {f2("uDir", 1.5f / (kGridW / 2), 0.0f)}},
        {"cd_pupd", "effect/spark_update.frag.glsl", Sparks,
         {{"uP0", Spark0}, {"uP1", Spark1}, {"uSource", Source}, {"uVel", Velocity}},
         {f2("uSimTexel", tx, ty), f2("uPSize", kSparkW, kSparkH), f1("uDt", kDt), f1("uSpawn", 0.05f),
          f1("uLife", 1.2f), f1("uFrame", 7.0f)}},
        {"cd_fire", "effect/fire.frag.glsl", OutputRgba16, {{"uFire", Scalars}, {"uGlow", Glow}},
         {palette, f1("uDetail", 0.5f), f1("uGlowAmt", 1.0f), f1("uTime", 1.3f), f1("uIntensity", 1.0f),
          f2("uAspect", aspect, 1.0f), i1("uRainbow", 0)}},
        {"cd_comp", "effect/composite.frag.glsl", OutputRgba8,
         {{"uIn", Picture}, {"uLayer", Layer}, {"uFire", Scalars}, {"uGlow", Glow}},
         {f2("uMaxUV", 1.0f, 1.0f), i1("uBg", 0), f1("uHaze", 0.5f), f1("uSmokeShow", 0.45f), f1("uTime", 1.3f),
          i1("uNoLayer", 0)}},
    };
}

bool runsAtOutputSize(const PassCase& p) { return p.destination == OutputRgba16 || p.destination == OutputRgba8; }

// A deterministic smooth field with some fine detail, in [lo, hi].
std::vector<float> smoothField(int w, int h, float lo, float hi, int seed) {
    std::vector<float> v(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const float u = (x + 0.5f) / w, t = (y + 0.5f) / h, k = static_cast<float>(seed * 4 + c);
                const float s = 0.5f + 0.3f * std::sin(6.0f * u + 1.7f * k) * std::cos(5.0f * t + 0.9f * k) +
                                0.2f * std::sin(97.0f * u * t + 13.0f * k);
                v[(static_cast<std::size_t>(y) * w + x) * 4 + c] = lo + (hi - lo) * std::clamp(s, 0.0f, 1.0f);
            }
    return v;
}

class PassBench {
public:
    explicit PassBench(Size out) : output(out) {
        if (!state.createVertexArray()) throw std::runtime_error("no vertex array");
        struct Make {
            Field field;
            int w, h;
            GLenum format;
            float lo, hi;
        };
        const int hw = kGridW / 2, hh = kGridH / 2;
        const Make makes[] = {
            {Velocity, kGridW, kGridH, GL_RG16F, -60, 60},     {Scalars, kGridW, kGridH, GL_RGBA16F, 0, 3},
            {Pressure, kGridW, kGridH, GL_R16F, -5, 5},        {Divergence, kGridW, kGridH, GL_R16F, -2, 2},
            {Curl, kGridW, kGridH, GL_R16F, -10, 10},          {Source, kGridW, kGridH, GL_RGBA16F, 0, 1},
            {SourceVelocity, kGridW, kGridH, GL_RG16F, -25, 60}, {History, kGridW, kGridH, GL_R16F, 0, 1},
            {Picture, out.width, out.height, GL_RGBA8, 0, 1},  {Spark0, kSparkW, kSparkH, GL_RGBA32F, -0.1f, 1.1f},
            {Spark1, kSparkW, kSparkH, GL_RGBA32F, -0.2f, 1.0f}, {Glow, hw, hh, GL_RGBA16F, 0, 2},
            {Layer, out.width, out.height, GL_RGBA16F, 0, 1},
        };
        for (const Make& m : makes) {
            gl::RenderTarget& t = fields[m.field];
            if (!t.create(m.w, m.h, m.format, GL_LINEAR, GL_CLAMP_TO_EDGE))
                throw std::runtime_error("could not create a field texture");
            const std::vector<float> data = smoothField(m.w, m.h, m.lo, m.hi, m.field);
            glApi.glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, t.texture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m.w, m.h, GL_RGBA, GL_FLOAT, data.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    ~PassBench() {
        for (gl::RenderTarget& t : fields) t.release();
        for (gl::RenderTarget& t : single) t.release();
        for (gl::TwoAttachmentTarget& t : twin) t.release();
        state.deleteVertexArray();
    }

    // One build of a pass: its program and its own destination.
    struct Built {
        gl::ShaderProgram program;
        int index = 0;  // 0 old, 1 new: which destination
    };

    void prepare(const PassCase& pass) {
        for (int k = 0; k < 2; ++k) {
            single[k].release();
            twin[k].release();
            const int gw = kGridW, gh = kGridH;
            switch (pass.destination) {
            case GridR: single[k].create(gw, gh, GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE); break;
            case GridRg: single[k].create(gw, gh, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE); break;
            case GridRgba: single[k].create(gw, gh, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE); break;
            case HalfRgba: single[k].create(gw / 2, gh / 2, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE); break;
            case OutputRgba16:
                single[k].create(output.width, output.height, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
                break;
            case OutputRgba8:
                single[k].create(output.width, output.height, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE);
                break;
            case GridEmit: twin[k].ensure(gw, gh, GL_RGBA16F, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE); break;
            case Sparks:
                twin[k].ensure(kSparkW, kSparkH, GL_RGBA32F, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE);
                break;
            }
        }
    }

    // Binds, sets and draws once into destination k; not finished.
    void draw(const PassCase& pass, gl::ShaderProgram& program, int k) {
        if (pass.destination == GridEmit || pass.destination == Sparks)
            gl::bindTarget(twin[k]);
        else
            gl::bindTarget(single[k]);
        program.use();
        int unit = 0;
        for (const auto& [name, field] : pass.samplers) {
            state.bindTexture(unit, fields[field].texture);
            program.setInt(name, unit);
            ++unit;
        }
        for (const Uniform& u : pass.uniforms) {
            if (u.isInt) program.setInt(u.name, static_cast<int>(u.v[0]));
            else if (u.count == 1) program.setFloat(u.name, u.v[0]);
            else if (u.count == 2) program.setVec2(u.name, u.v[0], u.v[1]);
            else if (u.count == 4) program.setVec4(u.name, u.v[0], u.v[1], u.v[2], u.v[3]);
            else program.setVec3Array(u.name, u.count / 3, u.v);
        }
        gl::drawFullscreen(state);
    }

    // What destination k holds, every attachment, as floats.
    std::vector<float> contents(const PassCase& pass, int k) {
        std::vector<GLuint> textures;
        int w = 0, h = 0;
        if (pass.destination == GridEmit || pass.destination == Sparks) {
            textures = {twin[k].texture0.texture, twin[k].texture1.texture};
            w = twin[k].texture0.width;
            h = twin[k].texture0.height;
        } else {
            textures = {single[k].texture};
            w = single[k].width;
            h = single[k].height;
        }
        std::vector<float> all;
        for (GLuint t : textures) {
            std::vector<float> pixels(static_cast<std::size_t>(w) * h * 4);
            glApi.glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, t);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            all.insert(all.end(), pixels.begin(), pixels.end());
        }
        return all;
    }

    void finish() {
        state.resetState();
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    Size output;
    gl::DrawState state;
    gl::RenderTarget fields[FieldCount];
    gl::RenderTarget single[2];
    gl::TwoAttachmentTarget twin[2];
};

// The step between neighbouring values of the destination's format at
// magnitude v: 1/255 for 8-bit, else the float's last bit (11 significant
// bits for half floats, 24 for single ones, subnormals included).
double formatStep(Destination d, double v) {
    if (d == OutputRgba8) return 1.0 / 255.0;
    const bool single = d == Sparks;
    int exponent = 0;
    std::frexp(std::max(v, 1e-30), &exponent);
    return std::ldexp(1.0, std::max(exponent - (single ? 24 : 11), single ? -149 : -24));
}

struct PassResult {
    std::string label;
    std::string size;  // "grid" or the output size
    int drawsPerFrame = 1;
    Spread oldMs, newMs;
    double ratio = 0;          // median new / median old
    double maxDifference = 0;  // largest |new - old| over every channel
    double maxSteps = 0;       // the same in steps of the destination's format at its largest value
};

std::vector<PassResult> comparePasses(int rounds) {
    std::vector<PassResult> results;
    // The shared library is expanded from the same tree, so that a change
    // of the library (curl2, fbm) counts as a change of the programs that
    // include it, and each side is drawn with its own.
    auto textOf = [](const std::string& root, const char* file) {
        std::string text = readFile(root + "/" + file);
        const std::string marker = "//#include common";
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) text.replace(at, marker.size(), readFile(root + "/gl/common.glsl"));
        return text;
    };
    for (const Size out : kSizes) {
        const std::vector<PassCase> cases = passCases(out);
        std::unique_ptr<PassBench> bench;
        for (const PassCase& pass : cases) {
            // Grid passes are the same at every 16:9 size: measured once.
            if (!runsAtOutputSize(pass) && out.width != kSizes[0].width) continue;
            if (!options.only.empty() && options.only != pass.label) continue;
            const std::string oldText = textOf(options.oldSource, pass.file);
            const std::string newText = textOf(options.newSource, pass.file);
            if (oldText == newText) continue;
            if (!bench) bench = std::make_unique<PassBench>(out);
            gl::ShaderProgram programs[2];
            if (!programs[0].build(oldText.c_str(), pass.label) || !programs[1].build(newText.c_str(), pass.label))
                throw std::runtime_error(std::string("could not build ") + pass.label);
            bench->prepare(pass);
            // Warm-up: the driver compiles its variants on the first draws.
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < 2; ++i) bench->draw(pass, programs[k], k);
            glFinish();
            std::vector<double> times[2];
            for (int r = 0; r < rounds; ++r) {
                for (int j = 0; j < 2; ++j) {
                    const int k = (r + j) % 2;  // old first on even rounds
                    glFinish();
                    const double t0 = nowMs();
                    bench->draw(pass, programs[k], k);
                    glFinish();
                    times[k].push_back(nowMs() - t0);
                }
            }
            PassResult res;
            res.label = pass.label;
            res.size = runsAtOutputSize(pass) ? std::to_string(out.width) + "x" + std::to_string(out.height)
                                              : std::to_string(kGridW) + "x" + std::to_string(kGridH) + " grid";
            res.drawsPerFrame = std::string(pass.label) == "fluid_jacobi" ? 20
                                : std::string(pass.label) == "cd_blur"    ? 2
                                                                          : 1;
            res.oldMs = spread(times[0]);
            res.newMs = spread(times[1]);
            res.ratio = res.oldMs.median > 0 ? res.newMs.median / res.oldMs.median : 0;
            const std::vector<float> a = bench->contents(pass, 0), b = bench->contents(pass, 1);
            double largest = 0;
            for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
                res.maxDifference = std::max(res.maxDifference, static_cast<double>(std::fabs(a[i] - b[i])));
                largest = std::max(largest, static_cast<double>(std::max(std::fabs(a[i]), std::fabs(b[i]))));
            }
            res.maxSteps = res.maxDifference / formatStep(pass.destination, largest);
            std::fprintf(stderr, "caldrift_compare: %-12s %-14s old %7s ms  new %7s ms  x%.2f  max difference %g (%g steps)\n",
                         res.label.c_str(), res.size.c_str(), ms(res.oldMs.median).c_str(),
                         ms(res.newMs.median).c_str(), res.ratio, res.maxDifference, res.maxSteps);
            results.push_back(res);
            programs[0].release();
            programs[1].release();
            bench->finish();
        }
    }
    return results;
}

// ---------------------------------------------------------------------------
// Whole frames through the two plugin files.

struct FrameResult {
    Size size;
    Spread oldMs, newMs;
    double ratio = 0;      // median new / median old
    Spread pairRatio;      // new / old of frames drawn next to each other
};

std::vector<FrameResult> compareFrames(fxhost::PluginLibrary& oldLib, fxhost::PluginLibrary& newLib) {
    std::vector<FrameResult> results;
    for (const Size s : kSizes) {
        const int pairs = options.quick ? 4 : (s.width <= 640 ? 80 : s.width <= 1280 ? 50 : 30);
        const int warmup = options.quick ? 2 : 6;
        fxhost::InputTexture a(s.width, s.height), b(s.width, s.height);
        a.upload(bench::motionPicture(s.width, s.height, 0).data());
        b.upload(bench::motionPicture(s.width, s.height, 1).data());
        fxhost::OutputTarget output(s.width, s.height);
        fxhost::Instance instances[2] = {fxhost::Instance(oldLib, s.width, s.height),
                                         fxhost::Instance(newLib, s.width, s.height)};
        long frame[2] = {0, 0};
        auto run = [&](int k) {
            instances[k].process((frame[k] & 1) ? b : a, output);
            ++frame[k];
        };
        for (int k = 0; k < 2; ++k) {
            instances[k].set("Quality", std::string("Balanced"));
            for (int i = 0; i < warmup; ++i) run(k);
        }
        glFinish();
        std::vector<double> times[2], ratios;
        for (int i = 0; i < pairs; ++i) {
            double t[2] = {0, 0};
            for (int j = 0; j < 2; ++j) {
                const int k = (i + j) % 2;
                const double t0 = nowMs();
                run(k);
                glFinish();
                t[k] = nowMs() - t0;
                times[k].push_back(t[k]);
            }
            ratios.push_back(t[1] / t[0]);
        }
        FrameResult r;
        r.size = s;
        r.oldMs = spread(times[0]);
        r.newMs = spread(times[1]);
        r.ratio = r.newMs.median / r.oldMs.median;
        r.pairRatio = spread(ratios);
        std::fprintf(stderr, "caldrift_compare: frame %dx%d Balanced: old %s ms, new %s ms, x%.2f\n", s.width,
                     s.height, ms(r.oldMs.median).c_str(), ms(r.newMs.median).c_str(), r.ratio);
        results.push_back(r);
    }
    return results;
}

// ---------------------------------------------------------------------------

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    return fixed(a, 2) + " " + fixed(b, 2) + " " + fixed(c, 2);
}

std::string range(const Spread& s) { return ms(s.p10) + " to " + ms(s.p90); }

std::string markdown(const std::vector<PassResult>& passes, const std::vector<FrameResult>& frames,
                     const std::string& renderer, const std::string& loadBefore, const std::string& loadAfter,
                     int rounds) {
    std::ostringstream o;
    o << "<!-- compare begin: written by caldrift_compare (scripts/bench-compare.sh) -->\n"
      << "## Two builds side by side\n\n"
      << "`bash scripts/bench-compare.sh` builds " << options.oldName << " (*before*) next to "
      << options.newName << " (*after*) and runs `caldrift_compare`, which holds both in one process on "
      << renderer
      << ", so that whatever else the machine does slows both alike. *Passes*: every program whose GLSL "
         "differs between the two trees, built from both texts and drawn on the same inputs (smooth fields of "
         "the sizes a \"Balanced\" frame has), before and after alternated draw by draw, "
      << rounds
      << " draws each, each timed alone between two `glFinish`; the grid passes run on the 398x224 grid every "
         "16:9 output has at \"Balanced\", the output-size passes at each output size. *Max difference* is the "
         "largest difference between what the two texts wrote, over every channel of every attachment, in "
         "steps of the destination's format at the largest value the pass wrote (a half float keeps 11 "
         "significant bits; the solver's tests allow a few such steps against their CPU model). A filtered "
         "read at a cell's centre returns the cell's value only up to the filter's own rounding (the "
         "interpolated coordinate is not exactly the centre); the exact read has no such error. "
         "*Frames*: the two plugin files through the host library, one instance each, \"Balanced\", the same "
         "two alternating pictures at a fixed 1/60 s step, frames alternated before, after (then after, before), "
         "each a process call and `glFinish`; *pair ratio* is after over before of two frames drawn one after "
         "the other; on a busy machine the fastest frames (*min*) are the best guess at an idle one's. "
         "Medians, with the 10th to 90th percentile.";
    o << " Load average (1, 5, 15 min) before: " << loadBefore << "; after: " << loadAfter << ".";
    if (!options.note.empty()) o << " " << options.note;
    o << "\n\n| Pass | Size | Draws a frame | Before ms | After ms | **After / before** | Before p10 to p90 | "
         "After p10 to p90 | Max difference, steps |\n|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const PassResult& p : passes)
        o << "| " << p.label << " | " << p.size << " | " << p.drawsPerFrame << " | " << ms(p.oldMs.median) << " | "
          << ms(p.newMs.median) << " | **" << fixed(p.ratio, 2) << "** | " << range(p.oldMs) << " | "
          << range(p.newMs) << " | " << fixed(p.maxSteps, 0) << " |\n";
    o << "\n| Frame, \"Balanced\" | Grid | Frames each | Before ms | After ms | **After / before** | "
         "Pair ratio (p10 to p90) | Before p10 to p90 | After p10 to p90 | Before min | After min | Min after / "
         "before |\n|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const FrameResult& f : frames)
        o << "| " << f.size.width << "x" << f.size.height << " | " << kGridW << "x" << kGridH << " | "
          << f.oldMs.count << " | " << ms(f.oldMs.median) << " | " << ms(f.newMs.median) << " | **"
          << fixed(f.ratio, 2) << "** | " << fixed(f.pairRatio.median, 2) << " (" << fixed(f.pairRatio.p10, 2)
          << " to " << fixed(f.pairRatio.p90, 2) << ") | " << range(f.oldMs) << " | " << range(f.newMs) << " | "
          << ms(f.oldMs.min) << " | " << ms(f.newMs.min) << " | " << fixed(f.newMs.min / f.oldMs.min, 2) << " |\n";
    // The goals of the round against 4a317e9: the force pass at most 0.6 of
    // its time before, the 640x360 "Balanced" frame at most 0.85, 1920x1080
    // at most 0.9. What each change did is told by hand in "Changes and
    // their effect".
    auto verdict = [](double ratio, double goal) {
        if (ratio <= 0) return std::string("not measured: its text did not change");
        return fixed(ratio, 2) + (ratio <= goal ? ": met" : ": missed by " + fixed(ratio - goal, 2));
    };
    double forces = 0, frame640 = 0, frame1080 = 0;
    for (const PassResult& p : passes)
        if (p.label == "fluid_forces") forces = p.ratio;
    for (const FrameResult& f : frames) {
        if (f.size.width == 640) frame640 = f.ratio;
        if (f.size.width == 1920) frame1080 = f.ratio;
    }
    o << "\nGoals: the force pass at most 0.6 of its time before (" << verdict(forces, 0.6)
      << "); the whole 640x360 \"Balanced\" frame at most 0.85 (" << verdict(frame640, 0.85)
      << "); 1920x1080 at most 0.9 (" << verdict(frame1080, 0.9)
      << "). Why, and what each change did: *Changes and their effect* above.\n";
    o << "<!-- compare end -->\n";
    return o.str();
}

void writeJson(const std::vector<PassResult>& passes, const std::vector<FrameResult>& frames) {
    std::ofstream o(options.json);
    auto spreadJson = [](const Spread& s) {
        return "{\"median\": " + std::to_string(s.median) + ", \"p10\": " + std::to_string(s.p10) +
               ", \"p90\": " + std::to_string(s.p90) + ", \"min\": " + std::to_string(s.min) +
               ", \"count\": " + std::to_string(s.count) + "}";
    };
    o << "{\n  \"old\": \"" << options.oldName << "\", \"new\": \"" << options.newName << "\",\n  \"passes\": [";
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const PassResult& p = passes[i];
        o << (i ? ",\n" : "\n") << "    {\"program\": \"" << p.label << "\", \"size\": \"" << p.size
          << "\", \"old_ms\": " << spreadJson(p.oldMs) << ", \"new_ms\": " << spreadJson(p.newMs)
          << ", \"new_over_old\": " << p.ratio << ", \"max_difference\": " << p.maxDifference
          << ", \"max_difference_steps\": " << p.maxSteps << "}";
    }
    o << "\n  ],\n  \"frames\": [";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameResult& f = frames[i];
        o << (i ? ",\n" : "\n") << "    {\"size\": \"" << f.size.width << "x" << f.size.height
          << "\", \"quality\": \"Balanced\", \"old_ms\": " << spreadJson(f.oldMs)
          << ", \"new_ms\": " << spreadJson(f.newMs) << ", \"new_over_old\": " << f.ratio
          << ", \"pair_ratio\": " << spreadJson(f.pairRatio) << "}";
    }
    o << "\n  ]\n}\n";
}

bool takeOption(const char* arg) {
    auto value = [&](const char* flag, std::string& out) {
        const std::size_t n = std::strlen(flag);
        if (std::strncmp(arg, flag, n) == 0 && arg[n] == '=') {
            out = arg + n + 1;
            return true;
        }
        return false;
    };
    if (std::strcmp(arg, "--quick") == 0) return options.quick = true;
    if (std::strcmp(arg, "--cpu-time") == 0) return cpuTimeClock = true;
    return value("--old-plugin", options.oldPlugin) || value("--new-plugin", options.newPlugin) ||
           value("--old-source", options.oldSource) || value("--new-source", options.newSource) ||
           value("--old-name", options.oldName) || value("--new-name", options.newName) ||
           value("--markdown", options.markdown) || value("--json", options.json) || value("--note", options.note) ||
           value("--only", options.only);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!takeOption(argv[i])) {
            std::fprintf(stderr, "caldrift_compare: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    // Before any GL context exists: llvmpipe reads it when it starts.
    if (cpuTimeClock) setenv("LP_NUM_THREADS", "0", 1);
    if (options.oldPlugin.empty() || options.oldSource.empty()) {
        std::fprintf(stderr, "caldrift_compare: want --old-plugin=PATH and --old-source=DIR\n");
        return 2;
    }
    // A 60 fps host: one fluid step per frame.
    setenv("FXZEV_FIXED_DT", "0.0166666667", 0);
    try {
        fxhost::GlContext context;
        const std::string loadBefore = loadAverage();
        const int rounds = options.quick ? 4 : 40;
        const std::vector<PassResult> passes = comparePasses(rounds);
        if (!options.only.empty()) return 0;
        fxhost::PluginLibrary oldLib(options.oldPlugin), newLib(options.newPlugin);
        const std::vector<FrameResult> frames = compareFrames(oldLib, newLib);
        const std::string loadAfter = loadAverage();
        if (!options.markdown.empty()) {
            bench::writePageSection(options.markdown, "compare",
                                    markdown(passes, frames, context.renderer(), loadBefore, loadAfter, rounds));
            std::fprintf(stderr, "caldrift_compare: wrote the section \"Two builds side by side\" of %s\n",
                         options.markdown.c_str());
        }
        if (!options.json.empty()) writeJson(passes, frames);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caldrift_compare: %s\n", e.what());
        return 1;
    }
    return 0;
}
