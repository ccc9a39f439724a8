/*
 * Reads still pictures by their first bytes and hands them to the PNG or JPEG decoder, resizes
 * premultiplied RGBA images bilinearly, and parses and expands printf-style numbered file names.
 * readImage relies on sniffImageFormat to choose a decoder and uses the file's content, not its
 * extension. SequencePattern::parse splits the text into prefix, field width, zero flag and
 * suffix, and name() later joins them around a formatted frame number, so parse must succeed
 * before name() means anything.
 */
#include "imageio/image_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imageio/jpeg_io.h"
#include "imageio/png_io.h"

namespace imageio {

// Up to 8 bytes are read; a file shorter than 8 bytes can still be taken for a JPEG, since that
// check needs only 3.
ImageFormat sniffImageFormat(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return ImageFormat::Unknown;
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof(head), file);
    std::fclose(file);
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got == 8 && std::memcmp(head, png, 8) == 0) return ImageFormat::Png;
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageFormat::Jpeg;
    return ImageFormat::Unknown;
}

fxhost::Image readImage(const std::string& path) {
    switch (sniffImageFormat(path)) {
    case ImageFormat::Png: return readPng(path);
    case ImageFormat::Jpeg: return readJpeg(path);
    case ImageFormat::Unknown: break;
    }
    // Reopening separates a file that cannot be opened, reported with the system's reason, from a
    // readable file of another format.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw fxhost::HostError("cannot read '" + path + "': " + std::strerror(errno));
    std::fclose(file);
    throw fxhost::HostError("'" + path + "' is neither a PNG nor a JPEG picture");
}

fxhost::Image resizeImage(const fxhost::Image& image, int width, int height) {
    if (image.width == width && image.height == height) return image;
    fxhost::Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // Pixel centres are mapped onto each other: source = (x + 0.5) * scale - 0.5, clamped to the
    // edges. Example: 4 columns down to 2 gives sx = 2, and x = 0 maps to 0.5, an even blend of
    // source columns 0 and 1.
    const float sx = static_cast<float>(image.width) / static_cast<float>(width);
    const float sy = static_cast<float>(image.height) / static_cast<float>(height);
    for (int y = 0; y < height; ++y) {
        const float fy = std::clamp((static_cast<float>(y) + 0.5f) * sy - 0.5f, 0.0f,
                                    static_cast<float>(image.height - 1));
        const int y0 = static_cast<int>(fy);
        // At the last row or column the neighbour is the pixel itself, so edges repeat instead of
        // reading past the image.
        const int y1 = std::min(y0 + 1, image.height - 1);
        const float ty = fy - static_cast<float>(y0);
        for (int x = 0; x < width; ++x) {
            const float fx = std::clamp((static_cast<float>(x) + 0.5f) * sx - 0.5f, 0.0f,
                                        static_cast<float>(image.width - 1));
            const int x0 = static_cast<int>(fx);
            const int x1 = std::min(x0 + 1, image.width - 1);
            const float tx = fx - static_cast<float>(x0);
            const std::uint8_t* a = image.pixel(x0, y0);
            const std::uint8_t* b = image.pixel(x1, y0);
            const std::uint8_t* c = image.pixel(x0, y1);
            const std::uint8_t* d = image.pixel(x1, y1);
            std::uint8_t* o = out.pixel(x, y);
            // All four channels, alpha included, are blended with the same weights, as
            // premultiplied colour allows; the result is a weighted mean of bytes, so it stays
            // within 0..255.
            for (int k = 0; k < 4; ++k) {
                const float top = a[k] + (b[k] - a[k]) * tx;
                const float bottom = c[k] + (d[k] - c[k]) * tx;
                o[k] = static_cast<std::uint8_t>(std::lround(top + (bottom - top) * ty));
            }
        }
    }
    return out;
}

// "%%" pairs are skipped. A lone '%' still counts, even a trailing one, so parse then reports it
// as malformed instead of treating it as a plain name.
bool SequencePattern::looksLikePattern(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

bool SequencePattern::parse(const std::string& text, SequencePattern& pattern, std::string& error) {
    // The result is built in a local object, so the caller's pattern is left untouched on any
    // failure. Example: "shot_%04d.png" gives prefix "shot_", zero padding, width 4, suffix
    // ".png".
    SequencePattern p;
    p.original = text;
    bool found = false;
    std::string* part = &p.prefix;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *part += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool zero = false;
        if (j < text.size() && text[j] == '0') {
            zero = true;
            ++j;
        }
        int width = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width < 100) width = width * 10 + (text[j++] - '0');
        if (j >= text.size() || text[j] != 'd' || width > 12) {
            error = "'" + text + "' is not a sequence pattern: use %d or %04d for the frame number";
            return false;
        }
        if (found) {
            error = "'" + text + "' has more than one frame-number field";
            return false;
        }
        found = true;
        p.width = width;
        p.zeroPad = zero;
        part = &p.suffix;
        // i now points at the 'd', and the loop's increment moves past it into the suffix.
        i = j;
    }
    if (!found) {
        error = "'" + text + "' has no frame-number field such as %04d";
        return false;
    }
    pattern = p;
    return true;
}

std::string SequencePattern::name(long index) const {
    std::string digits = std::to_string(index < 0 ? -index : index);
    const std::size_t sign = index < 0 ? 1 : 0;
    // The sign counts toward the width. Zeros go after the minus sign and spaces before it.
    // Example: width 4, index -7 gives "-007", or "  -7" without zero padding. Numbers wider than
    // the field are never cut.
    if (static_cast<int>(digits.size() + sign) < width) {
        const std::size_t pad = static_cast<std::size_t>(width) - digits.size() - sign;
        if (zeroPad)
            digits = (sign ? "-" : "") + std::string(pad, '0') + digits;
        else
            digits = std::string(pad, ' ') + (sign ? "-" : "") + digits;
    } else if (sign) {
        digits = "-" + digits;
    }
    return prefix + digits + suffix;
}

}  // namespace imageio
