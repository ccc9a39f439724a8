// The fluid stage: the parameters turned into one FluidStepParams record,
// and zero to three fixed steps of the solver fed by emitTarget.
#include <algorithm>

#include "effect/caldrift.h"

namespace caldrift {

// Builds one parameter record for the whole frame and writes the step count into setup, which
// updateSparks reads afterwards to advance the sparks the same number of times, so this stage must
// run first.
void Caldrift::runFluidSteps(FrameSetup& setup) {
    const float* values = parameterValues.data();
    const float flameHeight = values[flameHeightParam];
    fluid::FluidStepParams step;
    // At Speed 1 each step simulates 1/60 s, matching the scheduler's fixed step; at Speed 2 each
    // step covers 1/30 s.
    step.dt = setup.speed / 60.0f;
    step.velocityDissipation = 0.985f;
    // Example: a flame height of 1.5 gives 0.955 + 0.03 × 0.5 = 0.97; any height of 3 or more caps
    // it at 0.985.
    step.scalarDissipation[0] = 0.955f + 0.03f * std::min(flameHeight / 3.0f, 1.0f);
    step.scalarDissipation[1] = 0.985f;
    step.scalarDissipation[2] = 0.97f;
    step.scalarDissipation[3] = 0.97f;
    step.buoyancy = flameHeight * 120.0f;
    step.weight = 5.0f;
    step.vorticity = values[swirlParam] * 18.0f;
    step.turbulence = values[turbulenceParam] * 60.0f;
    step.turbulenceScale = 3.0f;
    step.wind[0] = values[windParam] * 60.0f;
    step.wind[1] = 0.0f;
    step.pressureIterations = setup.quality >= 2 ? 30 : 20;
    step.noiseTime = setup.shaderTime;

    setup.steps = scheduleFluidSteps(stepAccumulator, setup.dt, setup.frame.frameIndex);
    const bool haveEmission = emitTarget.framebuffer != 0;
    // Without an emission target, both source textures are passed as 0.
    const GLuint sourceTexture = haveEmission ? emitTarget.texture0.texture : 0;
    const GLuint sourceVelocity = haveEmission ? emitTarget.texture1.texture : 0;
    for (int i = 0; i < setup.steps; ++i)
        solver.step(drawState, step, sourceTexture, sourceVelocity, 1.0f, 0.15f);
}

}  // namespace caldrift
