// After every frame the host gets its context back in the state it handed
// over: what the frame changed is reset, and the viewport restored.
#include <functional>

#include "frame_fixture.h"
#include "gl/fullscreen_pass.h"
#include "gl/gl_api.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "host/host_gl.h"

namespace {

using frametest::FrameTest;
using frametest::RecordingEffect;

constexpr GLenum kFuncSubtract = 0x800A;

GLint integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

GLint boundOnUnit(int unit, GLenum binding) {
    glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    const GLint name = integer(binding);
    glApi.glActiveTexture(GL_TEXTURE0);
    return name;
}

GLuint makeTexture(GLenum target) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    if (target == GL_TEXTURE_2D_ARRAY)
        glApi.glTexImage3D(target, 0, GL_RGBA8, 4, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    else
        glTexImage2D(target, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(target, 0);
    return name;
}

class GlStateAfterFrame : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        for (int i = 0; i < 3; ++i) textures2D[i] = makeTexture(GL_TEXTURE_2D);
        arrayTexture = makeTexture(GL_TEXTURE_2D_ARRAY);
        hostTexture = makeTexture(GL_TEXTURE_2D);
        glApi.glGenFramebuffers(1, &ownFramebuffer);
        glApi.glGenBuffers(1, &buffer);
        ASSERT_TRUE(program.build("#version 410 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
                                  "test_state"));
        // The host's side: its framebuffer bound with its own viewport.
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, output->framebuffer());
        glViewport(3, 4, 20, 10);
    }
    void TearDown() override {
        program.release();
        glApi.glDeleteBuffers(1, &buffer);
        glApi.glDeleteFramebuffers(1, &ownFramebuffer);
        glDeleteTextures(3, textures2D);
        glDeleteTextures(1, &arrayTexture);
        glDeleteTextures(1, &hostTexture);
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        FrameTest::TearDown();
    }

    // What the host expects after any frame.
    void expectHostState() {
        EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
        EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0));
        EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), 0);
        EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), 0);
        EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
        EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), static_cast<GLint>(GL_FUNC_ADD));
        EXPECT_EQ(integer(GL_BLEND_EQUATION_ALPHA), static_cast<GLint>(GL_FUNC_ADD));
        EXPECT_EQ(integer(GL_BLEND_SRC_RGB), static_cast<GLint>(GL_ONE));
        EXPECT_EQ(integer(GL_BLEND_SRC_ALPHA), static_cast<GLint>(GL_ONE));
        EXPECT_EQ(integer(GL_BLEND_DST_RGB), static_cast<GLint>(GL_ZERO));
        EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), static_cast<GLint>(GL_ZERO));
        const GLint host = static_cast<GLint>(output->framebuffer());
        EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), host);
        EXPECT_EQ(integer(GL_READ_FRAMEBUFFER_BINDING), host);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 3);
        EXPECT_EQ(viewport[1], 4);
        EXPECT_EQ(viewport[2], 20);
        EXPECT_EQ(viewport[3], 10);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    GLuint textures2D[3] = {};
    GLuint arrayTexture = 0;
    GLuint hostTexture = 0;
    GLuint ownFramebuffer = 0;
    GLuint buffer = 0;
    gl::ShaderProgram program;
};

TEST_F(GlStateAfterFrame, BusyFrameIsResetToTheHostState) {
    effect.onRender = [this](RecordingEffect& fx, const fx::FrameContext&) {
        fx.drawState.bindTexture(0, textures2D[0]);
        fx.drawState.bindTexture(1, textures2D[1]);
        fx.drawState.bindTexture(2, arrayTexture, GL_TEXTURE_2D_ARRAY);
        fx.drawState.bindTexture(3, textures2D[2]);
        EXPECT_EQ(fx.drawState.highestUnit, 3);
        EXPECT_EQ(fx.drawState.arrayUnitMask, 1u << 2);
        fx.drawState.blendAdditive();
        glApi.glBlendEquation(kFuncSubtract);
        program.use();
        glApi.glBindVertexArray(fx.drawState.vertexArray);
        glApi.glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, ownFramebuffer);
        glViewport(0, 0, 1, 1);
        // The frame really changed what it claims to.
        ASSERT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
        ASSERT_EQ(integer(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0 + 3));
        ASSERT_NE(integer(GL_CURRENT_PROGRAM), 0);
    };
    ASSERT_EQ(frameAt(100.0), 0);
    ASSERT_EQ(effect.frames.size(), 1u);

    expectHostState();
    for (int unit = 0; unit < 4; ++unit) {
        EXPECT_EQ(boundOnUnit(unit, GL_TEXTURE_BINDING_2D), 0) << "unit " << unit;
        EXPECT_EQ(boundOnUnit(unit, GL_TEXTURE_BINDING_2D_ARRAY), 0) << "unit " << unit;
    }
    EXPECT_EQ(effect.drawState.highestUnit, -1);
    EXPECT_EQ(effect.drawState.arrayUnitMask, 0u);
    EXPECT_FALSE(effect.drawState.blendEnabled);
    EXPECT_EQ(effect.drawState.hostFramebuffer, output->framebuffer());
}

TEST_F(GlStateAfterFrame, IdleFrameLeavesUnusedUnitsAlone) {
    // A texture the host keeps on unit 5 is not the frame's to unbind.
    glApi.glActiveTexture(GL_TEXTURE0 + 5);
    glBindTexture(GL_TEXTURE_2D, hostTexture);
    glApi.glActiveTexture(GL_TEXTURE0);
    ASSERT_EQ(frameAt(100.0), 0);
    expectHostState();
    EXPECT_EQ(boundOnUnit(5, GL_TEXTURE_BINDING_2D), static_cast<GLint>(hostTexture));
    glApi.glActiveTexture(GL_TEXTURE0 + 5);
    glBindTexture(GL_TEXTURE_2D, 0);
    glApi.glActiveTexture(GL_TEXTURE0);
}

