// The shared GLSL library and the full-screen vertex program, run on the GPU
// and compared with CPU versions of the same formulas (glsl_reference.h).
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "gl/glsl_common.h"
#include "gl_fixture.h"
#include "glsl_reference.h"

namespace {

using gltest::Vec4;
using namespace glslref;

// Deterministic inputs in [lo, hi).
class Inputs {
public:
    explicit Inputs(std::uint32_t seed) : state_(seed) {}
    float next(float lo, float hi) {
        state_ = state_ * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state_ >> 8) / 16777216.0f;
    }

private:
    std::uint32_t state_;
};

// Distance on the unit circle: a hash is a fract, so 0.9999 and 0.0001 are
// neighbours, not opposites.
float wrappedDistance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 1.0f - d);
}

class GlslLibrary : public gltest::ToolkitTest {
protected:
    static constexpr int kWidth = 16;

    // Pads the inputs to whole rows of kWidth and evaluates body over them.
    std::vector<Vec4> run(const std::string& body, std::vector<Vec4> a, std::vector<Vec4> b = {}) {
        const std::size_t count = a.size();
        const int height = static_cast<int>((count + kWidth - 1) / kWidth);
        a.resize(static_cast<std::size_t>(kWidth) * height, Vec4{});
        if (!b.empty()) b.resize(a.size(), Vec4{});
        std::vector<Vec4> out = evaluate(body, a, b, kWidth, height);
        out.resize(out.empty() ? 0 : count);
        return out;
    }
};

// Hash inputs are cell coordinates, as the library's callers pass them.
std::vector<Vec4> cellCoordinates() {
    std::vector<Vec4> cells;
    for (int y = -3; y <= 4; ++y)
        for (int x = -4; x <= 11; ++x)
            cells.push_back(Vec4{float(x), float(y), float((x * 7 + y * 3) % 13 - 6), 0.0f});
    // A few larger and fractional coordinates as well.
    for (float v : {37.0f, 64.0f, 100.0f, 255.0f, 0.5f, 2.25f, -7.75f, 13.125f})
        cells.push_back(Vec4{v, v * 0.5f + 1.0f, -v, 0.0f});
    return cells;
}

TEST_F(GlslLibrary, HashesMatchTheirFormulas) {
    const std::vector<Vec4> cells = cellCoordinates();
    const std::vector<Vec4> first =
        run("fragColor = vec4(hash11(a.x), hash12(a.xy), hash22(a.xy));", cells);
    const std::vector<Vec4> second =
        run("fragColor = vec4(hash32(a.xy), hash13(a.xyz));", cells);
    ASSERT_EQ(first.size(), cells.size());
    ASSERT_EQ(second.size(), cells.size());
    // Tolerances follow the size of the product each hash takes fract of
    // (see hashTolerance): a few float steps there, 1e-4 to 1e-2.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const V2 p{cells[i][0], cells[i][1]};
        const V3 p3{cells[i][0], cells[i][1], cells[i][2]};
        const V2 h22 = hash22(p);
        const V3 h32 = hash32(p);
        SCOPED_TRACE(::testing::Message() << "p = (" << p3.x << ", " << p3.y << ", " << p3.z << ")");
        EXPECT_LT(wrappedDistance(first[i][0], hash11(p.x)), hash11Tolerance(p.x)) << "hash11";
        EXPECT_LT(wrappedDistance(first[i][1], hash12(p)), hash12Tolerance(p)) << "hash12";
        EXPECT_LT(wrappedDistance(first[i][2], h22.x), hash22Tolerance(p)) << "hash22.x";
        EXPECT_LT(wrappedDistance(first[i][3], h22.y), hash22Tolerance(p)) << "hash22.y";
        EXPECT_LT(wrappedDistance(second[i][0], h32.x), hash32Tolerance(p)) << "hash32.x";
        EXPECT_LT(wrappedDistance(second[i][1], h32.y), hash32Tolerance(p)) << "hash32.y";
        EXPECT_LT(wrappedDistance(second[i][2], h32.z), hash32Tolerance(p)) << "hash32.z";
        EXPECT_LT(wrappedDistance(second[i][3], hash13(p3)), hash13Tolerance(p3)) << "hash13";
        for (int c = 0; c < 4; ++c) {
            EXPECT_GE(first[i][c], 0.0f);
            EXPECT_LT(first[i][c], 1.0f);
        }
    }
}

