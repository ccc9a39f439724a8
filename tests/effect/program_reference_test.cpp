// The effect's programs run one at a time on small float images and
// compared with a CPU evaluation of the same formulas: the source masks and
// emission outputs of cd_emit, the flame colouring of cd_fire (with the
// noise warp off through "Flame Detail" 0, and with it on), the glow blur,
// the backgrounds, smoke, flames and heat haze of cd_comp, the spark update
// and one spark drawn by cd_pdraw.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "effect/effect_programs.glsl.h"
#include "effect/fire_styles.h"
#include "gl/draw_state.h"
#include "gl/fullscreen_pass.h"
#include "gl/gl_api.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "gl/glsl_reference.h"
#include "support/gl_test.h"

namespace {

using Pixels = std::vector<float>;  // RGBA, rows bottom-up

struct Vec3 {
    float r, g, b;
};

// Mirrors GLSL smoothstep: x is mapped to t in [0, 1] between the edges, then eased as t²(3 − 2t).
// For example, smoothstepRef(0.03, 0.28, 0.155) gives t = 0.5 and returns 0.5. Equal edges would
// divide by zero.
float smoothstepRef(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
// Rec. 709 luma weights. They sum to 1, so grey (0.5, 0.5, 0.5) has luma 0.5.
float lumaRef(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
// GLSL mix without clamping k: k = 0 gives a and k = 1 gives b.
float mixRef(float a, float b, float k) { return a * (1.0f - k) + b * k; }

// Luminance of a premultiplied sample: luma of the straight colour times alpha.
float sampleLuminance(const float* c) {
    // Near-zero alpha returns 0 rather than dividing by it. Because luma is linear, above the
    // cutoff the result equals the luma of the premultiplied channels themselves, up to rounding.
    if (c[3] <= 1e-5f) return 0.0f;
    return lumaRef(c[0] / c[3], c[1] / c[3], c[2] / c[3]) * c[3];
}

// Bilinear sample with clamp-to-edge, as GL_LINEAR reads a texture.
void sampleLinear(const Pixels& image, int width, int height, float u, float v, float out[4]) {
    // Texel centres sit at (i + 0.5) / width, so subtracting 0.5 moves u into texel-index space. u
    // = 0.5 / width lands exactly on texel 0 with zero weight on texel 1.
    const float x = u * width - 0.5f;
    const float y = v * height - 0.5f;
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    // Fractional weights in [0, 1) between the texel at floor and the next one.
    const float fx = x - x0;
    const float fy = y - y0;
    auto at = [&](int xi, int yi, int k) {
        // Clamp-to-edge: indices past the border repeat the border texel. At u = 0, x = −0.5 and
        // x0 = −1, and both taps clamp to texel 0.
        xi = std::clamp(xi, 0, width - 1);
        yi = std::clamp(yi, 0, height - 1);
        return image[(static_cast<std::size_t>(yi) * width + xi) * 4 + k];
    };
    // Each channel is interpolated along x on rows y0 and y0 + 1, then between those rows. Rows
    // are stored bottom-up, so y0 is the lower row.
    for (int k = 0; k < 4; ++k) {
        const float bottom = mixRef(at(x0, y0, k), at(x0 + 1, y0, k), fx);
        const float top = mixRef(at(x0, y0 + 1, k), at(x0 + 1, y0 + 1, k), fx);
        out[k] = mixRef(bottom, top, fy);
    }
}

// Each test builds one program into `program`, makes its inputs through texture() and target(),
// and draws through `state`. TearDown releases every texture, target, the two-attachment target
// and the program the test created.
class ProgramReference : public testsupport::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Drains error flags raised before this test so they are not left queued when the test
        // begins.
        while (glGetError() != GL_NO_ERROR) {
        }
        // gl::drawFullscreen draws through this vertex array, and the instanced spark draw binds
        // state.vertexArray directly.
        ASSERT_TRUE(state.createVertexArray());
    }
    void TearDown() override {
        // Records whose name is 0 hold no texture and are skipped.
        for (gl::TextureRecord& record : textures)
            if (record.texture != 0) glDeleteTextures(1, &record.texture);
        for (gl::RenderTarget& target : targets) target.release();
        emitTarget.release();
        program.release();
        // State is reset before the vertex array is deleted, after all textures, targets and the
        // program are gone.
        state.resetState();
        state.deleteVertexArray();
    }

    // Every input is an RGBA32F, clamp-to-edge texture. It is nearest-filtered by default, and
    // GL_LINEAR is passed where the program's reads are compared with sampleLinear. The record
    // stays in `textures` for TearDown, and only the name is returned.
    GLuint texture(int width, int height, const Pixels& pixels, GLenum filter = GL_NEAREST) {
        textures.emplace_back();
        EXPECT_TRUE(gl::createTexture2D(textures.back(), width, height, GL_RGBA32F, filter,
                                        GL_CLAMP_TO_EDGE, pixels.data(), GL_RGBA, GL_FLOAT, false));
        return textures.back().texture;
    }
    // Pushing onto a deque keeps earlier elements in place, so the reference returned here stays
    // valid while a test creates more targets.
    gl::RenderTarget& target(int width, int height) {
        targets.emplace_back();
        EXPECT_TRUE(targets.back().create(width, height, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
        return targets.back();
    }
    // Binds a texture name to a texture unit through the draw state.
    void bind(int unit, GLuint name) { state.bindTexture(unit, name); }

    // One cd_fire draw into `layer`, with the units and uniforms the pipeline sets.
    struct FireDraw {
        // Texture names bound to units 0 (uFire) and 1 (uGlow).
        GLuint heat, glow;
        // Held by reference: the style must outlive the FireDraw. Every caller passes a
        // kFireStyles entry.
        const caldrift::FireStyle& style;
        float detail, glowAmount, time, intensity, aspect;
        bool rainbow;
    };
    // Sets the same uniforms the frame test reads back from fireProgram. uPal takes five vec3
    // entries, i.e. 15 floats starting at style.palette.
    void drawFire(gl::RenderTarget& layer, const FireDraw& d) {
        gl::bindTarget(layer);
        program.use();
        bind(0, d.heat);
        bind(1, d.glow);
        program.setInt("uFire", 0);
        program.setInt("uGlow", 1);
        program.setVec3Array("uPal", 5, d.style.palette);
        program.setFloat("uDetail", d.detail);
        program.setFloat("uGlowAmt", d.glowAmount);
        program.setFloat("uTime", d.time);
        program.setFloat("uIntensity", d.intensity);
        program.setVec2("uAspect", d.aspect, 1.0f);
        program.setInt("uRainbow", d.rainbow ? 1 : 0);
        gl::drawFullscreen(state);
    }

    // One cd_comp draw into `output`; the input picture fills the left half
    // of its texture (uMaxUV = (0.5, 1)).
    struct CompositeDraw {
        // Texture names for units 0 to 3 in the order uIn, uLayer, uFire, uGlow.
        GLuint input, layer, fire, glow;
        // The uBg option value as the program receives it.
        int background;
        float haze, smokeShow, time;
    };
    // uNoLayer is 0 for every draw here, and uMaxUV is fixed at (0.5, 1) because each composite
    // input picture in this file fills the left half of its texture.
    void drawComposite(gl::RenderTarget& output, const CompositeDraw& d) {
        gl::bindTarget(output);
        program.use();
        bind(0, d.input);
        bind(1, d.layer);
        bind(2, d.fire);
        bind(3, d.glow);
        program.setInt("uIn", 0);
        program.setInt("uLayer", 1);
        program.setInt("uFire", 2);
        program.setInt("uGlow", 3);
        program.setVec2("uMaxUV", 0.5f, 1.0f);
        program.setInt("uBg", d.background);
        program.setFloat("uHaze", d.haze);
        program.setFloat("uSmokeShow", d.smokeShow);
        program.setFloat("uTime", d.time);
        program.setInt("uNoLayer", 0);
        gl::drawFullscreen(state);
    }

    // Owns the vertex array and the texture bindings made by bind().
    gl::DrawState state;
    gl::ShaderProgram program;
    // Its two attachments take two outputs per pixel: cd_emit writes source and velocity, and
    // cd_pupd writes the two spark state textures.
    gl::TwoAttachmentTarget emitTarget;
    std::vector<gl::TextureRecord> textures;
    std::deque<gl::RenderTarget> targets;  // stable addresses; targets do not move
};

// ---- cd_emit ----

constexpr int kEmitW = 16;
// The cd_emit picture and output are 16 x 8 pixels.
constexpr int kEmitH = 8;

// The picture sits in the left half of a texture twice as wide, so that
// reading without uMaxUV would show the bright, opaque right half instead.
Pixels emitPicture() {
    // The texture is 32 x 8, and only columns 0 to 15 are the picture.
    Pixels pixels(static_cast<std::size_t>(2 * kEmitW) * kEmitH * 4);
    for (int y = 0; y < kEmitH; ++y) {
        for (int x = 0; x < 2 * kEmitW; ++x) {
            float* p = &pixels[(static_cast<std::size_t>(y) * 2 * kEmitW + x) * 4];
            if (x >= kEmitW) {
                // The padding is white and opaque. Any read past uMaxUV would see luminance and
                // alpha 1 and change every mask.
                p[0] = p[1] = p[2] = p[3] = 1.0f;
                continue;
            }
            // Alpha steps through 0, 0.25, 0.5, 0.75 and 1 as (7x + 3y) mod 5; for example (1, 0)
            // gives 0.5 and (1, 1) gives 0. The colour is premultiplied, so the straight colour is
            // (g, 0.8g, 0.5g), with g rising from 0 at the left to 1 at the right.
            const float a = static_cast<float>((x * 7 + y * 3) % 5) / 4.0f;
            const float g = static_cast<float>(x) / (kEmitW - 1);
            p[0] = g * a;
            p[1] = 0.8f * g * a;
            p[2] = 0.5f * g * a;
            p[3] = a;
        }
    }
    return pixels;
}

// The source mask of a mode at output pixel (x, y), with T the threshold.
float emitMask(const Pixels& picture, const Pixels& previous, int mode, float T, int x, int y) {
    // Neighbour reads clamp to the 16 x 8 picture, not the 32-wide texture, as uMaxUV 0.5 would.
    auto texel = [&](int xi, int yi) {
        // The picture is the left half of the texture (uMaxUV 0.5, 1): reads
        // stay inside it, the right half is the host's padding.
        xi = std::clamp(xi, 0, kEmitW - 1);
        yi = std::clamp(yi, 0, kEmitH - 1);
        return &picture[(static_cast<std::size_t>(yi) * 2 * kEmitW + xi) * 4];
    };
    const float* c = texel(x, y);
    // Luminance of the premultiplied centre sample, shared by every mode that reads it.
    const float L = sampleLuminance(c);
    // Pixel-centre height: row 0 gives 1/16 and row 7 gives 15/16.
    const float v = (y + 0.5f) / kEmitH;
    switch (mode) {
        case 0: {
            // Mode 0 compares with the previous-frame texture's red channel, the only channel the
            // test fills.
            const float p = previous[(static_cast<std::size_t>(y) * kEmitW + x) * 4];
            // The difference band moves with the threshold: at T = 0.65 it ramps from 0.054 to
            // 0.154, and at T = 0.1 from 0.021 to 0.066.
            return smoothstepRef(0.015f + 0.06f * T, 0.05f + 0.16f * T, std::fabs(L - p));
        }
        // Bright parts: luminance above T, eased over 0.12.
        case 1: return smoothstepRef(T, T + 0.12f, L);
        // Dark parts below T, weighted by alpha so transparent pixels give 0 whatever their
        // luminance.
        case 2: return (1.0f - smoothstepRef(T - 0.12f, T, L)) * c[3];
        case 3: {
            // Central differences of alpha. At the border the clamped index repeats the centre,
            // making the difference one-sided. Twice the gradient length is capped at 1, so a 0.25
            // alpha step on each side already gives 1.
            const float ax = texel(x + 1, y)[3] - texel(x - 1, y)[3];
            const float ay = texel(x, y + 1)[3] - texel(x, y - 1)[3];
            return std::clamp(2.0f * std::sqrt(ax * ax + ay * ay), 0.0f, 1.0f);
        }
        // Alpha times a ramp on L + 0.2. At T = 0.9 the ramp runs from 0.45 to 0.55, so any opaque
        // pixel with L above 0.35 is fully on.
        case 4: return c[3] * smoothstepRef(0.5f * T, 0.5f * T + 0.1f, L + 0.2f);
        // Depends on height alone. At T = 0.65 the band ends at v = 0.115, so row 0 (v = 0.0625)
        // gets about 0.43 and rows from 1 up get 0.
        case 5: return 1.0f - smoothstepRef(0.0f, 0.05f + 0.1f * T, v);
        // Mode 6 and every other value. The cases list expects the out-of-range modes 9 and −1 to
        // give this mask too.
        default: return smoothstepRef(0.6f * T, 1.0f, L);
    }
}

TEST_F(ProgramReference, EmissionMasksAndOutputsFollowTheirFormulas) {
    ASSERT_TRUE(program.build(caldrift::programs::kEmit, "cd_emit"));
    const Pixels picture = emitPicture();
    const GLuint pictureTexture = texture(2 * kEmitW, kEmitH, picture);
    // White and opaque across all 32 columns, so mode 6 at threshold 0 has L = 1 and mask
    // smoothstep(0, 1, 1) = 1 everywhere.
    const GLuint whiteTexture = texture(2 * kEmitW, kEmitH, Pixels(2 * kEmitW * kEmitH * 4, 1.0f));
    Pixels previous(static_cast<std::size_t>(kEmitW) * kEmitH * 4, 0.0f);
    for (int y = 0; y < kEmitH; ++y)
        for (int x = 0; x < kEmitW; ++x)
            previous[(static_cast<std::size_t>(y) * kEmitW + x) * 4] = 0.5f * y / (kEmitH - 1);
    const GLuint previousTexture = texture(kEmitW, kEmitH, previous);
    // Two 16 x 8 float attachments: texture0 receives the source (heat, smoke, 0, alpha) and
    // texture1 the velocity.
    emitTarget.ensure(kEmitW, kEmitH, GL_RGBA32F, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE);
    ASSERT_NE(emitTarget.framebuffer, 0u);

    const float emit = 0.7f, smoke = 0.9f, rise = 1.3f, time = 2.75f;
    // Every run uses the same time, uEmit, uSmoke and uRise. Only the input, mode and threshold
    // change, so per-pixel flicker from one run can be reused in another.
    auto run = [&](GLuint input, int mode, float T, Pixels& source, Pixels& velocity) {
        gl::bindTarget(emitTarget);
        program.use();
        bind(0, input);
        bind(1, previousTexture);
        program.setInt("uIn", 0);
        program.setInt("uPrev", 1);
        program.setVec2("uMaxUV", 0.5f, 1.0f);
        program.setVec2("uTexel", 1.0f / kEmitW, 1.0f / kEmitH);
        program.setInt("uMode", mode);
        program.setFloat("uThr", T);
        program.setFloat("uEmit", emit);
        program.setFloat("uSmoke", smoke);
        program.setFloat("uTime", time);
        program.setFloat("uRise", rise);
        program.setVec2("uAspect", 2.0f, 1.0f);
        gl::drawFullscreen(state);
        source = testsupport::readTexture(emitTarget.texture0.texture, kEmitW, kEmitH);
        velocity = testsupport::readTexture(emitTarget.texture1.texture, kEmitW, kEmitH);
    };

    // A white opaque picture in "Whole Picture" at threshold 0 has mask 1,
    // so its heat is the flicker factor alone (times uEmit).
    Pixels flickerSource, flickerVelocity;
    // With mask 1, source red divided by uEmit isolates the flicker factor at each pixel.
    run(whiteTexture, 6, 0.0f, flickerSource, flickerVelocity);
    std::vector<float> flicker(static_cast<std::size_t>(kEmitW) * kEmitH);
    for (std::size_t i = 0; i < flicker.size(); ++i) {
        flicker[i] = flickerSource[i * 4] / emit;
        // The flicker is expected to stay within [0.25, 1.45]. Later cases reuse it per pixel,
        // which rests on time staying at 2.75 and on the flicker not depending on the input
        // picture.
        ASSERT_GE(flicker[i], 0.25f - 1e-4f);
        ASSERT_LE(flicker[i], 1.45f + 1e-4f);
    }

    struct Case {
        int mode;
        float threshold;
    };
    // Most modes are tried at the shared threshold 0.65 and at a second value; mode 3 has no
    // threshold term, and 9 and −1 are out of range.
    const Case cases[] = {{0, 0.65f}, {0, 0.1f}, {1, 0.65f}, {1, 0.2f}, {2, 0.65f}, {2, 0.4f},
                          {3, 0.65f}, {4, 0.65f}, {4, 0.9f}, {5, 0.65f}, {5, 0.3f}, {6, 0.65f},
                          {6, 0.3f},  {9, 0.65f}, {-1, 0.3f}};
    for (const Case& test : cases) {
        SCOPED_TRACE("mode " + std::to_string(test.mode) + " threshold " + std::to_string(test.threshold));
        Pixels source, velocity;
        run(pictureTexture, test.mode, test.threshold, source, velocity);
        // Counts pixels with nonzero heat, so that a threshold which blanks the whole picture is
        // reported by the check after the loop.
        int emitting = 0;
        for (int y = 0; y < kEmitH; ++y) {
            for (int x = 0; x < kEmitW; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kEmitW + x;
                const float m = emitMask(picture, previous, test.mode, test.threshold, x, y);
                // Emission strength f is the mask times this pixel's flicker. It drives every
                // output channel below.
                const float f = m * flicker[i];
                if (f > 0.0f) ++emitting;
                ASSERT_NEAR(source[i * 4 + 0], f * emit, 2e-4f) << x << "," << y;
                // Smoke is half of f times uSmoke.
                ASSERT_NEAR(source[i * 4 + 1], 0.5f * f * smoke, 2e-4f) << x << "," << y;
                ASSERT_EQ(source[i * 4 + 2], 0.0f);
                // Alpha is 1.5 f capped at 1: f = 0.5 gives 0.75, and any f from 2/3 up gives 1.
                ASSERT_NEAR(source[i * 4 + 3], std::clamp(1.5f * f, 0.0f, 1.0f), 3e-4f) << x << "," << y;
                // Rise speed is uRise × (20 + 40 f): 26 with no emission and 78 at f = 1, with
                // uRise 1.3.
                ASSERT_NEAR(velocity[i * 4 + 1], rise * (20.0f + 40.0f * f), 1e-2f) << x << "," << y;
                // The sideways speed stays within 25 × 1.4 = 35.
                ASSERT_LE(std::fabs(velocity[i * 4 + 0]), 25.0f * 1.4f + 1e-3f);
                // The sideways push does not depend on the mask.
                ASSERT_FLOAT_EQ(velocity[i * 4 + 0], flickerVelocity[i * 4 + 0]);
            }
        }
        EXPECT_GT(emitting, 0) << "the case should emit somewhere";
    }
}

// ---- cd_fire ----

Vec3 rampRef(const float* palette, float t) {
    // t is clamped and scaled to four segments across the five palette entries. The index is
    // capped at 3 so that t = 1 lands on entry 4 with f = 1. For t = 0.6, 2.4 mixes entries 2 and
    // 3 at 0.4.
    t = std::clamp(t, 0.0f, 1.0f) * 4.0f;
    const int i = std::min(static_cast<int>(std::floor(t)), 3);
    const float f = t - static_cast<float>(i);
    return {mixRef(palette[3 * i], palette[3 * i + 3], f), mixRef(palette[3 * i + 1], palette[3 * i + 4], f),
            mixRef(palette[3 * i + 2], palette[3 * i + 5], f)};
}

// Hue-to-RGB with channel offsets 1, 2/3 and 1/3. h = 0 at s = 1 gives (v, 0, 0), and s = 0 gives
// grey v.
Vec3 hsvToRgb(float h, float s, float v) {
    auto channel = [&](float k) {
        float p = std::fabs((h + k - std::floor(h + k)) * 6.0f - 3.0f);
        return v * mixRef(1.0f, std::clamp(p - 1.0f, 0.0f, 1.0f), s);
    };
    return {channel(1.0f), channel(2.0f / 3.0f), channel(1.0f / 3.0f)};
}

TEST_F(ProgramReference, FlameColourCoverageAndGlowWithoutDetail) {
    ASSERT_TRUE(program.build(caldrift::programs::kFire, "cd_fire"));
    constexpr int W = 12, H = 10;
    Pixels heat(W * H * 4, 0.0f), glow(W * H * 4, 0.0f);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            // Heat rises in 0.02 steps with the pixel index mod 97, from 0 to 1.92, covering the
            // dark end, every ramp segment and the saturated top.
            heat[i * 4 + 0] = 0.02f * static_cast<float>(i % 97);  // 0 .. 1.92
            // The reference never reads green, so a large constant there shows up as a mismatch if
            // the colour depends on it.
            heat[i * 4 + 1] = 3.0f;                                 // smoke: not read
            // Glow is scattered by (37 i) mod 113 so neighbouring pixels differ, from 0 to 1.46.
            glow[i * 4 + 0] = 0.013f * static_cast<float>((i * 37) % 113);  // 0 .. 1.46
        }
    }
    const GLuint heatTexture = texture(W, H, heat);
    const GLuint glowTexture = texture(W, H, glow);
    gl::RenderTarget& layer = target(W, H);

    struct Case {
        int style;
        float intensity;
        float glowAmount;
    };
    // Intensity 0 leaves only glow in the output, and glow amount 0 leaves only flames. Whether a
    // case takes the rainbow branch depends on caldrift::kRainbowStyle.
    const Case cases[] = {{0, 1.0f, 0.55f}, {3, 1.7f, 2.0f}, {0, 0.0f, 1.0f}, {9, 1.0f, 0.55f}, {9, 1.4f, 0.0f}};
    const float time = 3.3f;
    for (const Case& test : cases) {
        SCOPED_TRACE("style " + std::to_string(test.style) + " intensity " +
                     std::to_string(test.intensity));
        const caldrift::FireStyle& style = caldrift::kFireStyles[test.style];
        const bool rainbow = test.style == caldrift::kRainbowStyle;
        // Detail 0 turns the noise warp off, so each pixel reads its own heat texel.
        drawFire(layer, {heatTexture, glowTexture, style, 0.0f, test.glowAmount, time, test.intensity, 1.2f, rainbow});
        const Pixels out = testsupport::readTexture(layer.texture, W, H);

        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * W + x;
                // The heat is scaled by intensity and then saturated as 1 − exp(−1.1 T²): heat 1
                // at intensity 1 gives 0.667.
                float T = heat[i * 4] * test.intensity;
                T = 1.0f - std::exp(-1.1f * T * T);
                Vec3 fc = rampRef(style.palette, T);
                if (rainbow) {
                    // In the rainbow branch, hue comes from position and time and wraps into [0,
                    // 1).
                    const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
                    float hue = 0.6f * u + 0.4f * v - 0.15f * time;
                    hue -= std::floor(hue);
                    const Vec3 h = hsvToRgb(hue, 0.85f, 1.0f);
                    // The hue fades in over T from 0 to 0.6, and white is added above T = 0.8, so
                    // the hottest parts go past the hue toward white.
                    const float body = smoothstepRef(0.0f, 0.6f, T), core = smoothstepRef(0.8f, 1.2f, T);
                    fc = {h.r * body + core, h.g * body + core, h.b * body + core};
                }
                // Flame coverage: none below T = 0.03, full above 0.28.
                const float fa = smoothstepRef(0.03f, 0.28f, T);
                const float g = glow[i * 4];
                // Glow takes the palette colour at 0.9 g, weighted by the glow amount and a ramp
                // reaching full at g = 0.25.
                const Vec3 gr = rampRef(style.palette, 0.9f * g);
                const float gk = test.glowAmount * smoothstepRef(0.0f, 0.25f, g);
                // Flame colour times coverage plus glow. Alpha is the larger of coverage and 1.2 ×
                // the glow's luma, capped at 1.
                const float expect[4] = {fc.r * fa + gr.r * gk, fc.g * fa + gr.g * gk, fc.b * fa + gr.b * gk,
                                         std::clamp(std::max(fa, 1.2f * lumaRef(gr.r * gk, gr.g * gk, gr.b * gk)),
                                                    0.0f, 1.0f)};
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(out[i * 4 + k], expect[k], 2e-3f) << x << "," << y << " channel " << k;
            }
        }
    }
}

