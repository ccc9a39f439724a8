// caldrift_jacobi_prototype: a restructuring of the pressure solve measured
// here and not shipped. Today one draw is one Jacobi iteration (4 pressure
// reads and 1 divergence read, one R16F write). The prototype draws two
// iterations at once: each pixel computes the first iteration at its four
// neighbours from the diamond of pressures around it, rounds those four as
// R16F storage would (packHalf2x16), and the second iteration from them.
// Half the draws and half the writes, for more reads per draw.
//
// The problem solved is a real one: the plugin's divergence and pressure
// after 90 frames of the benchmark's moving pictures at 640x360 "Balanced"
// (398x224 cells), and at 1920x1080 "Ultra" (683x384). Every variant starts
// from the same pressure; the variants are timed alternated, round after
// round, each draw finished, so that a busy machine slows all alike.
//
// Usage: caldrift_jacobi_prototype [--rounds=N]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/motion_pictures.h"
#include "bench/side_bench.h"
#include "effect/caldrift.h"
#include "ffgl/ffgl_protocol.h"
#include "fluid/fluid_programs.glsl.h"
#include "gl/fullscreen_pass.h"
#include "gl/gl_api.h"
#include "gl/shader_program.h"
#include "host/host.h"
#include "host/host_gl.h"

namespace {

// Copies a one-channel texture (texel for texel).
const char* kCopy = R"GLSL(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uSrc;
void main() { fragColor = vec4(texelFetch(uSrc, ivec2(gl_FragCoord.xy), 0).x, 0.0, 0.0, 1.0); }
)GLSL";

// Two iterations per draw. With SHARED the interior pixels read the nine
// pressures the two iterations need once each (the centre, the four at
// distance two, the four diagonal ones); the edge pixels, and every pixel
// without SHARED, read each first-iteration neighbourhood on its own
// (16 pressure reads), with positions clamped into the grid as the stored
// intermediate is read at the edge.
const char* kDoubleBody = R"GLSL(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uP;
uniform sampler2D uDiv;
uniform ivec2 uSize;

ivec2 inside(ivec2 k) { return clamp(k, ivec2(0), uSize - 1); }
float P(ivec2 k) { return texelFetch(uP, inside(k), 0).x; }
float D(ivec2 k) { return texelFetch(uDiv, inside(k), 0).x; }
#ifdef NO_ROUNDING
float r16(float v) { return v; }
#else
float r16(float v) { return unpackHalf2x16(packHalf2x16(vec2(v, 0.0))).x; }
#endif
float once(ivec2 c) {
    c = inside(c);
    return (P(c - ivec2(1, 0)) + P(c + ivec2(1, 0)) + P(c - ivec2(0, 1)) + P(c + ivec2(0, 1)) - D(c)) * 0.25;
}

void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
#ifdef ONE_ITERATION
    fragColor = vec4(once(c), 0.0, 0.0, 1.0);
    return;
#endif
    const ivec2 X = ivec2(1, 0);
    const ivec2 Y = ivec2(0, 1);
    float L, R, B, T;
#ifdef SHARED
    if (all(greaterThanEqual(c, ivec2(2))) && all(lessThan(c, uSize - 2))) {
        float pc = texelFetch(uP, c, 0).x;
        float pl2 = texelFetch(uP, c - 2 * X, 0).x;
        float pr2 = texelFetch(uP, c + 2 * X, 0).x;
        float pb2 = texelFetch(uP, c - 2 * Y, 0).x;
        float pt2 = texelFetch(uP, c + 2 * Y, 0).x;
        float plb = texelFetch(uP, c - X - Y, 0).x;
        float prb = texelFetch(uP, c + X - Y, 0).x;
        float plt = texelFetch(uP, c - X + Y, 0).x;
        float prt = texelFetch(uP, c + X + Y, 0).x;
        L = r16((pl2 + pc + plb + plt - texelFetch(uDiv, c - X, 0).x) * 0.25);
        R = r16((pc + pr2 + prb + prt - texelFetch(uDiv, c + X, 0).x) * 0.25);
        B = r16((plb + prb + pb2 + pc - texelFetch(uDiv, c - Y, 0).x) * 0.25);
        T = r16((plt + prt + pc + pt2 - texelFetch(uDiv, c + Y, 0).x) * 0.25);
    } else
