#include "effect/caldrift.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effect/effect_programs.glsl.h"
#include "effect/fire_styles.h"
#include "effect/frame_plan.h"
#include "gl/fullscreen_pass.h"
#include "gl/gl_api.h"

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

bool Caldrift::initResources() {
    if (!solver.init()) return false;
    // In this order; the first failure stops the rest (they are never tried).
    if (!emitProgram.build(programs::kEmit, "cd_emit")) return false;
    if (!luminanceProgram.build(programs::kLuminance, "cd_lum")) return false;
    if (!blurProgram.build(programs::kBlur, "cd_blur")) return false;
    if (!fireProgram.build(programs::kFire, "cd_fire")) return false;
    if (!sparkUpdateProgram.build(programs::kSparkUpdate, "cd_pupd")) return false;
    if (!sparkDrawProgram.build(programs::kSparkDrawFragment, "cd_pdraw",
                                programs::kSparkDrawVertex))
        return false;
    if (!compositeProgram.build(programs::kComposite, "cd_comp")) return false;
    return true;
}

void Caldrift::releaseResources() {
    solver.release();
    emitProgram.release();
    luminanceProgram.release();
    blurProgram.release();
    sparkUpdateProgram.release();
    sparkDrawProgram.release();
    compositeProgram.release();
    fireProgram.release();
    fireLayer.release();
    emitTarget.release();
    lumHistory.release();
    glowA.release();
    glowB.release();
    particleState[0].release();
    particleState[1].release();
}

namespace {

constexpr int kSparkColumns = 128;
constexpr int kSparkRows = 64;
constexpr int kSparkCount = kSparkColumns * kSparkRows;

void unbindUnits(gl::DrawState& state, int count) {
    for (int unit = 0; unit < count; ++unit) state.bindTexture(unit, 0);
    glApi.glActiveTexture(GL_TEXTURE0);
}

}  // namespace

