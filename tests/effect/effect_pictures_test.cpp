// The whole effect through the built plugin file, as a host runs it:
// pictures with an exact answer, premultiplied output, sparks, the Bottom
// Edge gradient and the GL state a frame leaves behind.
#include <algorithm>
#include <cmath>
#include <string>

#include "effect_scene.h"
#include "host/host_gl.h"
#include "support/gl_test.h"

namespace {

// Frames are 96 x 54 (16:9) so each full-frame scan in these tests stays cheap.
constexpr int kWidth = 96;
constexpr int kHeight = 54;

class EffectPictures : public testsupport::GlTest {
protected:
    // The function-local static loads the plugin file once, on first use, and every test in this
    // fixture shares it until the process ends; each test still makes its own Instance from it.
    fxhost::PluginLibrary& plugin() {
        static fxhost::PluginLibrary library(testsupport::pluginPath());
        return library;
    }
};

// Nothing can appear: no heat, no smoke, no sparks, no glow.
void showNothing(fxhost::Instance& instance) {
    instance.set("Emission", 0.0f);
    instance.set("Smoke", 0.0f);
    instance.set("Sparks", 0.0f);
    instance.set("Source Mode", std::string("Whole Picture"));
    instance.set("Style", std::string("Classic Fire"));  // smokeBoost 0
}

// Rec. 709 luma weights on 0..255 levels; alpha is ignored. The weights sum to 1, so white (255,
// 255, 255) gives 255 and pure red gives about 54.2.
float luma(const std::uint8_t* p) {
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// Pairs a "Background" choice with the per-channel answer that choice must give when nothing is
// emitted.
struct BackgroundCase {
    const char* background;
    // Expected output channel c for an input pixel p (premultiplied levels).
    float (*expected)(const std::uint8_t* p, int c);
};

// With emission, smoke and sparks off, the output must be exactly the chosen background treatment
// of the input. For example, Darken turns a channel of 100 into 45 and keeps alpha.
TEST_F(EffectPictures, NothingToShowLeavesTheBackground) {
    const BackgroundCase cases[] = {
        {"Original", [](const std::uint8_t* p, int c) { return float(p[c]); }},
        {"Black & White",
         [](const std::uint8_t* p, int c) { return c == 3 ? float(p[3]) : luma(p); }},
        {"Darken",
         [](const std::uint8_t* p, int c) { return c == 3 ? float(p[3]) : 0.45f * p[c]; }},
        {"Transparent (fire only)", [](const std::uint8_t*, int) { return 0.0f; }},
        {"Black", [](const std::uint8_t*, int c) { return c == 3 ? 255.0f : 0.0f; }},
    };
    // The same picture is uploaded once and also serves as the reference passed to each case's
    // expected function.
    const fxhost::Image picture = effecttest::makeScene(kWidth, kHeight, 0.7);
    fxhost::InputTexture input(kWidth, kHeight);
    input.upload(picture);
    fxhost::OutputTarget output(kWidth, kHeight);
    for (const BackgroundCase& c : cases) {
        SCOPED_TRACE(c.background);
        fxhost::Instance instance(plugin(), kWidth, kHeight);
        showNothing(instance);
        instance.set("Background", std::string(c.background));
        // Eight frames run before the read, and the check applies to the last one.
        for (int frame = 0; frame < 8; ++frame) instance.process(input, output);
        const fxhost::Image out = output.read();
        // Tracks the largest absolute error over every pixel and channel, so a single texel off by
        // more than 2 levels fails the case.
        float worst = 0.0f;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    worst = std::max(worst, std::abs(out.pixel(x, y)[ch] -
                                                     c.expected(picture.pixel(x, y), ch)));
        EXPECT_LE(worst, 2.0f);
    }
}

TEST_F(EffectPictures, HostBlendingLeftOnDoesNotLeakIntoTheFrame) {
    // A host may hand over its first frame with blending on; the output must
    // still be exactly the composite, not the composite added to old pixels.
    fxhost::InputTexture input(kWidth, kHeight);
    input.fill(40, 80, 120, 255);
    fxhost::OutputTarget output(kWidth, kHeight);
    fxhost::Instance instance(plugin(), kWidth, kHeight);
    showNothing(instance);
    instance.set("Background", std::string("Transparent (fire only)"));
    // The output starts at 0.5 grey, and additive ONE/ONE blending is switched on. The expected
    // composite here is all zero, so any blending that leaked into the frame would leave nonzero
    // bytes behind.
    output.clear(0.5f, 0.5f, 0.5f, 0.5f);
    glEnable(GL_BLEND);
    glApi.glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
    instance.process(input, output);
    const fxhost::Image out = output.read();
    int nonZero = 0;
    for (std::uint8_t v : out.rgba) nonZero += v != 0;
    EXPECT_EQ(nonZero, 0);
    // The value starts at 1, so the check passes only if the query really reports blending off
    // after the frame.
    GLint blend = 1;
    glGetIntegerv(GL_BLEND, &blend);
    EXPECT_EQ(blend, 0);
}

// Valid premultiplied colour means each of R, G and B is at most A. The check runs for every
// background while the scene moves.
TEST_F(EffectPictures, OutputIsAlwaysValidPremultipliedColour) {
    fxhost::InputTexture input(kWidth, kHeight);
    fxhost::OutputTarget output(kWidth, kHeight);
    for (const char* background :
         {"Original", "Black & White", "Darken", "Transparent (fire only)", "Black"}) {
        SCOPED_TRACE(background);
        fxhost::Instance instance(plugin(), kWidth, kHeight);
        instance.set("Background", std::string(background));
        instance.set("Source Mode", std::string("Subject Fill (alpha)"));
        instance.set("Sparks", 0.0f);  // sparks add light without alpha on purpose
        instance.set("Glow", 2.0f);
        instance.set("Smoke", 0.6f);
        int covered = 0;
        for (int frame = 0; frame < 40; ++frame) {
            input.upload(effecttest::makeScene(kWidth, kHeight, frame / 60.0));
            instance.process(input, output);
            // Only frames 12, 25 and 38 of the 40 are read back and checked.
            if (frame % 13 != 12) continue;
            const fxhost::Image out = output.read();
            for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
                const std::uint8_t a = out.rgba[i + 3];
                ASSERT_LE(out.rgba[i], a);
                ASSERT_LE(out.rgba[i + 1], a);
                ASSERT_LE(out.rgba[i + 2], a);
                covered += a > 0;
            }
        }
        // A nonzero covered count shows the check saw some opaque texels and was not vacuous.
        EXPECT_GT(covered, 0);
    }
}

// With smoke the only thing drawn over a fully transparent input, every texel must have zero
// colour and only partial alpha.
TEST_F(EffectPictures, SmokeOnlyOverTransparentIsTranslucentBlack) {
    fxhost::InputTexture input(kWidth, kHeight);
    input.fill(0, 0, 0, 0);
    fxhost::OutputTarget output(kWidth, kHeight);
    fxhost::Instance instance(plugin(), kWidth, kHeight);
    showNothing(instance);
    instance.set("Smoke", 1.0f);
    instance.set("Source Mode", std::string("Bottom Edge"));
    instance.set("Background", std::string("Transparent (fire only)"));
    instance.set("Heat Haze", 0.0f);
    for (int frame = 0; frame < 30; ++frame) instance.process(input, output);
    const fxhost::Image out = output.read();
    int smoky = 0;
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        EXPECT_EQ(out.rgba[i] + out.rgba[i + 1] + out.rgba[i + 2], 0);
        // At most 0.8 x the 0.85 cap.
        EXPECT_LE(out.rgba[i + 3], std::lround(0.8 * 0.85 * 255) + 1);
        // A texel counts as smoky when its alpha is above 10.
        smoky += out.rgba[i + 3] > 10;
    }
    EXPECT_GT(smoky, kWidth);  // the band along the bottom smokes
}

