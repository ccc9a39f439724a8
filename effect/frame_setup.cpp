// The first stages of a frame: what it is sized and styled by, the targets
// every later stage draws into, and the two event buttons.
#include "effect/caldrift.h"
#include "gl/gl_api.h"

namespace caldrift {

FrameSetup Caldrift::planFrame(const fx::FrameContext& frame) const {
    const float* values = parameterValues.data();
    const int W = static_cast<int>(frame.outputWidth);
    const int H = static_cast<int>(frame.outputHeight);
    const float speed = values[speedParam];
    const int quality = selectQualityIndex(values[qualityParam]);
    const GridSize sim = simulationSize(W, H, quality);
    const int styleIndex = selectStyleIndex(values[styleParam]);
    const FireStyle& style = kFireStyles[styleIndex];
    const float sparks = values[sparksParam];
    return FrameSetup{frame,
                      W,
                      H,
                      frame.deltaTime,
                      speed,
                      static_cast<float>(frame.time) * speed,
                      outputAspect(W, H),
                      quality,
                      sim,
                      glowSize(sim),
                      fireLayerSize(W, H),
                      style,
                      styleIndex == kRainbowStyle,
                      values[smokeParam] + style.smokeBoost,
                      sparks,
                      sparks > 0.001f};
}

void Caldrift::ensureTargets(const FrameSetup& setup) {
    const GridSize sim = setup.sim;
    const GridSize half = setup.half;
    const bool gridReallocated = solver.resize(sim.width, sim.height);
    emitTarget.ensure(sim.width, sim.height, GL_RGBA16F, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    bool historyRecreated =
        lumHistory.targets[0].ensure(sim.width, sim.height, GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    historyRecreated |=
        lumHistory.targets[1].ensure(sim.width, sim.height, GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    if (historyRecreated) historyPrimed = false;
    glowA.ensure(half.width, half.height, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    glowB.ensure(half.width, half.height, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    // The spark state wants 32-bit floats; where they cannot be rendered
    // into (WebGL2 with EXT_color_buffer_half_float but without
    // EXT_color_buffer_float, common on phones) it falls back to half floats
    // once, for the rest of the instance: positions then keep 11 significant
    // bits, under half a pixel of a 1000-pixel frame.
    bool sparksRecreated = false;
    for (;;) {
        const GLenum format = sparkStateFormat;
        sparksRecreated |= particleState[0].ensure(kSparkColumns, kSparkRows, format, format,
                                                   GL_NEAREST, GL_CLAMP_TO_EDGE);
        sparksRecreated |= particleState[1].ensure(kSparkColumns, kSparkRows, format, format,
                                                   GL_NEAREST, GL_CLAMP_TO_EDGE);
        const bool complete =
            particleState[0].framebuffer != 0 && particleState[1].framebuffer != 0;
        if (complete || format != GL_RGBA32F) break;
        sparkStateFormat = GL_RGBA16F;
    }
    if (sparksRecreated || gridReallocated) {
        particleIndex = 0;
        burstTimer = 0.0f;
    }
    // The flame layer is ensured by its own stage, just before it is drawn.
}

void Caldrift::handleEvents(FrameSetup& setup) {
    if (eventFired(clearFireParam)) solver.clear();
    if (eventFired(burstParam)) {
        burstTimer = 0.6f - setup.dt;
    } else if (burstTimer > 0.0f) {
        burstTimer -= setup.dt;
    }
    setup.bursting = burstTimer > 0.0f;
}

}  // namespace caldrift