#endif
    {
        L = r16(once(c - X));
        R = r16(once(c + X));
        B = r16(once(c - Y));
        T = r16(once(c + Y));
    }
    fragColor = vec4((L + R + B + T - D(c)) * 0.25, 0.0, 0.0, 1.0);
}
)GLSL";

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

struct Variant {
    const char* name;
    gl::ShaderProgram program;
    int iterationsPerDraw = 1;
    std::vector<double> ms;
    float largestDifference = 0.0f;
};

std::vector<float> readRed(GLuint texture, int w, int h) {
    std::vector<float> rgba(static_cast<std::size_t>(w) * h * 4);
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    GLuint fbo = 0;
    glApi.glGenFramebuffers(1, &fbo);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glApi.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, rgba.data());
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
    glApi.glDeleteFramebuffers(1, &fbo);
    std::vector<float> out(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = rgba[i * 4];
    return out;
}

struct Problem {
    int width = 0;
    int height = 0;
    gl::RenderTarget pressure;    // the starting pressure (a copy)
    gl::RenderTarget divergence;  // a copy
};

void copyInto(gl::DrawState& state, gl::ShaderProgram& copy, GLuint source, gl::RenderTarget& dest) {
    copy.use(state);
    state.bindTexture(0, source);
    copy.setInt("uSrc", 0);
    gl::drawInto(state, dest);
}

