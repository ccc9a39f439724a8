// The bilinear resize that fits stills and sequences to the output size
// (caldrift-render still.png --size 1280x720 from a 1024x768 picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "imageio/image_file.h"

namespace {

// Red rises along columns, green along rows, blue is their product: every
// row and every column differs, and bilinear filtering reproduces all three
// exactly, so the value at a sample position is known by hand.
double red(double x) { return 10.0 + 12.0 * x; }
double green(double y) { return 10.0 + 16.0 * y; }
double blue(double x, double y) { return x * y; }

// Where output pixel i of n samples an axis of `size` pixels: centres
// matched, clamped to the outer pixel centres.
double samplePosition(int i, int size, int n) {
    return std::clamp((i + 0.5) * size / n - 0.5, 0.0, size - 1.0);
}

TEST(ImageResize, EveryPixelIsTheBilinearValueAtItsSamplePositionAcrossAspectChanges) {
    const struct {
        int width, height, toWidth, toHeight;
    } cases[] = {
        {16, 12, 20, 9},   // 4:3 to 16:9: wider, columns up and rows down
        {16, 12, 32, 15},  // wider, both up
        {16, 12, 8, 12},   // narrower, columns down
        {16, 12, 16, 20},  // taller, rows up
        {16, 12, 6, 4},    // both down
        {10, 15, 15, 10},  // portrait to landscape
    };
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                                  std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight);
        fxhost::Image source;
        source.width = c.width;
        source.height = c.height;
        source.rgba.resize(static_cast<std::size_t>(c.width) * c.height * 4);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                std::uint8_t* p = source.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(red(x));
                p[1] = static_cast<std::uint8_t>(green(y));
                p[2] = static_cast<std::uint8_t>(blue(x, y));
                p[3] = 255;
            }
        const fxhost::Image out = imageio::resizeImage(source, c.toWidth, c.toHeight);
        ASSERT_EQ(out.width, c.toWidth) << label;
        ASSERT_EQ(out.height, c.toHeight) << label;
        ASSERT_EQ(out.rgba.size(), static_cast<std::size_t>(c.toWidth) * c.toHeight * 4) << label;
        // The worst pixel of the case, against the value rounded to 0..255.
        double worst = 0.0;
        std::string where;
        for (int y = 0; y < c.toHeight; ++y)
            for (int x = 0; x < c.toWidth; ++x) {
                const double sx = samplePosition(x, c.width, c.toWidth);
                const double sy = samplePosition(y, c.height, c.toHeight);
                const std::uint8_t* p = out.pixel(x, y);
                const double expected[4] = {red(sx), green(sy), blue(sx, sy), 255.0};
                for (int k = 0; k < 4; ++k) {
                    const double error = std::fabs(p[k] - expected[k]);
                    if (error <= worst) continue;
                    worst = error;
                    where = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) +
                            ": " + std::to_string(p[k]) + " for " + std::to_string(expected[k]);
                }
            }
        EXPECT_LE(worst, 0.51) << label << ", " << where;
    }
}

}  // namespace
