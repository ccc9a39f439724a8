#pragma once
// FrameContext: everything the render hook learns about one frame. Built on
// the stack by the frame driver, valid only during renderFrame.
#include <cstdint>

namespace fx {

struct FrameContext {
    std::uint32_t inputTexture = 0;
    float maxU = 1.0f;  // used fraction of the input texture
    float maxV = 1.0f;
    std::uint32_t inputWidth = 0;
    std::uint32_t inputHeight = 0;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
    double time = 0.0;        // seconds, sum of all steps so far
    float deltaTime = 0.0f;   // this frame's step, 0..0.1 s
    float bpm = 120.0f;
    float barPhase = 0.0f;    // 0 <= barPhase < 1 within a bar of 4 beats
    double beatPosition = 0.0;
    bool newBeat = false;
    bool newBar = false;
    std::uint32_t frameIndex = 0;
};

// Seconds on the monotonic clock since its first call in the process.
double monotonicSeconds();

namespace testing {
// Replaces the clock read by the frame driver (null restores the real one).
using ClockSource = double (*)();
void setClockSource(ClockSource source);
// Forgets the cached "FXZEV_FIXED_DT" so that the next frame reads it again.
void resetFixedStepCache();
}  // namespace testing

}  // namespace fx