// ---- cd_blur ----

TEST_F(ProgramReference, GlowBlurIsTheFiveFetchGaussian) {
    ASSERT_TRUE(program.build(caldrift::programs::kBlur, "cd_blur"));
    // A full-size source read into a half-size target, as the horizontal draw does.
    constexpr int SW = 40, SH = 12, DW = 20, DH = 6;
    Pixels source(SW * SH * 4, 0.0f);
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x)
            for (int k = 0; k < 4; ++k)
                source[(static_cast<std::size_t>(y) * SW + x) * 4 + k] =
                    (x == 17 && y == 5) ? 4.0f + k : 0.05f * static_cast<float>((x * 3 + y * 5 + k) % 7);
    // Linear filtering is needed: the offsets fall between texels, and sampleLinear models that
    // read.
    const GLuint sourceTexture = texture(SW, SH, source, GL_LINEAR);
    gl::RenderTarget& blurred = target(DW, DH);

    // Both passes read the same source into the same target; they are not chained. The step is 1.5
    // output texels, as in the vertical 1.5 / 80 the frame test reads from the 80-high glow.
    const float dirs[2][2] = {{1.5f / DW, 0.0f}, {0.0f, 1.5f / DH}};
    for (const auto& d : dirs) {
        gl::bindTarget(blurred);
        program.use();
        bind(0, sourceTexture);
        program.setInt("uSrc", 0);
        program.setVec2("uDir", d[0], d[1]);
        gl::drawFullscreen(state);
        const Pixels out = testsupport::readTexture(blurred.texture, DW, DH);
        for (int y = 0; y < DH; ++y) {
            for (int x = 0; x < DW; ++x) {
                const float u = (x + 0.5f) / DW, v = (y + 0.5f) / DH;
                float c[4], p1[4], m1[4], p2[4], m2[4];
                // Centre plus pairs at ±1.3846 and ±3.2308 steps. The weights 0.2270 + 2 × 0.3162
                // + 2 × 0.0703 sum to 1, so a flat input comes out unchanged.
                sampleLinear(source, SW, SH, u, v, c);
                sampleLinear(source, SW, SH, u + 1.3846153846f * d[0], v + 1.3846153846f * d[1], p1);
                sampleLinear(source, SW, SH, u - 1.3846153846f * d[0], v - 1.3846153846f * d[1], m1);
                sampleLinear(source, SW, SH, u + 3.2307692308f * d[0], v + 3.2307692308f * d[1], p2);
                sampleLinear(source, SW, SH, u - 3.2307692308f * d[0], v - 3.2307692308f * d[1], m2);
                for (int k = 0; k < 4; ++k) {
                    const float expect = 0.2270270270f * c[k] + 0.3162162162f * (p1[k] + m1[k]) +
                                         0.0702702703f * (p2[k] + m2[k]);
                    // Bilinear weights have 8 bits of precision on most hardware.
                    ASSERT_NEAR(out[(static_cast<std::size_t>(y) * DW + x) * 4 + k], expect, 2e-2f)
                        << x << "," << y << " channel " << k;
                }
            }
        }
    }
}

