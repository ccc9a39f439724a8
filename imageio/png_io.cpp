/*
 * Moves pictures between premultiplied RGBA in memory and straight-alpha PNG files through libpng,
 * turning bottom-up memory rows into the top-down rows a file holds. writePng uses the low-level
 * write calls with a setjmp error path. readPng uses the simplified png_image interface and asks
 * it for 8-bit RGBA whatever the file stores.
 */
#include "imageio/png_io.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace imageio {

namespace {
// The owning pointer closes the file on every exit, the thrown errors included.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

void premultiply(fxhost::Image& image) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) premultipliedFromStraight(&image.rgba[i], &image.rgba[i]);
}

void unpremultiply(fxhost::Image& image) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) straightFromPremultiplied(&image.rgba[i], &image.rgba[i]);
}

void writePng(const std::string& path, const fxhost::Image& image) {
    // A copy is converted, so the caller's premultiplied image is left as it was.
    fxhost::Image straight = image;
    unpremultiply(straight);
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) throw fxhost::HostError("cannot write '" + path + "'");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        throw fxhost::HostError("libpng: out of memory writing '" + path + "'");
    }
    // libpng jumps back here on any later error; the structures are freed before the throw, and
    // the file is closed by its owner.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw fxhost::HostError("libpng failed writing '" + path + "'");
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The last memory row is written first, because memory holds rows bottom-up and the file
    // top-down.
    for (int y = image.height - 1; y >= 0; --y)
        png_write_row(png, &straight.rgba[static_cast<std::size_t>(y) * image.width * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

fxhost::Image readPng(const std::string& path) {
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&decoded, path.c_str()))
        throw fxhost::HostError("cannot read '" + path + "': " + decoded.message);
    // Setting the format after the header is read makes libpng convert any colour type and depth
    // to 8-bit RGBA.
    decoded.format = PNG_FORMAT_RGBA;
    fxhost::Image image;
    image.width = static_cast<int>(decoded.width);
    image.height = static_cast<int>(decoded.height);
    image.rgba.resize(PNG_IMAGE_SIZE(decoded));
    // Negative stride: the file's top row lands last, giving bottom-up rows.
    const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(decoded));
    if (!png_image_finish_read(&decoded, nullptr, image.rgba.data(), stride, nullptr)) {
        png_image_free(&decoded);
        throw fxhost::HostError("cannot decode '" + path + "': " + decoded.message);
    }
    // The file's straight colours become premultiplied, the layout the rest of the program keeps.
    premultiply(image);
    return image;
}

}  // namespace imageio
