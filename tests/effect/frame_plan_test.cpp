// Sizes, the fixed-step scheduler and style/quality selection: the frame
// arithmetic that needs no GL.
#include <gtest/gtest.h>

#include <cmath>

#include "effect/fire_styles.h"
#include "effect/frame_plan.h"

namespace {

using caldrift::fireLayerSize;
using caldrift::glowSize;
using caldrift::GridSize;
using caldrift::scheduleFluidSteps;
using caldrift::simulationSize;

struct SizeCase {
    int outputWidth, outputHeight, quality;
    int simWidth, simHeight, glowWidth, glowHeight, layerWidth, layerHeight;
};

TEST(FramePlan, GridGlowAndFireLayerSizes) {
    const SizeCase cases[] = {
        {1920, 1080, 1, 398, 224, 199, 112, 1920, 1080},  // Balanced landscape
        {1080, 1920, 1, 224, 398, 112, 199, 1080, 1920},  // portrait
        {3840, 1080, 3, 1024, 384, 512, 192, 1920, 540},  // 1365 wide, clamped
        {4, 1000, 0, 160, 1024, 80, 512, 16, 1000},       // aspect 0.004
        {3840, 2160, 1, 398, 224, 199, 112, 1920, 1080},  // layer capped at 1920
        {10, 10, 1, 224, 224, 112, 112, 16, 16},          // layer at least 16
        {1280, 720, 0, 284, 160, 142, 80, 1280, 720},
        {1280, 720, 2, 533, 300, 266, 150, 1280, 720},
        {160, 90, 1, 398, 224, 199, 112, 160, 90},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outputWidth << "x" << c.outputHeight << " q"
                                        << c.quality);
        const GridSize sim = simulationSize(c.outputWidth, c.outputHeight, c.quality);
        EXPECT_EQ(sim.width, c.simWidth);
        EXPECT_EQ(sim.height, c.simHeight);
        const GridSize half = glowSize(sim);
        EXPECT_EQ(half.width, c.glowWidth);
        EXPECT_EQ(half.height, c.glowHeight);
        const GridSize layer = fireLayerSize(c.outputWidth, c.outputHeight);
        EXPECT_EQ(layer.width, c.layerWidth);
        EXPECT_EQ(layer.height, c.layerHeight);
    }
}

TEST(FramePlan, GridStaysWithinItsLimits) {
    for (int quality = 0; quality < 4; ++quality)
        for (int w : {1, 3, 16, 100, 5000, 20000})
            for (int h : {1, 2, 16, 700, 9000}) {
                const GridSize sim = simulationSize(w, h, quality);
                EXPECT_GE(sim.width, 16);
                EXPECT_LE(sim.width, 1024);
                EXPECT_GE(sim.height, 16);
                EXPECT_LE(sim.height, 1024);
                const GridSize half = glowSize(sim);
                EXPECT_GE(half.width, 8);
                EXPECT_GE(half.height, 8);
                const GridSize layer = fireLayerSize(w, h);
                EXPECT_LE(std::max(layer.width, layer.height), 1920);
                EXPECT_GE(std::min(layer.width, layer.height), 16);
            }
}

TEST(FramePlan, QualityAndStyleSelection) {
    EXPECT_EQ(caldrift::selectQualityIndex(0.0f), 0);
    EXPECT_EQ(caldrift::selectQualityIndex(0.49f), 0);
    EXPECT_EQ(caldrift::selectQualityIndex(0.5f), 1);
    EXPECT_EQ(caldrift::selectQualityIndex(2.6f), 3);
    EXPECT_EQ(caldrift::selectQualityIndex(7.0f), 3);
    EXPECT_EQ(caldrift::selectQualityIndex(-3.0f), 0);

    EXPECT_EQ(caldrift::selectStyleIndex(0.49f), 0);
    EXPECT_EQ(caldrift::selectStyleIndex(0.5f), 1);
    EXPECT_EQ(caldrift::selectStyleIndex(8.6f), 9);
    EXPECT_EQ(caldrift::selectStyleIndex(11.6f), 11);
    EXPECT_EQ(caldrift::selectStyleIndex(40.0f), 11);
    EXPECT_EQ(caldrift::selectStyleIndex(-2.0f), 0);
    EXPECT_STREQ(caldrift::kFireStyles[caldrift::kRainbowStyle].name, "Rainbow");

    struct Case {
        float value;
        int sourceMode, background;
    };
    const Case cases[] = {{0.0f, 0, 0},  {0.49f, 0, 0}, {2.5f, 3, 3}, {3.6f, 4, 4},
                          {3.4f, 3, 3},  {4.5f, 5, 4},  {6.2f, 6, 4}, {9.0f, 6, 4},
                          {-1.0f, 0, 0}, {5.5f, 6, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(caldrift::selectSourceModeIndex(c.value), c.sourceMode) << c.value;
        EXPECT_EQ(caldrift::selectBackgroundIndex(c.value), c.background) << c.value;
    }
}

// Steps per frame for a run of frames with the same dt, from an empty
// accumulator, starting at frame 0.
std::vector<int> schedule(float dt, int frames, float& accumulator) {
    std::vector<int> steps;
    for (int i = 0; i < frames; ++i)
        steps.push_back(scheduleFluidSteps(accumulator, dt, static_cast<std::uint32_t>(i)));
    return steps;
}

TEST(FramePlan, FixedStepScheduler) {
    float accumulator = 0.0f;
    EXPECT_EQ(schedule(1.0f / 60.0f, 6, accumulator), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_NEAR(accumulator, 0.0f, 1e-6f);

    accumulator = 0.0f;
    EXPECT_EQ(schedule(1.0f / 30.0f, 4, accumulator), (std::vector<int>{2, 2, 2, 2}));

    // 0.1 s from empty: three steps, about 0.05 s carried over.
    accumulator = 0.0f;
    EXPECT_EQ(scheduleFluidSteps(accumulator, 0.1f, 5), 3);
    EXPECT_NEAR(accumulator, 0.05f, 1e-5f);
    // The carry makes the next short frame step.
    EXPECT_EQ(scheduleFluidSteps(accumulator, 0.0f, 6), 3);

    // 1/120: the first frame steps anyway (and keeps its time), then every second frame.
    accumulator = 0.0f;
    const std::vector<int> half = schedule(1.0f / 120.0f, 7, accumulator);
    EXPECT_EQ(half[0], 1);
    int total = 0;
    for (std::size_t i = 1; i < half.size(); ++i) {
        EXPECT_LE(half[i], 1);
        total += half[i];
    }
    EXPECT_EQ(total, 3);  // 7 frames of 1/120 s hold three whole steps

    // Not the first frame: a short frame waits.
    accumulator = 0.0f;
    EXPECT_EQ(scheduleFluidSteps(accumulator, 0.005f, 1), 0);
    EXPECT_FLOAT_EQ(accumulator, 0.005f);

    // A stall beyond three steps and 0.1 s more drops the rest.
    accumulator = 0.2f;
    EXPECT_EQ(scheduleFluidSteps(accumulator, 0.0f, 9), 3);
    EXPECT_EQ(accumulator, 0.0f);
}

}  // namespace