TEST_F(GlslLibrary, HashesCarryNoState) {
    const std::vector<Vec4> cells = cellCoordinates();
    const std::string body = "fragColor = vec4(hash12(a.xy), hash22(a.xy), hash13(a.xyz));";
    const std::vector<Vec4> once = run(body, cells);
    const std::vector<Vec4> again = run(body, cells);
    ASSERT_EQ(once.size(), cells.size());
    EXPECT_EQ(once, again);
}

TEST_F(GlslLibrary, NoisesMatchTheirFormulas) {
    Inputs random(7);
    std::vector<Vec4> points;
    for (int i = 0; i < 96; ++i)
        points.push_back(Vec4{random.next(-6, 6), random.next(-6, 6), random.next(-6, 6), 0});
    // Cell corners and edges, where the fades must meet the hashes exactly.
    for (Vec4 p : {Vec4{0, 0, 0, 0}, Vec4{1, 2, 3, 0}, Vec4{-2, 0.5f, 1, 0}, Vec4{3.5f, -1, 0.25f, 0}})
        points.push_back(p);
    const std::vector<Vec4> out =
        run("fragColor = vec4(vnoise(a.xy), vnoise3(a.xyz), gnoise(a.xy), 0.0);", points);
    ASSERT_EQ(out.size(), points.size());
    // The hashes' rounding (see hashTolerance) is the largest error term.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const V2 p{points[i][0], points[i][1]};
        const V3 p3{points[i][0], points[i][1], points[i][2]};
        SCOPED_TRACE(::testing::Message() << "p = (" << p3.x << ", " << p3.y << ", " << p3.z << ")");
        EXPECT_NEAR(out[i][0], vnoise(p), vnoiseTolerance(p)) << "vnoise";
        EXPECT_NEAR(out[i][1], vnoise3(p3), vnoise3Tolerance(p3)) << "vnoise3";
        EXPECT_NEAR(out[i][2], gnoise(p), gnoiseTolerance(p)) << "gnoise";
        EXPECT_GE(out[i][0], 0.0f);
        EXPECT_LE(out[i][0], 1.0f);
        EXPECT_GE(out[i][1], 0.0f);
        EXPECT_LE(out[i][1], 1.0f);
    }
    // At a lattice point value noise is the corner's hash and gradient noise 0.
    EXPECT_NEAR(out[96][0], hash12(V2{0, 0}), hash12Tolerance(V2{0, 0}));
    EXPECT_NEAR(out[97][1], hash13(V3{1, 2, 3}), hash13Tolerance(V3{1, 2, 3}));
    EXPECT_NEAR(out[96][2], 0.0f, 1e-6f);
    EXPECT_NEAR(out[97][2], 0.0f, 1e-6f);
}

