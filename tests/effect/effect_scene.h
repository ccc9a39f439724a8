#pragma once
// Pictures and helpers for the effect tests: an animated test scene (a warm
// figure with a soft, partly transparent edge moving over a transparent
// background, above an opaque dark floor), flat pictures, and a fixed
// simulation step for the whole test binary.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host.h"

namespace effecttest {

// Every frame of this binary advances by exactly 1/60 s. The frame clock
// reads the variable once per process, so it is set before any frame runs.
inline const bool kFixedStepSet = [] {
    setenv("FXZEV_FIXED_DT", "0.016666666666666666", 1);
    return true;
}();

inline float smooth(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline std::uint8_t level(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The scene at time t (seconds), premultiplied, rows bottom-up.
inline fxhost::Image makeScene(int width, int height, double t) {
    fxhost::Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float cx = 0.5f + 0.28f * static_cast<float>(std::sin(t * 1.3));
    const float px = 1.0f / static_cast<float>(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
            const float X = (u - cx) * aspect;  // square units of the height
            float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
            // Floor: opaque, dark, with soft stripes.
            if (v < 0.2f) {
                const float stripe = 0.5f + 0.5f * std::sin(u * 40.0f + v * 10.0f);
                r = 0.10f + 0.08f * stripe;
                g = 0.12f + 0.10f * stripe;
                b = 0.16f + 0.06f * stripe;
                a = 1.0f;
            }
            // Figure: body ellipse and head, opaque core; a half-transparent cloak.
            const float body = std::hypot(X / 0.09f, (v - 0.42f) / 0.2f);
            const float head = std::hypot(X, v - 0.72f) / 0.065f;
            const float cloak = std::hypot(X / 0.17f, (v - 0.38f) / 0.22f);
            const float inner = std::max(1.0f - smooth(1.0f - 2.0f * px / 0.09f, 1.0f, body),
                                         1.0f - smooth(1.0f - 2.0f * px / 0.065f, 1.0f, head));
            const float shell = 0.5f * (1.0f - smooth(0.85f, 1.0f, cloak));
            const float fa = std::max(inner, shell);
            if (fa > 0.0f) {
                // Straight colour: warm and bright inside, cooler in the cloak.
                const float shade = 0.75f + 0.25f * (v - 0.2f);
                const float fr = inner > shell ? 0.95f * shade : 0.35f;
                const float fg = inner > shell ? 0.78f * shade : 0.45f;
                const float fb = inner > shell ? 0.60f * shade : 0.75f;
                // Figure over the floor, premultiplied.
                r = fr * fa + r * (1.0f - fa);
                g = fg * fa + g * (1.0f - fa);
                b = fb * fa + b * (1.0f - fa);
                a = fa + a * (1.0f - fa);
            }
            std::uint8_t* p = image.pixel(x, y);
            p[0] = level(r);
            p[1] = level(g);
            p[2] = level(b);
            p[3] = level(a);
        }
    }
    return image;
}

// One premultiplied colour everywhere.
inline fxhost::Image flatImage(int width, int height, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b, std::uint8_t a) {
    fxhost::Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = a;
    }
    return image;
}

// Straight-alpha picture over a dark checkerboard, opaque, for people to look at.
inline fxhost::Image overChecker(const fxhost::Image& image) {
    fxhost::Image out = image;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* s = image.pixel(x, y);
            std::uint8_t* d = out.pixel(x, y);
            const float back = ((x / 8 + y / 8) % 2) ? 0.16f : 0.24f;
            const float a = s[3] / 255.0f;
            for (int c = 0; c < 3; ++c) d[c] = level(s[c] / 255.0f + back * (1.0f - a));
            d[3] = 255;
        }
    }
    return out;
}

}  // namespace effecttest
