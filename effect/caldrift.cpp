/*
 * Caldrift's constructor registers its twenty parameters in three groups and keeps each registry
 * index. initResources builds the solver and then seven programs. releaseResources frees those and
 * every render target. renderFrame plans one FrameSetup per frame and passes it through the stages
 * in a fixed order, some of which write back into it.
 */
#include "effect/caldrift.h"

#include <string>
#include <vector>

#include "effect/effect_programs.glsl.h"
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

    // Option defaults are indices: style 0 is the first entry of kFireStyles, and the "Background"
    // default of 1 is "Black & White".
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
    // Registration closes here, after all twenty calls; each stored index follows the order of
    // these calls.
    finishParameters();
}

Caldrift::~Caldrift() = default;

bool Caldrift::initResources() {
    // A false return from the solver or from any build leaves every later program unbuilt;
    // releaseResources still calls release on all of them.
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
    // Render targets are released here although initResources never creates them; the frames that
    // need them do.
    fireLayer.release();
    emitTarget.release();
    lumHistory.release();
    glowA.release();
    glowB.release();
    particleState[0].release();
    particleState[1].release();
}

// Binds texture 0 on each unit from 0 to count - 1; a count of 0 binds nothing.
void unbindUnits(gl::DrawState& state, int count) {
    for (int unit = 0; unit < count; ++unit) state.bindTexture(unit, 0);
}

void Caldrift::renderFrame(const fx::FrameContext& frame) {
    // Blending is off here (drawFrame switches off a host's); every pass up
    // to the sparks replaces its target.
    FrameSetup setup = planFrame(frame);
    // Targets are ensured before any stage draws into them. updateSparks must follow
    // runFluidSteps, which sets steps, and handleEvents sets bursting for the stages after it.
    // drawSparks comes after composite, so the sparks land on the finished output picture.
    ensureTargets(setup);
    handleEvents(setup);
    emitSources(setup);
    runFluidSteps(setup);
    blurGlow(setup);
    updateSparks(setup);
    shadeFire(setup);
    composite(setup);
    drawSparks(setup);
}

}  // namespace caldrift
