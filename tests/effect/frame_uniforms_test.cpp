// What one frame hands each program: the uniforms are read back from the
// linked programs after a frame (a program keeps the last values set) and
// compared with the parameter formulas, for a frame in a burst with every
// parameter away from its default; option values between two options.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "effect/fire_styles.h"
#include "effect_scene.h"
#include "gl/gl_api.h"
#include "local_effect.h"
#include "support/gl_test.h"

namespace {

using effecttest::LocalEffect;

class FrameUniforms : public testsupport::GlTest {};

using GetUniformfv = void(CD_GLAPIENTRY*)(GLuint, GLint, GLfloat*);
using GetUniformiv = void(CD_GLAPIENTRY*)(GLuint, GLint, GLint*);

// Reads `count` floats of a uniform; fails the test when the program lacks it.
std::vector<float> uniformFloats(const gl::ShaderProgram& program, const char* name, int count) {
    static const auto get = reinterpret_cast<GetUniformfv>(gl::getGlProc("glGetUniformfv"));
    std::vector<float> values(static_cast<std::size_t>(count), -12345.0f);
    const GLint at = glApi.glGetUniformLocation(program.program, name);
    EXPECT_GE(at, 0) << name;
    if (at < 0 || get == nullptr) return values;
    get(program.program, at, values.data());
    return values;
}

int uniformInt(const gl::ShaderProgram& program, const char* name) {
    static const auto get = reinterpret_cast<GetUniformiv>(gl::getGlProc("glGetUniformiv"));
    GLint value = -12345;
    const GLint at = glApi.glGetUniformLocation(program.program, name);
    EXPECT_GE(at, 0) << name;
    if (at >= 0 && get != nullptr) get(program.program, at, &value);
    return value;
}

void expectFloats(const gl::ShaderProgram& program, const char* name, std::vector<float> expected,
                  float tolerance = 1e-6f) {
    const std::vector<float> actual = uniformFloats(program, name, static_cast<int>(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << name << "[" << k << "]";
}

TEST_F(FrameUniforms, EveryProgramGetsTheParameterFormulas) {
    constexpr int W = 96, H = 40;
    LocalEffect fx(W, H);
    ASSERT_TRUE(fx.started);
    ASSERT_NE(gl::getGlProc("glGetUniformfv"), nullptr);
    // The picture fills 96 x 40 of a 128 x 64 texture: maxU 0.75, maxV 0.625.
    fxhost::InputTexture input(W, H, 128, 64);
    input.upload(effecttest::makeScene(W, H, 0.2));
    fxhost::OutputTarget output(W, H);

    const int styleIndex = 10;  // "Dark Smoke Fire": smokeBoost 0.85
    fx.set(fx->styleParam, static_cast<float>(styleIndex));
    fx.set(fx->sourceModeParam, 4.0f);
    fx.set(fx->thresholdParam, 0.4f);
    fx.set(fx->emissionParam, 1.7f);
    fx.set(fx->flameHeightParam, 2.2f);
    fx.set(fx->turbulenceParam, 1.3f);
    fx.set(fx->swirlParam, 0.7f);
    fx.set(fx->flameDetailParam, 0.5f);
    fx.set(fx->speedParam, 1.6f);
    fx.set(fx->windParam, -0.4f);
    fx.set(fx->sparksParam, 0.35f);
    fx.set(fx->sparkSizeParam, 1.8f);
    fx.set(fx->smokeParam, 0.3f);
    fx.set(fx->glowParam, 1.3f);
    fx.set(fx->heatHazeParam, 0.6f);
    fx.set(fx->intensityParam, 1.4f);
    fx.set(fx->backgroundParam, 2.0f);
    fx.set(fx->qualityParam, 0.0f);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(fx.frame(input, output));
    fx.press(fx->burstParam);
    ASSERT_TRUE(fx.frame(input, output));
    ASSERT_GT(fx->burstTimer, 0.0f);

    const caldrift::FireStyle& style = caldrift::kFireStyles[styleIndex];
    // Quality 0 at aspect 2.4: a 384 x 160 grid, glow 192 x 80.
    ASSERT_EQ(fx->solver.gridWidth, 384);
    ASSERT_EQ(fx->solver.gridHeight, 160);
    const float aspect = 96.0f / 40.0f;
    const float speed = 1.6f;

    // Every shader clock is the same time times "Speed", a whole number of 1/60 s steps.
    const float shaderTime = uniformFloats(fx->emitProgram, "uTime", 1)[0];
    EXPECT_NEAR(std::fmod(shaderTime / speed * 60.0f + 0.5f, 1.0f), 0.5f, 1e-3f);
    EXPECT_GT(shaderTime, 0.0f);
    expectFloats(fx->fireProgram, "uTime", {shaderTime});
    expectFloats(fx->compositeProgram, "uTime", {shaderTime});
    expectFloats(fx->solver.forces, "uTime", {shaderTime});

    // cd_emit
    EXPECT_EQ(uniformInt(fx->emitProgram, "uIn"), 0);
    EXPECT_EQ(uniformInt(fx->emitProgram, "uPrev"), 1);
    expectFloats(fx->emitProgram, "uMaxUV", {0.75f, 0.625f});
    expectFloats(fx->emitProgram, "uTexel", {1.0f / 384.0f, 1.0f / 160.0f});
    EXPECT_EQ(uniformInt(fx->emitProgram, "uMode"), 4);
    expectFloats(fx->emitProgram, "uThr", {0.4f});
    expectFloats(fx->emitProgram, "uEmit", {0.28f * style.emissionScale * 1.7f * 3.0f}, 1e-5f);
    expectFloats(fx->emitProgram, "uSmoke", {0.3f + style.smokeBoost}, 1e-5f);
    expectFloats(fx->emitProgram, "uRise", {2.2f});
    expectFloats(fx->emitProgram, "uAspect", {aspect, 1.0f});

    // cd_lum: the per-frame average after the priming frame
    expectFloats(fx->luminanceProgram, "uMaxUV", {0.75f, 0.625f});
    expectFloats(fx->luminanceProgram, "uK", {1.0f - std::exp(-(1.0f / 60.0f) / 0.12f)}, 1e-5f);

    // Solver passes
    expectFloats(fx->solver.advectVelocity, "uDt", {speed / 60.0f});
    expectFloats(fx->solver.advectVelocity, "uDiss", {0.985f});
    expectFloats(fx->solver.advectScalars, "uDiss",
                 {0.955f + 0.03f * std::min(2.2f / 3.0f, 1.0f), 0.985f, 0.97f, 0.97f});
    expectFloats(fx->solver.inject, "uScale", {1.0f});
    expectFloats(fx->solver.forces, "uBuoy", {2.2f * 120.0f}, 1e-4f);
    expectFloats(fx->solver.forces, "uWeight", {5.0f});
    expectFloats(fx->solver.forces, "uTurb", {1.3f * 60.0f}, 1e-4f);
    expectFloats(fx->solver.forces, "uTurbScale", {3.0f});
    expectFloats(fx->solver.forces, "uWind", {-0.4f * 60.0f, 0.0f}, 1e-4f);
    expectFloats(fx->solver.forces, "uInjVel", {0.15f});
    expectFloats(fx->solver.forces, "uAspect", {384.0f / 160.0f, 1.0f});
    EXPECT_EQ(uniformInt(fx->solver.forces, "uHasSource"), 1);
    EXPECT_EQ(uniformInt(fx->solver.forces, "uHasSrcVel"), 1);
    expectFloats(fx->solver.vorticity, "uEps", {0.7f * 18.0f}, 1e-5f);
    // The back-trace is the one solver read that needs the grid's texel size.
    expectFloats(fx->solver.advectScalars, "uTexel", {1.0f / 384.0f, 1.0f / 160.0f});

    // cd_blur: the vertical draw is the last one
    expectFloats(fx->blurProgram, "uDir", {0.0f, 1.5f / 80.0f});

    // cd_fire
    EXPECT_EQ(uniformInt(fx->fireProgram, "uFire"), 0);
    EXPECT_EQ(uniformInt(fx->fireProgram, "uGlow"), 1);
    expectFloats(fx->fireProgram, "uPal",
                 std::vector<float>(style.palette, style.palette + 3));
    for (int i = 1; i < 5; ++i) {
        const std::string name = "uPal[" + std::to_string(i) + "]";
        expectFloats(fx->fireProgram, name.c_str(),
                     std::vector<float>(style.palette + 3 * i, style.palette + 3 * i + 3));
    }
    expectFloats(fx->fireProgram, "uDetail", {0.5f});
    expectFloats(fx->fireProgram, "uGlowAmt", {1.3f});
    expectFloats(fx->fireProgram, "uIntensity", {1.4f});
    expectFloats(fx->fireProgram, "uAspect", {aspect, 1.0f});
    EXPECT_EQ(uniformInt(fx->fireProgram, "uRainbow"), 0);

    // cd_pupd
    EXPECT_EQ(uniformInt(fx->sparkUpdateProgram, "uSource"), 2);
    EXPECT_EQ(uniformInt(fx->sparkUpdateProgram, "uVel"), 3);
    expectFloats(fx->sparkUpdateProgram, "uSimTexel", {1.0f / 384.0f, 1.0f / 160.0f});
    expectFloats(fx->sparkUpdateProgram, "uPSize", {128.0f, 64.0f});
    expectFloats(fx->sparkUpdateProgram, "uDt", {speed / 60.0f});
    expectFloats(fx->sparkUpdateProgram, "uSpawn", {(0.004f + 0.05f * 0.35f) * 4.0f}, 1e-6f);
    expectFloats(fx->sparkUpdateProgram, "uLife", {1.1f});
    expectFloats(fx->sparkUpdateProgram, "uFrame", {static_cast<float>(fx->sparkFrame - 1)});

    // cd_pdraw
    expectFloats(fx->sparkDrawProgram, "uPSize", {128.0f, 64.0f});
    expectFloats(fx->sparkDrawProgram, "uOut", {96.0f, 40.0f});
    expectFloats(fx->sparkDrawProgram, "uSize", {1.5f * 1.8f}, 1e-5f);  // 40 / 360 is below the floor
    expectFloats(fx->sparkDrawProgram, "uSpark",
                 {style.sparkColour[0], style.sparkColour[1], style.sparkColour[2]});
    expectFloats(fx->sparkDrawProgram, "uIntensity", {1.6f * 0.35f}, 1e-6f);

    // cd_comp
    EXPECT_EQ(uniformInt(fx->compositeProgram, "uLayer"), 1);
    EXPECT_EQ(uniformInt(fx->compositeProgram, "uFire"), 2);
    EXPECT_EQ(uniformInt(fx->compositeProgram, "uGlow"), 3);
    expectFloats(fx->compositeProgram, "uMaxUV", {0.75f, 0.625f});
    EXPECT_EQ(uniformInt(fx->compositeProgram, "uBg"), 2);
    expectFloats(fx->compositeProgram, "uHaze", {0.6f});
    expectFloats(fx->compositeProgram, "uSmokeShow", {(0.3f + style.smokeBoost) * 1.5f}, 1e-5f);

    // "Rainbow" turns the hue cycling on and still uploads its own palette;
    // full "Sparks" caps the spark intensity at 1, and the burst has run out.
    fx.set(fx->styleParam, static_cast<float>(caldrift::kRainbowStyle));
    fx.set(fx->sparksParam, 1.0f);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(fx.frame(input, output));
    ASSERT_LE(fx->burstTimer, 0.0f);
    const caldrift::FireStyle& rainbow = caldrift::kFireStyles[caldrift::kRainbowStyle];
    EXPECT_EQ(uniformInt(fx->fireProgram, "uRainbow"), 1);
    expectFloats(fx->fireProgram, "uPal[3]",
                 std::vector<float>(rainbow.palette + 9, rainbow.palette + 12));
    expectFloats(fx->emitProgram, "uEmit", {0.28f * rainbow.emissionScale * 1.7f}, 1e-5f);
    expectFloats(fx->emitProgram, "uSmoke", {0.3f}, 1e-6f);
    expectFloats(fx->sparkUpdateProgram, "uSpawn", {0.004f + 0.05f}, 1e-6f);
    expectFloats(fx->sparkDrawProgram, "uIntensity", {1.0f});
    expectFloats(fx->sparkDrawProgram, "uSpark",
                 {rainbow.sparkColour[0], rainbow.sparkColour[1], rainbow.sparkColour[2]});
}

// Option values that are not whole numbers select index value + 0.5
// truncated: what each selected option draws is checked, not only the index.
TEST_F(FrameUniforms, NonWholeOptionValuesSelectTheRoundedOption) {
    constexpr int W = 48, H = 32;
    // Flat and half covered: no alpha edge anywhere, but a subject to fill.
    fxhost::InputTexture input(W, H);
    input.fill(60, 100, 20, 128);
    fxhost::OutputTarget output(W, H);

    struct Case {
        float sourceMode;
        int expectedMode;
        bool emits;  // "Subject Fill (alpha)" emits here, "Subject Edge (alpha)" does not
    };
    for (const Case& c : {Case{3.6f, 4, true}, Case{3.4f, 3, false}, Case{3.5f, 4, true}}) {
        SCOPED_TRACE("Source Mode " + std::to_string(c.sourceMode));
        LocalEffect fx(W, H);
        ASSERT_TRUE(fx.started);
        fx.set(fx->sourceModeParam, c.sourceMode);
        fx.set(fx->thresholdParam, 0.0f);
        ASSERT_TRUE(fx.frame(input, output));
        EXPECT_EQ(uniformInt(fx->emitProgram, "uMode"), c.expectedMode);
        const gl::TextureRecord& source = fx->emitTarget.texture0;
        const std::vector<float> pixels = testsupport::readTexture(source.texture, source.width, source.height);
        float strongest = 0.0f;
        for (std::size_t i = 3; i < pixels.size(); i += 4) strongest = std::max(strongest, pixels[i]);
        if (c.emits)
            EXPECT_GT(strongest, 0.1f);
        else
            EXPECT_EQ(strongest, 0.0f);
    }

    struct Background {
        float value;
        int expected;
        std::uint8_t rgba[4];  // the output where nothing else shows
    };
    const Background backgrounds[] = {
        {2.5f, 3, {0, 0, 0, 0}},               // "Transparent (fire only)"
        {2.49f, 2, {27, 45, 9, 128}},          // "Darken": 0.45 x colour, the input's alpha
        {3.5f, 4, {0, 0, 0, 255}},             // "Black"
        {0.5f, 1, {85, 85, 85, 128}},          // "Black & White": luma 85.7 of (60, 100, 20)
    };
    for (const Background& b : backgrounds) {
        SCOPED_TRACE("Background " + std::to_string(b.value));
        LocalEffect fx(W, H);
        ASSERT_TRUE(fx.started);
        fx.set(fx->backgroundParam, b.value);
        fx.set(fx->emissionParam, 0.0f);
        fx.set(fx->smokeParam, 0.0f);
        fx.set(fx->sparksParam, 0.0f);
        ASSERT_TRUE(fx.frame(input, output));
        EXPECT_EQ(uniformInt(fx->compositeProgram, "uBg"), b.expected);
        const fxhost::Image out = output.read();
        for (std::size_t i = 0; i < out.rgba.size(); i += 4)
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(out.rgba[i + k], b.rgba[k], 1.5) << "pixel " << i / 4;
    }
}

}  // namespace
