#pragma once
// The twelve fire styles: a temperature ramp, a spark colour and two trims.

namespace caldrift {

struct FireStyle {
    const char* name;
    float palette[15];     // five RGB colours, coolest first
    float sparkColour[3];
    float smokeBoost;      // added to "Smoke" wherever smoke is made or shown
    float emissionScale;   // factor on "Emission"
};

constexpr int kFireStyleCount = 12;
constexpr int kRainbowStyle = 9;

extern const FireStyle kFireStyles[kFireStyleCount];

// "Style" value + 0.5 truncated, clamped to the table.
int selectStyleIndex(float styleValue);

}  // namespace caldrift
