// The GPU solver against the CPU model of the same step, on a non-square
// grid seeded with fields that exercise every pass.
#include <cmath>
#include <cstdio>
#include <string>

#include "fluid_fixture.h"

namespace {

using fluidref::Grid;
using fluidtest::maxAbs;
using fluidtest::maxDifference;

constexpr int kWidth = 24;
constexpr int kHeight = 16;
constexpr float kTau = 6.28318530718f;

struct Seeds {
    Grid velocity{kWidth, kHeight, 2};
    Grid scalars{kWidth, kHeight, 4};
    Grid pressure{kWidth, kHeight, 1};
    Grid source{kWidth, kHeight, 4};
    Grid sourceVelocity{kWidth, kHeight, 2};
};

Seeds makeSeeds() {
    Seeds s;
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
            const float x = (i + 0.5f) / kWidth;
            const float y = (j + 0.5f) / kHeight;
            // A swirl (curl) plus a bulge (divergence), up to ~16 cells per unit.
            const float dx = i - 11.0f, dy = j - 7.0f;
            const float swirl = 6.0f * std::exp(-(dx * dx + dy * dy) / 30.0f);
            s.velocity.at(i, j, 0) = -dy * swirl * 0.5f + 4.0f * std::cos(kTau * 2.0f * x);
            s.velocity.at(i, j, 1) = dx * swirl * 0.5f + 3.0f * std::sin(kTau * y) + 2.0f;
            const float blob = std::exp(-((i - 9.0f) * (i - 9.0f) + (j - 5.0f) * (j - 5.0f)) / 10.0f);
            s.scalars.at(i, j, 0) = 5.0f * blob + 0.25f * static_cast<float>(i % 3);
            s.scalars.at(i, j, 1) = 2.0f * std::exp(-((i - 15.0f) * (i - 15.0f) + (j - 10.0f) * (j - 10.0f)) / 14.0f);
            s.scalars.at(i, j, 2) = 0.1f * static_cast<float>((i + 2 * j) % 7);
            s.scalars.at(i, j, 3) = 1.0f + 0.05f * static_cast<float>(j);
            s.pressure.at(i, j, 0) = 0.4f * std::sin(kTau * x) * std::cos(kTau * 0.5f * y);
            // An emitter along the bottom rows with varying alpha, and one
            // cell hot enough to hit the 8 ceiling.
            if (j < 4 && i > 3 && i < 20) {
                s.source.at(i, j, 0) = 2.0f + 0.25f * static_cast<float>(i % 4);
                s.source.at(i, j, 1) = 1.5f;
                s.source.at(i, j, 2) = 0.5f;
                s.source.at(i, j, 3) = 0.2f + 0.2f * static_cast<float>(i % 5);
            }
            s.sourceVelocity.at(i, j, 0) = 5.0f * std::sin(static_cast<float>(i));
            s.sourceVelocity.at(i, j, 1) = 20.0f + static_cast<float>(j);
        }
    s.source.at(12, 2, 0) = 10.0f;
    s.source.at(12, 2, 3) = 1.0f;
    s.velocity.quantise();
    s.scalars.quantise();
    s.pressure.quantise();
    s.source.quantise();
    s.sourceVelocity.quantise();
    return s;
}

fluid::FluidStepParams gpuParams(float vorticity) {
    fluid::FluidStepParams params;
    params.dt = 0.05f;
    params.velocityDissipation = 0.985f;
    params.scalarDissipation[0] = 0.97f;
    params.scalarDissipation[1] = 0.985f;
    params.scalarDissipation[2] = 0.96f;
    params.scalarDissipation[3] = 0.95f;
    params.buoyancy = 6.0f;
    params.weight = 1.5f;
    params.vorticity = vorticity;
    params.turbulence = 0.0f;
    params.turbulenceScale = 3.0f;
    params.wind[0] = 1.5f;
    params.wind[1] = -0.75f;
    params.pressureIterations = 12;
    params.noiseTime = 0.7f;
    return params;
}

fluidref::Params modelParams(const fluid::FluidStepParams& params, fluidref::Rounding rounding) {
    fluidref::Params ref;
    ref.dt = params.dt;
    ref.velocityDissipation = params.velocityDissipation;
    for (int k = 0; k < 4; ++k) ref.scalarDissipation[k] = params.scalarDissipation[k];
    ref.buoyancy = params.buoyancy;
    ref.weight = params.weight;
    ref.vorticity = params.vorticity;
    ref.wind[0] = params.wind[0];
    ref.wind[1] = params.wind[1];
    ref.pressureIterations = params.pressureIterations;
    ref.sourceScale = 1.0f;
    ref.injectVelocity = 0.15f;
    ref.rounding = rounding;
    return ref;
}

