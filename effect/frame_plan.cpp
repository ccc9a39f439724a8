/*
 * Turns the output size and the option values into grid, glow and flame-layer sizes and option
 * indices, and meters frame time into fixed simulation steps. Only scheduleFluidSteps keeps state,
 * through the caller's accumulator, which carries leftover time from one frame to the next.
 * glowSize takes the grid size as its input, so simulationSize comes first.
 */
#include "effect/frame_plan.h"

#include <algorithm>
#include <cmath>

namespace caldrift {

namespace {
int roundClamp(float value, int low, int high) {
    const long rounded = std::lround(value);  // halves away from zero
    return static_cast<int>(std::clamp<long>(rounded, low, high));
}
}  // namespace

int optionIndex(float value, int count) {
    const float shifted = value + 0.5f;
    if (shifted >= static_cast<float>(count - 1)) return count - 1;
    if (!(shifted >= 1.0f)) return 0;  // below 1, or not a number
    return static_cast<int>(shifted);
}

int selectQualityIndex(float qualityValue) { return optionIndex(qualityValue, 4); }

int selectSourceModeIndex(float sourceModeValue) { return optionIndex(sourceModeValue, kSourceModeCount); }

int selectBackgroundIndex(float backgroundValue) { return optionIndex(backgroundValue, kBackgroundCount); }

float outputAspect(int outputWidth, int outputHeight) {
    return static_cast<float>(outputWidth) / static_cast<float>(std::max(outputHeight, 1));
}

// Example: 1920x1080 at quality 1 has base 224 and aspect 1.778, giving 398x224; 1080x1920 at
// quality 0 gives 160x284.
GridSize simulationSize(int outputWidth, int outputHeight, int quality) {
    const int base = kQualityBaseSizes[std::clamp(quality, 0, 3)];
    const float aspect = outputAspect(outputWidth, outputHeight);
    const float basef = static_cast<float>(base);
    GridSize size;
    if (aspect >= 1.0f) {
        size.width = roundClamp(basef * aspect, kMinGridSide, kMaxGridSide);
        size.height = roundClamp(basef, kMinGridSide, kMaxGridSide);
    } else {
        // aspect is above 0 here: a zero width still counts as a 1-pixel column.
        const float safeAspect = std::max(aspect, 1e-6f);
        size.width = roundClamp(basef, kMinGridSide, kMaxGridSide);
        size.height = roundClamp(std::min(basef / safeAspect, 1e6f), kMinGridSide, kMaxGridSide);
    }
    return size;
}

GridSize glowSize(GridSize simulation) {
    return {std::max(simulation.width / 2, 8), std::max(simulation.height / 2, 8)};
}

// Example: 3840x2160 scales by 0.5 to 1920x1080; 1280x720 keeps scale 1; a 10x4 output is raised
// to 16x16.
GridSize fireLayerSize(int outputWidth, int outputHeight) {
    const int longer = std::max(std::max(outputWidth, outputHeight), 1);
    const float scale = std::min(static_cast<float>(kMaxFireLayerSide) / static_cast<float>(longer), 1.0f);
    GridSize size;
    size.width = std::max(static_cast<int>(std::lround(static_cast<float>(outputWidth) * scale)), 16);
    size.height = std::max(static_cast<int>(std::lround(static_cast<float>(outputHeight) * scale)), 16);
    return size;
}

int scheduleFluidSteps(float& accumulator, float dt, std::uint32_t frameIndex) {
    accumulator += dt;
    // The first frame's single step leaves the accumulator untouched, so its dt still counts
    // towards the next frame.
    if (accumulator < kFixedStep) return frameIndex == 0 ? 1 : 0;
    int steps = 0;
    while (accumulator >= kFixedStep && steps < kMaxStepsPerFrame) {
        accumulator -= kFixedStep;
        ++steps;
    }
    // Example: a dt of 0.04 runs two steps and keeps about 0.0067; a dt of 0.5 runs three and
    // drops the remaining 0.45.
    if (steps == kMaxStepsPerFrame && accumulator > 0.1f) accumulator = 0.0f;
    return steps;
}

}  // namespace caldrift
