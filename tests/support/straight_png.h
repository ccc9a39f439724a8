#pragma once
// PNG files as programs write them: RGBA8 in straight alpha, rows top-down.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct StraightPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// An unreadable file is a test failure and gives an empty picture.
StraightPicture readStraightPng(const std::string& path);
void writeStraightPng(const std::string& path, const StraightPicture& picture);

}  // namespace testsupport
