#pragma once
// PNG files in and out (libpng). Pixels are RGBA8 with rows bottom-up, as
// GL reads them; the file stores them top-down as viewers expect.
// Colours stay premultiplied in memory; the file gets straight alpha.
#include <string>

#include "host/host.h"

namespace imageio {

// Throws fxhost::HostError with the path and reason on failure.
void writePng(const std::string& path, const fxhost::Image& image);
fxhost::Image readPng(const std::string& path);

// Straight <-> premultiplied alpha on RGBA8 pixels.
void premultiply(fxhost::Image& image);
void unpremultiply(fxhost::Image& image);

}  // namespace imageio
