// ffgl-check's own PNG encoder (it has no libpng on Windows), read back by
// libpng: every pixel as written, across several uncompressed blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "imageio/png_io.h"
#include "tools/check/png_writer.h"

namespace {

TEST(CheckPngWriter, LibpngReadsBackEveryPixel) {
    struct Case {
        int width, height;
    };
    // 1x1; one block; 300 rows of 70 pixels = 84300 bytes, two blocks.
    for (const Case c : {Case{1, 1}, Case{17, 5}, Case{70, 300}}) {
        std::mt19937 random(static_cast<unsigned>(c.width * 1000 + c.height));
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(c.width) * c.height * 4);
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(random());
        const std::string path = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/check-png-" + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + ".png";
        ASSERT_TRUE(ffglcheck::writePng(path, c.width, c.height, rgba));
        const fxhost::Image read = imageio::readPng(path);  // rows bottom-up
        ASSERT_EQ(read.width, c.width);
        ASSERT_EQ(read.height, c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 4; ++k)
                    if (read.pixel(x, c.height - 1 - y)[k] != rgba[(static_cast<std::size_t>(y) * c.width + x) * 4 + k])
                        ++wrong;
        EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
    }
}

}  // namespace
