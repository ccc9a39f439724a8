// What a step must keep or skip, whatever the exact numbers: still fields
// stay still, projection removes divergence, injection clamps, sources are
// optional in the documented ways, and skipped passes leave their targets.
#include <cmath>
#include <functional>
#include <string>

#include "fluid_fixture.h"

namespace {

using fluidref::Grid;
using fluidtest::maxAbs;
using fluidtest::maxDifference;

// Every test here uses this 20 x 12 grid, which SetUp sizes the solver to; the aspect-ratio test
// resizes on its own.
constexpr int kW = 20;
constexpr int kH = 12;

// Fills channel k of cell (i, j) with value(i, j, k) and rounds to half, so CPU expectations built
// from the grid use the same numbers the texture holds after upload.
Grid makeGrid(int channels, const std::function<float(int i, int j, int k)>& value) {
    Grid grid(kW, kH, channels);
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i)
            for (int k = 0; k < channels; ++k) grid.at(i, j, k) = value(i, j, k);
    grid.quantise();
    return grid;
}

// dt 0 and no dissipation make both advections the identity (every sample
// lands on a texel centre), so a pass's own effect shows alone.
fluid::FluidStepParams stillParams() {
    fluid::FluidStepParams params;
    params.dt = 0.0f;
    params.velocityDissipation = 1.0f;
    // With no iterations the projection still runs, but only against whatever pressure is left in
    // the pair, which is zero after a clear.
    params.pressureIterations = 0;
    return params;
}

// The divergence the solver's operator measures, mirrored on the CPU.
float cpuDivergenceSum(const Grid& velocity) {
    float sum = 0.0f;
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i) {
            // Central differences with clamp-to-edge neighbours: at i = 0 the left sample is the
            // cell itself, so the term becomes 0.5 * (u(1, j) - u(0, j)); the other three borders
            // work the same way.
            const float r = velocity.at(std::min(i + 1, kW - 1), j, 0);
            const float l = velocity.at(std::max(i - 1, 0), j, 0);
            const float t = velocity.at(i, std::min(j + 1, kH - 1), 1);
            const float b = velocity.at(i, std::max(j - 1, 0), 1);
            sum += std::fabs(0.5f * (r - l + t - b));
        }
    return sum;
}

float absSum(const Grid& grid) {
    float sum = 0.0f;
    for (float value : grid.data) sum += std::fabs(value);
    return sum;
}

class FluidInvariants : public fluidtest::SolverTest {
protected:
    void SetUp() override {
        SolverTest::SetUp();
        ASSERT_TRUE(solver.resize(kW, kH));
    }

    // Every one of the eight grid targets, each read with its channel count.
    std::vector<Grid> allTargets() {
        // The order is velocity pair, scalar pair, pressure pair, divergence, curl, so the index
        // in expectAllZero's messages runs from 0 to 7 in that order.
        std::vector<Grid> grids;
        for (const gl::RenderTarget& t : solver.velocity.targets) grids.push_back(fluidtest::download(t.texture, kW, kH, 2));
        for (const gl::RenderTarget& t : solver.scalars.targets) grids.push_back(fluidtest::download(t.texture, kW, kH, 4));
        for (const gl::RenderTarget& t : solver.pressure.targets) grids.push_back(fluidtest::download(t.texture, kW, kH, 1));
        grids.push_back(divergence());
        grids.push_back(curl());
        return grids;
    }

    void expectAllZero(const std::string& when) {
        int index = 0;
        for (const Grid& grid : allTargets()) {
            EXPECT_EQ(maxAbs(grid), 0.0f) << when << ": target " << index;
            ++index;
        }
    }
};