TEST_F(EffectPictures, SparksOverTransparentAddColourButNoAlpha) {
    fxhost::InputTexture input(kWidth, kHeight);
    input.fill(0, 0, 0, 0);
    fxhost::OutputTarget output(kWidth, kHeight);
    fxhost::Instance instance(plugin(), kWidth, kHeight);
    showNothing(instance);
    instance.set("Sparks", 1.0f);
    instance.set("Spark Size", 3.0f);
    instance.set("Source Mode", std::string("Bottom Edge"));
    instance.set("Background", std::string("Transparent (fire only)"));
    // The burst is pressed before the first frame. Each of the 30 frames is read back and must
    // keep alpha at exactly 0 while red shows somewhere.
    instance.press("Burst");
    int lit = 0;
    for (int frame = 0; frame < 30; ++frame) {
        instance.process(input, output);
        const fxhost::Image out = output.read();
        for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
            ASSERT_EQ(out.rgba[i + 3], 0);
            lit += out.rgba[i] > 0;
        }
    }
    EXPECT_GT(lit, 0);
}

TEST_F(EffectPictures, BottomEdgeFireIsBrighterLowThanHigh) {
    constexpr int kW = 64, kH = 48;
    fxhost::InputTexture input(kW, kH);
    input.fill(0, 0, 0, 255);
    fxhost::OutputTarget output(kW, kH);
    fxhost::Instance instance(plugin(), kW, kH);
    instance.set("Source Mode", std::string("Bottom Edge"));
    instance.set("Background", std::string("Black"));
    instance.set("Sparks", 0.0f);
    for (int frame = 0; frame < 60; ++frame) instance.process(input, output);
    const fxhost::Image out = output.read();
    testsupport::savePng("effect-bottom-edge.png", out);
    // Mean luma over the rows y0 to y1-1. For the low band this divides by (12 - 0) x 64 = 768
    // texels.
    auto bandLuma = [&](int y0, int y1) {
        double sum = 0.0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < kW; ++x) sum += luma(out.pixel(x, y));
        return sum / ((y1 - y0) * kW);
    };
    // With kH = 48, the low band is rows 0..11 and the high band is rows 36..47. The fire must be
    // bright low down (above 60) and at least 10 levels brighter there than high up.
    const double low = bandLuma(0, kH / 4);
    const double high = bandLuma(3 * kH / 4, kH);
    EXPECT_GT(low, 60.0);
    EXPECT_GT(low, high + 10.0);
}

