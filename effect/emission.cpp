// Emission: where the fire starts. The luminance history (cd_lum,
// luminance_history.frag.glsl) keeps a running average of the input for
// "Motion"; cd_emit (emission.frag.glsl) writes the source and the
// source-velocity images at grid size into emitTarget.
#include <cmath>

#include "effect/caldrift.h"
#include "gl/fullscreen_pass.h"
#include "gl/gl_api.h"

namespace caldrift {

void Caldrift::updateLuminanceHistory(const fx::FrameContext& frame, float k) {
    unbindUnits(drawState, 2);
    gl::RenderTarget& destination = lumHistory.write();
    // A missing target would bind framebuffer 0, the window's: draw nothing.
    if (destination.framebuffer == 0) return;
    gl::bindTarget(drawState, destination);
    luminanceProgram.use(drawState);
    drawState.bindTexture(0, frame.inputTexture);
    drawState.bindTexture(1, lumHistory.read().texture);
    luminanceProgram.setInt("uIn", 0);
    luminanceProgram.setInt("uPrev", 1);
    luminanceProgram.setVec2("uMaxUV", frame.maxU, frame.maxV);
    luminanceProgram.setFloat("uK", k);
    gl::drawFullscreen(drawState);
    lumHistory.swap();
    unbindUnits(drawState, 2);
}

void Caldrift::emitSources(const FrameSetup& setup) {
    const fx::FrameContext& frame = setup.frame;
    const float* values = parameterValues.data();

    // The first frame, and the first after a new grid, sees no motion.
    if (!historyPrimed) {
        updateLuminanceHistory(frame, 1.0f);
        historyPrimed = true;
    }

    if (emitTarget.framebuffer != 0) {
        const float emissionGain =
            setup.style.emissionScale * values[emissionParam] * (setup.bursting ? 3.0f : 1.0f);
        gl::bindTarget(drawState, emitTarget);
        emitProgram.use(drawState);
        drawState.bindTexture(0, frame.inputTexture);
        drawState.bindTexture(1, lumHistory.read().texture);
        emitProgram.setInt("uIn", 0);
        emitProgram.setInt("uPrev", 1);
        emitProgram.setVec2("uMaxUV", frame.maxU, frame.maxV);
        emitProgram.setVec2("uTexel", 1.0f / static_cast<float>(setup.sim.width),
                            1.0f / static_cast<float>(setup.sim.height));
        emitProgram.setInt("uMode", selectSourceModeIndex(values[sourceModeParam]));
        emitProgram.setFloat("uThr", values[thresholdParam]);
        emitProgram.setFloat("uEmit", 0.28f * emissionGain);
        emitProgram.setFloat("uSmoke", setup.smokeAmount);
        emitProgram.setFloat("uTime", setup.shaderTime);
        emitProgram.setFloat("uRise", values[flameHeightParam]);
        emitProgram.setVec2("uAspect", setup.aspect, 1.0f);
        gl::drawFullscreen(drawState);
        drawState.bindTexture(1, 0);
    }

    // Exponential average with a time constant of 0.12 s, for the next frame.
    updateLuminanceHistory(frame, 1.0f - std::exp(-setup.dt / 0.12f));
}

}  // namespace caldrift