void Caldrift::updateLuminanceHistory(const fx::FrameContext& frame, float k) {
    unbindUnits(drawState, 2);
    gl::RenderTarget& destination = lumHistory.write();
    // A missing target would bind framebuffer 0, the window's: draw nothing.
    if (destination.framebuffer == 0) return;
    gl::bindTarget(destination);
    luminanceProgram.use();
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

void Caldrift::renderFrame(const fx::FrameContext& frame) {
    const float* values = parameterValues.data();
    const int W = static_cast<int>(frame.outputWidth);
    const int H = static_cast<int>(frame.outputHeight);
    const float dt = frame.deltaTime;
    const float t = static_cast<float>(frame.time);
    const float speed = values[speedParam];
    const float shaderTime = t * speed;
    const float aspect = outputAspect(W, H);

    // A host may hand over the first frame with blending on; every pass up
    // to the sparks replaces its target.
    glDisable(GL_BLEND);
    drawState.blendEnabled = false;

    // ---- sizes ----
    const int quality = selectQualityIndex(values[qualityParam]);
    const GridSize sim = simulationSize(W, H, quality);
    const GridSize half = glowSize(sim);
    const GridSize layer = fireLayerSize(W, H);

    // ---- allocation; a reallocation resets the state tied to old contents ----
    const bool gridReallocated = solver.resize(sim.width, sim.height);
    emitTarget.ensure(sim.width, sim.height, GL_RGBA16F, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    bool historyRecreated =
        lumHistory.targets[0].ensure(sim.width, sim.height, GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    historyRecreated |=
        lumHistory.targets[1].ensure(sim.width, sim.height, GL_R16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    if (historyRecreated) historyPrimed = false;
    glowA.ensure(half.width, half.height, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    glowB.ensure(half.width, half.height, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    bool sparksRecreated = particleState[0].ensure(kSparkColumns, kSparkRows, GL_RGBA32F,
                                                   GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE);
    sparksRecreated |= particleState[1].ensure(kSparkColumns, kSparkRows, GL_RGBA32F, GL_RGBA32F,
                                               GL_NEAREST, GL_CLAMP_TO_EDGE);
    if (sparksRecreated || gridReallocated) {
        particleIndex = 0;
        burstTimer = 0.0f;
    }

    // ---- events ----
    if (eventFired(clearFireParam)) solver.clear();
    if (eventFired(burstParam)) {
        burstTimer = 0.6f - dt;
    } else if (burstTimer > 0.0f) {
        burstTimer -= dt;
    }
    const bool bursting = burstTimer > 0.0f;

    // ---- style ----
    const int styleIndex = selectStyleIndex(values[styleParam]);
    const FireStyle& style = kFireStyles[styleIndex];
    const bool rainbow = styleIndex == kRainbowStyle;
    const float emissionGain =
        style.emissionScale * values[emissionParam] * (bursting ? 3.0f : 1.0f);
    const float smokeAmount = values[smokeParam] + style.smokeBoost;
    const float sparks = values[sparksParam];
    const bool sparksOn = sparks > 0.001f;

    // ---- 1. priming of the luminance history ----
    if (!historyPrimed) {
        updateLuminanceHistory(frame, 1.0f);
        historyPrimed = true;
    }

    // ---- 2. emission ----
    const bool haveEmission = emitTarget.framebuffer != 0;
    if (haveEmission) {
        gl::bindTarget(emitTarget);
        emitProgram.use();
        drawState.bindTexture(0, frame.inputTexture);
        drawState.bindTexture(1, lumHistory.read().texture);
        emitProgram.setInt("uIn", 0);
        emitProgram.setInt("uPrev", 1);
        emitProgram.setVec2("uMaxUV", frame.maxU, frame.maxV);
        emitProgram.setVec2("uTexel", 1.0f / static_cast<float>(sim.width),
                            1.0f / static_cast<float>(sim.height));
        emitProgram.setInt("uMode", static_cast<int>(values[sourceModeParam] + 0.5f));
        emitProgram.setFloat("uThr", values[thresholdParam]);
        emitProgram.setFloat("uEmit", 0.28f * emissionGain);
        emitProgram.setFloat("uSmoke", smokeAmount);
        emitProgram.setFloat("uTime", shaderTime);
        emitProgram.setFloat("uRise", values[flameHeightParam]);
        emitProgram.setVec2("uAspect", aspect, 1.0f);
        gl::drawFullscreen(drawState);
        drawState.bindTexture(1, 0);
    }

    // ---- 3. history update: exponential average, time constant 0.12 s ----
    updateLuminanceHistory(frame, 1.0f - std::exp(-dt / 0.12f));

    // ---- 4. fluid steps ----
    const float flameHeight = values[flameHeightParam];
    fluid::FluidStepParams step;
    step.dt = speed / 60.0f;
    step.velocityDissipation = 0.985f;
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
    step.pressureIterations = quality >= 2 ? 30 : 20;
    step.noiseTime = shaderTime;
    const int steps = scheduleFluidSteps(stepAccumulator, dt, frame.frameIndex);
    const GLuint sourceTexture = haveEmission ? emitTarget.texture0.texture : 0;
    const GLuint sourceVelocity = haveEmission ? emitTarget.texture1.texture : 0;
    for (int i = 0; i < steps; ++i)
        solver.step(drawState, step, sourceTexture, sourceVelocity, 1.0f, 0.15f);

    // ---- 5, 6. glow: horizontal at half size, then vertical ----
    if (glowA.framebuffer != 0) {
        gl::bindTarget(glowA);
        blurProgram.use();
        drawState.bindTexture(0, solver.scalarTexture());
        blurProgram.setInt("uSrc", 0);
        blurProgram.setVec2("uDir", 1.5f / static_cast<float>(half.width), 0.0f);
        gl::drawFullscreen(drawState);
    }
    if (glowB.framebuffer != 0) {
        gl::bindTarget(glowB);
        blurProgram.use();
        drawState.bindTexture(0, glowA.texture);
        blurProgram.setInt("uSrc", 0);
        blurProgram.setVec2("uDir", 0.0f, 1.5f / static_cast<float>(half.height));
        gl::drawFullscreen(drawState);
    }

    // ---- 7. spark update, once per fluid step ----
    // Without the source image an unbound sampler reads alpha 1 and would
    // spawn sparks everywhere, so the update waits for it.
    const bool haveSparkState =
        particleState[0].framebuffer != 0 && particleState[1].framebuffer != 0;
    if (sparksOn && steps > 0 && haveSparkState && haveEmission) {
        for (int i = 0; i < steps; ++i) {
            unbindUnits(drawState, 4);
            const gl::TwoAttachmentTarget& current = particleState[particleIndex];
            gl::bindTarget(particleState[1 - particleIndex]);
            sparkUpdateProgram.use();
            drawState.bindTexture(0, current.texture0.texture);
            drawState.bindTexture(1, current.texture1.texture);
            drawState.bindTexture(2, emitTarget.texture0.texture);
            drawState.bindTexture(3, solver.velocityTexture());
            sparkUpdateProgram.setInt("uP0", 0);
            sparkUpdateProgram.setInt("uP1", 1);
            sparkUpdateProgram.setInt("uSource", 2);
            sparkUpdateProgram.setInt("uVel", 3);
            sparkUpdateProgram.setVec2("uSimTexel", 1.0f / static_cast<float>(sim.width),
                                       1.0f / static_cast<float>(sim.height));
            sparkUpdateProgram.setVec2("uPSize", static_cast<float>(kSparkColumns),
                                       static_cast<float>(kSparkRows));
            sparkUpdateProgram.setFloat("uDt", speed / 60.0f);
            sparkUpdateProgram.setFloat("uSpawn",
                                        (0.004f + 0.05f * sparks) * (bursting ? 4.0f : 1.0f));
            sparkUpdateProgram.setFloat("uLife", 1.1f);
            sparkUpdateProgram.setFloat("uFrame", static_cast<float>(sparkFrame % 100000));
            // Wraps instead of overflowing after a year or so of frames.
            sparkFrame = sparkFrame == std::numeric_limits<int>::max() ? 0 : sparkFrame + 1;
            gl::drawFullscreen(drawState);
            particleIndex = 1 - particleIndex;
        }
    }

    // ---- 8. ----
    unbindUnits(drawState, 4);

    // ---- 9. fire shading at output size ----
    fireLayer.ensure(layer.width, layer.height, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    const bool haveLayer = fireLayer.framebuffer != 0;
    if (haveLayer) {
        gl::bindTarget(fireLayer);
        fireProgram.use();
        drawState.bindTexture(0, solver.scalarTexture());
        drawState.bindTexture(1, glowB.texture);
        fireProgram.setInt("uFire", 0);
        fireProgram.setInt("uGlow", 1);
        fireProgram.setVec3Array("uPal", 5, style.palette);
        fireProgram.setFloat("uDetail", values[flameDetailParam]);
        fireProgram.setFloat("uGlowAmt", values[glowParam]);
        fireProgram.setFloat("uTime", shaderTime);
        fireProgram.setFloat("uIntensity", values[intensityParam]);
        fireProgram.setVec2("uAspect", aspect, 1.0f);
        fireProgram.setInt("uRainbow", rainbow ? 1 : 0);
        gl::drawFullscreen(drawState);
    }

    // ---- 10. composite into the host's framebuffer; always runs ----
    drawState.bindHostFramebuffer(W, H);
    compositeProgram.use();
    drawState.bindTexture(0, frame.inputTexture);
    drawState.bindTexture(1, fireLayer.texture);
    drawState.bindTexture(2, solver.scalarTexture());
    drawState.bindTexture(3, glowB.texture);
    compositeProgram.setInt("uIn", 0);
    compositeProgram.setInt("uLayer", 1);
    compositeProgram.setInt("uFire", 2);
    compositeProgram.setInt("uGlow", 3);
    compositeProgram.setVec2("uMaxUV", frame.maxU, frame.maxV);
    compositeProgram.setInt("uBg", static_cast<int>(values[backgroundParam] + 0.5f));
    compositeProgram.setFloat("uHaze", values[heatHazeParam]);
    compositeProgram.setFloat("uSmokeShow", smokeAmount * 1.5f);
    compositeProgram.setFloat("uTime", shaderTime);
    compositeProgram.setInt("uNoLayer", haveLayer ? 0 : 1);
    gl::drawFullscreen(drawState);

    // ---- 11. sparks, added on top: colour adds, destination alpha stays ----
    const gl::TwoAttachmentTarget& sparkState = particleState[particleIndex];
    if (sparksOn && sparkState.framebuffer != 0) {
        sparkDrawProgram.use();
        drawState.bindTexture(0, sparkState.texture0.texture);
        drawState.bindTexture(1, sparkState.texture1.texture);
        sparkDrawProgram.setInt("uP0", 0);
        sparkDrawProgram.setInt("uP1", 1);
        sparkDrawProgram.setVec2("uPSize", static_cast<float>(kSparkColumns),
                                 static_cast<float>(kSparkRows));
        sparkDrawProgram.setVec2("uOut", static_cast<float>(W), static_cast<float>(H));
        sparkDrawProgram.setFloat("uSize",
                                  std::max(static_cast<float>(H) / 360.0f, 1.5f) *
                                      values[sparkSizeParam]);
        sparkDrawProgram.setVec3("uSpark", style.sparkColour[0], style.sparkColour[1],
                                 style.sparkColour[2]);
        sparkDrawProgram.setFloat("uIntensity", std::min(1.6f * sparks, 1.0f));
        drawState.blendAdditive();
        glApi.glBindVertexArray(drawState.vertexArray);
        glApi.glDrawArraysInstanced(GL_TRIANGLES, 0, 6, kSparkCount);
        drawState.disableBlend();
    }
}

}  // namespace caldrift
