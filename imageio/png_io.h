#pragma once
// PNG files in and out (libpng). Pixels are RGBA8 with rows bottom-up, as
// GL reads them; the file stores them top-down as viewers expect.
// Colours stay premultiplied in memory; the file gets straight alpha.
#include <cstdint>
#include <string>

#include "host/host.h"

namespace imageio {

// Throws fxhost::HostError with the path and reason on failure.
void writePng(const std::string& path, const fxhost::Image& image);
fxhost::Image readPng(const std::string& path);

// Straight <-> premultiplied alpha on RGBA8 pixels.
void premultiply(fxhost::Image& image);
void unpremultiply(fxhost::Image& image);

// One straight RGBA8 pixel to premultiplied, rounding to nearest.
inline void premultipliedFromStraight(const std::uint8_t* in, std::uint8_t* out) {
    const unsigned a = in[3];
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((in[c] * a + 127) / 255);
    out[3] = static_cast<std::uint8_t>(a);
}

// One premultiplied RGBA8 pixel to straight alpha, as files keep it.
// Colour brighter than its alpha (light added without coverage, such as
// sparks over a transparent background) first raises alpha to
// max(a, r, g, b): the straight pixel over black is then the premultiplied
// colour again instead of being clipped or dropped.
inline void straightFromPremultiplied(const std::uint8_t* in, std::uint8_t* out) {
    unsigned a = in[3];
    for (int c = 0; c < 3; ++c) a = in[c] > a ? in[c] : a;
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(a ? (in[c] * 255u + a / 2) / a : 0u);
    out[3] = static_cast<std::uint8_t>(a);
}

}  // namespace imageio
