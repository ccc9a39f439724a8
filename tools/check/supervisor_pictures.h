#pragma once
// The pictures children leave as raw files, on the supervisor's side: two
// compared pixel by pixel, and one written as a PNG for a picture viewer.
#include <string>

#include "host/host.h"
#include "tools/check/harness.h"

namespace ffglcheck {

// Pixels whose largest channel difference is above `tolerance` (all of them
// when the sizes differ); `largest` and (atX, atY) the largest difference
// and the first pixel, from the bottom left, where it is.
int differing(const fxhost::Image& a, const fxhost::Image& b, int tolerance, int& largest, int& atX, int& atY);

// The raw picture at `rawPath` as a PNG: un-premultiplied, top-down.
bool savePicturePng(const std::string& rawPath, const std::string& pngPath);

// Where a picture goes next to the JSON report: the report's folder, the
// plugin file's stem, `suffix`, ".png".
std::string pngNextToReport(const Options& options, const std::string& suffix);

}  // namespace ffglcheck
