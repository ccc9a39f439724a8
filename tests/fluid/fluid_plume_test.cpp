// A plume with the effect's kind of settings: heat from a strip at the
// bottom must rise, stay finite and bounded. Writes fluid_plume.png (heat
// red, smoke green) for a person to look at.
#include <cmath>

#include "fluid_fixture.h"

namespace {

using fluidref::Grid;

constexpr int kW = 48;
constexpr int kH = 64;

// Heat-weighted mean row of the heat channel.
float heatCentroidRow(const Grid& s) {
    // Doubles accumulate heat times row over all 48 x 64 cells, and a field with no heat returns
    // -1; heat spread evenly over rows 2 to 5 gives 3.5.
    double weighted = 0.0, total = 0.0;
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i) {
            weighted += static_cast<double>(s.at(i, j, 0)) * j;
            total += s.at(i, j, 0);
        }
    return total > 0.0 ? static_cast<float>(weighted / total) : -1.0f;
}

class FluidPlume : public fluidtest::SolverTest {};

TEST_F(FluidPlume, HeatFromABottomStripRisesAndStaysBounded) {
    ASSERT_TRUE(solver.resize(kW, kH));
    Grid source(kW, kH, 4), sourceVelocity(kW, kH, 2);
    // A strip 16 cells wide in rows 2 to 5, centred horizontally, with heat 1.5, smoke 0.3, full
    // alpha and an upward source velocity of 30.
    for (int j = 2; j < 6; ++j)
        for (int i = 16; i < 32; ++i) {
            source.at(i, j, 0) = 1.5f;
            source.at(i, j, 1) = 0.3f;
            source.at(i, j, 3) = 1.0f;
            sourceVelocity.at(i, j, 1) = 30.0f;
        }
    gl::RenderTarget sourceTarget, velocityTarget;
    const GLuint sourceTex = makeSource(sourceTarget, source);
    const GLuint velocityTex = makeSource(velocityTarget, sourceVelocity);

    fluid::FluidStepParams params;
    params.dt = 1.0f / 60.0f;
    params.velocityDissipation = 0.985f;
    params.scalarDissipation[0] = 0.975f;
    params.scalarDissipation[1] = 0.985f;
    params.scalarDissipation[2] = 0.97f;
    params.scalarDissipation[3] = 0.97f;
    params.buoyancy = 120.0f;
    params.weight = 5.0f;
    params.vorticity = 9.0f;
    params.turbulence = 18.0f;
    params.turbulenceScale = 3.0f;
    params.pressureIterations = 20;

    float early = 0.0f;
    for (int n = 1; n <= 90; ++n) {
        // noiseTime advances by the same 1/60 as dt, so 90 steps cover 1.5 time units.
        params.noiseTime = n / 60.0f;
        step(params, sourceTex, velocityTex, 1.0f, 0.15f);
        if (n == 10) early = heatCentroidRow(scalars());
    }
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const Grid s = scalars();
    const Grid v = velocity();
    const float late = heatCentroidRow(s);
    // After 10 steps the centroid must be above row 3, which also rules out the -1 of an empty
    // field; by step 90 it must have climbed more than 5 rows further.
    EXPECT_GT(early, 3.0f);
    EXPECT_GT(late, early + 5.0f) << "the heat rises";
    float upper = 0.0f;
    for (int j = kH / 2; j < kH; ++j)
        for (int i = 0; i < kW; ++i) upper += s.at(i, j, 0);
    EXPECT_GT(upper, 1.0f) << "heat reached the upper half";
    for (float value : s.data) {
        ASSERT_TRUE(std::isfinite(value));
        ASSERT_GE(value, 0.0f);
        // 8 is the clamp that injection applies to every scalar channel.
        ASSERT_LE(value, 8.0f);
    }
    for (float value : v.data) {
        ASSERT_TRUE(std::isfinite(value));
        // 400 is a loose cap on velocity magnitude against blow-up under strong buoyancy and
        // turbulence.
        ASSERT_LE(std::fabs(value), 400.0f);
    }

    fxhost::Image image;
    image.width = kW;
    image.height = kH;
    image.rgba.assign(static_cast<std::size_t>(kW) * kH * 4, 0);
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i) {
            std::uint8_t* p = image.pixel(i, j);
            // Heat and smoke are divided by the source heat of 1.5, so the injected heat level
            // maps to 255; blue stays 0 from the assign above.
            p[0] = static_cast<std::uint8_t>(std::min(s.at(i, j, 0) / 1.5f, 1.0f) * 255.0f);
            p[1] = static_cast<std::uint8_t>(std::min(s.at(i, j, 1) / 1.5f, 1.0f) * 255.0f);
            p[3] = 255;
        }
    testsupport::savePng("fluid_plume.png", image);
}

}  // namespace
