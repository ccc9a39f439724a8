// Premultiplied frames become straight-alpha files: every colour the frame
// shows over black must come back when the file is laid over black, light
// added without coverage (colour above alpha) included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imageio/png_io.h"

namespace {

TEST(StraightAlpha, EveryPixelOverBlackComesBackAndValidPixelsKeepTheirAlpha) {
    int worst = 0;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            // c in red, a darker green, blue at 0: one pixel per (alpha, colour).
            const std::uint8_t in[4] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c / 3), 0,
                                        static_cast<std::uint8_t>(a)};
            std::uint8_t out[4];
            imageio::straightFromPremultiplied(in, out);
            // Alpha covers the brightest channel; valid premultiplied pixels keep theirs.
            EXPECT_EQ(out[3], std::max(a, c)) << "a " << a << " c " << c;
            for (int k = 0; k < 3; ++k) {
                const double overBlack = out[k] * out[3] / 255.0;
                worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(overBlack - in[k]) * 2.0)));
            }
        }
    EXPECT_LE(worst, 1) << "over black, off by more than half a level";
}

TEST(StraightAlpha, WritingAPngInPlaceMatchesThePixelConversion) {
    fxhost::Image image;
    image.width = 3;
    image.height = 1;
    image.rgba = {200, 100, 50, 255, 40, 40, 40, 0, 30, 60, 90, 128};  // opaque, a spark, half cover
    fxhost::Image straight = image;
    imageio::unpremultiply(straight);
    for (int x = 0; x < 3; ++x) {
        std::uint8_t expected[4];
        imageio::straightFromPremultiplied(image.pixel(x, 0), expected);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(straight.pixel(x, 0)[k], expected[k]) << x << "," << k;
    }
    EXPECT_EQ(straight.pixel(1, 0)[3], 40);  // the spark keeps its light
    EXPECT_EQ(straight.pixel(1, 0)[0], 255);
}

}  // namespace
