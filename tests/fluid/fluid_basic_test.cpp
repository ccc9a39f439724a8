/*
 * Builds the solver and a vertex array, runs one step on a fresh 24 x 16 grid with no source
 * textures, and checks for GL errors and a velocity field that is still zero.
 */
#include <vector>

#include "fluid/fluid_solver.h"
#include "support/gl_test.h"

namespace {

class FluidBasic : public testsupport::GlTest {};

TEST_F(FluidBasic, BuildsAllProgramsAndStepsAZeroGrid) {
    fluid::FluidSolver solver;
    ASSERT_TRUE(solver.init());
    gl::DrawState state;
    ASSERT_TRUE(state.createVertexArray());
    ASSERT_TRUE(solver.resize(24, 16));
    fluid::FluidStepParams params;
    params.dt = 1.0f / 60.0f;
    params.buoyancy = 5.0f;
    params.pressureIterations = 10;
    solver.step(state, params, 0, 0, 1.0f, 0.15f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (float value : testsupport::readTexture(solver.velocityTexture(), 24, 16)) {
        // readTexture gives four floats per texel, and a two-channel target reads back blue 0 and
        // alpha 1.
        EXPECT_TRUE(value == 0.0f || value == 1.0f);
    }
    state.resetState();
    state.deleteVertexArray();
    solver.release();
}

}  // namespace