TEST_F(GlStateAfterFrame, ArrayTextureUnderA2DBindingIsUnbound) {
    // A pass binds a 2D-array texture on unit 0, a later one a 2D texture on
    // the same unit: both targets of the unit are unbound at the end.
    effect.onRender = [this](RecordingEffect& fx, const fx::FrameContext&) {
        fx.drawState.bindTexture(0, arrayTexture, GL_TEXTURE_2D_ARRAY);
        fx.drawState.bindTexture(0, textures2D[0]);
    };
    ASSERT_EQ(frameAt(100.0), 0);
    expectHostState();
    EXPECT_EQ(boundOnUnit(0, GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(boundOnUnit(0, GL_TEXTURE_BINDING_2D_ARRAY), 0);
}

TEST_F(GlStateAfterFrame, DisableBlendWithoutAdditiveMakesNoCall) {
    effect.onRender = [](RecordingEffect& fx, const fx::FrameContext&) {
        glEnable(GL_BLEND);  // someone else's blending
        fx.drawState.disableBlend();
        EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
        fx.drawState.blendAdditive();
        GLint v = 0;
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &v);
        EXPECT_EQ(v, static_cast<GLint>(GL_ZERO));
        glGetIntegerv(GL_BLEND_DST_ALPHA, &v);
        EXPECT_EQ(v, static_cast<GLint>(GL_ONE));
        fx.drawState.disableBlend();
        EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
    };
    ASSERT_EQ(frameAt(100.0), 0);
    ASSERT_EQ(effect.frames.size(), 1u);
    expectHostState();
}

}  // namespace

namespace {

// A host that leaves its own blending on: the effect's passes still replace
// what they draw, and the host gets blending back as the contract has it.
TEST_F(GlStateAfterFrame, HostBlendingIsOffWhileTheEffectDraws) {
    GLboolean blendDuringFrame = GL_TRUE;
    effect.onRender = [&](RecordingEffect&, const fx::FrameContext&) { blendDuringFrame = glIsEnabled(GL_BLEND); };
    glEnable(GL_BLEND);
    glApi.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    ASSERT_EQ(frameAt(100.0), 0);
    EXPECT_EQ(blendDuringFrame, GL_FALSE);
    expectHostState();
}

}  // namespace

namespace {

// Inside a frame the draw state skips a bind that would set what the frame
// already set. A target or program deleted and made again may come back
// under the same GL name (Mesa hands out fresh names, other drivers reuse
// them at once) while GL has dropped the old binding: so whenever any
// texture, framebuffer or program is created or deleted, the next bind is
// made whatever was set before.
TEST_F(GlStateAfterFrame, CreatingOrDeletingObjectsMakesTheNextBindsReal) {
    effect.onRender = [this](RecordingEffect& fx, const fx::FrameContext&) {
        gl::DrawState& state = fx.drawState;
        gl::RenderTarget target;
        ASSERT_TRUE(target.create(8, 8, GL_RGBA16F, GL_NEAREST, GL_CLAMP_TO_EDGE));
        gl::bindTarget(state, target);
        state.bindTexture(2, target.texture);
        state.useProgram(program);

        // Bindings changed behind the state's back show which binds it made.
        auto disturb = [this] {
            glApi.glBindFramebuffer(GL_FRAMEBUFFER, ownFramebuffer);
            glApi.glActiveTexture(GL_TEXTURE0 + 2);
            glBindTexture(GL_TEXTURE_2D, textures2D[0]);
            glApi.glUseProgram(0);
        };
        disturb();
        gl::bindTarget(state, target);
        state.bindTexture(2, target.texture);
        state.useProgram(program);
        EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(ownFramebuffer)) << "skipped";
        EXPECT_EQ(boundOnUnit(2, GL_TEXTURE_BINDING_2D), static_cast<GLint>(textures2D[0])) << "skipped";
        EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0) << "skipped";

        // Each way an object comes or goes: the same binds are made again.
        const std::function<void()> changes[] = {
            [] {
                gl::RenderTarget other;
                other.create(4, 4, GL_R16F, GL_NEAREST, GL_CLAMP_TO_EDGE);
                other.release();
            },
            [this] {
                ASSERT_TRUE(program.build("#version 410 core\nout vec4 o;\nvoid main() { o = vec4(0.5); }\n",
                                          "test_state_again"));
            },
            [this] {
                gl::ShaderProgram other;
                other.release();
            },
            [&target] { ASSERT_TRUE(target.create(8, 8, GL_RGBA16F, GL_NEAREST, GL_CLAMP_TO_EDGE)); },
        };
        int index = 0;
        for (const auto& change : changes) {
            disturb();
            change();
            gl::bindTarget(state, target);
            state.bindTexture(2, target.texture);
            state.useProgram(program);
            EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(target.framebuffer)) << index;
            EXPECT_EQ(boundOnUnit(2, GL_TEXTURE_BINDING_2D), static_cast<GLint>(target.texture)) << index;
            EXPECT_EQ(integer(GL_CURRENT_PROGRAM), static_cast<GLint>(program.program)) << index;
            ++index;
        }
        state.bindTexture(2, 0);
        target.release();
    };
    ASSERT_EQ(frameAt(100.0), 0);
    ASSERT_EQ(effect.frames.size(), 1u);
    expectHostState();
}

}  // namespace
