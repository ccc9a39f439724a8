#include "imageio/jpeg_io.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace imageio {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// libjpeg reports fatal errors through error_exit, which must not return:
// jump back to the reader with the library's message.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void onMessage(j_common_ptr, int) {}  // warnings stay quiet

}  // namespace

fxhost::Image readJpeg(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw fxhost::HostError("cannot read '" + path + "'");

    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = &onError;
    errors.base.emit_message = &onMessage;
    // Everything the jump may skip over lives outside this frame's locals
    // that need destructors: the rows buffer is created before setjmp.
    std::vector<unsigned char> rows;
    fxhost::Image image;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw fxhost::HostError("cannot decode '" + path + "': " + errors.message);
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    if (info.output_components != 3 || width <= 0 || height <= 0) {
        jpeg_destroy_decompress(&info);
        throw fxhost::HostError("cannot decode '" + path + "': unsupported colour layout");
    }
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    rows.resize(static_cast<std::size_t>(width) * 3);
    while (info.output_scanline < info.output_height) {
        const int fileRow = static_cast<int>(info.output_scanline);
        JSAMPROW row = rows.data();
        jpeg_read_scanlines(&info, &row, 1);
        // The file's first row is the top: it lands last in bottom-up order.
        std::uint8_t* out = &image.rgba[static_cast<std::size_t>(height - 1 - fileRow) * width * 4];
        for (int x = 0; x < width; ++x) {
            out[x * 4 + 0] = rows[x * 3 + 0];
            out[x * 4 + 1] = rows[x * 3 + 1];
            out[x * 4 + 2] = rows[x * 3 + 2];
            out[x * 4 + 3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

}  // namespace imageio
