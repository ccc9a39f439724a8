// White-box checks of the frame pipeline on a Caldrift made in the test
// process: events, the source images, the flame layer, what a change of
// size or quality recreates, steady frames, and releasing resources.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "effect/effect_programs.glsl.h"
#include "fluid/fluid_programs.glsl.h"
#include "gl/gl_api.h"
#include "gl/shader_program.h"
#include "effect_scene.h"
#include "host/host_gl.h"
#include "local_effect.h"
#include "support/gl_test.h"

namespace {

using effecttest::LocalEffect;

constexpr float kStep = 1.0f / 60.0f;

class EffectPipeline : public testsupport::GlTest {};

struct Stats {
    float maxValue = 0.0f;
    int count = 0;  // texels above the threshold
};

Stats channelStats(const std::vector<float>& pixels, int channel, float threshold) {
    Stats s;
    for (std::size_t i = channel; i < pixels.size(); i += 4) {
        s.maxValue = std::max(s.maxValue, std::abs(pixels[i]));
        s.count += pixels[i] > threshold;
    }
    return s;
}

std::vector<float> emitSource(LocalEffect& fx) {
    const gl::TextureRecord& t = fx->emitTarget.texture0;
    return testsupport::readTexture(t.texture, t.width, t.height);
}

std::vector<float> scalars(LocalEffect& fx) {
    return testsupport::readTexture(fx->solver.scalarTexture(), fx->solver.gridWidth,
                                    fx->solver.gridHeight);
}

// The emission strength a source image was made with: heat = f uEmit and
// alpha = 1.5 f below saturation, so uEmit = 1.5 heat / alpha.
float emissionStrength(const std::vector<float>& source) {
    for (std::size_t i = 0; i < source.size(); i += 4)
        if (source[i + 3] > 0.2f && source[i + 3] < 0.9f) return 1.5f * source[i] / source[i + 3];
    return -1.0f;
}

TEST_F(EffectPipeline, BurstRestartsItsTimerAndTriplesEmission) {
    LocalEffect fx(64, 48);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(64, 48);
    input.fill(20, 20, 20, 255);
    fxhost::OutputTarget output(64, 48);
    fx.set(fx->sourceModeParam, 5.0f);  // Bottom Edge
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fx.frame(input, output));
    EXPECT_EQ(fx->burstTimer, 0.0f);
    EXPECT_NEAR(emissionStrength(emitSource(fx)), 0.28f, 0.01f);

    fx.press(fx->burstParam);
    ASSERT_TRUE(fx.frame(input, output));
    EXPECT_NEAR(fx->burstTimer, 0.6f - kStep, 1e-5f);
    EXPECT_NEAR(emissionStrength(emitSource(fx)), 0.84f, 0.02f);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(fx.frame(input, output));
    EXPECT_NEAR(fx->burstTimer, 0.6f - 6 * kStep, 1e-5f);

    // A second press restarts the 0.6 s; two presses between frames fire once.
    fx.press(fx->burstParam);
    fx.press(fx->burstParam);
    ASSERT_TRUE(fx.frame(input, output));
    EXPECT_NEAR(fx->burstTimer, 0.6f - kStep, 1e-5f);

    // The burst runs out after 0.6 s of frames.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(fx.frame(input, output));
    EXPECT_LE(fx->burstTimer, 0.0f);
    EXPECT_NEAR(emissionStrength(emitSource(fx)), 0.28f, 0.01f);
}

