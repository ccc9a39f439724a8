#pragma once
// A built solver with a vertex array, and ways to put CPU grids into its
// half-float targets and read them back.
#include <vector>

#include "fluid/fluid_solver.h"
#include "fluid_reference.h"
#include "gl/fullscreen_pass.h"
#include "host/host_gl.h"
#include "support/gl_test.h"

namespace fluidtest {

inline GLenum pixelFormat(int channels) {
    return channels == 1 ? GL_RED : channels == 2 ? GL_RG : GL_RGBA;
}

// Uploads a grid into a texture of the same size. Values are rounded to
// half first so that the upload's own conversion cannot differ from ours.
inline void upload(GLuint texture, fluidref::Grid grid) {
    grid.quantise();
    GLint savedUnit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &savedUnit);
    glApi.glActiveTexture(GL_TEXTURE0);
    GLint savedTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, grid.width, grid.height, pixelFormat(grid.channels), GL_FLOAT,
                    grid.data.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
    glApi.glActiveTexture(static_cast<GLenum>(savedUnit));
}

// Reads the first `channels` channels of a texture into a grid.
inline fluidref::Grid download(GLuint texture, int width, int height, int channels) {
    const std::vector<float> rgba = testsupport::readTexture(texture, width, height);
    fluidref::Grid grid(width, height, channels);
    for (std::size_t cell = 0; cell < static_cast<std::size_t>(width) * height; ++cell)
        for (int k = 0; k < channels; ++k) grid.data[cell * channels + k] = rgba[cell * 4 + k];
    return grid;
}

class SolverTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        while (glGetError() != GL_NO_ERROR) {
        }
        ASSERT_TRUE(solver.init());
        ASSERT_TRUE(state.createVertexArray());
    }
    void TearDown() override {
        state.resetState();
        state.deleteVertexArray();
        solver.release();
        for (gl::RenderTarget* target : extraTargets) target->release();
    }

    int width() const { return solver.gridWidth; }
    int height() const { return solver.gridHeight; }

    fluidref::Grid velocity() { return download(solver.velocityTexture(), width(), height(), 2); }
    fluidref::Grid scalars() { return download(solver.scalarTexture(), width(), height(), 4); }
    fluidref::Grid pressure() { return download(solver.pressure.read().texture, width(), height(), 1); }
    fluidref::Grid divergence() { return download(solver.divergence.texture, width(), height(), 1); }
    fluidref::Grid curl() { return download(solver.curl.texture, width(), height(), 1); }

    // A texture of the grid's size for a source image.
    GLuint makeSource(gl::RenderTarget& target, const fluidref::Grid& grid) {
        const GLenum format = grid.channels == 4 ? GL_RGBA16F : GL_RG16F;
        EXPECT_TRUE(target.create(grid.width, grid.height, format, GL_LINEAR, GL_CLAMP_TO_EDGE));
        extraTargets.push_back(&target);
        upload(target.texture, grid);
        return target.texture;
    }

    // Finds how this GPU rounds what a pass stores into a half target: one
    // velocity advection at dt 0 scales (1, -1) by 1 + 2^-11 + 2^-13, which
    // lies between two halves, 0.625 of a step above 1. Needs a grid; clears it.
    fluidref::Rounding storeRounding() {
        fluidref::Grid ones(width(), height(), 2);
        for (std::size_t n = 0; n < ones.data.size(); n += 2) {
            ones.data[n] = 1.0f;
            ones.data[n + 1] = -1.0f;
        }
        upload(solver.velocity.read().texture, ones);
        solver.advectVelocity.use();
        state.bindTexture(0, solver.velocity.read().texture);
        solver.advectVelocity.setInt("uVel", 0);
        solver.advectVelocity.setFloat("uDt", 0.0f);
        solver.advectVelocity.setFloat("uDiss", 1.0f + 1.0f / 2048.0f + 1.0f / 8192.0f);
        gl::drawInto(state, solver.velocity.write());
        const fluidref::Grid out = download(solver.velocity.write().texture, width(), height(), 2);
        solver.clear();
        const float up = 1.0f + 1.0f / 1024.0f;
        if (out.data[0] == up && out.data[1] == -up) return fluidref::Rounding::NearestEven;
        EXPECT_EQ(out.data[0], 1.0f) << "unknown half rounding";
        EXPECT_EQ(out.data[1], -1.0f) << "unknown half rounding";
        return fluidref::Rounding::TowardZero;
    }

    void step(const fluid::FluidStepParams& params, GLuint source = 0, GLuint sourceVelocity = 0,
              float sourceScale = 1.0f, float injectVelocity = 0.15f) {
        solver.step(state, params, source, sourceVelocity, sourceScale, injectVelocity);
    }

    fluid::FluidSolver solver;
    gl::DrawState state;
    std::vector<gl::RenderTarget*> extraTargets;
};

// Largest |a - b| over all values.
inline float maxDifference(const fluidref::Grid& a, const fluidref::Grid& b) {
    float worst = 0.0f;
    for (std::size_t n = 0; n < a.data.size(); ++n) worst = std::max(worst, std::fabs(a.data[n] - b.data[n]));
    return worst;
}

inline float maxAbs(const fluidref::Grid& grid) {
    float worst = 0.0f;
    for (float value : grid.data) worst = std::max(worst, std::fabs(value));
    return worst;
}

}  // namespace fluidtest