// ---- cd_comp ----

TEST_F(ProgramReference, CompositeBackgroundsSmokeAndFlamesWithoutHaze) {
    ASSERT_TRUE(program.build(caldrift::programs::kComposite, "cd_comp"));
    constexpr int W = 10, H = 8;
    // Picture in the left half of a texture twice as wide (uMaxUV = (0.5, 1)).
    Pixels input(2 * W * H * 4, 1.0f), layer(W * H * 4), fire(W * H * 4, 0.0f);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            float* p = &input[(static_cast<std::size_t>(y) * 2 * W + x) * 4];
            // Picture alpha steps through quarters as (x + 2y) mod 5, with colours premultiplied
            // by it.
            const float a = static_cast<float>((x + 2 * y) % 5) / 4.0f;
            p[0] = a * 0.9f * x / (W - 1);
            p[1] = a * 0.5f;
            p[2] = a * 0.2f * y / (H - 1);
            p[3] = a;
            const float fa = static_cast<float>((3 * x + y) % 4) / 3.0f;
            layer[i * 4 + 0] = 1.6f * fa;  // flame colour may exceed coverage
            layer[i * 4 + 1] = 0.7f * fa;
            // Blue keeps 0.05 even where coverage is 0, and red reaches 1.6 × coverage. Both push
            // colour past alpha, which the cap tested below must hold.
            layer[i * 4 + 2] = 0.1f * fa + 0.05f;
            layer[i * 4 + 3] = fa;
            // Smoke is stored in the green channel of the fire texture, from 0 to 0.8.
            fire[i * 4 + 1] = 0.1f * static_cast<float>((x * y) % 9);  // smoke 0 .. 0.8
        }
    }
    const GLuint inputTexture = texture(2 * W, H, input);
    const GLuint layerTexture = texture(W, H, layer);
    const GLuint fireTexture = texture(W, H, fire);
    // A flat glow has no gradient, and together with the near-zero haze this leaves the picture in
    // place.
    const GLuint glowTexture = texture(W, H, Pixels(W * H * 4, 5.0f));
    gl::RenderTarget& output = target(W, H);

    const float smokeShow = 1.5f;
    // Options 0 to 5. The reference treats 4 and 5 alike, as opaque black.
    for (int background = 0; background <= 5; ++background) {
        SCOPED_TRACE("background " + std::to_string(background));
        // "Heat Haze" at the limit: no displacement.
        drawComposite(output, {inputTexture, layerTexture, fireTexture, glowTexture, background, 0.001f, smokeShow, 1.0f});
        const Pixels out = testsupport::readTexture(output.texture, W, H);

        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * W + x;
                const float* src = &input[(static_cast<std::size_t>(y) * 2 * W + x) * 4];
                float bg[4];
                switch (background) {
                    case 0: std::copy(src, src + 4, bg); break;
                    case 1: {
                        // Black & White: luma of the premultiplied colour, which equals straight
                        // luma times alpha.
                        const float l = sampleLuminance(src);  // = luma(unpremul) * alpha
                        bg[0] = bg[1] = bg[2] = l;
                        // Alpha is kept only above the cutoff that sampleLuminance uses, so a
                        // near-transparent pixel stays fully transparent.
                        bg[3] = src[3] > 1e-5f ? src[3] : 0.0f;
                        break;
                    }
                    // Darken: the colour is scaled by 0.45 and alpha kept, the same rule the frame
                    // test checks on real output.
                    case 2: bg[0] = 0.45f * src[0]; bg[1] = 0.45f * src[1]; bg[2] = 0.45f * src[2]; bg[3] = src[3]; break;
                    case 3: bg[0] = bg[1] = bg[2] = bg[3] = 0.0f; break;
                    default: bg[0] = bg[1] = bg[2] = 0.0f; bg[3] = 1.0f; break;
                }
                // Smoke darkens the background by at most 85%: green 0.8 × 1.5 = 1.2 is capped at
                // 0.85.
                const float sm = std::clamp(fire[i * 4 + 1] * smokeShow, 0.0f, 0.85f);
                for (int k = 0; k < 3; ++k) bg[k] *= 1.0f - sm;
                // Smoke also makes the background at least 0.8 × sm opaque, which is 0.68 at the
                // cap.
                bg[3] = std::max(bg[3], 0.8f * sm);
                const float* f = &layer[i * 4];
                // Flames go over the background: background alpha 0.5 with coverage 1/3 gives 0.5
                // + 0.5/3 = 0.667.
                const float alpha = std::clamp(bg[3] + (1.0f - bg[3]) * f[3], 0.0f, 1.0f);
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(out[i * 4 + k], std::min(bg[k] + f[k], alpha), 1e-4f) << x << "," << y << " channel " << k;
                ASSERT_NEAR(out[i * 4 + 3], alpha, 1e-4f) << x << "," << y;
            }
        }
    }
}