TEST_F(EffectPipeline, ClearFireEmptiesTheFluidOnly) {
    LocalEffect fx(64, 48);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(64, 48);
    input.upload(effecttest::makeScene(64, 48, 0.3));
    fxhost::OutputTarget output(64, 48);
    fx.set(fx->sourceModeParam, 5.0f);
    fx.set(fx->sparksParam, 1.0f);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(fx.frame(input, output));
    fx.press(fx->burstParam);
    ASSERT_TRUE(fx.frame(input, output));
    ASSERT_GT(channelStats(scalars(fx), 0, 0.5f).count, 0);

    // Freeze the sparks and stop feeding heat and smoke for the frame of the clear.
    fx.set(fx->sparksParam, 0.0f);
    fx.set(fx->emissionParam, 0.0f);
    fx.set(fx->smokeParam, 0.0f);
    const float timer = fx->burstTimer;
    const int index = fx->particleIndex;
    const gl::TwoAttachmentTarget& sparks = fx->particleState[index];
    const std::vector<float> sparkState = testsupport::readTexture(sparks.texture0.texture, 128, 64);
    const std::vector<float> sparkLife = testsupport::readTexture(sparks.texture1.texture, 128, 64);
    ASSERT_GT(channelStats(sparkLife, 0, 0.0f).count, 0) << "live sparks before the clear";
    const gl::RenderTarget& history = fx->lumHistory.read();
    const std::vector<float> averageBefore =
        testsupport::readTexture(history.texture, history.width, history.height);

    fx.press(fx->clearFireParam);
    ASSERT_TRUE(fx.frame(input, output));

    const std::vector<float> after = scalars(fx);
    EXPECT_LT(channelStats(after, 0, 0.0f).maxValue, 1e-3f);  // heat
    EXPECT_LT(channelStats(after, 1, 0.0f).maxValue, 1e-3f);  // smoke
    EXPECT_NEAR(fx->burstTimer, timer - kStep, 1e-6f);
    EXPECT_EQ(fx->particleIndex, index);
    EXPECT_EQ(testsupport::readTexture(sparks.texture0.texture, 128, 64), sparkState);
    EXPECT_EQ(testsupport::readTexture(sparks.texture1.texture, 128, 64), sparkLife);
    const gl::RenderTarget& historyAfter = fx->lumHistory.read();
    const std::vector<float> averageAfter =
        testsupport::readTexture(historyAfter.texture, historyAfter.width, historyAfter.height);
    ASSERT_EQ(averageAfter.size(), averageBefore.size());
    for (std::size_t i = 0; i < averageAfter.size(); i += 4)
        ASSERT_NEAR(averageAfter[i], averageBefore[i], 2e-3f);
}

TEST_F(EffectPipeline, MotionSeesNoChangeOnTheFirstFrameNorOnAStillPicture) {
    constexpr int kW = 64, kH = 48;
    LocalEffect fx(kW, kH);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(kW, kH);
    input.upload(effecttest::makeScene(kW, kH, 0.5));
    fxhost::OutputTarget output(kW, kH);
    ASSERT_EQ(fx->parameterValues[fx->sourceModeParam], 0.0f);  // "Motion" by default

    ASSERT_TRUE(fx.frame(input, output));
    EXPECT_EQ(channelStats(emitSource(fx), 3, 0.0f).maxValue, 0.0f);

    // A cut to white moves every pixel ...
    input.fill(255, 255, 255, 255);
    ASSERT_TRUE(fx.frame(input, output));
    EXPECT_GT(channelStats(emitSource(fx), 3, 0.2f).count, 0);
    // ... and once the average has caught up the still picture emits nothing.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(fx.frame(input, output));
    EXPECT_EQ(channelStats(emitSource(fx), 3, 0.0f).maxValue, 0.0f);

    // A new grid size reprimes the history: a cut on that frame shows no motion.
    fx.set(fx->qualityParam, 3.0f);
    input.upload(effecttest::makeScene(kW, kH, 0.5));
    ASSERT_TRUE(fx.frame(input, output));
    EXPECT_EQ(channelStats(emitSource(fx), 3, 0.0f).maxValue, 0.0f);
    input.fill(255, 255, 255, 255);
    ASSERT_TRUE(fx.frame(input, output));
    EXPECT_GT(channelStats(emitSource(fx), 3, 0.2f).count, 0);
}

