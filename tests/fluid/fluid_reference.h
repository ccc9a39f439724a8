#pragma once
// A CPU model of the GPU solver for the tests: grids of up to four floats a
// cell, sampled the way GL's linear filter with clamp-to-edge samples them
// (texel centres at (i + 0.5) / N), and stored at half precision after every
// pass the way the solver's 16-bit targets store them. The operators are
// written from their mathematical definitions, not from the GLSL texts.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace fluidref {

// How a GPU rounds a float it stores into a half-float target: to nearest
// (ties to even) on most hardware; Mesa's llvmpipe truncates toward zero.
enum class Rounding { NearestEven, TowardZero };

// Rounds to an IEEE half value, as a float.
inline float toHalf(float value, Rounding rounding = Rounding::NearestEven) {
    if (value == 0.0f || !std::isfinite(value)) return value;
    int exponent = 0;
    std::frexp(value, &exponent);  // |value| = m * 2^exponent, m in [0.5, 1)
    // Halves carry 11 significant bits; below 2^-14 they are subnormal with
    // a fixed step of 2^-24.
    const int step = std::max(exponent - 11, -24);
    const float quantum = std::ldexp(1.0f, step);
    const float scaled = value / quantum;  // exact: a power-of-two scale
    const float rounded =
        (rounding == Rounding::NearestEven ? std::nearbyint(scaled) : std::trunc(scaled)) * quantum;
    return std::fabs(rounded) > 65504.0f ? std::copysign(INFINITY, value) : rounded;
}

struct Grid {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> data;

    Grid() = default;
    Grid(int w, int h, int c) : width(w), height(h), channels(c), data(static_cast<std::size_t>(w) * h * c, 0.0f) {}

    float& at(int i, int j, int k) { return data[(static_cast<std::size_t>(j) * width + i) * channels + k]; }
    float at(int i, int j, int k) const { return data[(static_cast<std::size_t>(j) * width + i) * channels + k]; }

    // Bilinear sample at texture coordinates (u, v), clamped to the edge cells.
    std::array<float, 4> sample(float u, float v) const {
        const float x = u * static_cast<float>(width) - 0.5f;
        const float y = v * static_cast<float>(height) - 0.5f;
        const float fx0 = std::floor(x);
        const float fy0 = std::floor(y);
        const float ax = x - fx0;
        const float ay = y - fy0;
        const int x0 = static_cast<int>(fx0);
        const int y0 = static_cast<int>(fy0);
        auto cx = [&](int i) { return std::clamp(i, 0, width - 1); };
        auto cy = [&](int j) { return std::clamp(j, 0, height - 1); };
        std::array<float, 4> out{0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < channels; ++k) {
            const float a = at(cx(x0), cy(y0), k);
            const float b = at(cx(x0 + 1), cy(y0), k);
            const float c = at(cx(x0), cy(y0 + 1), k);
            const float d = at(cx(x0 + 1), cy(y0 + 1), k);
            out[k] = (a * (1.0f - ax) + b * ax) * (1.0f - ay) + (c * (1.0f - ax) + d * ax) * ay;
        }
        return out;
    }

    void quantise(Rounding rounding = Rounding::NearestEven) {
        for (float& value : data) value = toHalf(value, rounding);
    }
};

struct Params {
    float dt = 0.0f;
    float velocityDissipation = 1.0f;
    float scalarDissipation[4] = {1, 1, 1, 1};
    float buoyancy = 0.0f;
    float weight = 0.0f;
    float vorticity = 0.0f;
    float wind[2] = {0, 0};
    int pressureIterations = 0;
    float sourceScale = 1.0f;
    float injectVelocity = 0.0f;
    Rounding rounding = Rounding::NearestEven;  // of every pass's stored result
};

// The solver's state: velocity (2), scalars (4), pressure, divergence, curl.
struct State {
    Grid velocity, scalars, pressure, divergence, curl;
    State(int w, int h)
        : velocity(w, h, 2), scalars(w, h, 4), pressure(w, h, 1), divergence(w, h, 1), curl(w, h, 1) {}
};

