// The sparks' state where 32-bit float targets cannot be drawn into (WebGL2
// with half-float targets only, as on many phones; here a GL whose
// framebuffer check refuses 32-bit float attachments): the state falls back
// to half floats once, and the sparks live, move and die as they do in
// 32-bit floats, within what half floats keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effect_scene.h"
#include "gl/gl_api.h"
#include "host/host_gl.h"
#include "local_effect.h"
#include "support/gl_test.h"

namespace {

using effecttest::LocalEffect;

constexpr GLenum kAttachmentComponentType = 0x8211;  // GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE
constexpr GLenum kAttachmentRedSize = 0x8212;        // GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE
constexpr GLenum kUnsupported = 0x8CDD;              // GL_FRAMEBUFFER_UNSUPPORTED
constexpr GLenum kFramebufferBinding = 0x8CA6;       // GL_FRAMEBUFFER_BINDING

decltype(glApi.glCheckFramebufferStatus) realCheckStatus = nullptr;
using AttachmentQuery = void(CD_GLAPIENTRY*)(GLenum, GLenum, GLenum, GLint*);

// A framebuffer check as a GL without 32-bit float render targets answers it.
GLenum CD_GLAPIENTRY refuseFloat32(GLenum target) {
    static const auto query =
        reinterpret_cast<AttachmentQuery>(gl::getGlProc("glGetFramebufferAttachmentParameteriv"));
    GLint bound = 0;
    glGetIntegerv(kFramebufferBinding, &bound);
    if (query && bound != 0) {
        GLint type = 0, red = 0;
        query(target, GL_COLOR_ATTACHMENT0, kAttachmentComponentType, &type);
        query(target, GL_COLOR_ATTACHMENT0, kAttachmentRedSize, &red);
        if (type == static_cast<GLint>(GL_FLOAT) && red == 32) return kUnsupported;
    }
    return realCheckStatus(target);
}

struct SparkState {
    std::vector<float> motion;  // x, y, vx, vy per spark
    std::vector<float> life;    // life, size, lifetime, source alpha
    bool alive(std::size_t i) const { return life[4 * i] > 0.0f; }
};

SparkState read(LocalEffect& fx) {
    const gl::TwoAttachmentTarget& s = fx->particleState[fx->particleIndex];
    return {testsupport::readTexture(s.texture0.texture, caldrift::kSparkColumns, caldrift::kSparkRows),
            testsupport::readTexture(s.texture1.texture, caldrift::kSparkColumns, caldrift::kSparkRows)};
}

class SparkStateFormat : public testsupport::GlTest {};

TEST_F(SparkStateFormat, WithoutFloat32TargetsTheSparksLiveAndMoveInHalfFloatsAsInFloats) {
    constexpr int kW = 96, kH = 64, kFrames = 45;
    LocalEffect full(kW, kH), half(kW, kH);
    ASSERT_TRUE(full.started && half.started);
    fxhost::InputTexture input(kW, kH);
    fxhost::OutputTarget output(kW, kH);
    for (LocalEffect* fx : {&full, &half}) {
        fx->set((*fx)->sourceModeParam, 5.0f);  // "Bottom Edge"
        fx->set((*fx)->sparksParam, 1.0f);
    }
    realCheckStatus = glApi.glCheckFramebufferStatus;
    SparkState fullBefore, halfBefore;
    for (int f = 0; f < kFrames; ++f) {
        input.upload(effecttest::makeScene(kW, kH, f / 60.0));
        ASSERT_TRUE(full.frame(input, output));
        glApi.glCheckFramebufferStatus = refuseFloat32;
        const bool drawn = half.frame(input, output);
        glApi.glCheckFramebufferStatus = realCheckStatus;
        ASSERT_TRUE(drawn) << "frame " << f;
        if (f == kFrames - 2) {
            fullBefore = read(full);
            halfBefore = read(half);
        }
    }

    // The choice: 32-bit floats where they can be drawn into, half floats
    // where not, and a complete pair of targets either way.
    struct Row {
        const char* name;
        LocalEffect* fx;
        GLenum format;
    };
    for (const Row& row : {Row{"32-bit floats", &full, GL_RGBA32F}, Row{"half floats", &half, GL_RGBA16F}}) {
        SCOPED_TRACE(row.name);
        const caldrift::Caldrift& e = **row.fx;
        EXPECT_EQ(e.sparkStateFormat, row.format);
        for (const gl::TwoAttachmentTarget& t : e.particleState) {
            EXPECT_NE(t.framebuffer, 0u);
            EXPECT_EQ(t.texture0.internalFormat, row.format);
            EXPECT_EQ(t.texture1.internalFormat, row.format);
        }
    }

    const SparkState fullNow = read(full), halfNow = read(half);
    int fullAlive = 0, halfAlive = 0, oneOnly = 0, kept = 0, moved = 0;
    std::vector<double> apart;  // per spark alive in both
    for (std::size_t i = 0; i < static_cast<std::size_t>(caldrift::kSparkCount); ++i) {
        fullAlive += fullNow.alive(i);
        halfAlive += halfNow.alive(i);
        oneOnly += fullNow.alive(i) != halfNow.alive(i);
        if (!fullNow.alive(i) || !halfNow.alive(i)) continue;
        apart.push_back(std::hypot(fullNow.motion[4 * i] - halfNow.motion[4 * i],
                                   fullNow.motion[4 * i + 1] - halfNow.motion[4 * i + 1]));
        // Alive a frame ago too (the same spark, not one born since): it moved
        // by its velocity's step, in half floats as in floats.
        if (halfBefore.alive(i) && halfBefore.life[4 * i] > halfNow.life[4 * i]) {
            ++kept;
            const double step = std::hypot(halfNow.motion[4 * i] - halfBefore.motion[4 * i],
                                           halfNow.motion[4 * i + 1] - halfBefore.motion[4 * i + 1]);
            const double fullStep = std::hypot(fullNow.motion[4 * i] - fullBefore.motion[4 * i],
                                               fullNow.motion[4 * i + 1] - fullBefore.motion[4 * i + 1]);
            moved += step > 0.0 && std::abs(step - fullStep) < 0.25 * fullStep + 0.001;
        }
    }
    ASSERT_GT(fullAlive, 200) << "the float sparks burn";
    // As many sparks, nearly all the same ones (a few are born or die a
    // step apart where their life rounds differently).
    EXPECT_NEAR(halfAlive, fullAlive, 0.05 * fullAlive);
    EXPECT_LT(oneOnly, 0.05 * fullAlive) << halfAlive << " and " << fullAlive << " alive";
    // Where both are alive, nearly in the same place. A half-float position
    // keeps 11 significant bits (0.0005 of the frame near its top), and each
    // step rounds again: over a spark's 20 to 70 steps its place drifts by a
    // few thousandths of the frame (here half of them by under 0.004, 95 %
    // by under 0.016), which is the bound, with room, for the middle and the
    // 95th of a hundred.
    ASSERT_GT(static_cast<double>(apart.size()), 0.5 * fullAlive) << "sparks alive in both";
    std::sort(apart.begin(), apart.end());
    const double middle = apart[apart.size() / 2], most = apart[apart.size() * 95 / 100];
    EXPECT_LT(middle, 0.008);
    EXPECT_LT(most, 0.03);
    // And moving: sparks that lived on over the last frame moved by the
    // step the float sparks took, within a quarter.
    ASSERT_GT(kept, 0.5 * static_cast<double>(apart.size()));
    EXPECT_GT(moved, 0.95 * kept) << moved << " of " << kept << " sparks moved as in floats";
}

}  // namespace