TEST_F(EffectPipeline, SubjectEdgeEmitsAtTheAlphaEdgeOnly) {
    constexpr int kW = 64, kH = 48;
    LocalEffect fx(kW, kH);
    ASSERT_TRUE(fx.started);
    fx.set(fx->sourceModeParam, 3.0f);
    fxhost::OutputTarget output(kW, kH);
    fxhost::InputTexture input(kW, kH);

    // Fully opaque: no edge anywhere.
    input.fill(200, 120, 60, 255);
    ASSERT_TRUE(fx.frame(input, output));
    EXPECT_EQ(channelStats(emitSource(fx), 3, 0.0f).maxValue, 0.0f);

    // An opaque block on a transparent picture: its edge emits, its inside does not.
    fxhost::Image block = effecttest::flatImage(kW, kH, 0, 0, 0, 0);
    for (int y = 12; y < 36; ++y)
        for (int x = 16; x < 48; ++x) std::memcpy(block.pixel(x, y), "\xC8\x78\x3C\xFF", 4);
    input.upload(block);
    ASSERT_TRUE(fx.frame(input, output));
    const std::vector<float> source = emitSource(fx);
    const int gw = fx->emitTarget.texture0.width, gh = fx->emitTarget.texture0.height;
    float inside = 0.0f, edge = 0.0f;
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            const float u = (x + 0.5f) / gw, v = (y + 0.5f) / gh;
            const float a = source[(static_cast<std::size_t>(y) * gw + x) * 4 + 3];
            if (u > 0.3f && u < 0.7f && v > 0.33f && v < 0.67f) inside = std::max(inside, a);
            if (std::abs(u - 0.25f) < 0.01f && v > 0.4f && v < 0.6f) edge = std::max(edge, a);
        }
    EXPECT_EQ(inside, 0.0f);
    EXPECT_GT(edge, 0.2f);
}

TEST_F(EffectPipeline, IntensityZeroLeavesGlowButNoFlames) {
    constexpr int kW = 96, kH = 54;
    LocalEffect fx(kW, kH);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(kW, kH);
    input.fill(0, 0, 0, 255);
    fxhost::OutputTarget output(kW, kH);
    fx.set(fx->sourceModeParam, 5.0f);
    fx.set(fx->glowParam, 1.0f);
    fx.set(fx->intensityParam, 0.0f);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(fx.frame(input, output));
    const std::vector<float> layer =
        testsupport::readTexture(fx->fireLayer.texture, fx->fireLayer.width, fx->fireLayer.height);
    // Without flames the layer is the glow alone: alpha = clamp(1.2 luma(glow)).
    int glowing = 0;
    for (std::size_t i = 0; i < layer.size(); i += 4) {
        const float l = 0.2126f * layer[i] + 0.7152f * layer[i + 1] + 0.0722f * layer[i + 2];
        ASSERT_NEAR(layer[i + 3], std::min(1.2f * l, 1.0f), 4e-3f) << "texel " << i / 4;
        glowing += layer[i] > 0.05f;
    }
    EXPECT_GT(glowing, kW * 2);
}

// The velocity the force pass wrote, read back as soon as the next program
// is made current (readTexture restores the framebuffer binding it uses).
decltype(glApi.glUseProgram) realUseProgram = nullptr;
const fluid::FluidSolver* watchedSolver = nullptr;
GLuint lastProgram = 0;
float largestForce = 0.0f;
bool forceFinite = true;

void CD_GLAPIENTRY watchingUseProgram(GLuint program) {
    if (watchedSolver != nullptr && lastProgram == watchedSolver->forces.program &&
        program != lastProgram) {
        const std::vector<float> v = testsupport::readTexture(
            watchedSolver->velocityTexture(), watchedSolver->gridWidth, watchedSolver->gridHeight);
        for (std::size_t i = 0; i < v.size(); i += 4) {
            forceFinite = forceFinite && std::isfinite(v[i]) && std::isfinite(v[i + 1]);
            largestForce = std::max({largestForce, std::fabs(v[i]), std::fabs(v[i + 1])});
        }
    }
    lastProgram = program;
    realUseProgram(program);
}

