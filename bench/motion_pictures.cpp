/*
 * Builds one opaque RGBA8 picture: brightness starts at 0.15 at the top and rises towards 0.4 at
 * the bottom, plus five Gaussian spots, clamped at 255, with green and blue at 0.8 and 0.6 of red.
 * Any nonzero phase shifts every spot right by 0.04 of the width. The x distance is scaled by
 * width/height so the spots stay round.
 */
#include "bench/motion_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace bench {

std::vector<std::uint8_t> motionPicture(int width, int height, int phase) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    const double shift = phase ? 0.04 : 0.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            double l = 0.15 + 0.25 * v;
            for (int k = 0; k < 5; ++k) {
                const double cx = 0.12 + 0.19 * k + shift, cy = 0.3 + 0.1 * (k % 3);
                const double d = std::hypot((u - cx) * width / height, v - cy);
                l += 0.8 * std::exp(-d * d / 0.006);
            }
            const auto c = static_cast<std::uint8_t>(std::min(255.0, l * 255.0));
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = c;
            p[1] = static_cast<std::uint8_t>(c * 0.8);
            p[2] = static_cast<std::uint8_t>(c * 0.6);
            p[3] = 255;
        }
    }
    return rgba;
}

}  // namespace bench
