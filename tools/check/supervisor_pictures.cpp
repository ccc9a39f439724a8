/*
 * Compares two raw pictures pixel by pixel and turns one raw picture into a PNG for a picture
 * viewer. differing and savePicturePng both read fxhost::Image pixels through pixel(x, y), four
 * bytes per pixel; pngNextToReport only builds a path and touches no file.
 */
#include "tools/check/supervisor_pictures.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tools/check/png_writer.h"

namespace ffglcheck {

int differing(const fxhost::Image& a, const fxhost::Image& b, int tolerance, int& largest, int& atX, int& atY) {
    largest = 0;
    atX = atY = 0;
    // When the sizes differ, every pixel of a counts as differing and largest stays 0: a 4x3
    // picture against a 4x2 one gives 12.
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            int d = 0;
            // A pixel's difference is its largest single-channel gap: (10,20,30,255) against
            // (12,20,25,255) gives 5.
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]));
            if (d > tolerance) ++count;
            if (d > largest) {
                largest = d;
                atX = x;
                atY = y;
            }
        }
    return count;
}

// Un-premultiplied, top-down, for a picture viewer.
bool savePicturePng(const std::string& rawPath, const std::string& pngPath) {
    fxhost::Image image;
    if (!loadRaw(rawPath, image)) return false;
    std::vector<std::uint8_t> rgba(image.rgba.size());
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Reads stored row height-1-y, so the first output row comes from the last stored row.
            const std::uint8_t* p = image.pixel(x, image.height - 1 - y);
            std::uint8_t* q = &rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            const int a = p[3];
            // Divides each channel by alpha with rounding and clamps it to 255: channel 64 at
            // alpha 128 gives (16320+64)/128 = 128. Zero alpha gives black, with alpha kept at 0.
            for (int c = 0; c < 3; ++c) q[c] = a ? static_cast<std::uint8_t>(std::min(255, (p[c] * 255 + a / 2) / a)) : 0;
            q[3] = p[3];
        }
    return writePng(pngPath, image.width, image.height, rgba);
}

std::string pngNextToReport(const Options& options, const std::string& suffix) {
    namespace fs = std::filesystem;
    // With no JSON path, or a JSON path with no folder part such as "r.json", the folder is empty
    // and falls back to "." below.
    const std::string reportDir = options.json.empty() ? std::string() : fs::path(options.json).parent_path().generic_string();
    const std::string stem = fs::path(options.plugin).stem().generic_string();
    // Example: plugin "/x/Caldrift.so", json "out/r.json" and suffix "-a" give
    // "out/Caldrift-a.png".
    return (fs::path(reportDir.empty() ? "." : reportDir) / (stem + suffix + ".png")).generic_string();
}

}  // namespace ffglcheck