TEST_F(EffectPictures, FrameLeavesTheResetStateAndTheHostViewport) {
    fxhost::InputTexture input(kWidth, kHeight);
    fxhost::OutputTarget output(kWidth, kHeight);
    fxhost::Instance instance(plugin(), kWidth, kHeight);
    instance.set("Source Mode", std::string("Bottom Edge"));
    instance.set("Sparks", 1.0f);
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        input.upload(effecttest::makeScene(kWidth, kHeight, frame / 60.0));
        // The record is handed straight to processRaw, as a host would hand it, while the host's
        // own framebuffer and viewport are bound.
        fxhost::ProcessRecord hostFrame(input, output);
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer());
        // The viewport width changes every frame (50..54), so only a viewport actually restored
        // from the host passes.
        glViewport(3, 4, 50 + frame, 30);
        ASSERT_EQ(instance.processRaw(&hostFrame.record), ffgl::kSuccess);

        GLint v[4] = {};
        glGetIntegerv(GL_VIEWPORT, v);
        EXPECT_EQ(v[0], 3);
        EXPECT_EQ(v[1], 4);
        EXPECT_EQ(v[2], 50 + frame);
        EXPECT_EQ(v[3], 30);
        // Each query overwrites value, and it starts at -1 so a query that writes nothing fails
        // the checks. After the frame, the expected state is blending off with ADD and ONE/ZERO
        // for both colour and alpha, no program, vertex array or array buffer, and the output
        // framebuffer still bound.
        GLint value = -1;
        glGetIntegerv(GL_BLEND, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
        EXPECT_EQ(value, GL_FUNC_ADD);
        glGetIntegerv(GL_BLEND_SRC_RGB, &value);
        EXPECT_EQ(value, GL_ONE);
        glGetIntegerv(GL_BLEND_DST_RGB, &value);
        EXPECT_EQ(value, GL_ZERO);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &value);
        EXPECT_EQ(value, GL_ONE);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
        EXPECT_EQ(value, GL_ZERO);
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), output.framebuffer());
        // Texture units 0 to 3 must each have no 2D texture bound after the frame.
        for (int unit = 3; unit >= 0; --unit) {
            glApi.glActiveTexture(GL_TEXTURE0 + unit);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
            EXPECT_EQ(value, 0) << "unit " << unit;
        }
        glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
        EXPECT_EQ(value, GL_TEXTURE0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // The output framebuffer is unbound before the next iteration, which binds it again before
        // its frame.
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

}  // namespace
