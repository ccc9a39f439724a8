#pragma once
// Pieces shared by the GL toolkit tests: a fixture owning the empty vertex
// array every draw needs, a way to run a small fragment program over a
// table of inputs, and swapping a GlApi entry for a recording wrapper.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gl/draw_state.h"
#include "gl/fullscreen_pass.h"
#include "gl/gl_api.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "host/host_gl.h"
#include "support/gl_test.h"

namespace gltest {

using Vec4 = std::array<float, 4>;

// Takes every pending error off the queue; returns the first one.
inline GLenum drainErrors() {
    GLenum first = GL_NO_ERROR;
    for (int i = 0; i < 32; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

inline GLint getInt(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

class ToolkitTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        drainErrors();
        ASSERT_TRUE(state.createVertexArray());
    }
    void TearDown() override {
        state.resetState();
        state.deleteVertexArray();
        EXPECT_EQ(drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Builds program, failing the test (with the driver's log) if it does not.
    static void buildOrFail(gl::ShaderProgram& program, const std::string& fragment,
                            const char* label = "test_prog") {
        ASSERT_TRUE(program.build(fragment.c_str(), label)) << program.log;
    }

    // An RGBA32F texture holding the given texels (rows bottom-up).
    static gl::TextureRecord uploadTexture(const std::vector<Vec4>& texels, int width, int height) {
        gl::TextureRecord record;
        EXPECT_TRUE(gl::createTexture2D(record, width, height, GL_RGBA32F, GL_NEAREST,
                                        GL_CLAMP_TO_EDGE, texels.data(), GL_RGBA, GL_FLOAT,
                                        false));
        return record;
    }

    // Runs `body` once per texel of a width x height RGBA32F target. The body
    // sees `vec4 a` and `vec4 b` (the inputs of its texel) and the shared
    // library, and assigns fragColor. Returns the texels, rows bottom-up.
    std::vector<Vec4> evaluate(const std::string& body, const std::vector<Vec4>& a,
                               const std::vector<Vec4>& b, int width, int height) {
        const std::string fragment =
            "#version 410 core\n"
            "//#include common\n"
            "uniform sampler2D uA;\n"
            "uniform sampler2D uB;\n"
            "in vec2 vUV;\n"
            "out vec4 fragColor;\n"
            "void main() {\n"
            "    ivec2 px = ivec2(gl_FragCoord.xy);\n"
            "    vec4 a = texelFetch(uA, px, 0);\n"
            "    vec4 b = texelFetch(uB, px, 0);\n"
            "    fragColor = vec4(0.0);\n" +
            body + "\n}\n";
        std::vector<Vec4> out;
        gl::ShaderProgram program;
        buildOrFail(program, fragment);
        if (program.program == 0) return out;
        std::vector<Vec4> bTexels = b.empty() ? std::vector<Vec4>(a.size(), Vec4{}) : b;
        gl::TextureRecord texA = uploadTexture(a, width, height);
        gl::TextureRecord texB = uploadTexture(bTexels, width, height);
        gl::RenderTarget target;
        target.ensure(width, height, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE);
        program.use();
        state.bindTexture(0, texA.texture);
        state.bindTexture(1, texB.texture);
        program.setInt("uA", 0);
        program.setInt("uB", 1);
        gl::drawInto(state, target);
        const std::vector<float> raw = testsupport::readTexture(target.texture, width, height);
        for (std::size_t i = 0; i + 3 < raw.size(); i += 4)
            out.push_back(Vec4{raw[i], raw[i + 1], raw[i + 2], raw[i + 3]});
        state.resetState();
        target.release();
        glDeleteTextures(1, &texA.texture);
        glDeleteTextures(1, &texB.texture);
        program.release();
        return out;
    }

    gl::DrawState state;
};

// Puts a wrapper into one GlApi slot for the lifetime of the guard.
template <typename Fn>
class ApiSwap {
public:
    ApiSwap(Fn& slot, Fn wrapper, Fn& saved) : slot_(slot), saved_(saved) {
        saved_ = slot_;
        slot_ = wrapper;
    }
    ~ApiSwap() { slot_ = saved_; }
    ApiSwap(const ApiSwap&) = delete;
    ApiSwap& operator=(const ApiSwap&) = delete;

private:
    Fn& slot_;
    Fn& saved_;
};

}  // namespace gltest