TEST_F(EffectPipeline, EveryRangeAtItsMaximumWithBurstReachesTheClampAndStaysBounded) {
    constexpr int kW = 96, kH = 54;
    LocalEffect fx(kW, kH);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(kW, kH);
    input.fill(0, 0, 0, 255);
    fxhost::OutputTarget output(kW, kH);
    int ranges = 0;
    for (std::size_t i = 0; i < fx->parameterDescriptors.size(); ++i) {
        const fx::ParameterDescriptor& d = fx->parameterDescriptors[i];
        if (d.kind != fx::ParameterKind::Range) continue;
        fx.set(static_cast<int>(i), d.maximum);
        ++ranges;
    }
    ASSERT_EQ(ranges, 14);
    fx.set(fx->sourceModeParam, 5.0f);  // Bottom Edge: a source whatever the threshold
    fx.set(fx->backgroundParam, 4.0f);  // Black, so the fire shows
    fx.press(fx->burstParam);

    realUseProgram = glApi.glUseProgram;
    glApi.glUseProgram = watchingUseProgram;
    watchedSolver = &fx->solver;
    largestForce = 0.0f;
    forceFinite = true;
    bool drawn = true;
    for (int i = 0; i < 45 && drawn; ++i) {
        if (i == 30) fx.press(fx->burstParam);
        drawn = fx.frame(input, output);
    }
    glApi.glUseProgram = realUseProgram;
    watchedSolver = nullptr;
    ASSERT_TRUE(drawn);
    ASSERT_GT(fx->burstTimer, 0.0f);

    // The forces push the velocity into its clamp of 400 cells per unit time, not past it.
    EXPECT_TRUE(forceFinite);
    EXPECT_GE(largestForce, 399.0f);
    EXPECT_LE(largestForce, 400.0f);

    // Heat and smoke stay within the injection cap of 8, and there is heat.
    const std::vector<float> fields = scalars(fx);
    float hottest = 0.0f;
    for (std::size_t i = 0; i < fields.size(); i += 4) {
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(std::isfinite(fields[i + k])) << "texel " << i / 4;
            ASSERT_GE(fields[i + k], 0.0f) << "texel " << i / 4;
            ASSERT_LE(fields[i + k], 8.0f) << "texel " << i / 4;
        }
        hottest = std::max(hottest, fields[i]);
    }
    EXPECT_GT(hottest, 1.0f);
    const std::vector<float> velocity = testsupport::readTexture(
        fx->solver.velocityTexture(), fx->solver.gridWidth, fx->solver.gridHeight);
    for (std::size_t i = 0; i < velocity.size(); i += 4)
        ASSERT_TRUE(std::isfinite(velocity[i]) && std::isfinite(velocity[i + 1])) << "texel " << i / 4;

    // The flame layer is finite with coverage in 0..1; the fire covers much of
    // the picture, and the output is valid premultiplied colour.
    const std::vector<float> layer =
        testsupport::readTexture(fx->fireLayer.texture, fx->fireLayer.width, fx->fireLayer.height);
    int covered = 0;
    for (std::size_t i = 0; i < layer.size(); i += 4) {
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(layer[i + k])) << "texel " << i / 4;
        ASSERT_GE(layer[i + 3], 0.0f);
        ASSERT_LE(layer[i + 3], 1.0f);
        covered += layer[i + 3] > 0.5f;
    }
    EXPECT_GT(covered, static_cast<int>(layer.size() / 4 / 4));
    const fxhost::Image out = output.read();
    int fiery = 0;
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        for (int k = 0; k < 3; ++k) ASSERT_LE(out.rgba[i + k], out.rgba[i + 3]);
        fiery += out.rgba[i] > 128;
    }
    EXPECT_GT(fiery, kW * kH / 4);
    testsupport::savePng("every_range_at_maximum.png", out);
}