// ---- cd_pupd ----

TEST_F(ProgramReference, SparkUpdateMovesAgesCullsAndSpawns) {
    ASSERT_TRUE(program.build(caldrift::programs::kSparkUpdate, "cd_pupd"));
    // One spark per texel: 8192. By the later checks, state0 holds position (xy) and velocity
    // (zw), and state1 holds life, size factor, lifetime factor and source strength.
    constexpr int PW = 128, PH = 64, N = PW * PH;
    Pixels state0(N * 4, 0.0f), state1(N * 4, 0.0f);
    for (int id = 0; id < N; ++id) {
        float* a = &state0[id * 4];
        float* b = &state1[id * 4];
        // Odd ids are dead and even ids live.
        if (id % 2 == 1) {
            // Dead: all zero, or a life that ran below zero.
            if (id % 4 == 3) b[0] = -0.01f;
            b[1] = 0.7f;
            continue;
        }
        // Positions reach from −0.045 to 1.045 in x and to 1.095 in y, just inside the cull
        // margins, so that one step carries some sparks across.
        a[0] = -0.045f + 1.09f * static_cast<float>((id * 37) % 101) / 100.0f;
        a[1] = -0.045f + 1.14f * static_cast<float>((id * 53) % 103) / 102.0f;
        a[2] = 0.3f * static_cast<float>((id % 11) - 5) / 5.0f;
        a[3] = 0.25f * static_cast<float>((id % 7) - 3) / 3.0f;
        // Life from 0.005 to 1, size factor 0.5 to 1.5, lifetime factor 0 to 1 and strength 0.6.
        b[0] = 0.005f + 0.995f * static_cast<float>((id * 13) % 17) / 16.0f;
        b[1] = 0.5f + static_cast<float>(id % 5) / 4.0f;
        b[2] = static_cast<float>(id % 9) / 8.0f;
        b[3] = 0.6f;
    }
    const GLuint p0 = texture(PW, PH, state0);
    const GLuint p1 = texture(PW, PH, state1);
    constexpr int GW = 16, GH = 8;
    // A uniform fluid velocity in grid cells. Divided by the grid size it becomes frame units, as
    // fv does below.
    const float cellVelocity[2] = {3.0f, 12.0f};  // cells per unit time
    Pixels velocityGrid(GW * GH * 4, 0.0f);
    for (int i = 0; i < GW * GH; ++i) {
        velocityGrid[i * 4 + 0] = cellVelocity[0];
        velocityGrid[i * 4 + 1] = cellVelocity[1];
    }
    const GLuint velocityTexture = texture(GW, GH, velocityGrid, GL_LINEAR);
    // 8 x 8 source with only alpha set, sampled linearly, so every read gives exactly that alpha.
    auto sourceWithAlpha = [&](float alpha) {
        Pixels source(8 * 8 * 4, 0.0f);
        for (int i = 0; i < 64; ++i) source[i * 4 + 3] = alpha;
        return texture(8, 8, source, GL_LINEAR);
    };
    const GLuint strongSource = sourceWithAlpha(1.0f);
    const GLuint weakSource = sourceWithAlpha(0.25f);  // not above 0.25: no birth
    emitTarget.ensure(PW, PH, GL_RGBA32F, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE);
    ASSERT_NE(emitTarget.framebuffer, 0u);

    // Speed 1.6 over one 1/60 step, the same uDt the frame test expects from speed 1.6.
    const float dt = 1.6f / 60.0f;
    // Reads p0 and p1 and writes the new state to emitTarget. Nothing in this test writes p0 or
    // p1, so every run starts from the same sparks.
    auto run = [&](GLuint source, float spawn, float frame, Pixels& out0, Pixels& out1) {
        gl::bindTarget(emitTarget);
        program.use();
        bind(0, p0);
        bind(1, p1);
        bind(2, source);
        bind(3, velocityTexture);
        program.setInt("uP0", 0);
        program.setInt("uP1", 1);
        program.setInt("uSource", 2);
        program.setInt("uVel", 3);
        program.setVec2("uSimTexel", 1.0f / GW, 1.0f / GH);
        program.setVec2("uPSize", static_cast<float>(PW), static_cast<float>(PH));
        program.setFloat("uDt", dt);
        program.setFloat("uSpawn", spawn);
        program.setFloat("uLife", 1.1f);
        program.setFloat("uFrame", frame);
        gl::drawFullscreen(state);
        out0 = testsupport::readTexture(emitTarget.texture0.texture, PW, PH);
        out1 = testsupport::readTexture(emitTarget.texture1.texture, PW, PH);
    };

    // Live sparks relax toward 1.15 x the fluid velocity, jitter within
    // 0.175 dt, fall by 0.05 dt, move, age, and die outside the margins.
    // Nothing spawns at a spawn chance of 0, and nothing over a weak source.
    for (const auto& setting : {std::make_pair(strongSource, 0.0f), std::make_pair(weakSource, 1.0f)}) {
        Pixels a, b;
        run(setting.first, setting.second, 17.0f, a, b);
        // Pull factor for one step: 2.5 × 0.0267 = 0.0667 gives k ≈ 0.0645.
        const float k = 1.0f - std::exp(-2.5f * dt);
        // The target velocity is 1.15 × the fluid's in frame units: 1.15 × 3 / 16 = 0.216 across
        // and 1.15 × 12 / 8 = 1.725 up.
        const float fv[2] = {1.15f * cellVelocity[0] / GW, 1.15f * cellVelocity[1] / GH};
        int culled = 0, alive = 0;
        for (int id = 0; id < N; ++id) {
            const float* a0 = &state0[id * 4];
            const float* b0 = &state1[id * 4];
            const float* a1 = &a[id * 4];
            const float* b1 = &b[id * 4];
            // Dead sparks that are not born must come through bit for bit.
            if (id % 2 == 1) {
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(a1[c], a0[c]) << id;
                    ASSERT_EQ(b1[c], b0[c]) << id;
                }
                continue;
            }
            const float vx = mixRef(a0[2], fv[0], k);
            // Gravity lowers the vertical speed by 0.05 dt after the pull.
            const float vy = mixRef(a0[3], fv[1], k) - 0.05f * dt;
            // The random jitter keeps each speed within 0.175 dt of the deterministic value.
            ASSERT_NEAR(a1[2], vx, 0.175f * dt + 1e-6f) << id;
            ASSERT_NEAR(a1[3], vy, 0.175f * dt + 1e-6f) << id;
            // Position moves by the new, jittered velocity from the output, not by the old one.
            ASSERT_NEAR(a1[0], a0[0] + a1[2] * dt, 1e-6f) << id;
            ASSERT_NEAR(a1[1], a0[1] + a1[3] * dt, 1e-6f) << id;
            // Margins are asymmetric: −0.05 to 1.05 across, but up to 1.1 vertically.
            const bool outside = a1[0] < -0.05f || a1[0] > 1.05f || a1[1] < -0.05f || a1[1] > 1.1f;
            // Culled sparks get life 0. The rest lose dt / (1.1 (0.4 + b)): dt / 0.44 ≈ 0.061 per
            // step at b = 0, and dt / 1.54 ≈ 0.017 at b = 1.
            const float life = outside ? 0.0f : b0[0] - dt / (1.1f * (0.4f + b0[2]));
            ASSERT_NEAR(b1[0], life, 1e-6f) << id;
            // Size, lifetime factor and strength do not change while a spark lives.
            for (int c = 1; c < 4; ++c) ASSERT_EQ(b1[c], b0[c]) << id;
            culled += outside;
            alive += b1[0] > 0.0f;
        }
        // Both counts must be nonzero, so that the culling and the survival paths are each
        // exercised.
        EXPECT_GT(culled, 0);
        EXPECT_GT(alive, 0);
    }

    // With a certain spawn chance over a strong source every dead spark is
    // born: at a random point, moving up, with size and lifetime factors
    // that depend on its id alone.
    Pixels a1, b1, a2, b2;
    // Two runs from identical state that differ only in uFrame.
    run(strongSource, 1.0f, 17.0f, a1, b1);
    run(strongSource, 1.0f, 18.0f, a2, b2);
    int moved = 0;
    for (int id = 1; id < N; id += 2) {
        for (const Pixels* pair : {&a1, &a2}) {
            const float* a = &(*pair)[id * 4];
            // Born inside the frame: [0, 1) in both directions.
            ASSERT_GE(a[0], 0.0f);
            ASSERT_LT(a[0], 1.0f);
            ASSERT_GE(a[1], 0.0f);
            ASSERT_LT(a[1], 1.0f);
            // Birth velocity is within ±0.125 across and 0.18 ± 0.075 up, so every new spark
            // rises.
            ASSERT_GE(a[2], -0.125f - 1e-6f) << id;
            ASSERT_LE(a[2], 0.125f + 1e-6f) << id;
            ASSERT_GE(a[3], 0.18f - 0.075f - 1e-6f) << id;
            ASSERT_LE(a[3], 0.18f + 0.075f + 1e-6f) << id;
        }
        const float* b = &b1[id * 4];
        // Births start at full life 1.
        ASSERT_EQ(b[0], 1.0f);
        ASSERT_GE(b[1], 0.5f);
        ASSERT_LT(b[1], 1.5f);
        ASSERT_GE(b[2], 0.0f);
        ASSERT_LT(b[2], 1.0f);
        ASSERT_EQ(b[3], 1.0f);  // the source strength at the birth point
        // Size and lifetime factors match between frames 17 and 18, so they depend on the id and
        // not on uFrame.
        ASSERT_EQ(b2[id * 4 + 1], b[1]);
        ASSERT_EQ(b2[id * 4 + 2], b[2]);
        // Counts births whose position changed with the frame number.
        moved += a1[id * 4] != a2[id * 4];
    }
    // More than a quarter of all N, which is over half of the 4096 dead sparks, must land
    // elsewhere when uFrame changes.
    EXPECT_GT(moved, N / 4);
}