class FluidReference : public fluidtest::SolverTest {
protected:
    // Allocates the grid, finds the GPU's half rounding, seeds the solver
    // and the model alike and creates the two source textures.
    void seed() {
        ASSERT_TRUE(solver.resize(kWidth, kHeight));
        rounding = storeRounding();
        seeds = makeSeeds();
        fluidtest::upload(solver.velocity.read().texture, seeds.velocity);
        fluidtest::upload(solver.scalars.read().texture, seeds.scalars);
        fluidtest::upload(solver.pressure.read().texture, seeds.pressure);
        source = makeSource(sourceTarget, seeds.source);
        sourceVelocity = makeSource(sourceVelocityTarget, seeds.sourceVelocity);
        model.velocity = seeds.velocity;
        model.scalars = seeds.scalars;
        model.pressure = seeds.pressure;
    }

    void stepBoth(const fluid::FluidStepParams& params) {
        step(params, source, sourceVelocity, 1.0f, 0.15f);
        fluidref::step(model, modelParams(params, rounding), &seeds.source, &seeds.sourceVelocity);
    }

    // Compares one field, allowing `ulps` half-precision steps of the
    // field's own magnitude (half keeps 11 significant bits).
    void expectClose(const std::string& what, const Grid& gpu, const Grid& cpu, float ulps) {
        const float scale = std::max(maxAbs(cpu), 1.0f);
        const float tolerance = ulps * scale / 1024.0f;
        const float worst = maxDifference(gpu, cpu);
        std::printf("  %-10s max|ref| %8.4f  max error %.6f  (tolerance %.6f)\n", what.c_str(), maxAbs(cpu), worst,
                    tolerance);
        EXPECT_LE(worst, tolerance) << what;
    }

    void expectAllClose(float ulps, bool withCurl) {
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        expectClose("velocity", velocity(), model.velocity, ulps);
        expectClose("scalars", scalars(), model.scalars, ulps);
        expectClose("pressure", pressure(), model.pressure, ulps);
        expectClose("divergence", divergence(), model.divergence, ulps);
        if (withCurl) expectClose("curl", curl(), model.curl, ulps);
        // Agreement on empty fields would prove little.
        EXPECT_GT(maxAbs(model.divergence), 1.0f);
        if (withCurl) {
            EXPECT_GT(maxAbs(model.curl), 1.0f);
        }
    }

    fluidref::Rounding rounding = fluidref::Rounding::NearestEven;
    Seeds seeds;
    gl::RenderTarget sourceTarget, sourceVelocityTarget;
    GLuint source = 0;
    GLuint sourceVelocity = 0;
    fluidref::State model{kWidth, kHeight};
};

// Every pass, vorticity confinement included, one step from the seeds, then
// five more with the model restarted from the GPU's persistent fields
// (velocity, scalars, pressure) each time: each step on its own must agree
// to a few half steps. Free-running, confinement would not stay this close:
// its normalised curl gradient flips direction on a one-step rounding
// difference where the gradient vanishes, so divergence is chaotic there.
TEST_F(FluidReference, EachStepWithConfinementMatchesTheCpuModel) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const fluid::FluidStepParams params = gpuParams(8.0f);
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        std::printf("step %d:\n", n);
        stepBoth(params);
        expectAllClose(3.0f, true);
        model.velocity = velocity();
        model.scalars = scalars();
        model.pressure = pressure();
    }
    // The fields have moved far from the seeds, so the steps did real work.
    EXPECT_GT(maxDifference(model.velocity, seeds.velocity), 5.0f);
    EXPECT_GT(maxDifference(model.scalars, seeds.scalars), 1.0f);
    // The hot source cell hit the ceiling; nothing exceeds it.
    for (float value : model.scalars.data) EXPECT_LE(value, 8.0f);
}

// Without confinement the model runs on its own state for six steps (the
// pressure carried from step to step included) and must still agree.
TEST_F(FluidReference, SeveralFreeRunningStepsMatchTheCpuModel) {
    ASSERT_NO_FATAL_FAILURE(seed());
    const fluid::FluidStepParams params = gpuParams(0.0f);
    stepBoth(params);
    std::printf("after 1 step:\n");
    {
        SCOPED_TRACE("after 1 step");
        expectAllClose(3.0f, false);
    }
    for (int n = 2; n <= 6; ++n) stepBoth(params);
    std::printf("after 6 steps:\n");
    SCOPED_TRACE("after 6 steps");
    expectAllClose(4.0f, false);
    EXPECT_GT(maxDifference(model.velocity, seeds.velocity), 5.0f);
    EXPECT_GT(maxDifference(model.scalars, seeds.scalars), 1.0f);
}

}  // namespace