// Tells whether the texture object a target had before a frame is still
// the one under the target's current name (names alone can be reused).
class ObjectProbe {
public:
    explicit ObjectProbe(GLuint texture) {
        glApi.glGenFramebuffers(1, &framebuffer);
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glApi.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture,
                                     0);
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~ObjectProbe() { glApi.glDeleteFramebuffers(1, &framebuffer); }
    bool sameAs(GLuint currentTexture, int width, int height) {
        const GLfloat marker[4] = {0.375f, 0.375f, 0.375f, 0.375f};
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glApi.glClearBufferfv(GL_COLOR, 0, marker);
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<float> pixels = testsupport::readTexture(currentTexture, width, height);
        return pixels[0] == 0.375f;
    }

private:
    GLuint framebuffer = 0;
};

struct TargetView {
    const char* name;
    GLuint texture;
    int width, height;
};

std::vector<TargetView> targets(LocalEffect& fx) {
    caldrift::Caldrift& e = *fx;
    return {
        {"fluid", e.solver.velocity.targets[0].texture, e.solver.gridWidth, e.solver.gridHeight},
        {"emitTarget", e.emitTarget.texture0.texture, e.emitTarget.texture0.width,
         e.emitTarget.texture0.height},
        {"lumHistory", e.lumHistory.targets[0].texture, e.lumHistory.targets[0].width,
         e.lumHistory.targets[0].height},
        {"glowA", e.glowA.texture, e.glowA.width, e.glowA.height},
        {"glowB", e.glowB.texture, e.glowB.width, e.glowB.height},
        {"particleState", e.particleState[0].texture0.texture, 128, 64},
        {"fireLayer", e.fireLayer.texture, e.fireLayer.width, e.fireLayer.height},
    };
}

// Runs one frame and reports, per target, whether it kept its texture object.
std::vector<bool> keptAcrossFrame(LocalEffect& fx, const fxhost::InputTexture& input,
                                  const fxhost::OutputTarget& output) {
    std::vector<std::unique_ptr<ObjectProbe>> probes;
    for (const TargetView& t : targets(fx)) probes.push_back(std::make_unique<ObjectProbe>(t.texture));
    EXPECT_TRUE(fx.frame(input, output));
    std::vector<bool> kept;
    const std::vector<TargetView> now = targets(fx);
    for (std::size_t i = 0; i < now.size(); ++i)
        kept.push_back(probes[i]->sameAs(now[i].texture, now[i].width, now[i].height));
    return kept;
}

double lowerRowsLuma(const fxhost::OutputTarget& output) {
    const fxhost::Image image = output.read();
    double sum = 0.0;
    for (int y = 0; y < image.height / 4; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
    return sum / (image.width * (image.height / 4));
}

TEST_F(EffectPipeline, SizeAndQualityChangesRecreateOnlyWhatChanged) {
    LocalEffect fx(160, 90);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(160, 90);
    input.fill(0, 0, 0, 255);
    auto output = std::make_unique<fxhost::OutputTarget>(160, 90);
    fx.set(fx->sourceModeParam, 5.0f);
    fx.set(fx->backgroundParam, 4.0f);  // Black
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(fx.frame(input, *output));
    //                          fluid  emit   lum    glowA  glowB  sparks layer
    using K = std::vector<bool>;
    EXPECT_EQ(keptAcrossFrame(fx, input, *output), (K{true, true, true, true, true, true, true}));

    // "Quality" changes the grid and everything at its size; sparks and the
    // flame layer stay. A grid reallocation ends a burst and reprimes history.
    fx.press(fx->burstParam);
    ASSERT_TRUE(fx.frame(input, *output));
    ASSERT_GT(fx->burstTimer, 0.0f);
    fx.set(fx->qualityParam, 0.0f);
    EXPECT_EQ(keptAcrossFrame(fx, input, *output), (K{false, false, false, false, false, true, true}));
    EXPECT_EQ(fx->solver.gridWidth, 284);
    EXPECT_EQ(fx->solver.gridHeight, 160);
    EXPECT_EQ(fx->burstTimer, 0.0f);
    EXPECT_TRUE(fx->historyPrimed);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fx.frame(input, *output));
    EXPECT_GT(lowerRowsLuma(*output), 40.0);

    // A host resize to the same shape keeps the grid; only the flame layer follows.
    output = std::make_unique<fxhost::OutputTarget>(128, 72);
    fx->resize(ffgl::FFGLViewportStruct{0, 0, 128, 72});
    EXPECT_EQ(keptAcrossFrame(fx, input, *output), (K{true, true, true, true, true, true, false}));
    EXPECT_EQ(fx->fireLayer.width, 128);
    EXPECT_EQ(fx->fireLayer.height, 72);

    // A new shape changes the grid too.
    output = std::make_unique<fxhost::OutputTarget>(72, 128);
    fx->resize(ffgl::FFGLViewportStruct{0, 0, 72, 128});
    EXPECT_EQ(keptAcrossFrame(fx, input, *output), (K{false, false, false, false, false, true, false}));
    EXPECT_EQ(fx->solver.gridWidth, 160);
    EXPECT_EQ(fx->solver.gridHeight, 284);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fx.frame(input, *output));
    EXPECT_GT(lowerRowsLuma(*output), 40.0);
}

