#pragma once
// FluidSolver: 2D stable fluids on the GPU. Velocity (RG16F) and four
// scalars (RGBA16F: heat, smoke, two more) on a grid of cells, advanced by
// a fixed list of full-screen passes. Velocities are in cells per unit of
// step time; positions are texture coordinates over the grid.
// The nine passes are the fluid/*.frag.glsl files, embedded at build time.
// Grid spacing is one cell in every difference operator (central
// differences halved, Jacobi weight 0.25), so velocity, divergence and
// pressure are in cell units whatever the grid size. The passes that read
// cells and their four neighbours read them exactly (texelFetch, the
// neighbour of a border cell being that border cell); only the advection's
// back-traced point is sampled bilinearly. Both amount to clamp-to-edge:
// the borders are open, zero-gradient edges. The source images given to
// step are grid-sized, read cell by cell.
#include "gl/draw_state.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"

namespace fluid {

struct FluidStepParams {
    float dt = 0.0f;
    float velocityDissipation = 1.0f;
    float scalarDissipation[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float buoyancy = 0.0f;
    float weight = 0.0f;
    float vorticity = 0.0f;
    float turbulence = 0.0f;
    float turbulenceScale = 1.0f;
    float wind[2] = {0.0f, 0.0f};
    int pressureIterations = 0;
    float noiseTime = 0.0f;
};

class FluidSolver {
public:
    FluidSolver() = default;
    FluidSolver(const FluidSolver&) = delete;
    FluidSolver& operator=(const FluidSolver&) = delete;

    // Builds the nine programs in order, stopping at the first failure.
    bool init();
    // Gives back every program and grid target; safe twice.
    void release();
    // Sizes the grid (at least 8 cells a side). True when it (re)allocated,
    // which also cleared every field; false when nothing changed. A grid
    // with any target missing counts as changed, so asking again retries.
    bool resize(int width, int height);
    // Zeroes all eight grid targets; keeps the allocation and the viewport.
    void clear();
    // One solver step. Must be called with blending off; leaves the last
    // target drawn bound with its viewport. Draws nothing unless all eight
    // grid targets exist.
    void step(gl::DrawState& state, const FluidStepParams& params, GLuint sourceTexture,
              GLuint sourceVelocityTexture, float sourceScale, float injectVelocity);

    // Current fields, read by other passes after a step.
    GLuint velocityTexture() const { return velocity.read().texture; }
    GLuint scalarTexture() const { return scalars.read().texture; }

    int gridWidth = 0;
    int gridHeight = 0;
    gl::DoubleTarget velocity;
    gl::DoubleTarget scalars;
    gl::DoubleTarget pressure;
    gl::RenderTarget divergence;
    gl::RenderTarget curl;

    gl::ShaderProgram advectVelocity;  // fluid_advv
    gl::ShaderProgram advectScalars;   // fluid_advs
    gl::ShaderProgram inject;          // fluid_inject
    gl::ShaderProgram forces;          // fluid_forces
    gl::ShaderProgram curlProgram;     // fluid_curl
    gl::ShaderProgram vorticity;       // fluid_vort
    gl::ShaderProgram divergenceProgram;  // fluid_div
    gl::ShaderProgram jacobi;          // fluid_jacobi
    gl::ShaderProgram gradient;        // fluid_grad

private:
    bool gridComplete() const;
};

}  // namespace fluid
