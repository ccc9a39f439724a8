#pragma once
// Pictures of one plugin drawn on two GL implementations, compared the way
// a person would judge "the same effect": pixel by pixel within a few
// levels, else by block means and the share of saturated pixels (what
// survives when random-looking detail, such as particles, lands elsewhere).
#include <string>

#include "host/host.h"

namespace ffglcheck {

struct CrossGlAgreement {
    double overFour = 0.0;      // share of pixels with a channel more than 4 levels off
    int largest = 0;            // the largest channel difference
    double blockMean = 0.0;     // largest difference of a channel mean over a block of a 4x4 grid, in levels
    double saturatedA = 0.0;    // share of pixels whose channels spread by 48 levels or more
    double saturatedB = 0.0;
    bool sameSize = true;
};

CrossGlAgreement compareAcrossGl(const fxhost::Image& a, const fxhost::Image& b);

// Tolerances (measured on Caldrift and the fixtures: docs/gl-implementations.md).
constexpr double kPixelShare = 0.005;      // at most this share of pixels more than 4 levels off: the same
constexpr double kBlockLevels = 6.0;       // block means within this many levels ...
constexpr double kSaturatedShare = 0.005;  // ... and the saturated share within this: the same look

// "same", "look" (block means and share only) or "different".
std::string crossGlVerdict(const CrossGlAgreement& m);
// One line of numbers for a finding.
std::string describeAgreement(const CrossGlAgreement& m);

}  // namespace ffglcheck