TEST_F(GlslLibrary, FbmCountsAtMostEightOctaves) {
    Inputs random(11);
    const int octaves[] = {-3, 0, 1, 2, 3, 5, 7, 8, 9, 12};
    std::vector<Vec4> points, counts;
    for (int oct : octaves)
        for (int i = 0; i < 8; ++i) {
            points.push_back(Vec4{random.next(-4, 4), random.next(-4, 4), random.next(-4, 4), 0});
            counts.push_back(Vec4{float(oct), 0, 0, 0});
        }
    const std::vector<Vec4> out = run(
        "int oct = int(b.x);\n"
        "vec2 p1 = a.xy * 2.03 + vec2(17.1, 9.2);\n"
        "vec2 p2 = p1 * 2.03 + vec2(17.1, 9.2);\n"
        "float three = 0.5 * gnoise(a.xy) + 0.25 * gnoise(p1) + 0.125 * gnoise(p2);\n"
        "fragColor = vec4(fbm(a.xy, oct), fbm3(a.xyz, oct), three, fbm(a.xy, 8));",
        points, counts);
    ASSERT_EQ(out.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int oct = static_cast<int>(counts[i][0]);
        const V2 p{points[i][0], points[i][1]};
        const V3 p3{points[i][0], points[i][1], points[i][2]};
        SCOPED_TRACE(::testing::Message() << "oct " << oct << ", p = (" << p.x << ", " << p.y << ")");
        EXPECT_NEAR(out[i][0], fbm(p, oct), fbmTolerance(p, oct)) << "fbm";
        EXPECT_NEAR(out[i][1], fbm3(p3, oct), fbm3Tolerance(p3, oct)) << "fbm3";
        if (oct <= 0) {
            EXPECT_EQ(out[i][0], 0.0f);
            EXPECT_EQ(out[i][1], 0.0f);
        }
        if (oct == 3) {
            EXPECT_NEAR(out[i][0], out[i][2], 1e-5f) << "weights 0.5, 0.25, 0.125";
        }
        if (oct >= 8) {
            EXPECT_EQ(out[i][0], out[i][3]) << "octaves past the eighth are ignored";
        }
    }
    // The eighth octave itself does count.
    float largestDifference = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (static_cast<int>(counts[i][0]) == 7)
            largestDifference = std::max(largestDifference, std::fabs(out[i][0] - out[i][3]));
    EXPECT_GT(largestDifference, 1e-4f);
}

TEST_F(GlslLibrary, Curl2IsTheFormulaAndFreeOfDivergence) {
    // A 10 x 10 grid around a base point; divergence by central differences
    // at the 8 x 8 interior points. The spacing is curl2's own step 0.05:
    // then the differences of the differences cancel term by term, leaving
    // only rounding. (At other spacings the difference-based curl keeps a
    // divergence of order e^2 times the potential's fourth derivatives.)
    const int n = 10;
    const float h = 0.05f;
    const float t = 0.37f;
    std::vector<Vec4> points;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) points.push_back(Vec4{1.3f + x * h, -0.7f + y * h, t, 0});
    const std::vector<Vec4> out = evaluate("fragColor = vec4(curl2(a.xy, a.z), 0.0, 0.0);",
                                           points, {}, n, n);
    ASSERT_EQ(out.size(), points.size());
    auto at = [&](int x, int y) { return out[static_cast<std::size_t>(y * n + x)]; };

    // The differences divide fbm steps by 2e = 0.1, so compare with 2e-3.
    for (int i = 0; i < n * n; ++i) {
        const V2 ref = curl2(V2{points[i][0], points[i][1]}, t);
        EXPECT_NEAR(out[i][0], ref.x, 2e-3f) << "point " << i;
        EXPECT_NEAR(out[i][1], ref.y, 2e-3f) << "point " << i;
    }

    double divergenceSum = 0.0, partialSum = 0.0;
    for (int y = 1; y < n - 1; ++y)
        for (int x = 1; x < n - 1; ++x) {
            const double dudx = (at(x + 1, y)[0] - at(x - 1, y)[0]) / (2.0 * h);
            const double dvdy = (at(x, y + 1)[1] - at(x, y - 1)[1]) / (2.0 * h);
            divergenceSum += std::fabs(dudx + dvdy);
            partialSum += std::fabs(dudx) + std::fabs(dvdy);
        }
    ASSERT_GT(partialSum, 0.0) << "the field must vary over the grid";
    // The two partial derivatives cancel: what is left is single-precision
    // rounding, a tiny fraction of their size.
    EXPECT_LT(divergenceSum, 1e-3 * partialSum)
        << "mean |div| " << divergenceSum / 64 << ", mean partial " << partialSum / 128;
}

// One step of a half float at the size of v: what a 16-bit velocity
// target can tell apart there.
float halfStep(float v) {
    const float a = std::max(std::fabs(v), 6.103515625e-05f);  // smallest normal half
    return std::ldexp(1.0f, std::ilogb(a) - 10);
}

