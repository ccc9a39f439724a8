#pragma once
// What a frame would cost on a real GPU, on paper: for every pass of a frame
// the arithmetic and texture fetches per pixel (counted by hand from the
// GLSL programs), the pixels it covers and the bytes it moves, held against
// the published peak throughput of two reference GPUs. An estimate, not a
// measurement; the assumptions are in roofline.cpp and on the page.
#include <string>
#include <vector>

#include "bench/report.h"

namespace bench::roofline {

// What a pass covers (or a texture spans), in terms of one configuration.
enum class Extent {
    Grid,            // simulation grid, gridWidth x gridHeight
    HalfGrid,        // glow targets
    FireLayer,       // the output size, capped at 1920 on the long side
    Output,          // the host's input and output pictures
    Particles,       // spark state, 128 x 64
    SparkVertices,   // 8192 instances x 6 vertices
    SparkFragments,  // pixels the live sparks' quads cover (an assumption)
};

// Reads of one texture per pixel of the pass.
struct Read {
    const char* texture;
    Extent extent;      // the texture's size
    int bytesPerTexel;  // from its internal format
    double fetches;     // texture() / texelFetch() calls into it per pixel
};

struct Pass {
    const char* program;  // the program's label
    const char* what;
    Extent extent;        // pixels (or vertices) it shades
    bool perIteration;    // runs once per pressure iteration instead of once
    double ops;           // FP32 arithmetic per pixel, as counted (see roofline.cpp)
    std::vector<Read> reads;
    int bytesWrittenPerPixel;  // all attachments (read and write for blending)
};

struct Gpu {
    std::string name;
    double gflops;    // FP32, fused multiply-add counted as two
    double gtexels;   // bilinear texels per second, 32-bit texels, in billions
    double gbytes;    // memory bandwidth, GB/s
    std::string source;
};

// The hand count, in frame order, for the default parameters ("Source
// Mode" "Motion", "Swirl", "Turbulence" and "Heat Haze" on, sparks on,
// "Black & White"), one fluid step per frame.
const std::vector<Pass>& passes();
const std::vector<Gpu>& gpus();

struct PassEstimate {
    std::string program;
    std::string what;
    double runs = 0;          // draws per frame
    double pixels = 0;        // per draw
    double gigaOps = 0;       // per frame
    double megaFetchSlots = 0;  // per frame, 64-bit texels count twice, 128-bit four times
    double megaBytes = 0;     // per frame, read and written
    std::vector<double> ms;   // per GPU: the largest of the three bounds
    std::vector<std::string> bound;  // per GPU: "ALU", "texture" or "memory"
};

struct FrameEstimate {
    Configuration config;
    std::vector<PassEstimate> passes;
    double gigaOps = 0, megaFetchSlots = 0, megaBytes = 0;
    std::vector<double> ms;  // per GPU, sum over the passes
};

FrameEstimate estimate(const Configuration& config);

// The page's section (Markdown) for these configurations.
std::string markdownSection(const std::vector<Configuration>& configs);
// A JSON array of the per-frame estimates.
std::string json(const std::vector<Configuration>& configs);

}  // namespace bench::roofline
