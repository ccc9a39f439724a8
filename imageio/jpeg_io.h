#pragma once
// JPEG files in (libjpeg). Pixels come back as the rest of imageio keeps
// them: RGBA8, rows bottom-up, premultiplied (JPEG is opaque, so alpha 255).
#include <string>

#include "host/host.h"

namespace imageio {

// Throws fxhost::HostError with the path and reason on failure.
fxhost::Image readJpeg(const std::string& path);

}  // namespace imageio