TEST_F(GlslLibrary, Curl2SharingLatticeWorkMatchesFourSeparateFbm) {
    // curl2 hashes each octave's corners once when its four points share a
    // lattice cell. Against the four fbm calls written out: the same value,
    // within one half-float step, on points that share cells and points
    // that straddle cell edges (every octave, both axes).
    Inputs random(11);
    std::vector<Vec4> points;
    for (int i = 0; i < 448; ++i)
        points.push_back(Vec4{random.next(-40, 40), random.next(-40, 40), random.next(0, 30), 0});
    // Right at edges of the first octave's cells: x or y +- e crosses them.
    for (int k = -8; k < 8; ++k)
        for (float d : {-0.051f, -0.049f, -0.01f, 0.0f, 0.01f, 0.049f, 0.051f}) {
            points.push_back(Vec4{float(k) + d, 0.5f * float(k), 0.0f, 0});
            points.push_back(Vec4{0.25f * float(k), float(k) + d, 0.0f, 0});
        }
    const std::vector<Vec4> out = run(
        "const float e = 0.05;\n"
        "float up = fbm(a.xy + vec2(0.0, e) + a.z, 3);\n"
        "float down = fbm(a.xy - vec2(0.0, e) + a.z, 3);\n"
        "float right = fbm(a.xy + vec2(e, 0.0) + a.z, 3);\n"
        "float left = fbm(a.xy - vec2(e, 0.0) + a.z, 3);\n"
        "fragColor = vec4(curl2(a.xy, a.z), vec2(up - down, -(right - left)) / (2.0 * e));",
        points);
    ASSERT_EQ(out.size(), points.size());
    int identical = 0;
    float largest = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
        for (int c = 0; c < 2; ++c) {
            const float got = out[i][c];
            const float want = out[i][c + 2];
            EXPECT_LE(std::fabs(got - want), halfStep(want))
                << "point " << i << " (" << points[i][0] << ", " << points[i][1] << ", " << points[i][2]
                << ") component " << c << ": " << got << " against " << want;
            identical += got == want;
            largest = std::max(largest, std::fabs(got - want));
        }
    // The field is not flat, so the comparison means something.
    float spread = 0.0f;
    for (const Vec4& v : out) spread = std::max(spread, std::fabs(v[2]));
    EXPECT_GT(spread, 1.0f);
    std::printf("curl2: %d of %zu components bit-identical, largest difference %g\n", identical,
                out.size() * 2, static_cast<double>(largest));
}

TEST_F(GlslLibrary, ColourConversionsMatchTheirFormulas) {
    Inputs random(3);
    std::vector<Vec4> colours = {{1, 0, 0, 0},    {0, 1, 0, 0},      {0, 0, 1, 0},
                                 {1, 1, 0, 0},    {0, 1, 1, 0},      {1, 0, 1, 0},
                                 {0, 0, 0, 0},    {1, 1, 1, 0},      {0.5f, 0.5f, 0.5f, 0},
                                 {0.2f, 0.4f, 0.4f, 0}, {0.9f, 0.1f, 0.3f, 0}};
    while (colours.size() < 64)
        colours.push_back(Vec4{random.next(0, 1), random.next(0, 1), random.next(0, 1), 0});
    const std::vector<Vec4> hsv = run("fragColor = vec4(rgb2hsv(a.rgb), luma(a.rgb));", colours);
    const std::vector<Vec4> rgb = run("fragColor = vec4(hsv2rgb(a.rgb), 0.0);", colours);
    const std::vector<Vec4> back = run("fragColor = vec4(hsv2rgb(rgb2hsv(a.rgb)), 0.0);", colours);
    ASSERT_EQ(hsv.size(), colours.size());
    ASSERT_EQ(rgb.size(), colours.size());
    ASSERT_EQ(back.size(), colours.size());
    const float tol = 1e-5f;  // plain float arithmetic on values in 0..1
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const V3 c{colours[i][0], colours[i][1], colours[i][2]};
        SCOPED_TRACE(::testing::Message() << "c = (" << c.x << ", " << c.y << ", " << c.z << ")");
        const V3 refHsv = rgb2hsv(c);
        const V3 refRgb = hsv2rgb(c);
        EXPECT_NEAR(hsv[i][0], refHsv.x, tol);
        EXPECT_NEAR(hsv[i][1], refHsv.y, tol);
        EXPECT_NEAR(hsv[i][2], refHsv.z, tol);
        EXPECT_NEAR(hsv[i][3], luma(c), tol);
        EXPECT_NEAR(rgb[i][0], refRgb.x, tol);
        EXPECT_NEAR(rgb[i][1], refRgb.y, tol);
        EXPECT_NEAR(rgb[i][2], refRgb.z, tol);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(hsv[i][k], 0.0f);
            EXPECT_LE(hsv[i][k], 1.0f + tol);
            EXPECT_NEAR(back[i][k], colours[i][k], 1e-4f) << "round trip, channel " << k;
        }
    }
    // Known points: primaries at hues 0, 1/3, 2/3; grey has no saturation.
    const float known[][3] = {{0, 1, 1}, {1.0f / 3, 1, 1}, {2.0f / 3, 1, 1}};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(hsv[k][j], known[k][j], 1e-5f);
    EXPECT_NEAR(hsv[8][1], 0.0f, 1e-6f);
    EXPECT_NEAR(hsv[8][2], 0.5f, 1e-6f);
    EXPECT_NEAR(hsv[7][3], 1.0f, 1e-6f) << "luma weights sum to one";
}