// Runs the plugin for 90 frames and keeps a copy of its pressure problem.
bool makeProblem(gl::DrawState& state, gl::ShaderProgram& copy, int width, int height, int quality,
                 Problem& problem) {
    caldrift::Caldrift fx;
    if (fx.startGL(ffgl::FFGLViewportStruct{0, 0, static_cast<std::uint32_t>(width),
                                             static_cast<std::uint32_t>(height)}) != 0)
        return false;
    fx.setValue(static_cast<std::uint32_t>(fx.qualityParam), static_cast<float>(quality));
    fxhost::InputTexture input(width, height);
    fxhost::OutputTarget output(width, height);
    const std::vector<std::uint8_t> pictures[2] = {bench::motionPicture(width, height, 0),
                                                   bench::motionPicture(width, height, 1)};
    for (int frame = 0; frame < 90; ++frame) {
        input.upload(pictures[frame % 2].data());
        fxhost::ProcessRecord record(input, output);
        fxhost::bindOutput(output);
        if (fx.drawFrame(&record.record) != 0) return false;
    }
    const fluid::FluidSolver& solver = fx.solver;
    problem.width = solver.gridWidth;
    problem.height = solver.gridHeight;
    problem.pressure.create(problem.width, problem.height, GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    problem.divergence.create(problem.width, problem.height, GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    copyInto(state, copy, solver.pressure.read().texture, problem.pressure);
    copyInto(state, copy, solver.divergence.texture, problem.divergence);
    glFinish();
    fx.stopGL();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    setenv("FXZEV_FIXED_DT", "0.016666666666666666", 1);
    setenv("LP_NUM_THREADS", "0", 1);
    fxhost::GlContext context;
    gl::ensureGlApi();
    gl::DrawState state;
    state.createVertexArray();
    gl::ShaderProgram copy;
    if (!copy.build(kCopy, "copy")) return 1;

    const std::string head = "#version 410 core\n#extension GL_ARB_shading_language_packing : require\n";
    const std::string texts[] = {"", head + "#define ONE_ITERATION\n" + kDoubleBody,
                                 head + "#define SHARED\n" + kDoubleBody, head + kDoubleBody,
                                 head + "#define SHARED\n#define NO_ROUNDING\n" + kDoubleBody};
    const char* names[] = {"today: 1 iteration per draw (5 bilinear reads)",
                           "1 iteration per draw, 5 texelFetch reads",
                           "2 iterations per draw, 9 + 5 reads shared, R16F rounding",
                           "2 iterations per draw, 16 + 5 reads, R16F rounding",
                           "2 iterations per draw, 9 + 5 reads shared, no rounding"};
    constexpr int kVariants = 5;
    Variant variants[kVariants];
    for (int k = 0; k < kVariants; ++k) {
        variants[k].name = names[k];
        const char* text = k == 0 ? fluid::kFluidJacobi : texts[k].c_str();
        if (!variants[k].program.build(text, names[k])) return 1;
        variants[k].iterationsPerDraw = k >= 2 ? 2 : 1;
    }

    struct Size {
        int width, height, quality;
        const char* label;
    };
    const Size sizes[] = {{640, 360, 1, "640x360 \"Balanced\""}, {1920, 1080, 3, "1920x1080 \"Ultra\""}};
    std::printf("| Grid | Variant | Draws for 20 iterations | CPU ms (median) | against today | largest pressure "
                "difference | largest pressure |\n|---|---|---:|---:|---:|---:|---:|\n");
    for (const Size& size : sizes) {
        Problem problem;
        if (!makeProblem(state, copy, size.width, size.height, size.quality, problem)) return 1;
        const int w = problem.width, h = problem.height;
        gl::DoubleTarget work;
        for (gl::RenderTarget& t : work.targets) t.create(w, h, GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
        const float tx = 1.0f / static_cast<float>(w), ty = 1.0f / static_cast<float>(h);
        std::vector<float> results[kVariants];
        for (Variant& v : variants) v.ms.clear();
        for (int round = 0; round < rounds + 1; ++round) {
            for (int k = 0; k < kVariants; ++k) {
                const int index = (k + round) % kVariants;  // a different one first each round
                Variant& v = variants[index];
                copyInto(state, copy, problem.pressure.texture, work.write());
                work.swap();
                glFinish();
                const double start = cpuMs();
                v.program.use(state);
                v.program.setInt("uP", 0);
                v.program.setInt("uDiv", 1);
                v.program.setVec2("uTexel", tx, ty);
                glApi.glUniform2i(v.program.uniformLocation("uSize"), w, h);
                state.bindTexture(1, problem.divergence.texture);
                for (int i = 0; i < 20; i += v.iterationsPerDraw) {
                    state.bindTexture(0, work.read().texture);
                    gl::drawInto(state, work.write());
                    work.swap();
                }
                glFinish();
                if (round > 0) v.ms.push_back(cpuMs() - start);  // the first round warms up
                results[index] = readRed(work.read().texture, w, h);
                state.bindTexture(0, 0);
                state.bindTexture(1, 0);
            }
        }
        float largest = 0.0f;
        for (float p : results[0]) largest = std::max(largest, std::fabs(p));
        const double today = bench::median(variants[0].ms);
        for (int k = 0; k < kVariants; ++k) {
            float diff = 0.0f;
            for (std::size_t i = 0; i < results[k].size(); ++i)
                diff = std::max(diff, std::fabs(results[k][i] - results[0][i]));
            const double ms = bench::median(variants[k].ms);
            std::printf("| %dx%d (%s) | %s | %d | %s | %sx | %g | %g |\n", w, h, size.label, variants[k].name,
                        20 / variants[k].iterationsPerDraw, bench::fixed(ms, 2).c_str(),
                        bench::fixed(ms / today, 2).c_str(), static_cast<double>(diff),
                        static_cast<double>(largest));
        }
        work.release();
        problem.pressure.release();
        problem.divergence.release();
    }
    return 0;
}
