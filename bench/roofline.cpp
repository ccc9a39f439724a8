#include "bench/roofline.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "bench/report_format.h"

namespace bench::roofline {
namespace {

// Arithmetic, counted by hand from the GLSL texts as scalar FP32
// operations: a vec3 multiply is 3, an add or multiply is 1 (a fused
// multiply-add 2, as the published peaks count it), a comparison, min, max,
// abs, floor or fract 1, clamp 2, mix 3 per component. Division, exp, sin
// and sqrt run on quarter-rate special-function units on both reference
// GPUs: 4 each. Expressions of uniforms alone are counted as if evaluated
// per pixel, and constant folding is ignored.
constexpr double kSmoothstep = 12;  // 2 sub, division 4, mul, clamp 2, t*t*(3-2t) 3
constexpr double kLuma = 5;         // dot of vec3
constexpr double kUnpremul = 16;    // compare, three divisions, select
constexpr double kHash12 = 20;      // vec3 mul 3, fract 3, dot with offset 8, add 3, (x+y)*z 2, fract 1
constexpr double kHash13 = 20;      // same shape as hash12
constexpr double kHash22 = 23;      // vec3 mul 3, fract 3, dot with offset 8, add 3, 2 add 2 mul 2 fract
// gnoise: floor/fract 4, quintic fade 14, four hash22 92, corner offsets 6,
// gradients *2-1 16, four dot products 12 with offsets 6, three mixes 9, scale 1.
constexpr double kGnoise = 4 + 14 + 4 * kHash22 + 6 + 16 + 12 + 6 + 9 + 1;
// vnoise3: floor/fract 6, cubic fade 12, eight hash13 160, corner offsets 12, seven mixes 21.
constexpr double kVnoise3 = 6 + 12 + 8 * kHash13 + 12 + 21;
// fbm: per octave a gnoise, weight and sum 2, next position 4, halving 1, loop 2.
constexpr double kFbmOctave = kGnoise + 9;
// curl2, per octave: four floors 8, the 3 x 3 shared corners (nine hash22
// with their offsets 16 and gradients *2-1 36), four cell tests 4, twenty
// vec2 selects 40, four blends (fract 2, fade 14, dots 12 with offsets 6,
// mixes 9, scale 1), weights and sums 8, next positions 16, halving 1.
// Then the four offset positions 16, differences and scale 5.
constexpr double kCurl2Octave = 8 + 9 * kHash22 + 16 + 36 + 4 + 40 + 4 * (2 + 14 + 12 + 6 + 9 + 1) + 8 + 16 + 1;
constexpr double kCurl2 = 3 * kCurl2Octave + 16 + 5;
// ramp: clamp 2, scale 1, floor 1, index 2, fraction 2, vec3 mix 9.
constexpr double kRamp = 17;

// Bytes per texel of the formats the targets use.
constexpr int kRgba8 = 4, kR16f = 2, kRg16f = 4, kRgba16f = 8, kRgba32f = 16;

// Sparks alive at once and the pixels one covers at 1080 lines: a quarter of
// the 8192 (the default "Sparks" over a fire of moderate size), each quad
// about 2.5 px wide and up to 15 px long, about 40 px; quads scale with the
// output height.
constexpr double kLiveSparks = 2048;
constexpr double kSparkPixelsAt1080 = 40;

std::vector<Pass> makePasses() {
    using E = Extent;
    return {
        // Motion source: input 1, history 1. Position 2, luminance 22, motion
        // mask 18, mode tests 3, q 2, two vnoise3 with their positions 6,
        // flicker 4, source output 6, sideways gnoise with position 6, rise 3.
        {"cd_emit", "source and source velocity (two outputs)", E::Grid, false,
         2 + (kUnpremul + kLuma + 1) + (4 + 2 + kSmoothstep) + 3 + 2 + 2 * kVnoise3 + 6 + 4 + 6 + kGnoise + 6 + 3,
         {{"input", E::Output, kRgba8, 1}, {"lumHistory", E::Grid, kR16f, 1}},
         kRgba16f + kRg16f},
        // Input 1, previous average 1: position 2, luminance 22, mix 3.
        {"cd_lum", "luminance history", E::Grid, false, 2 + (kUnpremul + kLuma + 1) + 3,
         {{"input", E::Output, kRgba8, 1}, {"lumHistory", E::Grid, kR16f, 1}},
         kR16f},
        // Back-trace 6, dissipation 2.
        {"fluid_advv", "velocity advection", E::Grid, false, 8, {{"velocity", E::Grid, kRg16f, 2}}, kRg16f},
        // Back-trace 6, dissipation 4, max 4.
        {"fluid_advs", "scalar advection", E::Grid, false, 14,
         {{"velocity", E::Grid, kRg16f, 1}, {"scalars", E::Grid, kRgba16f, 1}}, kRgba16f},
        // Test 1, rgb * a * scale 6, add 3, clamp 8.
        {"fluid_inject", "heat and smoke injection", E::Grid, false, 18,
         {{"scalars", E::Grid, kRgba16f, 1}, {"emitTarget source", E::Grid, kRgba16f, 1}}, kRgba16f},
        // Buoyancy 3, noise position 8, curl2, turbulence scale 5, wind 2,
        // step 4, source push 6, clamp 4, tests 3.
        {"fluid_forces", "buoyancy, curl-noise turbulence, wind, source push", E::Grid, false,
         3 + 8 + kCurl2 + 5 + 2 + 4 + 6 + 4 + 3,
         {{"velocity", E::Grid, kRg16f, 1},
          {"scalars", E::Grid, kRgba16f, 1},
          {"emitTarget source", E::Grid, kRgba16f, 1},
          {"emitTarget velocity", E::Grid, kRg16f, 1}},
         kRg16f},
        // Four neighbours read exactly (their cells, clamped to the grid, in
        // integer arithmetic: not counted): differences and scale 4.
        {"fluid_curl", "curl", E::Grid, false, 4, {{"velocity", E::Grid, kRg16f, 4}}, kR16f},
        // Neighbours read exactly (integer cells, not counted), abs 4,
        // gradient 4, length 7, epsilon 1, normalise 6, force 4, velocity update 4.
        {"fluid_vort", "vorticity confinement", E::Grid, false, 30,
         {{"curl", E::Grid, kR16f, 5}, {"velocity", E::Grid, kRg16f, 1}}, kRg16f},
        // Neighbours read exactly (integer cells, not counted): differences and scale 4.
        {"fluid_div", "divergence", E::Grid, false, 4, {{"velocity", E::Grid, kRg16f, 4}}, kR16f},
        // Neighbours read exactly (integer cells, not counted): sum and divergence 4, weight 1.
        {"fluid_jacobi", "pressure, one Jacobi iteration", E::Grid, true, 5,
         {{"pressure", E::Grid, kR16f, 4}, {"divergence", E::Grid, kR16f, 1}}, kR16f},
        // Neighbours read exactly (integer cells, not counted): gradient 4, subtraction 2.
        {"fluid_grad", "projection", E::Grid, false, 6,
         {{"pressure", E::Grid, kR16f, 4}, {"velocity", E::Grid, kRg16f, 1}}, kRg16f},
        // Five taps: tap positions 12, weighted sum 7 per channel.
        {"cd_blur", "glow, horizontal (reads the grid: downsamples)", E::HalfGrid, false, 12 + 4 * 7,
         {{"scalars", E::Grid, kRgba16f, 5}}, kRgba16f},
        {"cd_blur", "glow, vertical", E::HalfGrid, false, 12 + 4 * 7, {{"glowA", E::HalfGrid, kRgba16f, 5}},
         kRgba16f},
        // Every spark counted as live (its velocity read; births are rare):
        // id 6, fluid velocity 2, relaxation 14, jitter with hash22 31,
        // gravity 2, move 4, ageing 7, culling 7, test 1.
        {"cd_pupd", "spark update (two outputs)", E::Particles, false, 6 + 2 + 14 + kHash22 + 8 + 2 + 4 + 7 + 7 + 1,
         {{"particleState 0", E::Particles, kRgba32f, 1},
          {"particleState 1", E::Particles, kRgba32f, 1},
          {"velocity", E::Grid, kRg16f, 1}},
         2 * kRgba32f},
        // q 2, warp: two 3-octave fbm with positions 1023, offset 5, sample
        // position 2, intensity 1, detail: 4-octave fbm with position 686,
        // detail mix 6, saturation 8, ramp 17, rainbow test 1, coverage 12,
        // glow: ramp 18, scale 3, smoothstep 12, the rest 3, output 15.
        {"cd_fire", "flame layer: warped heat, detail noise, palette, glow", E::FireLayer, false,
         2 + (6 * kFbmOctave + 9) + 5 + 2 + 1 + (4 * kFbmOctave + 10) + 6 + 8 + kRamp + 1 + kSmoothstep +
             (kRamp + 1 + 3 + kSmoothstep + 3) + 15,
         {{"scalars", E::Grid, kRgba16f, 1}, {"glowB", E::HalfGrid, kRgba16f, 1}},
         kRgba16f},
        // Haze: five glow reads, offsets 4, differences 2, scale 4, ripple
        // with sin 10, sum 2; displaced position 8; "Black & White":
        // unpremul, luma, alpha 22 with tests 2; smoke 9; layer test 1;
        // combine 11.
        {"cd_comp", "composite into the host framebuffer", E::Output, false, 22 + 8 + 24 + 9 + 1 + 11,
         {{"glowB", E::HalfGrid, kRgba16f, 5},
          {"input", E::Output, kRgba8, 1},
          {"scalars", E::Grid, kRgba16f, 1},
          {"fireLayer", E::FireLayer, kRgba16f, 1}},
         kRgba8},
        // Per vertex, every spark counted as live: texel index 10, velocity
        // 2, speed 7, direction 7, size 8, length 5, corner position 12,
        // clip position 12.
        {"cd_pdraw", "spark quads, vertex stage (8192 x 6 vertices)", E::SparkVertices, false, 63,
         {{"particleState 0", E::Particles, kRgba32f, 1}, {"particleState 1", E::Particles, kRgba32f, 1}}, 0},
        // Per fragment: distance 7, coverage 12 + 5, hot colour 21, colour
        // 24, output 4; additive blending reads and writes the framebuffer.
        {"cd_pdraw", "spark quads, fragment stage (live sparks only)", E::SparkFragments, false, 73, {},
         2 * kRgba8},
    };
}

int roundHalfAway(double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

double pixelsOf(Extent e, const Configuration& c) {
    switch (e) {
    case Extent::Grid: return static_cast<double>(c.cells());
    case Extent::HalfGrid: {
        const int w = c.gridWidth <= 17 ? 8 : c.gridWidth / 2;
        const int h = c.gridHeight <= 17 ? 8 : c.gridHeight / 2;
        return static_cast<double>(w) * h;
    }
    case Extent::FireLayer: {
        const double s = std::min(1920.0 / std::max(c.width, c.height), 1.0);
        return static_cast<double>(std::max(16, roundHalfAway(c.width * s))) *
               std::max(16, roundHalfAway(c.height * s));
    }
    case Extent::Output: return static_cast<double>(c.pixels());
    case Extent::Particles: return 128.0 * 64.0;
    case Extent::SparkVertices: return 8192.0 * 6.0;
    case Extent::SparkFragments: {
        const double scale = std::max(c.height / 360.0, 1.5) / 3.0;  // spark size against 1080 lines
        return kLiveSparks * kSparkPixelsAt1080 * scale * scale;
    }
    }
    return 0;
}

// Filtering a 64-bit texel takes two sampler cycles and a 128-bit one four,
// on both reference GPUs.
double fetchSlots(int bytesPerTexel) { return bytesPerTexel <= 4 ? 1.0 : bytesPerTexel / 4.0; }

using format::fixed;

// Estimated milliseconds: a tenth of one even above 100 ms, unlike the
// measured times of the other sections.
std::string ms(double v) {
    if (v >= 10) return fixed(v, 1);
    if (v >= 1) return fixed(v, 2);
    return fixed(v, 3);
}

}  // namespace

const std::vector<Pass>& passes() {
    static const std::vector<Pass> table = makePasses();
    return table;
}

const std::vector<Gpu>& gpus() {
    static const std::vector<Gpu> table = {
        {"GTX 1060 6 GB", 4375, 136.7, 192.2,
         "Pascal GP106: 1280 FP32 lanes, 80 texture units, 1708 MHz boost; 192-bit GDDR5 at 8 Gb/s"},
        {"UHD 620", 441.6, 27.6, 38.4,
         "Gen9.5 GT2: 24 EUs (16 FP32 ops per clock each), 24 texels per clock, 1150 MHz maximum; "
         "dual-channel DDR4-2400 shared with the CPU"},
    };
    return table;
}

FrameEstimate estimate(const Configuration& config) {
    FrameEstimate f;
    f.config = config;
    f.ms.assign(gpus().size(), 0.0);
    for (const Pass& p : passes()) {
        PassEstimate e;
        e.program = p.program;
        e.what = p.what;
        e.runs = p.perIteration ? config.pressureIterations() : 1;
        e.pixels = pixelsOf(p.extent, config);
        double slots = 0, bytes = e.pixels * p.bytesWrittenPerPixel;
        for (const Read& r : p.reads) {
            slots += r.fetches * fetchSlots(r.bytesPerTexel);
            // A pass reads each texel it touches once from memory (caches
            // hold the neighbours it shares), never more than the texture.
            const double touched = std::min(pixelsOf(r.extent, config), e.pixels * r.fetches * 4.0);
            bytes += touched * r.bytesPerTexel;
        }
        e.gigaOps = e.runs * e.pixels * p.ops / 1e9;
        e.megaFetchSlots = e.runs * e.pixels * slots / 1e6;
        e.megaBytes = e.runs * bytes / 1e6;
        for (std::size_t g = 0; g < gpus().size(); ++g) {
            const Gpu& gpu = gpus()[g];
            // Gop / (Gop/s) is seconds; Mslots / (Gslots/s) and MB / (GB/s) are milliseconds.
            const double alu = e.gigaOps / gpu.gflops * 1e3;
            const double texMs = e.megaFetchSlots / gpu.gtexels;
            const double memMs = e.megaBytes / gpu.gbytes;
            const double worst = std::max({alu, texMs, memMs});
            e.ms.push_back(worst);
            e.bound.push_back(worst == alu ? "ALU" : (worst == texMs ? "texture" : "memory"));
            f.ms[g] += worst;
        }
        f.gigaOps += e.gigaOps;
        f.megaFetchSlots += e.megaFetchSlots;
        f.megaBytes += e.megaBytes;
        f.passes.push_back(std::move(e));
    }
    return f;
}

std::string markdownSection(const std::vector<Configuration>& configs) {
    std::ostringstream o;
    o << "\n## What a frame would cost on a real GPU (on paper)\n\n";
    o << "An estimate, not a measurement. For every pass of a steady frame (one fluid step, "
         "default parameters: \"Motion\" source, \"Swirl\", \"Turbulence\" and \"Heat Haze\" on, "
         "sparks on, \"Black & White\"), the FP32 arithmetic and texture fetches per pixel were "
         "**counted by hand from the GLSL programs** (the shared library, the effect's seven "
         "programs and the solver's nine); the table of counts is `bench/roofline.cpp`, and it "
         "must be updated by hand when a program changes. Counts are multiplied by the pixels "
         "each pass covers (the simulation grid from \"Quality\" and the aspect, the half-size "
         "glow, the fire layer and composite at output size, the 128x64 spark state, 8192 spark "
         "quads) and by how often it runs (the Jacobi pass 20 times, 30 at \"High\" and "
         "\"Ultra\"). Each pass is then held against three published peaks of a reference GPU, and "
         "its time is the largest of the three (a roofline); the frame is the sum of its passes, "
         "which run one after another because each reads what the one before wrote.\n\n";
    o << "| GPU | FP32 GFLOPS | Gtexels/s | Memory GB/s | Figures |\n|---|---:|---:|---:|---|\n";
    for (const Gpu& g : gpus())
        o << "| " << g.name << " | " << fixed(g.gflops, 0) << " | " << fixed(g.gtexels, 1) << " | "
          << fixed(g.gbytes, 1) << " | " << g.source << " |\n";
    o << "\nAssumptions:\n\n"
         "- Arithmetic is counted as scalar FP32 operations of the GLSL as written: add and "
         "multiply 1 (a fused multiply-add 2, as the peaks count it), comparisons, min, max, abs, "
         "floor and fract 1, mix 3 per component, smoothstep 12; division, exp, sin and sqrt 4 "
         "(quarter-rate special-function units). Expressions of uniforms alone count as if "
         "evaluated per pixel; constant folding and other compiler savings are ignored. One "
         "gradient noise is 160 operations, one 3D value noise 211, so the 3-octave fbm costs "
         "507 and the curl noise of the force pass (four such fbm) 2049.\n"
         "- A bilinear fetch of a 32-bit texel (RGBA8, RG16F, R16F) takes one sampler slot, of a "
         "64-bit one (RGBA16F) two and of a 128-bit one (RGBA32F, the spark state) four.\n"
         "- Memory: every texel a pass touches is read from memory once (caches hold the "
         "neighbours that nearby pixels share), never more than the whole texture; a pass that "
         "samples a larger texture at a lower resolution reads the four texels of each bilinear "
         "fetch. Every target is written once; the spark quads' additive blending reads and "
         "writes the framebuffer. Nothing is assumed to stay in cache from one pass to the next.\n"
         "- Sparks: all 8192 are counted as live in the update and the vertex stage; the "
         "fragment stage assumes 2048 live sparks of about 40 pixels each at 1080 lines.\n"
         "- The three units are taken to overlap perfectly within a pass, at their peak, with the "
         "boost clock held. Not counted: draw-call and state-change overhead of the 40 to 50 "
         "draws, the drain between dependent passes, raster and blend (ROP) limits, which are "
         "below the bounds here. Real shaders seldom sustain more than half to two thirds of "
         "the arithmetic peak, so expect frames 1.5 to 2 times the estimate.\n";

    for (const Configuration& c : configs) {
        const FrameEstimate f = estimate(c);
        o << "\n### " << c.width << "x" << c.height << " \"" << c.qualityName << "\": grid " << c.gridWidth
          << "x" << c.gridHeight << ", " << c.pressureIterations() << " Jacobi iterations\n\n";
        o << "| Program | Pass | Draws | Pixels per draw | Ops per pixel | Fetch slots per pixel | GFLOP | "
             "Mfetch slots | MB moved |";
        for (const Gpu& g : gpus()) o << " " << g.name << " ms (bound) |";
        o << "\n|---|---|---:|---:|---:|---:|---:|---:|---:|";
        for (std::size_t g = 0; g < gpus().size(); ++g) o << "---:|";
        o << "\n";
        for (std::size_t i = 0; i < f.passes.size(); ++i) {
            const PassEstimate& e = f.passes[i];
            const Pass& p = passes()[i];
            double slots = 0;
            for (const Read& r : p.reads) slots += r.fetches * fetchSlots(r.bytesPerTexel);
            o << "| " << e.program << " | " << e.what << " | " << fixed(e.runs, 0) << " | "
              << fixed(e.pixels, 0) << " | " << fixed(p.ops, 0) << " | " << fixed(slots, 0) << " | "
              << fixed(e.gigaOps, 3) << " | " << fixed(e.megaFetchSlots, 2) << " | " << fixed(e.megaBytes, 2)
              << " |";
            for (std::size_t g = 0; g < gpus().size(); ++g) o << " " << ms(e.ms[g]) << " (" << e.bound[g] << ") |";
            o << "\n";
        }
        o << "| **Frame** | | | | | | **" << fixed(f.gigaOps, 2) << "** | **" << fixed(f.megaFetchSlots, 1)
          << "** | **" << fixed(f.megaBytes, 1) << "** |";
        for (std::size_t g = 0; g < gpus().size(); ++g)
            o << " **" << ms(f.ms[g]) << " (" << fixed(1000.0 / f.ms[g], 0) << " fps)** |";
        o << "\n";
    }
    return o.str();
}

std::string json(const std::vector<Configuration>& configs) {
    std::ostringstream o;
    o << "[";
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const FrameEstimate f = estimate(configs[i]);
        o << (i ? "," : "") << "\n    {\"width\": " << f.config.width << ", \"height\": " << f.config.height
          << ", \"quality\": \"" << f.config.qualityName << "\", \"gflop\": " << f.gigaOps
          << ", \"mega_fetch_slots\": " << f.megaFetchSlots << ", \"megabytes\": " << f.megaBytes
          << ", \"estimated_ms\": {";
        for (std::size_t g = 0; g < gpus().size(); ++g)
            o << (g ? ", " : "") << "\"" << gpus()[g].name << "\": " << f.ms[g];
        o << "}, \"passes\": [";
        for (std::size_t k = 0; k < f.passes.size(); ++k) {
            const PassEstimate& e = f.passes[k];
            o << (k ? ", " : "") << "{\"program\": \"" << e.program << "\", \"draws\": " << e.runs
              << ", \"pixels\": " << e.pixels << ", \"gflop\": " << e.gigaOps
              << ", \"mega_fetch_slots\": " << e.megaFetchSlots << ", \"megabytes\": " << e.megaBytes << "}";
        }
        o << "]}";
    }
    o << "\n  ]";
    return o.str();
}

}  // namespace bench::roofline