TEST_F(GlslLibrary, PremultipliedHelpersMatchTheirFormulas) {
    // (a, b) pairs: a is the colour for unpremul/premul/median3 and the top
    // layer of over; b is the bottom layer.
    const std::vector<Vec4> a = {
        {0.5f, 0.25f, 0.1f, 0.5f}, {0.2f, 0.2f, 0.2f, 1.0f}, {1e-6f, 0, 0, 1e-5f},
        {0.3f, 0.3f, 0.3f, 0.0f},  {1e-6f, 1e-6f, 0, 5e-6f}, {4e-5f, 2e-5f, 0, 2e-5f},
        {1.5f, -0.2f, 0.5f, 1.3f}, {0.4f, 0.6f, 0.8f, -0.1f}, {0.9f, 0.1f, 0.5f, 0.75f},
        {0.1f, 0.7f, 0.3f, 0.3f},  {0.6f, 0.2f, 0.9f, 1.0f},  {0.3f, 0.2f, 0.1f, 0.25f}};
    const std::vector<Vec4> b = {
        {0.1f, 0.2f, 0.3f, 0.4f}, {0.9f, 0.9f, 0.9f, 1.0f}, {0.5f, 0.5f, 0.5f, 0.5f},
        {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {0.2f, 0.1f, 0.0f, 0.3f},
        {0.3f, 0.3f, 0.3f, 0.6f}, {0.5f, 0.4f, 0.3f, 1.0f}, {0.7f, 0.2f, 0.1f, 0.9f},
        {0.25f, 0.5f, 0.75f, 1.0f}, {0.0f, 0.3f, 0.6f, 0.2f}, {0.8f, 0.8f, 0.1f, 0.5f}};
    const std::vector<Vec4> un = run("fragColor = unpremul(a);", a, b);
    const std::vector<Vec4> pre = run("fragColor = premul(a);", a, b);
    const std::vector<Vec4> ov = run("fragColor = over(a, b);", a, b);
    const std::vector<Vec4> misc =
        run("fragColor = vec4(screenBlend(a.rgb, b.rgb), median3(a.rgb));", a, b);
    ASSERT_EQ(un.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const V4 pa{a[i][0], a[i][1], a[i][2], a[i][3]};
        const V4 pb{b[i][0], b[i][1], b[i][2], b[i][3]};
        const V4 u = unpremul(pa), p = premul(pa), o = over(pa, pb);
        const V3 s = screenBlend(V3{pa.x, pa.y, pa.z}, V3{pb.x, pb.y, pb.z});
        const float refUn[4] = {u.x, u.y, u.z, u.w}, refPre[4] = {p.x, p.y, p.z, p.w};
        const float refOver[4] = {o.x, o.y, o.z, o.w};
        const float refMisc[4] = {s.x, s.y, s.z, median3(V3{pa.x, pa.y, pa.z})};
        SCOPED_TRACE(::testing::Message() << "case " << i);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(un[i][k], refUn[k], 1e-5f * std::max(1.0f, std::fabs(refUn[k])));
            EXPECT_NEAR(pre[i][k], refPre[k], 1e-6f);
            EXPECT_NEAR(ov[i][k], refOver[k], 1e-6f);
            EXPECT_NEAR(misc[i][k], refMisc[k], 1e-6f);
        }
    }
    // Alpha at or below 1e-5 gives zeros, not a division by a tiny number.
    for (std::size_t i : {2u, 3u, 4u})
        for (int k = 0; k < 4; ++k) EXPECT_EQ(un[i][k], 0.0f) << "case " << i;
    EXPECT_NEAR(un[5][0], 2.0f, 1e-4f) << "just above the limit it divides";
    // premul clamps colour and alpha to 0..1 before multiplying.
    EXPECT_NEAR(pre[6][0], 1.0f, 1e-6f);
    EXPECT_NEAR(pre[6][1], 0.0f, 1e-6f);
    EXPECT_NEAR(pre[6][3], 1.0f, 1e-6f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pre[7][k], 0.0f);
    // over: an opaque top hides the bottom; a transparent top shows it.
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(ov[1][k], a[1][k], 1e-6f);
        EXPECT_NEAR(ov[3][k], a[3][k] + b[3][k], 1e-6f);
    }
}

