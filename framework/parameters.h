#pragma once
// The parameter model: kinds and descriptors. The registry itself lives in
// fx::FxPlugin (its add operations and host value calls).
#include <cstdint>
#include <string>
#include <vector>

namespace fx {

enum class ParameterKind : std::int32_t {
    Range = 0,
    Option = 1,
    Toggle = 2,
    Event = 3,
    Text = 4,
    ColourRed = 5,
    ColourGreen = 6,
    ColourBlue = 7,
};

struct ParameterDescriptor {
    ParameterKind kind = ParameterKind::Range;
    std::string name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<std::string> optionTexts;
};

}  // namespace fx
