// Grid allocation, clearing and release, and steps on a missing or broken
// grid.
#include <string>
#include <vector>

#include "fluid_fixture.h"

namespace {

using fluidref::Grid;
using fluidtest::maxAbs;

class FluidLifecycle : public fluidtest::SolverTest {
protected:
    // Same order as the formats array in the resize test: velocity pair, scalar pair, pressure
    // pair, divergence, curl.
    std::vector<gl::RenderTarget*> targets() {
        return {&solver.velocity.targets[0], &solver.velocity.targets[1], &solver.scalars.targets[0],
                &solver.scalars.targets[1],  &solver.pressure.targets[0], &solver.pressure.targets[1],
                &solver.divergence,          &solver.curl};
    }

    // Writes a non-zero value into every texel of all eight targets.
    void fillAll(float value) {
        for (gl::RenderTarget* target : targets()) {
            // The channel count comes from the internal format; anything that is not RGBA16F or
            // RG16F (here the R16F targets) counts as one.
            const int channels = target->internalFormat == GL_RGBA16F ? 4 : target->internalFormat == GL_RG16F ? 2 : 1;
            Grid grid(target->width, target->height, channels);
            for (float& v : grid.data) v = value;
            fluidtest::upload(target->texture, grid);
        }
    }

    void expectAllZero(const std::string& when) {
        int index = 0;
        for (gl::RenderTarget* target : targets()) {
            // A released target has framebuffer 0, so a missing target fails here before its
            // texture is read.
            ASSERT_NE(target->framebuffer, 0u) << when << ": target " << index;
            const std::vector<float> rgba = testsupport::readTexture(target->texture, target->width, target->height);
            const int channels = target->internalFormat == GL_RGBA16F ? 4 : target->internalFormat == GL_RG16F ? 2 : 1;
            float worst = 0.0f;
            for (std::size_t n = 0; n < rgba.size(); ++n)
                if (static_cast<int>(n % 4) < channels) worst = std::max(worst, std::fabs(rgba[n]));
            EXPECT_EQ(worst, 0.0f) << when << ": target " << index;
            ++index;
        }
    }
};

TEST_F(FluidLifecycle, ResizeKeepsEightCellsASideAndReallocatesOnlyOnChange) {
    // A side below 8 is raised to 8, so 4 x 100 becomes 8 x 100; true reports that the targets
    // were allocated.
    EXPECT_TRUE(solver.resize(4, 100));
    EXPECT_EQ(solver.gridWidth, 8);
    EXPECT_EQ(solver.gridHeight, 100);
    const GLenum formats[] = {GL_RG16F, GL_RG16F, GL_RGBA16F, GL_RGBA16F, GL_R16F, GL_R16F, GL_R16F, GL_R16F};
    std::vector<GLuint> names;
    int index = 0;
    for (gl::RenderTarget* target : targets()) {
        EXPECT_NE(target->framebuffer, 0u) << index;
        EXPECT_EQ(target->width, 8) << index;
        EXPECT_EQ(target->height, 100) << index;
        EXPECT_EQ(target->internalFormat, formats[index]) << index;
        names.push_back(target->framebuffer);
        ++index;
    }
    expectAllZero("after the first resize");

    fillAll(0.5f);
    // Each of these requests resolves to the current 8 x 100 (4 and -3 are raised to 8), so resize
    // returns false and keeps every framebuffer name.
    EXPECT_FALSE(solver.resize(4, 100));
    EXPECT_FALSE(solver.resize(8, 100));
    EXPECT_FALSE(solver.resize(-3, 100));
    index = 0;
    for (gl::RenderTarget* target : targets()) EXPECT_EQ(target->framebuffer, names[index++]);
    // An unchanged size keeps the contents.
    EXPECT_EQ(velocity().at(3, 50, 1), 0.5f);

    // A real change reallocates at 30 x 20 and returns true, and the new targets read as zero.
    EXPECT_TRUE(solver.resize(30, 20));
    EXPECT_EQ(solver.gridWidth, 30);
    EXPECT_EQ(solver.gridHeight, 20);
    for (gl::RenderTarget* target : targets()) {
        EXPECT_EQ(target->width, 30);
        EXPECT_EQ(target->height, 20);
    }
    expectAllZero("after a resize to a new size");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FluidLifecycle, ClearZeroesEverythingAndKeepsAllocationBindingAndViewport) {
    ASSERT_TRUE(solver.resize(16, 10));
    // Make the pair indices differ from their starting values.
    solver.velocity.swap();
    solver.pressure.swap();
    fillAll(3.0f);
    std::vector<GLuint> names;
    for (gl::RenderTarget* target : targets()) names.push_back(target->framebuffer);

    gl::RenderTarget host;
    ASSERT_TRUE(host.create(5, 5, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    // A host framebuffer and an odd viewport, which must still be in place after clear returns.
    glViewport(1, 2, 3, 4);

    solver.clear();
    GLint framebuffer = 0, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(framebuffer), host.framebuffer);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[1], 2);
    EXPECT_EQ(viewport[2], 3);
    EXPECT_EQ(viewport[3], 4);
    EXPECT_EQ(solver.velocity.current, 1);
    EXPECT_EQ(solver.scalars.current, 0);
    EXPECT_EQ(solver.pressure.current, 1);
    int index = 0;
    for (gl::RenderTarget* target : targets()) EXPECT_EQ(target->framebuffer, names[index++]);
    expectAllZero("after clear");
    host.release();
}

TEST_F(FluidLifecycle, StepWithoutAGridDrawsNothing) {
    gl::RenderTarget host;
    ASSERT_TRUE(host.create(5, 5, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(0, 0, 5, 5);
    fluid::FluidStepParams params;
    params.dt = 0.1f;
    params.wind[1] = 50.0f;
    params.pressureIterations = 5;
    // No resize was made, so the grid is empty; even with wind and iterations set, the step must
    // leave the host's framebuffer and viewport alone and bind no texture.
    step(params);
    GLint framebuffer = 0, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLuint>(framebuffer), host.framebuffer);
    EXPECT_EQ(viewport[2], 5);
    EXPECT_EQ(state.highestUnit, -1) << "no texture was bound";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    host.release();
}

TEST_F(FluidLifecycle, AGridWithAnyTargetMissingIsNotSteppedAndResizeRebuildsIt) {
    ASSERT_TRUE(solver.resize(12, 9));
    fluid::FluidStepParams params;
    params.dt = 0.1f;
    params.wind[0] = 20.0f;
    const std::vector<gl::RenderTarget*> all = targets();
    for (std::size_t missing = 0; missing < all.size(); ++missing) {
        SCOPED_TRACE("missing target " + std::to_string(missing));
        // Refills every live target each round, so a step that did run would change a value the
        // check below reads.
        fillAll(0.25f);
        // Release zeroes this target's framebuffer, and that is what makes the grid incomplete.
        all[missing]->release();
        state.beginFrame(0);
        const int velocityCurrent = solver.velocity.current;
        step(params);
        // A skipped step neither swaps the velocity pair nor binds any texture unit.
        EXPECT_EQ(solver.velocity.current, velocityCurrent);
        EXPECT_EQ(state.highestUnit, -1) << "no pass ran";
        // The current velocity, where it survives, still holds what was written.
        if (solver.velocity.read().framebuffer != 0) {
            EXPECT_EQ(velocity().at(3, 3, 0), 0.25f);
        }
        // Asking for the same size again rebuilds the missing target.
        EXPECT_TRUE(solver.resize(12, 9));
        EXPECT_NE(all[missing]->framebuffer, 0u);
    }
    // The rebuilt grid is complete, cleared, and steps again.
    EXPECT_FALSE(solver.resize(12, 9));
    // All eight targets read zero although fillAll wrote 0.25 before the last release, so a
    // rebuild clears every target, not only the missing one.
    expectAllZero("after the rebuild");
    step(params);
    // wind[0] = 20 at dt 0.1 should add about 2, well above the bound.
    EXPECT_GT(maxAbs(velocity()), 1.0f) << "the rebuilt grid steps again";
}

TEST_F(FluidLifecycle, ReleaseEmptiesEverythingAndTheSolverCanStartAgain) {
    ASSERT_TRUE(solver.resize(10, 10));
    solver.velocity.swap();
    solver.release();
    EXPECT_EQ(solver.gridWidth, 0);
    EXPECT_EQ(solver.gridHeight, 0);
    // The index is back at 0 even though the pair was swapped before release.
    EXPECT_EQ(solver.velocity.current, 0);
    for (gl::RenderTarget* target : targets()) {
        EXPECT_EQ(target->framebuffer, 0u);
        EXPECT_EQ(target->texture, 0u);
    }
    const gl::ShaderProgram* programs[] = {&solver.advectVelocity, &solver.advectScalars, &solver.inject,
                                           &solver.forces,         &solver.curlProgram,   &solver.vorticity,
                                           &solver.divergenceProgram, &solver.jacobi,     &solver.gradient};
    // Every program handle is zeroed as well.
    for (const gl::ShaderProgram* program : programs) EXPECT_EQ(program->program, 0u);
    solver.release();  // safe twice

    ASSERT_TRUE(solver.init());
    EXPECT_TRUE(solver.resize(10, 10));
    fluid::FluidStepParams params;
    params.dt = 0.1f;
    params.wind[1] = 10.0f;
    step(params);
    // wind[1] = 10 over dt = 0.1 gives a vertical velocity of 10 * 0.1 = 1 at the centre cell,
    // which shows that init and resize fully restore the solver.
    EXPECT_NEAR(velocity().at(5, 5, 1), 1.0f, 0.01f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