TEST_F(GlslLibrary, MatteFollowsItsMode) {
    struct Case {
        Vec4 pm;
        int mode;
        float thr, soft;
    };
    const Vec4 opaqueGreen{0.1f, 0.9f, 0.2f, 1.0f}, halfBright{0.4f, 0.4f, 0.4f, 0.5f};
    const Vec4 blue{0.1f, 0.2f, 0.8f, 0.8f}, clear{0, 0, 0, 0}, mid{0.3f, 0.3f, 0.3f, 1.0f};
    std::vector<Case> cases;
    for (int mode : {-1, 0, 1, 2, 3, 4, 5, 6, 9})
        for (Vec4 pm : {opaqueGreen, halfBright, blue, clear, mid})
            for (float thr : {0.1f, 0.3f, 0.6f})
                for (float soft : {0.0f, 0.1f, 0.4f}) cases.push_back(Case{pm, mode, thr, soft});
    std::vector<Vec4> a, b;
    for (const Case& c : cases) {
        a.push_back(c.pm);
        b.push_back(Vec4{float(c.mode), c.thr, c.soft, 0});
    }
    const std::vector<Vec4> out = run(
        "fragColor = vec4(matteOf(a, int(b.x), b.y, b.z), despill(a.rgb, int(b.x)));", a, b);
    ASSERT_EQ(out.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", pm (" << c.pm[0] << ", "
                                          << c.pm[1] << ", " << c.pm[2] << ", " << c.pm[3]
                                          << "), thr " << c.thr << ", soft " << c.soft);
        const V4 pm{c.pm[0], c.pm[1], c.pm[2], c.pm[3]};
        // A 1e-4 wide smoothstep magnifies rounding 1e4 times, but only inside
        // its edge; the one input on an edge (luma 0.3, thr 0.3, soft 0) sits
        // at its flat foot.
        EXPECT_NEAR(out[i][0], matteOf(pm, c.mode, c.thr, c.soft), 1e-4f);
        const V3 d = despill(V3{pm.x, pm.y, pm.z}, c.mode);
        EXPECT_NEAR(out[i][1], d.x, 1e-6f);
        EXPECT_NEAR(out[i][2], d.y, 1e-6f);
        EXPECT_NEAR(out[i][3], d.z, 1e-6f);
        if (c.mode == 5) {
            EXPECT_EQ(out[i][0], 1.0f) << "whole picture, even when transparent";
        }
        if (c.mode == 0 || c.mode == -1 || c.mode >= 6) {
            EXPECT_NEAR(out[i][0], pm.w, 1e-6f) << "input alpha";
        }
        if (c.mode != 3 && c.mode != 4) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(out[i][k + 1], c.pm[k]) << "despill leaves it";
        }
    }
}

