#pragma once
// The arithmetic of one frame that needs no GL: grid, glow and flame-layer
// sizes from the output and "Quality", and the fixed-step scheduler.
#include <cstdint>

namespace caldrift {

struct GridSize {
    int width = 0;
    int height = 0;
};

// Cells on the shorter side of the grid, by "Quality" index.
constexpr int kQualityBaseSizes[4] = {160, 224, 300, 384};
// Options of "Source Mode" and "Background".
constexpr int kSourceModeCount = 7;
constexpr int kBackgroundCount = 5;
constexpr int kMinGridSide = 16;
constexpr int kMaxGridSide = 1024;
constexpr int kMaxFireLayerSide = 1920;
// One simulation step covers 1/60 s of frame time ("Speed" scales what it simulates).
constexpr float kFixedStep = 1.0f / 60.0f;
constexpr int kMaxStepsPerFrame = 3;

// An option parameter's value as an index: value + 0.5 truncated, clamped
// to 0..count - 1. Compares as float first, so no value is undefined to convert.
int optionIndex(float value, int count);
// "Quality" value + 0.5 truncated, clamped to 0..3.
int selectQualityIndex(float qualityValue);
// "Source Mode" value + 0.5 truncated, clamped to 0..6.
int selectSourceModeIndex(float sourceModeValue);
// "Background" value + 0.5 truncated, clamped to 0..4.
int selectBackgroundIndex(float backgroundValue);
// Output width / max(height, 1).
float outputAspect(int outputWidth, int outputHeight);
// Shorter side = base size of the quality, longer side by the output's
// aspect, rounded half away from zero, each side clamped to 16..1024.
GridSize simulationSize(int outputWidth, int outputHeight, int quality);
// Half the grid (integer division), at least 8 a side.
GridSize glowSize(GridSize simulation);
// The output's size and shape, capped at 1920 on the longer side, at least 16.
GridSize fireLayerSize(int outputWidth, int outputHeight);

// Adds dt to the accumulator and returns how many fixed steps to run now
// (0 to 3). The first frame of an instance always runs one. After three
// steps a remainder above 0.1 s is dropped: slow hosts slow the fire down.
int scheduleFluidSteps(float& accumulator, float dt, std::uint32_t frameIndex);

}  // namespace caldrift