// ---- cd_fire with "Flame Detail" ----

TEST_F(ProgramReference, FlameDetailWarpsAndModulatesTheHeat) {
    ASSERT_TRUE(program.build(caldrift::programs::kFire, "cd_fire"));
    constexpr int W = 24, H = 16;
    Pixels glow(W * H * 4, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            glow[(static_cast<std::size_t>(y) * W + x) * 4] = 0.02f * static_cast<float>((x + 3 * y) % 40);
    const GLuint glowTexture = texture(W, H, glow);
    gl::RenderTarget& layer = target(W, H);
    const caldrift::FireStyle& style = caldrift::kFireStyles[0];
    const float time = 2.3f, intensity = 1.2f, glowAmount = 0.55f;
    // Aspect 1.5 stretches the noise coordinates across.
    const glslref::V2 aspect{1.5f, 1.0f};

    // Heat read bilinearly at the warped position, as the grid is: smooth
    // heat, and heat twice as wide as the output whose columns alternate
    // between low and high. That one varies steeply and only sideways, so
    // the sideways offset moves every sample by far more than the tolerance.
    const struct {
        const char* label;
        bool steepSideways;
        int width;
        // For the steep field this is 0.8, the step between 0.3 and 1.1, divided by 256.
        float heatPrecision;  // bilinear weights of limited precision, times the step between texels
    } fields[] = {{"smooth heat", false, W, 2e-3f}, {"steep sideways heat", true, 2 * W, 0.8f / 256.0f}};
    for (const auto& field : fields) {
        SCOPED_TRACE(field.label);
        const int HW = field.width;
        Pixels heat(static_cast<std::size_t>(HW) * H * 4, 0.0f);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < HW; ++x) {
                float& h = heat[(static_cast<std::size_t>(y) * HW + x) * 4];
                // Smooth heat is 1.9 × (0.5 + 0.5 sin), from 0 to 1.9. Steep heat alternates 0.3
                // and 1.1 per column of a texture twice as wide.
                h = field.steepSideways ? (x % 2 ? 1.1f : 0.3f) : 1.9f * (0.5f + 0.5f * std::sin(0.45f * x + 0.3f * y));
            }
        }
        // Linear, because the warped positions fall between heat texels.
        const GLuint heatTexture = texture(HW, H, heat, GL_LINEAR);

        auto draw = [&](float detail) {
            drawFire(layer, {heatTexture, glowTexture, style, detail, glowAmount, time, intensity, aspect.x, false});
            return testsupport::readTexture(layer.texture, W, H);
        };
        // Output at detail 0, kept only as the baseline that `changed` is measured against.
        const Pixels plain = draw(0.0f);

        for (const float detail : {1.0f, 0.45f}) {
            SCOPED_TRACE("detail " + std::to_string(detail));
            const Pixels out = draw(detail);
            float changed = 0.0f;
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * W + x;
                    const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
                    // The aspect-corrected coordinate that every noise lookup below is scaled
                    // from.
                    const glslref::V2 q{u * aspect.x, v * aspect.y};
                    // Two 3-octave lookups, apart by 3.7 across and scrolling with time at
                    // different rates, give the two warp components.
                    const glslref::V2 warpAt[2] = {q * 2.5f + glslref::V2{0.0f, -1.6f * time},
                                                   q * 2.5f + glslref::V2{3.7f, -1.9f * time}};
                    const glslref::V2 w{glslref::fbm(warpAt[0], 3), glslref::fbm(warpAt[1], 3)};
                    // The detail noise is read at 6 × q, pushed by 1.5 × the warp, and scrolls at
                    // −3.4 per unit time.
                    const glslref::V2 detailAt = q * 6.0f + w * 1.5f + glslref::V2{0.0f, -3.4f * time};
                    // The formula, with room to move the noises and the heat sample
                    // by what the GPU's arithmetic and filtering may differ by.
                    auto reference = [&](float dw, float dn, float dheat, float result[4]) {
                        // Both offsets scale with detail, so at detail 0 the sample is unwarped,
                        // the modulation below becomes 1, and this reduces to the plain reference.
                        const float offX = 0.012f * (w.x + dw) * detail;
                        const float offY = (0.02f * (w.y + dw) - 0.006f) * detail;
                        float sample[4];
                        sampleLinear(heat, HW, H, u + offX, v + offY, sample);
                        float T = (sample[0] + dheat) * intensity;
                        const float n = 0.5f + 0.5f * glslref::fbm(detailAt, 4) + dn;
                        // The heat is scaled by mix(1, 0.35 + 1.3 n, detail): n = 0.5 leaves it
                        // unchanged, and n = 0 at detail 0.45 gives 0.71.
                        T *= mixRef(1.0f, 0.35f + 1.3f * n, detail);
                        T = 1.0f - std::exp(-1.1f * T * T);
                        const Vec3 fc = rampRef(style.palette, T);
                        const float fa = smoothstepRef(0.03f, 0.28f, T);
                        const float g = glow[i * 4];
                        const Vec3 gr = rampRef(style.palette, 0.9f * g);
                        const float gk = glowAmount * smoothstepRef(0.0f, 0.25f, g);
                        result[0] = fc.r * fa + gr.r * gk;
                        result[1] = fc.g * fa + gr.g * gk;
                        result[2] = fc.b * fa + gr.b * gk;
                        result[3] = std::clamp(
                            std::max(fa, 1.2f * lumaRef(gr.r * gk, gr.g * gk, gr.b * gk)), 0.0f, 1.0f);
                    };
                    float expect[4];
                    reference(0.0f, 0.0f, 0.0f, expect);
                    // The larger tolerance of the two warp lookups is applied to both components.
                    const float dw = std::max(glslref::fbmTolerance(warpAt[0], 3), glslref::fbmTolerance(warpAt[1], 3));
                    // Halved because n uses half of the fbm value.
                    const float dn = 0.5f * glslref::fbmTolerance(detailAt, 4);
                    const float dheat = field.heatPrecision;
                    float tolerance[4] = {2e-3f, 2e-3f, 2e-3f, 2e-3f};
                    // Eight corner evaluations of the perturbed formula. Each channel's tolerance
                    // is 2e-3 plus 1.5 × the largest move from the unperturbed result.
                    for (const float sw : {-dw, dw})
                        for (const float sn : {-dn, dn})
                            for (const float sh : {-dheat, dheat}) {
                                float moved[4];
                                reference(sw, sn, sh, moved);
                                for (int k = 0; k < 4; ++k)
                                    tolerance[k] = std::max(tolerance[k], 2e-3f + 1.5f * std::fabs(moved[k] - expect[k]));
                            }
                    for (int k = 0; k < 4; ++k) {
                        ASSERT_NEAR(out[i * 4 + k], expect[k], tolerance[k]) << x << "," << y << " channel " << k;
                        // Tracks the largest difference from detail 0 for the visibility check
                        // after the loops.
                        changed = std::max(changed, std::fabs(out[i * 4 + k] - plain[i * 4 + k]));
                    }
                }
            }
            // The detail must visibly reshape the flames, far beyond the tolerance.
            EXPECT_GT(changed, 0.1f);
        }
    }
}