TEST_F(EffectPipeline, SteadyFramesAllocateNothing) {
    LocalEffect fx(64, 48);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(64, 48);
    input.upload(effecttest::makeScene(64, 48, 0.2));
    fxhost::OutputTarget output(64, 48);
    fx.set(fx->sourceModeParam, 5.0f);
    fx.set(fx->sparksParam, 1.0f);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fx.frame(input, output));
    fx.press(fx->burstParam);  // events and every pass take part
    {
        effecttest::AllocationScope check;
        ::operator delete(::operator new(16));
        ASSERT_EQ(check.count(), 1) << "the counter sees operator new";
    }
    effecttest::AllocationScope allocations;
    for (int i = 0; i < 5; ++i) fx.frame(input, output);
    EXPECT_EQ(allocations.count(), 0);
}

TEST_F(EffectPipeline, ReleaseLeavesNothingAndIsSafeTwice) {
    LocalEffect fx(64, 48);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(64, 48);
    input.fill(90, 90, 90, 255);
    fxhost::OutputTarget output(64, 48);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fx.frame(input, output));
    ASSERT_NE(fx->fireLayer.texture, 0u);

    for (int round = 0; round < 2; ++round) {
        fx->releaseResources();
        caldrift::Caldrift& e = *fx;
        for (const gl::ShaderProgram* p :
             {&e.emitProgram, &e.luminanceProgram, &e.blurProgram, &e.fireProgram,
              &e.sparkUpdateProgram, &e.sparkDrawProgram, &e.compositeProgram})
            EXPECT_EQ(p->program, 0u);
        for (const TargetView& t : targets(fx)) EXPECT_EQ(t.texture, 0u) << t.name;
        EXPECT_EQ(e.emitTarget.framebuffer, 0u);
        EXPECT_EQ(e.emitTarget.texture1.texture, 0u);
        EXPECT_EQ(e.lumHistory.targets[1].texture, 0u);
        EXPECT_EQ(e.lumHistory.current, 0);
        EXPECT_EQ(e.particleState[1].framebuffer, 0u);
        EXPECT_EQ(e.fireLayer.framebuffer, 0u);
        EXPECT_EQ(e.solver.gridWidth, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    fx->resourcesReady = false;  // already released; stopGL must not release again
}

TEST(EffectPrograms, TextsFollowTheProgramConventions) {
    namespace p = caldrift::programs;
    struct Text {
        const char* text;
        bool includesLibrary;
    };
    const Text texts[] = {{p::kEmit, true},          {p::kLuminance, true},
                          {p::kBlur, false},         {p::kFire, true},
                          {p::kSparkUpdate, true},   {p::kSparkDrawVertex, false},
                          {p::kSparkDrawFragment, false}, {p::kComposite, true}};
    for (const Text& t : texts) {
        const std::string text = t.text;
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_EQ(text.rfind("#version 410 core\n", 0), 0u);
        const std::size_t second = text.find('\n') + 1;
        const bool marker = text.compare(second, 18, "//#include common\n") == 0;
        EXPECT_EQ(marker, t.includesLibrary);
        const std::size_t comment = marker ? text.find('\n', second) + 1 : second;
        EXPECT_EQ(text.compare(comment, 3, "// "), 0);
    }
}

}  // namespace

