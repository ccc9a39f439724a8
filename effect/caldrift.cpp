#include "effect/caldrift.h"

#include <string>
#include <vector>

#include "effect/fire_styles.h"

namespace caldrift {

namespace {
constexpr const char* kFireGroup = "Fire";
constexpr const char* kSparksGroup = "Sparks & Glow";
constexpr const char* kOutputGroup = "Output";
}  // namespace

Caldrift::Caldrift() {
    std::vector<std::string> styleNames;
    for (const FireStyle& style : kFireStyles) styleNames.emplace_back(style.name);

    styleParam = addOptionParameter("Style", styleNames, 0, kFireGroup);
    sourceModeParam = addOptionParameter(
        "Source Mode",
        {"Motion", "Bright Areas", "Dark Areas", "Subject Edge (alpha)", "Subject Fill (alpha)",
         "Bottom Edge", "Whole Picture"},
        0, kFireGroup);
    thresholdParam = addRangeParameter("Threshold", 0.65f, 0.0f, 1.0f, kFireGroup);
    emissionParam = addRangeParameter("Emission", 1.0f, 0.0f, 3.0f, kFireGroup);
    flameHeightParam = addRangeParameter("Flame Height", 1.0f, 0.2f, 3.0f, kFireGroup);
    turbulenceParam = addRangeParameter("Turbulence", 1.0f, 0.0f, 3.0f, kFireGroup);
    swirlParam = addRangeParameter("Swirl", 1.0f, 0.0f, 3.0f, kFireGroup);
    flameDetailParam = addRangeParameter("Flame Detail", 0.8f, 0.0f, 1.0f, kFireGroup);
    speedParam = addRangeParameter("Speed", 1.0f, 0.2f, 2.5f, kFireGroup);
    windParam = addRangeParameter("Wind", 0.0f, -1.0f, 1.0f, kFireGroup);
    sparksParam = addRangeParameter("Sparks", 0.6f, 0.0f, 1.0f, kSparksGroup);
    sparkSizeParam = addRangeParameter("Spark Size", 1.0f, 0.3f, 3.0f, kSparksGroup);
    smokeParam = addRangeParameter("Smoke", 0.15f, 0.0f, 1.0f, kSparksGroup);
    glowParam = addRangeParameter("Glow", 0.55f, 0.0f, 2.0f, kSparksGroup);
    heatHazeParam = addRangeParameter("Heat Haze", 0.4f, 0.0f, 1.0f, kSparksGroup);
    intensityParam = addRangeParameter("Intensity", 1.0f, 0.0f, 2.0f, kSparksGroup);
    backgroundParam = addOptionParameter(
        "Background",
        {"Original", "Black & White", "Darken", "Transparent (fire only)", "Black"}, 1,
        kOutputGroup);
    qualityParam = addOptionParameter("Quality", {"Performance", "Balanced", "High", "Ultra"}, 1,
                                      kOutputGroup);
    burstParam = addEventParameter("Burst", kOutputGroup);
    clearFireParam = addEventParameter("Clear Fire", kOutputGroup);
    finishParameters();
}

Caldrift::~Caldrift() = default;

// The fire pipeline is not built yet: nothing is created and nothing drawn.
bool Caldrift::initResources() { return true; }

void Caldrift::releaseResources() {}

void Caldrift::renderFrame(const fx::FrameContext&) {}

}  // namespace caldrift