// ---- cd_comp with heat haze ----

TEST_F(ProgramReference, HeatHazeDisplacesThePictureAlongTheGlowGradient) {
    ASSERT_TRUE(program.build(caldrift::programs::kComposite, "cd_comp"));
    constexpr int W = 32, H = 24;
    // A picture with short periods in both directions (left half of a texture
    // twice as wide), so that a fraction of a pixel of displacement shows.
    Pixels input(2 * W * H * 4, 1.0f);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < 2 * W; ++x) {
            float* p = &input[(static_cast<std::size_t>(y) * 2 * W + x) * 4];
            // Red varies with x and green with y over periods of about 6 and 5 texels, so small
            // shifts change the values.
            p[0] = 0.5f + 0.5f * std::sin(1.05f * x);
            p[1] = 0.5f + 0.5f * std::sin(1.25f * y);
            p[2] = 0.3f;
            p[3] = 1.0f;
        }
    }
    // The glow: a ramp, steep upward, with a bump, so both difference terms and
    // the ripple are large.
    Pixels glow(W * H * 4, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
            // Glow rises 3 across and 20 up the frame, plus a bump of height 4 near (0.6, 0.4).
            glow[(static_cast<std::size_t>(y) * W + x) * 4] =
                3.0f * u + 20.0f * v + 4.0f * std::exp(-40.0f * ((u - 0.6f) * (u - 0.6f) + (v - 0.4f) * (v - 0.4f)));
        }
    // Linear, because the displacement moves reads by fractions of a texel.
    const GLuint inputTexture = texture(2 * W, H, input, GL_LINEAR);
    // An empty layer and zero smoke leave background 0, the picture itself, as the whole output.
    const GLuint layerTexture = texture(W, H, Pixels(W * H * 4, 0.0f));
    const GLuint fireTexture = texture(W, H, Pixels(W * H * 4, 0.0f));
    const GLuint glowTexture = texture(W, H, glow, GL_LINEAR);
    gl::RenderTarget& output = target(W, H);

    for (const float haze : {1.0f, 0.35f}) {
        SCOPED_TRACE("haze " + std::to_string(haze));
        const float time = 1.7f;
        drawComposite(output, {inputTexture, layerTexture, fireTexture, glowTexture, 0, haze, 1.0f, time});
        const Pixels out = testsupport::readTexture(output.texture, W, H);

        float displaced = 0.0f;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
                // Offset in texture coordinates for the glow differences on each side.
                const float e = 0.004f;
                float g[4], r[4], l[4], t[4], b[4];
                sampleLinear(glow, W, H, u, v, g);
                sampleLinear(glow, W, H, u + e, v, r);
                sampleLinear(glow, W, H, u - e, v, l);
                sampleLinear(glow, W, H, u, v + e, t);
                sampleLinear(glow, W, H, u, v - e, b);
                // Across: the glow difference × haze × 0.03, plus a ripple sin(90 v − 9 t) scaled
                // by the glow. Up: the difference only. On the ramp, up is 20 × 0.008 × 0.03 =
                // 0.0048 at haze 1, about 0.12 pixel of 24.
                const float hx = (r[0] - l[0]) * haze * 0.03f +
                                 std::sin(90.0f * v - 9.0f * time) * g[0] * haze * 0.0025f;
                const float hy = (t[0] - b[0]) * haze * 0.03f;
                // The picture is the left half: reads stay half a texel inside it,
                // so the right half (padding to the program) never mixes in.
                const float halfX = 0.5f / (2 * W), halfY = 0.5f / H;
                float src[4];
                // The displaced coordinate is clamped to [0, 1], halved into the picture half, and
                // clamped half a texel inside it.
                sampleLinear(input, 2 * W, H, std::clamp(std::clamp(u + hx, 0.0f, 1.0f) * 0.5f, halfX, 0.5f - halfX),
                             std::clamp(std::clamp(v + hy, 0.0f, 1.0f), halfY, 1.0f - halfY), src);
                const float* o = &out[(static_cast<std::size_t>(y) * W + x) * 4];
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(o[k], std::min(src[k], 1.0f), 4e-3f) << x << "," << y << " channel " << k;
                // An opaque picture with nothing over it stays fully opaque.
                ASSERT_NEAR(o[3], 1.0f, 1e-6f);
                const float* straight = &input[(static_cast<std::size_t>(y) * 2 * W + x) * 4];
                // Compares with the undisplaced texel to measure how far the haze moved the
                // picture.
                displaced = std::max({displaced, std::fabs(o[0] - straight[0]), std::fabs(o[1] - straight[1])});
            }
        }
        EXPECT_GT(displaced, 0.05f) << "the haze should move the picture well beyond the tolerance";
    }
}