TEST_F(GlslLibrary, MatteEdgesStayApartWithoutSoftness) {
    // soft 0 with luma exactly at the threshold: the 1e-4 keeps smoothstep's
    // edges distinct, so the result is a number, 0 for a bright key.
    const float grey = 0.5f;
    const std::vector<Vec4> a = {{grey, grey, grey, 1}, {grey, grey, grey, 1}};
    const std::vector<Vec4> b = {{1, grey, 0, 0}, {2, grey, 0, 0}};
    const std::vector<Vec4> out = run("fragColor = vec4(matteOf(a, int(b.x), b.y, b.z));", a, b);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(std::isfinite(out[0][0]));
    EXPECT_NEAR(out[0][0], 0.0f, 1e-3f);
    EXPECT_NEAR(out[1][0], 1.0f, 1e-3f);
}

TEST_F(GlslLibrary, PiIsDeclared) {
    const std::vector<Vec4> out = run("fragColor = vec4(PI);", {Vec4{}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0][0], PI);
}

TEST_F(GlslLibrary, DeclaresEachFunctionInOrder) {
    const std::string text = gl::kGlslCommon;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '\n');
    EXPECT_EQ(text.find("#version"), std::string::npos);
    const char* declarations[] = {
        "const float PI ",          "float hash11(float ",     "float hash12(vec2 ",
        "vec2 hash22(vec2 ",        "vec3 hash32(vec2 ",       "float hash13(vec3 ",
        "float vnoise(vec2 ",       "float vnoise3(vec3 ",     "float gnoise(vec2 ",
        "float fbm(vec2 ",          "float fbm3(vec3 ",        "vec2 curl2(vec2 ",
        "float luma(vec3 ",         "vec3 rgb2hsv(vec3 ",      "vec3 hsv2rgb(vec3 ",
        "vec4 unpremul(vec4 ",      "vec4 premul(vec4 ",       "vec4 over(vec4 ",
        "float median3(vec3 ",      "vec3 screenBlend(vec3 ",  "float matteOf(vec4 ",
        "vec3 despill(vec3 "};
    std::size_t last = 0;
    for (const char* declaration : declarations) {
        const std::size_t at = text.find(declaration);
        ASSERT_NE(at, std::string::npos) << declaration;
        EXPECT_GT(at, last) << declaration << " is out of order";
        last = at;
    }
}

class FullscreenVertex : public gltest::ToolkitTest {};

TEST_F(FullscreenVertex, UvRunsFromLowerLeftToUpperRight) {
    const int w = 16, h = 8;
    gl::ShaderProgram program;
    buildOrFail(program,
                "#version 410 core\nin vec2 vUV;\nout vec4 fragColor;\n"
                "void main() { fragColor = vec4(vUV, 0.0, 1.0); }\n",
                "uv");
    gl::RenderTarget target;
    ASSERT_TRUE(target.ensure(w, h, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    program.use();
    gl::drawInto(state, target);
    const std::vector<float> px = testsupport::readTexture(target.texture, w, h);
    // Texel centres: vUV = ((x + 0.5) / w, (y + 0.5) / h), row 0 at the bottom.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * w + x) * 4;
            EXPECT_NEAR(px[i], (x + 0.5f) / w, 1e-5f) << x << "," << y;
            EXPECT_NEAR(px[i + 1], (y + 0.5f) / h, 1e-5f) << x << "," << y;
            EXPECT_EQ(px[i + 3], 1.0f) << "the triangle covers every texel";
        }
    // The corners: (0, 0) at the lower left, (1, 1) at the upper right.
    EXPECT_NEAR(px[0], 0.0f, 0.5f / w + 1e-5f);
    EXPECT_NEAR(px[1], 0.0f, 0.5f / h + 1e-5f);
    const std::size_t last = static_cast<std::size_t>(w * h - 1) * 4;
    EXPECT_NEAR(px[last], 1.0f, 0.5f / w + 1e-5f);
    EXPECT_NEAR(px[last + 1], 1.0f, 0.5f / h + 1e-5f);
    target.release();
    program.release();
}

}  // namespace
