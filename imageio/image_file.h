#pragma once
// Still pictures and numbered picture sequences on disk, in the pixel
// layout of the host library: RGBA8, rows bottom-up, premultiplied.
#include <string>

#include "host/host.h"

namespace imageio {

enum class ImageFormat { Unknown, Png, Jpeg };

// The format by the file's first bytes (not its name); Unknown when the
// file cannot be opened or is neither.
ImageFormat sniffImageFormat(const std::string& path);

// Reads a PNG or JPEG, whatever its name says. Throws fxhost::HostError.
fxhost::Image readImage(const std::string& path);

// Bilinear resize of a premultiplied image (identity when sizes match).
fxhost::Image resizeImage(const fxhost::Image& image, int width, int height);

// A numbered file name in printf style with exactly one integer field
// ("%d", "%4d" or "%04d"; "%%" is a literal percent). Expansion is done
// here, never by handing the user's text to printf.
class SequencePattern {
public:
    // False (with a reason) when text is not such a pattern.
    static bool parse(const std::string& text, SequencePattern& pattern, std::string& error);
    // True when text holds a '%' other than "%%": it is meant as a pattern.
    static bool looksLikePattern(const std::string& text);

    std::string name(long index) const;
    const std::string& text() const { return original; }

private:
    std::string original;
    std::string prefix;
    std::string suffix;
    int width = 0;
    bool zeroPad = false;
};

}  // namespace imageio