// One step of stable fluids without turbulence. source (4 channels) and
// sourceVelocity (2 channels) may be null.
inline void step(State& s, const Params& p, const Grid* source, const Grid* sourceVelocity) {
    const int w = s.velocity.width;
    const int h = s.velocity.height;
    const float tx = 1.0f / static_cast<float>(w);
    const float ty = 1.0f / static_cast<float>(h);
    auto centre = [&](int i, int j, float& u, float& v) {
        u = (static_cast<float>(i) + 0.5f) / static_cast<float>(w);
        v = (static_cast<float>(j) + 0.5f) / static_cast<float>(h);
    };
    // Central difference of channel k of g, along x or y, at cell (i, j).
    auto neighbours = [&](const Grid& g, int i, int j, int kx, int ky, float& l, float& r, float& b, float& t) {
        float u, v;
        centre(i, j, u, v);
        l = g.sample(u - tx, v)[kx];
        r = g.sample(u + tx, v)[kx];
        b = g.sample(u, v - ty)[ky];
        t = g.sample(u, v + ty)[ky];
    };

    // Backtrace along the velocity, sample there.
    {
        Grid out(w, h, 2);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                float u, v;
                centre(i, j, u, v);
                const auto vel = s.velocity.sample(u, v);
                const auto back = s.velocity.sample(u - vel[0] * tx * p.dt, v - vel[1] * ty * p.dt);
                out.at(i, j, 0) = back[0] * p.velocityDissipation;
                out.at(i, j, 1) = back[1] * p.velocityDissipation;
            }
        out.quantise(p.rounding);
        s.velocity = out;
    }
    {
        Grid out(w, h, 4);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                float u, v;
                centre(i, j, u, v);
                const auto vel = s.velocity.sample(u, v);
                const auto back = s.scalars.sample(u - vel[0] * tx * p.dt, v - vel[1] * ty * p.dt);
                for (int k = 0; k < 4; ++k) out.at(i, j, k) = std::max(back[k] * p.scalarDissipation[k], 0.0f);
            }
        out.quantise(p.rounding);
        s.scalars = out;
    }
    if (source) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const float alpha = source->at(i, j, 3);
                for (int k = 0; k < 4; ++k) {
                    float value = s.scalars.at(i, j, k);
                    if (k < 3) value += source->at(i, j, k) * alpha * p.sourceScale;
                    s.scalars.at(i, j, k) = std::clamp(value, 0.0f, 8.0f);
                }
            }
        s.scalars.quantise(p.rounding);
    }
    // Forces: heat rises, smoke sinks, wind; then the source's push.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const float heat = s.scalars.at(i, j, 0);
            const float smoke = s.scalars.at(i, j, 1);
            float vx = s.velocity.at(i, j, 0) + p.wind[0] * p.dt;
            float vy = s.velocity.at(i, j, 1) + (heat * p.buoyancy - smoke * p.weight + p.wind[1]) * p.dt;
            if (source && sourceVelocity) {
                const float alpha = source->at(i, j, 3);
                vx += sourceVelocity->at(i, j, 0) * p.injectVelocity * alpha;
                vy += sourceVelocity->at(i, j, 1) * p.injectVelocity * alpha;
            }
            s.velocity.at(i, j, 0) = std::clamp(vx, -400.0f, 400.0f);
            s.velocity.at(i, j, 1) = std::clamp(vy, -400.0f, 400.0f);
        }
    s.velocity.quantise(p.rounding);

    if (p.vorticity > 0.0f) {
        // curl = dvy/dx - dvx/dy with halved central differences.
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                float l, r, b, t;
                neighbours(s.velocity, i, j, 1, 0, l, r, b, t);
                s.curl.at(i, j, 0) = 0.5f * ((r - l) - (t - b));
            }
        s.curl.quantise(p.rounding);
        Grid out(w, h, 2);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                float l, r, b, t;
                neighbours(s.curl, i, j, 0, 0, l, r, b, t);
                float nx = 0.5f * (std::fabs(r) - std::fabs(l));
                float ny = 0.5f * (std::fabs(t) - std::fabs(b));
                const float length = std::sqrt(nx * nx + ny * ny) + 1e-5f;
                nx /= length;
                ny /= length;
                const float c = s.curl.at(i, j, 0);
                out.at(i, j, 0) = s.velocity.at(i, j, 0) + p.vorticity * c * ny * p.dt;
                out.at(i, j, 1) = s.velocity.at(i, j, 1) - p.vorticity * c * nx * p.dt;
            }
        out.quantise(p.rounding);
        s.velocity = out;
    }

    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            float l, r, b, t;
            neighbours(s.velocity, i, j, 0, 1, l, r, b, t);
            s.divergence.at(i, j, 0) = 0.5f * (r - l + t - b);
        }
    s.divergence.quantise(p.rounding);

    for (int n = 0; n < p.pressureIterations; ++n) {
        Grid out(w, h, 1);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                float l, r, b, t;
                neighbours(s.pressure, i, j, 0, 0, l, r, b, t);
                out.at(i, j, 0) = (l + r + b + t - s.divergence.at(i, j, 0)) * 0.25f;
            }
        out.quantise(p.rounding);
        s.pressure = out;
    }

    {
        Grid out(w, h, 2);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                float l, r, b, t;
                neighbours(s.pressure, i, j, 0, 0, l, r, b, t);
                out.at(i, j, 0) = s.velocity.at(i, j, 0) - 0.5f * (r - l);
                out.at(i, j, 1) = s.velocity.at(i, j, 1) - 0.5f * (t - b);
            }
        out.quantise(p.rounding);
        s.velocity = out;
    }
}

}  // namespace fluidref
