#pragma once
// The input the whole-frame benchmarks feed a plugin: two different pictures
// of the same size, alternated, so that the default "Motion" source finds
// something to burn.
#include <cstdint>
#include <vector>

namespace bench {

// Soft bright discs on a dim gradient, opaque RGBA8, top row first; phase 1
// moves the discs a little to the right of phase 0's.
std::vector<std::uint8_t> motionPicture(int width, int height, int phase);

}  // namespace bench