TEST_F(FluidInvariants, AStillEmptyFieldStaysZeroThroughEveryPass) {
    fluid::FluidStepParams params;
    params.dt = 1.0f / 60.0f;
    params.velocityDissipation = 0.985f;
    params.buoyancy = 8.0f;
    params.weight = 2.0f;
    params.vorticity = 10.0f;
    // Turbulence stays 0 because it stirs even a still field; every other force here acts on zero
    // velocity or zero scalars and must add nothing.
    params.turbulence = 0.0f;
    params.turbulenceScale = 3.0f;
    params.pressureIterations = 20;
    params.noiseTime = 4.0f;
    // Three steps rather than one also check that nothing builds up from an earlier step's output.
    for (int n = 0; n < 3; ++n) step(params);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expectAllZero("after three steps");
}

TEST_F(FluidInvariants, ProjectionRemovesMostOfTheDivergence) {
    // Outflow from one point and inflow into another, plus a swirl.
    const Grid seed = makeGrid(2, [](int i, int j, int k) {
        // A is an outflow centred at (5, 6) and B, entering with a minus sign, an inflow at (14,
        // 5); the 0.5 * (-ay, ax) * a term adds a swirl round A.
        const float ax = i - 5.0f, ay = j - 6.0f, bx = i - 14.0f, by = j - 5.0f;
        const float a = std::exp(-(ax * ax + ay * ay) / 8.0f), b = std::exp(-(bx * bx + by * by) / 8.0f);
        return k == 0 ? 3.0f * (ax * a - bx * b) - 0.5f * ay * a : 3.0f * (ay * a - by * b) + 0.5f * ax * a;
    });
    fluidtest::upload(solver.velocity.read().texture, seed);
    fluid::FluidStepParams params = stillParams();
    params.pressureIterations = 60;
    step(params);
    // The divergence pass measured the field before projection.
    const float before = absSum(divergence());
    // The GPU divergence of the unprojected seed must match the CPU mirror to within 1 %, which
    // checks the operator before it serves as the yardstick.
    EXPECT_NEAR(before, cpuDivergenceSum(seed), 0.01f * before);
    const float cpuAfter = cpuDivergenceSum(velocity());
    // A second still step with no iterations measures the projected field
    // with the solver's own operator.
    params.pressureIterations = 0;
    // dt 0 makes advection the identity again, so this divergence pass sees exactly the field that
    // the first step projected.
    step(params);
    const float after = absSum(divergence());
    EXPECT_NEAR(after, cpuAfter, 0.02f * before);
    // A large starting sum keeps the 30 % bound below from passing on rounding noise alone.
    EXPECT_GT(before, 10.0f);
    // Sixty Jacobi iterations must remove at least 70 % of the summed divergence.
    EXPECT_LT(after, 0.3f * before);
}