// ---- cd_pdraw ----

TEST_F(ProgramReference, OneSparkIsASoftQuadAlongItsMotion) {
    // Built from a fragment and a separate vertex source.
    ASSERT_TRUE(program.build(caldrift::programs::kSparkDrawFragment, "cd_pdraw",
                              caldrift::programs::kSparkDrawVertex));
    constexpr int W = 96, H = 64;
    // A 4 x 2 state texture holds 8 sparks, one instance each.
    constexpr int PW = 4, PH = 2, N = PW * PH;
    gl::RenderTarget& output = target(W, H);
    const float size = 8.0f, intensity = 0.8f;
    const Vec3 spark{1.0f, 0.55f, 0.15f};
    constexpr float kPi = 3.14159265f;

    struct Case {
        const char* what;
        // Position in frame coordinates, 0 to 1 across the output.
        float x, y;          // position, frame coordinates
        // Direction in radians from +x, and speed in output pixels per unit time.
        float angle, speed;  // direction (radians from +x) and pixels per second
        float life, sizeFactor;
    };
    const Case cases[] = {
        {"young, fast, rising to the right", 0.45f, 0.5f, kPi / 6.0f, 800.0f, 0.9f, 1.0f},
        {"middle-aged, falling to the left", 0.55f, 0.45f, -2.0f, 300.0f, 0.4f, 1.4f},
        {"old and very fast: the length is capped", 0.5f, 0.5f, 2.5f, 5000.0f, 0.12f, 0.6f},
        {"resting: points straight up", 0.5f, 0.5f, 0.0f, 0.0f, 0.7f, 1.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The spark sits at texel (1, 1), id 5; the others are dead (zero life or below).
        Pixels state0(N * 4, 0.0f), state1(N * 4, 0.0f);
        // Spark 2 has life −0.3, and the rest other than 5 have life 0.
        state1[2 * 4] = -0.3f;
        const int id = 5;
        state0[id * 4 + 0] = c.x;
        state0[id * 4 + 1] = c.y;
        // The velocity is stored in frame units per unit time, pixels divided by the output size.
        state0[id * 4 + 2] = c.speed * std::cos(c.angle) / W;
        state0[id * 4 + 3] = c.speed * std::sin(c.angle) / H;
        state1[id * 4 + 0] = c.life;
        state1[id * 4 + 1] = c.sizeFactor;
        state1[id * 4 + 2] = 0.3f;
        const GLuint p0 = texture(PW, PH, state0);
        const GLuint p1 = texture(PW, PH, state1);

        gl::bindTarget(output);
        const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // Cleared to zero so that pixels no quad touches read exactly 0.
        glApi.glClearBufferfv(GL_COLOR, 0, zero);
        program.use();
        bind(0, p0);
        bind(1, p1);
        program.setInt("uP0", 0);
        program.setInt("uP1", 1);
        program.setVec2("uPSize", static_cast<float>(PW), static_cast<float>(PH));
        program.setVec2("uOut", static_cast<float>(W), static_cast<float>(H));
        program.setFloat("uSize", size);
        program.setVec3("uSpark", spark.r, spark.g, spark.b);
        program.setFloat("uIntensity", intensity);
        // The instanced draw bypasses gl::drawFullscreen, so the vertex array is bound here: 6
        // vertices (two triangles) per spark.
        glApi.glBindVertexArray(state.vertexArray);
        glApi.glDrawArraysInstanced(GL_TRIANGLES, 0, 6, N);
        const Pixels out = testsupport::readTexture(output.texture, W, H);

        // The quad: sz wide across the motion, 2 len long along it.
        const float sp = c.speed;
        // Below 0.001 speed there is no direction to follow, so the quad is oriented up.
        const float dirX = sp > 0.001f ? std::cos(c.angle) : 0.0f;
        const float dirY = sp > 0.001f ? std::sin(c.angle) : 1.0f;
        // Width shrinks with age: the first case gives 8 × 1.2 × 0.94 = 9.02 pixels.
        const float sz = size * (0.6f + 0.6f * c.sizeFactor) * (0.4f + 0.6f * c.life);
        // Half-length is at least sz and otherwise 0.03 × speed, capped at 6 sz. The first case
        // gives 24; the third caps 150 at 6 × 3.63 = 21.8.
        const float len = std::max(sz, std::min(0.03f * sp, 6.0f * sz));
        // A hot colour moves toward (1, 0.97, 0.85) as life goes from 0.55 to 1.
        const float hot[3] = {mixRef(spark.r, 1.0f, smoothstepRef(0.55f, 1.0f, c.life)),
                              mixRef(spark.g, 0.97f, smoothstepRef(0.55f, 1.0f, c.life)),
                              mixRef(spark.b, 0.85f, smoothstepRef(0.55f, 1.0f, c.life))};
        // A darker, redder colour for old sparks.
        const float cool[3] = {spark.r * 0.9f, spark.g * 0.35f, spark.b * 0.2f};
        // Blends from cool to hot as life rises from 0.15 to 0.6.
        const float k = smoothstepRef(0.15f, 0.6f, c.life);
        const float colour[3] = {mixRef(cool[0], hot[0], k), mixRef(cool[1], hot[1], k),
                                 mixRef(cool[2], hot[2], k)};
        int inside = 0, lit = 0;
        float alongLit = 0.0f, acrossLit = 0.0f;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const float dx = x + 0.5f - c.x * W, dy = y + 0.5f - c.y * H;
                // Along is scaled by len and across by sz / 2, so the quad spans −1 to 1 on both
                // axes.
                const float along = (dx * dirX + dy * dirY) / len;            // corner c.y
                const float across = (-dx * dirY + dy * dirX) / (0.5f * sz);  // corner c.x
                const float* o = &out[(static_cast<std::size_t>(y) * W + x) * 4];
                if (o[3] > 1e-4f) {
                    ++lit;
                    alongLit = std::max(alongLit, std::fabs(dx * dirX + dy * dirY));
                    acrossLit = std::max(acrossLit, std::fabs(-dx * dirY + dy * dirX));
                }
                // Every pixel clearly outside the quad must stay exactly at the cleared zero.
                if (std::fabs(along) > 1.02f || std::fabs(across) > 1.02f) {
                    for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(o[ch], 0.0f) << x << "," << y << " outside";
                    continue;
                }
                // Pixels within 2% of an edge may or may not be rasterised, so they are not
                // checked.
                if (std::fabs(along) > 0.98f || std::fabs(across) > 0.98f) continue;  // on the edge
                ++inside;
                // Distance in quad units with the long axis shrunk to 0.85, giving an elliptical
                // fade.
                const float d = std::hypot(across, along * 0.85f);
                // Full up to d = 0.2 and none at d = 1, times 1.6 × life capped at 1, times
                // intensity: life 0.4 gives 0.64.
                const float a = (1.0f - smoothstepRef(0.2f, 1.0f, d)) *
                                std::clamp(1.6f * c.life, 0.0f, 1.0f) * intensity;
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(o[ch], colour[ch] * a, 2e-3f) << x << "," << y << " channel " << ch;
                // Alpha is 0.6 × the colour weight.
                ASSERT_NEAR(o[3], 0.6f * a, 2e-3f) << x << "," << y;
            }
        }
        // Written for viewing only: alpha is forced opaque, and nothing is asserted on the file.
        fxhost::Image picture;  // for a person to look at: the spark over black
        picture.width = W;
        picture.height = H;
        picture.rgba.resize(static_cast<std::size_t>(W) * H * 4);
        for (std::size_t i = 0; i < picture.rgba.size(); ++i)
            picture.rgba[i] = (i % 4 == 3) ? 255
                                           : static_cast<std::uint8_t>(std::lround(std::clamp(out[i], 0.0f, 1.0f) * 255.0f));
        // The file number is the case's position in `cases`.
        testsupport::savePng("spark_draw_" + std::to_string(&c - cases) + ".png", picture);
        ASSERT_GT(inside, 8) << "the spark should cover pixels";
        EXPECT_GT(lit, 0);
        // The lit footprint reaches along the motion to len and across to sz / 2.
        EXPECT_NEAR(alongLit, len, 1.0f);
        EXPECT_LE(acrossLit, 0.5f * sz + 1.0f);
    }
}

}  // namespace