namespace {

// GL entry points swapped in for one test: every new framebuffer reports
// incomplete, and binds of framebuffer 0 are counted.
decltype(glApi.glCheckFramebufferStatus) realCheckStatus = nullptr;
decltype(glApi.glBindFramebuffer) realBindFramebuffer = nullptr;
int zeroBinds = 0;

GLenum CD_GLAPIENTRY incompleteFramebuffer(GLenum) { return 0; }
void CD_GLAPIENTRY countingBindFramebuffer(GLenum target, GLuint framebuffer) {
    if (framebuffer == 0) ++zeroBinds;
    realBindFramebuffer(target, framebuffer);
}

TEST_F(EffectPipeline, MissingTargetsSkipTheirPassesButTheOutputIsStillWritten) {
    constexpr int kW = 48, kH = 32;
    LocalEffect fx(kW, kH);
    ASSERT_TRUE(fx.started);
    fxhost::InputTexture input(kW, kH);
    input.fill(60, 100, 20, 128);  // premultiplied, half covered
    fxhost::OutputTarget output(kW, kH);
    fx.set(fx->backgroundParam, 2.0f);  // Darken
    fx.set(fx->sourceModeParam, 6.0f);
    fx.set(fx->sparksParam, 1.0f);

    realCheckStatus = glApi.glCheckFramebufferStatus;
    realBindFramebuffer = glApi.glBindFramebuffer;
    glApi.glCheckFramebufferStatus = incompleteFramebuffer;
    glApi.glBindFramebuffer = countingBindFramebuffer;
    output.clear(1.0f, 0.0f, 1.0f, 1.0f);
    zeroBinds = 0;
    const bool drawn = fx.frame(input, output);
    const int bindsDuringFrame = zeroBinds - 1;  // the test's own unbind after the frame
    glApi.glCheckFramebufferStatus = realCheckStatus;
    glApi.glBindFramebuffer = realBindFramebuffer;
    ASSERT_TRUE(drawn);

    EXPECT_EQ(fx->fireLayer.framebuffer, 0u);
    EXPECT_EQ(fx->emitTarget.framebuffer, 0u);
    EXPECT_EQ(bindsDuringFrame, 0) << "a pass drew into framebuffer 0";
    // Darken of the input: 0.45 x colour, the input's own alpha, no black layer over it.
    const fxhost::Image out = output.read();
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        ASSERT_NEAR(out.rgba[i], 0.45 * 60, 1.5);
        ASSERT_NEAR(out.rgba[i + 1], 0.45 * 100, 1.5);
        ASSERT_NEAR(out.rgba[i + 2], 0.45 * 20, 1.5);
        ASSERT_NEAR(out.rgba[i + 3], 128, 1.0);
    }

    // Creation works again: the next frame builds every target and draws fire.
    ASSERT_TRUE(fx.frame(input, output));
    EXPECT_NE(fx->fireLayer.framebuffer, 0u);
    EXPECT_NE(fx->emitTarget.framebuffer, 0u);
}

}  // namespace