TEST_F(FluidInvariants, InjectionAddsWeightedColourAndClampsEveryChannelAtEight) {
    struct Case {
        const char* name;
        float source[4];  // rgb, alpha
        float scale;
        float seed[4];
        float expected[4];
    };
    // The expected values follow min(seed + rgb * alpha * scale, 8) for colour, with the alpha
    // channel only clamped: in the second case 10 * 0.5 * 0.5 + 1 = 3.5 and 4 * 0.25 = 1; in the
    // first, 7.75 + 0.5 = 8.25 and the seed alpha 9 both clamp to 8.
    const Case cases[] = {
        {"heat 10 clamps to 8", {10, 3, 0.5f, 1}, 1, {0, 0, 7.75f, 9}, {8, 3, 8, 8}},
        {"alpha and scale weight it", {10, 4, 2, 0.5f}, 0.5f, {1, 0, 0, 0.25f}, {3.5f, 1, 0.5f, 0.25f}},
        {"alpha 0 adds nothing", {10, 10, 10, 0}, 1, {0.5f, 0.25f, 0, 0}, {0.5f, 0.25f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        solver.clear();
        gl::RenderTarget sourceTarget;
        const GLuint source = makeSource(sourceTarget, makeGrid(4, [&](int, int, int k) { return c.source[k]; }));
        fluidtest::upload(solver.scalars.read().texture, makeGrid(4, [&](int, int, int k) { return c.seed[k]; }));
        step(stillParams(), source, 0, c.scale);
        const Grid s = scalars();
        for (int k = 0; k < 4; ++k) {
            // Source and seed are uniform, so two opposite corner cells stand for the whole grid.
            EXPECT_FLOAT_EQ(s.at(0, 0, k), c.expected[k]) << "channel " << k;
            EXPECT_FLOAT_EQ(s.at(kW - 1, kH - 1, k), c.expected[k]) << "channel " << k;
        }
        sourceTarget.release();
    }
}

TEST_F(FluidInvariants, SourcesInjectOnlyInTheDocumentedCombinations) {
    const Grid sourceGrid = makeGrid(4, [](int i, int j, int k) {
        // Alpha cycles through 0, 0.25, 0.5, 0.75 and 1 along diagonals while rgb is 1, 1.5 and 2,
        // so both zero and full weights appear.
        return k == 3 ? 0.25f * static_cast<float>((i + j) % 5) : 1.0f + 0.5f * k;
    });
    // The source velocity is (10 - i, 20 + j); where alpha is 1, as at (3, 1), both sources
    // together give an expected (7, 21) * 0.15 = (1.05, 3.15).
    const Grid velocityGrid = makeGrid(2, [](int i, int j, int k) { return k == 0 ? 10.0f - i : 20.0f + j; });
    gl::RenderTarget sourceTarget, velocityTarget;
    const GLuint source = makeSource(sourceTarget, sourceGrid);
    const GLuint sourceVelocity = makeSource(velocityTarget, velocityGrid);

    struct Case {
        const char* name;
        bool withSource;
        bool withVelocity;
    };
    const Case cases[] = {
        {"neither", false, false},
        {"velocity source alone injects nothing", false, true},
        {"source alone injects scalars only", true, false},
        {"both inject scalars and velocity", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        solver.clear();
        step(stillParams(), c.withSource ? source : 0, c.withVelocity ? sourceVelocity : 0, 1.0f, 0.15f);
        const Grid s = scalars();
        const Grid v = velocity();
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                const float alpha = sourceGrid.at(i, j, 3);
                for (int k = 0; k < 3; ++k) {
                    // The product rgb * alpha is rounded to half as the scalar target stores it;
                    // at (1, 2), for example, channel 2 expects 2 * 0.75 = 1.5.
                    const float expected = c.withSource ? fluidref::toHalf(sourceGrid.at(i, j, k) * alpha) : 0.0f;
                    ASSERT_NEAR(s.at(i, j, k), expected, 1e-3f) << i << "," << j << " channel " << k;
                }
                // Injection never adds to the alpha channel, so it stays at the cleared 0.
                ASSERT_EQ(s.at(i, j, 3), 0.0f);
                for (int k = 0; k < 2; ++k) {
                    const float expected =
                        c.withSource && c.withVelocity ? velocityGrid.at(i, j, k) * 0.15f * alpha : 0.0f;
                    // Velocity comes only together with a scalar source, weighted by that source's
                    // alpha and the 0.15 injectVelocity argument.
                    ASSERT_NEAR(v.at(i, j, k), expected, 0.02f) << i << "," << j << " component " << k;
                }
            }
    }
    // Scalars swap once per step without a source and twice with one.
    solver.clear();
    const int scalarsBefore = solver.scalars.current;
    step(stillParams());
    EXPECT_NE(solver.scalars.current, scalarsBefore);
    // Two swaps from the already flipped index leave it flipped, so it still differs from
    // scalarsBefore; a single swap would have brought it back.
    step(stillParams(), source);
    EXPECT_NE(solver.scalars.current, scalarsBefore);
}

TEST_F(FluidInvariants, ConfinementRunsOnlyForPositiveVorticity) {
    const Grid swirl = makeGrid(2, [](int i, int j, int k) {
        const float x = i - 9.5f, y = j - 5.5f;
        // A counter-clockwise rotation (-y, x) weighted by a Gaussian g about the point (9.5,
        // 5.5), strongest near its centre.
        const float g = 4.0f * std::exp(-(x * x + y * y) / 10.0f);
        return k == 0 ? -y * g : x * g;
    });
    // The curl target is pre-filled with 0.75, so the value can survive only if no pass wrote the
    // target.
    const Grid marker = makeGrid(1, [](int, int, int) { return 0.75f; });
    for (float vorticity : {0.0f, -2.0f, 3.0f}) {
        SCOPED_TRACE("vorticity " + std::to_string(vorticity));
        solver.clear();
        fluidtest::upload(solver.velocity.read().texture, swirl);
        fluidtest::upload(solver.curl.texture, marker);
        fluid::FluidStepParams params = stillParams();
        params.dt = 0.02f;
        params.vorticity = vorticity;
        const int velocityBefore = solver.velocity.current;
        step(params);
        const Grid c = curl();
        if (vorticity > 0.0f) {
            // The curl of a counter-clockwise swirl is positive at its centre.
            EXPECT_GT(c.at(9, 5, 0), 1.0f);
            // An even count of swaps returns the pair index to where it was, while the odd count
            // without confinement leaves it flipped.
            EXPECT_EQ(solver.velocity.current, velocityBefore) << "four velocity passes";
        } else {
            EXPECT_EQ(maxDifference(c, marker), 0.0f);
            EXPECT_NE(solver.velocity.current, velocityBefore) << "three velocity passes";
        }
    }
}

TEST_F(FluidInvariants, ZeroIterationsProjectWithTheLeftOverPressure) {
    // Pressure is 0.125 i + 0.0625 j^2 and the flow is u = 1 + 0.25 i, v = 0, so the pressure
    // gradient differs between the axes and between rows.
    const Grid ramp = makeGrid(1, [](int i, int j, int) { return 0.125f * i + 0.0625f * j * j; });
    const Grid flow = makeGrid(2, [](int i, int, int k) { return k == 0 ? 1.0f + 0.25f * i : 0.0f; });
    // Negative counts behave as zero: no Jacobi pass runs and the pressure pair is not swapped.
    for (int iterations : {0, -3}) {
        SCOPED_TRACE("iterations " + std::to_string(iterations));
        solver.clear();
        fluidtest::upload(solver.pressure.read().texture, ramp);
        fluidtest::upload(solver.velocity.read().texture, flow);
        const int pressureBefore = solver.pressure.current;
        fluid::FluidStepParams params = stillParams();
        params.pressureIterations = iterations;
        step(params);
        EXPECT_EQ(solver.pressure.current, pressureBefore);
        EXPECT_EQ(maxDifference(pressure(), ramp), 0.0f);
        // The projection still subtracts the old pressure's gradient, with
        // clamp-to-edge neighbours at the borders.
        const Grid v = velocity();
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                // Interior cells see dx = 0.25 and dy = 0.25 j, so at (4, 5) the expected velocity
                // is (2 - 0.125, -0.625); at i = 0 the clamped dx halves to 0.125.
                const float dx = ramp.at(std::min(i + 1, kW - 1), j, 0) - ramp.at(std::max(i - 1, 0), j, 0);
                const float dy = ramp.at(i, std::min(j + 1, kH - 1), 0) - ramp.at(i, std::max(j - 1, 0), 0);
                ASSERT_NEAR(v.at(i, j, 0), flow.at(i, j, 0) - 0.5f * dx, 0.01f) << i << "," << j;
                ASSERT_NEAR(v.at(i, j, 1), -0.5f * dy, 0.01f) << i << "," << j;
            }
    }
    // Iterations start from that pressure, not from zero: one iteration over
    // a field without divergence averages the old pressure's neighbours.
    solver.clear();
    fluidtest::upload(solver.pressure.read().texture, ramp);
    fluid::FluidStepParams params = stillParams();
    params.pressureIterations = 1;
    step(params);
    // At (5, 5) the neighbours hold 2.0625, 2.3125, 1.625 and 2.875, which average 2.21875: the
    // centre's 2.1875 plus 0.03125 from the j^2 term, while the linear i term averages out.
    EXPECT_NEAR(pressure().at(5, 5, 0), ramp.at(5, 5, 0) + 0.0625f * 0.5f, 1e-3f);
}

TEST_F(FluidInvariants, TurbulenceStirsAStillFieldAndMovesWithNoiseTime) {
    fluid::FluidStepParams params = stillParams();
    params.dt = 0.05f;
    params.turbulence = 2.0f;
    params.turbulenceScale = 2.0f;
    params.noiseTime = 1.0f;
    step(params);
    const Grid first = velocity();
    EXPECT_GT(maxAbs(first), 0.01f);
    EXPECT_LT(maxAbs(first), 10.0f);
    solver.clear();
    params.noiseTime = 3.0f;
    step(params);
    // After a clear, the same step at a different noiseTime must give a different field.
    EXPECT_GT(maxDifference(velocity(), first), 0.01f);
}

TEST_F(FluidInvariants, TurbulenceNoiseCellsStaySquareOnAWideGrid) {
    // The left half of a 24 x 12 grid covers the same noise coordinates as a
    // whole 12 x 12 grid when the noise is scaled by the aspect ratio.
    fluid::FluidStepParams params = stillParams();
    params.dt = 0.1f;
    params.turbulence = 3.0f;
    params.turbulenceScale = 2.5f;
    params.noiseTime = 0.5f;
    // Resizing to a new size reallocates and clears, so each of the two steps starts from a zero
    // field.
    ASSERT_TRUE(solver.resize(12, 12));
    step(params);
    const Grid square = fluidtest::download(solver.velocityTexture(), 12, 12, 2);
    ASSERT_TRUE(solver.resize(24, 12));
    step(params);
    const Grid wide = fluidtest::download(solver.velocityTexture(), 24, 12, 2);
    const float scale = maxAbs(square);
    EXPECT_GT(scale, 0.01f);
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i)
            for (int k = 0; k < 2; ++k)
                ASSERT_NEAR(wide.at(i, j, k), square.at(i, j, k), 0.01f * scale) << i << "," << j << "," << k;
}

