/*
 * Advances a 2D fluid on the GPU as a chain of full-screen passes over ping-pong targets. init
 * builds the nine shader programs, and resize allocates the grid targets and zeroes them. step
 * then advects velocity and scalars, optionally injects a source image, applies forces and
 * optional vorticity confinement, and finally solves for pressure and projects the velocity. Each
 * pass binds its inputs to texture units, draws into a write target and swaps it, so the result is
 * the read side for the next pass. step does nothing until every target exists, so a successful
 * resize must come first.
 */
#include "fluid/fluid_solver.h"

#include <algorithm>

#include "fluid/fluid_programs.glsl.h"
#include "gl/fullscreen_pass.h"
#include "gl/gl_api.h"

namespace fluid {

namespace {

// Unbinds GL_TEXTURE_2D on each unit in [first, last] (no call for a unit
// the frame already left empty).
void unbindUnits(gl::DrawState& state, int first, int last) {
    for (int unit = first; unit <= last; ++unit) state.bindTexture(unit, 0);
}

}  // namespace

bool FluidSolver::init() {
    struct Entry {
        gl::ShaderProgram* program;
        const char* text;
        const char* label;
    };
    // Pairs each program member with its embedded shader text and label; the array order is the
    // build order.
    const Entry entries[] = {
        {&advectVelocity, kFluidAdvectVelocity, "fluid_advv"},
        {&advectScalars, kFluidAdvectScalars, "fluid_advs"},
        {&inject, kFluidInject, "fluid_inject"},
        {&forces, kFluidForces, "fluid_forces"},
        {&curlProgram, kFluidCurl, "fluid_curl"},
        {&vorticity, kFluidVorticity, "fluid_vort"},
        {&divergenceProgram, kFluidDivergence, "fluid_div"},
        {&jacobi, kFluidJacobi, "fluid_jacobi"},
        {&gradient, kFluidGradient, "fluid_grad"},
    };
    for (const Entry& entry : entries) {
        // A failure leaves the programs built before it in place, and release gives them back
        // along with the rest.
        if (!entry.program->build(entry.text, entry.label, nullptr)) return false;
    }
    return true;
}

void FluidSolver::release() {
    advectVelocity.release();
    advectScalars.release();
    inject.release();
    forces.release();
    curlProgram.release();
    vorticity.release();
    divergenceProgram.release();
    jacobi.release();
    gradient.release();
    velocity.release();
    scalars.release();
    pressure.release();
    divergence.release();
    curl.release();
    // With the size zeroed, any later resize differs from the stored size, because its sides are
    // at least 8, so it reallocates.
    gridWidth = 0;
    gridHeight = 0;
}

bool FluidSolver::gridComplete() const {
    return velocity.targets[0].framebuffer != 0 && velocity.targets[1].framebuffer != 0 &&
           scalars.targets[0].framebuffer != 0 && scalars.targets[1].framebuffer != 0 &&
           pressure.targets[0].framebuffer != 0 && pressure.targets[1].framebuffer != 0 &&
           divergence.framebuffer != 0 && curl.framebuffer != 0;
}

bool FluidSolver::resize(int width, int height) {
    // For example, resize(3, 600) gives an 8×600 grid.
    width = std::max(width, 8);
    height = std::max(height, 8);
    // A grid with any target missing is not "unchanged": asking again retries
    // the targets that failed instead of leaving the solver dead.
    if (width == gridWidth && height == gridHeight && gridComplete()) return false;
    // The size is stored even if an ensure below fails, so the gridComplete check is what makes a
    // repeat call try again.
    gridWidth = width;
    gridHeight = height;
    const GLenum filter = GL_LINEAR;
    const GLenum wrap = GL_CLAMP_TO_EDGE;
    // Velocity has two half-float channels and scalars four; pressure, divergence and curl have
    // one each. Linear filtering serves the advection's bilinear back-trace.
    for (gl::RenderTarget& target : velocity.targets) target.ensure(width, height, GL_RG16F, filter, wrap);
    for (gl::RenderTarget& target : scalars.targets) target.ensure(width, height, GL_RGBA16F, filter, wrap);
    for (gl::RenderTarget& target : pressure.targets) target.ensure(width, height, GL_R16F, filter, wrap);
    divergence.ensure(width, height, GL_R16F, filter, wrap);
    curl.ensure(width, height, GL_R16F, filter, wrap);
    // Every reallocation, including a retry at the same size, starts all fields at zero.
    clear();
    return true;
}

void FluidSolver::clear() {
    static const GLfloat kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The caller's framebuffer binding is saved here and restored after the loop, so clearing does
    // not change where the caller draws.
    GLint saved = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    const gl::RenderTarget* targets[] = {&velocity.targets[0], &velocity.targets[1],
                                         &scalars.targets[0],  &scalars.targets[1],
                                         &pressure.targets[0], &pressure.targets[1],
                                         &divergence,          &curl};
    for (const gl::RenderTarget* target : targets) {
        // Skipping missing targets lets clear run on a partly allocated grid.
        if (target->framebuffer == 0) continue;
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
        glApi.glClearBufferfv(GL_COLOR, 0, kZero);
    }
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved));
}

