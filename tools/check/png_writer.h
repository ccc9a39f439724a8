#pragma once
// A small PNG encoder (8-bit RGBA, uncompressed deflate blocks) with no
// library behind it, so that the Windows build writes pictures too.
#include <cstdint>
#include <string>
#include <vector>

namespace ffglcheck {

// rgba: width * height * 4 bytes, rows top-down, straight (not premultiplied) alpha.
std::vector<std::uint8_t> encodePng(int width, int height, const std::vector<std::uint8_t>& rgba);
bool writePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace ffglcheck