TEST_F(FluidInvariants, StepLeavesItsLastTargetBoundAndUnitsTwoAndThreeEmpty) {
    // Something on every unit beforehand, as a host might leave it.
    gl::RenderTarget stray;
    ASSERT_TRUE(stray.create(4, 4, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    // Binds a texture on units 0 to 3 so the test can tell which units the step leaves empty.
    for (int unit = 0; unit < 4; ++unit) state.bindTexture(unit, stray.texture);
    fluid::FluidStepParams params = stillParams();
    params.pressureIterations = 3;
    step(params);
    GLint framebuffer = 0, active = 0, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The last pass's output is what read() returns after its swap, and it stays bound with the
    // grid-sized viewport.
    EXPECT_EQ(static_cast<GLuint>(framebuffer), solver.velocity.read().framebuffer);
    EXPECT_EQ(viewport[2], kW);
    EXPECT_EQ(viewport[3], kH);
    // The active unit ends at 1, and units 2 and 3 must hold no texture although stray was bound
    // there before the step.
    EXPECT_EQ(active, static_cast<GLint>(GL_TEXTURE0 + 1));
    for (int unit = 2; unit < 4; ++unit) {
        glApi.glActiveTexture(GL_TEXTURE0 + unit);
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0) << "unit " << unit;
    }
    EXPECT_EQ(state.highestUnit, 3);
    stray.release();
}

}  // namespace