void FluidSolver::step(gl::DrawState& state, const FluidStepParams& params, GLuint sourceTexture,
                       GLuint sourceVelocityTexture, float sourceScale, float injectVelocity) {
    // Every pass would draw into or read from a missing target otherwise.
    if (!gridComplete()) return;

    // Stale bindings on the units the passes use could alias a destination.
    unbindUnits(state, 0, 3);

    // One texel in texture coordinates, e.g. a grid 256 wide gives tx = 1/256 ≈ 0.0039.
    const float tx = 1.0f / static_cast<float>(gridWidth);
    const float ty = 1.0f / static_cast<float>(gridHeight);

    // Velocity advection.
    advectVelocity.use(state);
    // The velocity field is advected along itself, reading the read side and writing the other.
    state.bindTexture(0, velocity.read().texture);
    advectVelocity.setInt("uVel", 0);
    advectVelocity.setVec2("uTexel", tx, ty);
    advectVelocity.setFloat("uDt", params.dt);
    advectVelocity.setFloat("uDiss", params.velocityDissipation);
    gl::drawInto(state, velocity.write());
    // After the swap, read() is the advected velocity that the scalar pass below uses.
    velocity.swap();

    // Scalar advection along the velocity just advected.
    advectScalars.use(state);
    state.bindTexture(0, velocity.read().texture);
    state.bindTexture(1, scalars.read().texture);
    advectScalars.setInt("uVel", 0);
    advectScalars.setInt("uSrc", 1);
    advectScalars.setVec2("uTexel", tx, ty);
    advectScalars.setFloat("uDt", params.dt);
    advectScalars.setVec4("uDiss", params.scalarDissipation[0], params.scalarDissipation[1],
                          params.scalarDissipation[2], params.scalarDissipation[3]);
    gl::drawInto(state, scalars.write());
    scalars.swap();

    // Injection of the emission image.
    if (sourceTexture != 0) {
        // Runs only with a source, so uHasSource is always 1 here; without a source the scalars
        // keep their advected values.
        inject.use(state);
        state.bindTexture(0, scalars.read().texture);
        state.bindTexture(1, sourceTexture);
        inject.setInt("uS", 0);
        inject.setInt("uSource", 1);
        inject.setFloat("uScale", sourceScale);
        inject.setInt("uHasSource", 1);
        gl::drawInto(state, scalars.write());
        scalars.swap();
    }

    // Forces. Without a source the units get harmless stand-ins that the
    // program ignores, so no sampler ever reads a stale texture.
    forces.use(state);
    state.bindTexture(0, velocity.read().texture);
    state.bindTexture(1, scalars.read().texture);
    state.bindTexture(2, sourceTexture != 0 ? sourceTexture : scalars.read().texture);
    state.bindTexture(3, sourceVelocityTexture != 0 ? sourceVelocityTexture : velocity.read().texture);
    forces.setInt("uVel", 0);
    forces.setInt("uS", 1);
    forces.setInt("uSource", 2);
    forces.setInt("uSrcVel", 3);
    forces.setInt("uHasSource", sourceTexture != 0 ? 1 : 0);
    forces.setInt("uHasSrcVel", sourceVelocityTexture != 0 ? 1 : 0);
    forces.setFloat("uDt", params.dt);
    forces.setFloat("uBuoy", params.buoyancy);
    forces.setFloat("uWeight", params.weight);
    forces.setFloat("uTurb", params.turbulence);
    forces.setFloat("uTurbScale", params.turbulenceScale);
    forces.setVec2("uWind", params.wind[0], params.wind[1]);
    forces.setFloat("uInjVel", injectVelocity);
    forces.setFloat("uTime", params.noiseTime);
    // Width over height, e.g. a 512×256 grid gives (2, 1).
    forces.setVec2("uAspect", static_cast<float>(gridWidth) / static_cast<float>(gridHeight), 1.0f);
    gl::drawInto(state, velocity.write());
    velocity.swap();
    // The stand-in on unit 3 is the velocity texture that later passes write.
    unbindUnits(state, 2, 3);

    // Vorticity confinement.
    if (params.vorticity > 0.0f) {
        // Curl goes into a single target with no swap, because only the vorticity pass below reads
        // it. When vorticity is 0 or below, both passes are skipped and velocity goes straight to
        // divergence.
        curlProgram.use(state);
        state.bindTexture(0, velocity.read().texture);
        curlProgram.setInt("uVel", 0);
        gl::drawInto(state, curl);

        vorticity.use(state);
        state.bindTexture(0, velocity.read().texture);
        state.bindTexture(1, curl.texture);
        vorticity.setInt("uVel", 0);
        vorticity.setInt("uCurl", 1);
        vorticity.setFloat("uEps", params.vorticity);
        vorticity.setFloat("uDt", params.dt);
        gl::drawInto(state, velocity.write());
        velocity.swap();
    }

    // Divergence.
    divergenceProgram.use(state);
    state.bindTexture(0, velocity.read().texture);
    divergenceProgram.setInt("uVel", 0);
    gl::drawInto(state, divergence);

    // Pressure: Jacobi iterations from the pressure the last step left.
    jacobi.use(state);
    jacobi.setInt("uP", 0);
    jacobi.setInt("uDiv", 1);
    state.bindTexture(1, divergence.texture);
    for (int i = 0; i < params.pressureIterations; ++i) {
        state.bindTexture(0, pressure.read().texture);
        gl::drawInto(state, pressure.write());
        pressure.swap();
    }

    // Projection.
    gradient.use(state);
    // The projected velocity written here becomes velocityTexture() after the swap.
    state.bindTexture(0, pressure.read().texture);
    state.bindTexture(1, velocity.read().texture);
    gradient.setInt("uP", 0);
    gradient.setInt("uVel", 1);
    gl::drawInto(state, velocity.write());
    velocity.swap();
}

}  // namespace fluid
