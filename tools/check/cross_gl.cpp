/*
 * Measures how far two RGBA pictures of the same plugin differ and turns the figures into a
 * verdict and a line of text. compareAcrossGl makes one pass over the pixels and collects every
 * figure at once; crossGlVerdict and describeAgreement only read its result.
 */
#include "tools/check/cross_gl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ffglcheck {

namespace {

// Looks at red, green and blue only: (200, 150, 160) spreads by 50 and counts as saturated, while
// (120, 100, 90) spreads by 30 and does not.
bool saturated(const std::uint8_t* p) {
    return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) >= 48;
}

}  // namespace

CrossGlAgreement compareAcrossGl(const fxhost::Image& a, const fxhost::Image& b) {
    CrossGlAgreement m;
    // Pictures of different or empty size get the worst figures and sameSize false, which
    // crossGlVerdict always reads as different.
    if (a.width != b.width || a.height != b.height || a.width <= 0 || a.height <= 0) {
        m.sameSize = false;
        m.overFour = 1.0;
        m.largest = 255;
        m.blockMean = 255.0;
        return m;
    }
    constexpr int kGrid = 4;
    // Holds two sums side by side for each block and channel, picture a's first: block 5, channel
    // 2 keeps its sums at entries 44 and 45.
    std::vector<double> sums(kGrid * kGrid * 4 * 2, 0.0);
    std::vector<int> counts(kGrid * kGrid, 0);
    std::size_t over = 0, satA = 0, satB = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const std::uint8_t* pa = a.pixel(x, y);
            const std::uint8_t* pb = b.pixel(x, y);
            int d = 0;
            for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(pa[k] - pb[k]));
            m.largest = std::max(m.largest, d);
            over += d > 4;
            satA += saturated(pa);
            satB += saturated(pb);
            // Finds which of the 4x4 blocks holds the pixel: at 320x180, pixel (100, 50) lies in
            // row 50*4/180 = 1 and column 100*4/320 = 1, which is block 5.
            const int block = (y * kGrid / a.height) * kGrid + x * kGrid / a.width;
            ++counts[block];
            for (int k = 0; k < 4; ++k) {
                sums[(block * 4 + k) * 2] += pa[k];
                sums[(block * 4 + k) * 2 + 1] += pb[k];
            }
        }
    const double pixels = static_cast<double>(a.width) * a.height;
    m.overFour = over / pixels;
    m.saturatedA = satA / pixels;
    m.saturatedB = satB / pixels;
    for (int block = 0; block < kGrid * kGrid; ++block)
        for (int k = 0; k < 4; ++k)
            m.blockMean = std::max(m.blockMean, std::abs(sums[(block * 4 + k) * 2] - sums[(block * 4 + k) * 2 + 1]) /
                                                    std::max(1, counts[block]));
    return m;
}

std::string crossGlVerdict(const CrossGlAgreement& m) {
    if (!m.sameSize) return "different";
    // At 320x180 this allows 288 of the 57,600 pixels to be more than 4 levels off.
    if (m.overFour <= kPixelShare) return "same";
    if (m.blockMean <= kBlockLevels && std::abs(m.saturatedA - m.saturatedB) <= kSaturatedShare) return "look";
    return "different";
}

std::string describeAgreement(const CrossGlAgreement& m) {
    if (!m.sameSize) return "pictures of different sizes";
    char text[256];
    std::snprintf(text, sizeof(text),
                  "%.2f%% of pixels more than 4 levels off (largest %d), block means within %.1f levels, "
                  "saturated share %.2f%% against %.2f%%",
                  100.0 * m.overFour, m.largest, m.blockMean, 100.0 * m.saturatedA, 100.0 * m.saturatedB);
    return text;
}

}  // namespace ffglcheck