namespace {

// A host that leaves whatever it likes bound between frames: its own
// textures (the output's included) on every unit the effect uses and
// beyond, its own program, vertex array and array buffer, another unit
// active, and a viewport of its own.
struct MessyHost {
    gl::ShaderProgram program;
    GLuint texture = 0;
    GLuint vertexArray = 0;
    GLuint buffer = 0;
    MessyHost() {
        program.build("#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n",
                      "messy_host");
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glApi.glGenVertexArrays(1, &vertexArray);
        glApi.glGenBuffers(1, &buffer);
    }
    ~MessyHost() {
        glApi.glDeleteBuffers(1, &buffer);
        glApi.glDeleteVertexArrays(1, &vertexArray);
        glDeleteTextures(1, &texture);
    }
    void mess(int round, const fxhost::OutputTarget& output) {
        for (int unit = 0; unit < 8; ++unit) {
            glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, (unit + round) % 3 == 0 ? output.texture() : texture);
        }
        glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(round % 6));
        program.use();
        glApi.glBindVertexArray(vertexArray);
        glApi.glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glViewport(1, 2, 3 + round, 4);
    }
};

float largestDifference(const fxhost::ImageF& a, const fxhost::ImageF& b) {
    float worst = a.rgba.size() == b.rgba.size() ? 0.0f : 1e9f;
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i)
        worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
    return worst;
}

}  // namespace

// The draw state skips calls that would set again what the frame already
// set, and programs skip uniform values they were already sent. Whatever
// the host leaves bound and whatever gets recreated or relinked, the
// pictures are those of an instance that makes every call.
TEST_F(EffectPipeline, RememberedBindingsDrawTheSamePicturesAsEveryCallMade) {
    LocalEffect remembering(96, 54);
    LocalEffect plain(96, 54);
    ASSERT_TRUE(remembering.started);
    ASSERT_TRUE(plain.started);
    plain->drawState.cacheEnabled = false;
    MessyHost host;
    fxhost::InputTexture input(96, 54);
    auto output = std::make_unique<fxhost::OutputTarget>(96, 54, GL_RGBA16F);
    auto reference = std::make_unique<fxhost::OutputTarget>(96, 54, GL_RGBA16F);
    for (LocalEffect* fx : {&remembering, &plain}) {
        fx->set((*fx)->sourceModeParam, 5.0f);
        fx->set((*fx)->sparksParam, 1.0f);
        fx->set((*fx)->heatHazeParam, 1.0f);
    }
    int checked = 0;
    for (int round = 0; round < 24; ++round) {
        // Between frames, as hosts do: a new picture, and now and then a new
        // quality (the grid and its targets recreated), a new size (the
        // flame layer recreated), a relinked program (its uniforms back to
        // zero), or a GL stop and start (every program and target anew).
        input.upload(effecttest::makeScene(96, 54, 0.1 * round));
        for (LocalEffect* fx : {&remembering, &plain}) {
            if (round == 5) fx->set((*fx)->qualityParam, 0.0f);
            if (round == 9) (*fx)->fireProgram.build(caldrift::programs::kFire, "cd_fire");
            if (round == 11) (*fx)->solver.jacobi.build(fluid::kFluidJacobi, "fluid_jacobi");
            if (round == 14) {
                (*fx)->stopGL();
                (*fx)->startGL(ffgl::FFGLViewportStruct{0, 0, 96, 54});
            }
            if (round == 18) (*fx)->resize(ffgl::FFGLViewportStruct{0, 0, 80, 60});
        }
        if (round == 18) {
            output = std::make_unique<fxhost::OutputTarget>(80, 60, GL_RGBA16F);
            reference = std::make_unique<fxhost::OutputTarget>(80, 60, GL_RGBA16F);
        }
        host.mess(round, *output);
        ASSERT_TRUE(remembering.frame(input, *output));
        host.mess(round, *reference);
        ASSERT_TRUE(plain.frame(input, *reference));
        const fxhost::ImageF got = output->readFloat();
        const fxhost::ImageF want = reference->readFloat();
        ASSERT_EQ(largestDifference(got, want), 0.0f) << "round " << round;
        ++checked;
    }
    EXPECT_EQ(checked, 24);
    // The pictures are not trivially equal: the fire is there.
    double heat = 0.0;
    const fxhost::ImageF last = output->readFloat();
    for (std::size_t i = 0; i < last.rgba.size(); i += 4) heat += last.rgba[i];
    EXPECT_GT(heat, 1.0);
}
