/*
 * Reads and writes 8-bit RGBA PNG files through libpng's simplified API, reporting failures as
 * gtest failures instead of throwing.
 */
#include "support/straight_png.h"

#include <gtest/gtest.h>
#include <png.h>

namespace testsupport {

StraightPicture readStraightPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    StraightPicture p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path;
        return p;
    }
    // Set after the header is read, so libpng converts whatever the file holds to RGBA8.
    image.format = PNG_FORMAT_RGBA;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    // PNG_IMAGE_SIZE uses the format, so it must come after the format is set.
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr);
    return p;
}

void writeStraightPng(const std::string& path, const StraightPicture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_RGBA;
    // A zero stride means tightly packed rows. ASSERT_TRUE in a void function ends it on failure.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, p.rgba.data(), 0, nullptr)) << path;
}

}  // namespace testsupport
