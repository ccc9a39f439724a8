// The effect on more than one of Mesa's GL implementations: run as
// `gl_agreement_tests --gl NAME`, it renders a table of cases on llvmpipe in
// a child process (the reference), then on NAME in this one, through the
// host library with GL's debug output on. Every frame must raise no GL error
// and hand the contract's state back; every last frame must agree with
// llvmpipe's: pixel for pixel within a few levels with "Sparks" at 0, by the
// fire's share and block means with sparks on (sparks are born elsewhere on
// another implementation: their hashes take fractions of large products).
#include <gtest/gtest.h>
#include <EGL/egl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "host/gl_implementation.h"
#include "host/host.h"
#include "host/host_gl.h"
#include "imageio/png_io.h"
#include "tools/check/gl_probe.h"
#include "tools/kit/media.h"

namespace {

constexpr double kFps = 30.0;

struct Case {
    const char* label;
    const char* style;
    const char* background;
    float sparks;
    int width, height, frames;
    const char* quality;
};

// Every style and every background at least once across the runs (zink's
// table holds them all; it runs at about llvmpipe's speed). softpipe is
// some 60 times slower than llvmpipe: two small, short cases.
std::vector<Case> casesFor(const std::string& implementation) {
    if (implementation == "softpipe")
        return {{"classic-original", "Classic Fire", "Original", 0.0f, 96, 54, 4, "Performance"},
                {"inferno-darken-sparks", "Inferno Red", "Darken", 0.6f, 128, 72, 6, "Performance"}};
    if (implementation == "zink")
        return {{"classic-bw", "Classic Fire", "Black & White", 0.0f, 160, 90, 8, "Balanced"},
                {"inferno-original", "Inferno Red", "Original", 0.0f, 160, 90, 8, "Performance"},
                {"hotwhite-darken", "Hot White", "Darken", 0.0f, 160, 90, 8, "Balanced"},
                {"bluegas-transparent", "Blue Gas", "Transparent (fire only)", 0.0f, 160, 90, 8, "Balanced"},
                {"green-black", "Green Toxic", "Black", 0.0f, 160, 90, 8, "Performance"},
                {"purple-bw-sparks", "Purple Magic", "Black & White", 0.6f, 160, 90, 8, "Balanced"},
                {"pink-original", "Pink Neon", "Original", 0.0f, 160, 90, 8, "Balanced"},
                {"gold-darken-sparks", "Gold Sparks", "Darken", 1.0f, 160, 90, 8, "Balanced"},
                {"ice-transparent", "Ice Fire", "Transparent (fire only)", 0.0f, 160, 90, 8, "Performance"},
                {"rainbow-black", "Rainbow", "Black", 0.0f, 160, 90, 8, "Balanced"},
                {"smoke-original-sparks", "Dark Smoke Fire", "Original", 0.6f, 160, 90, 8, "High"},
                {"plasma-bw", "Plasma", "Black & White", 0.0f, 160, 90, 8, "Balanced"}};
    if (implementation == "virgl")
        return {{"classic-bw", "Classic Fire", "Black & White", 0.0f, 160, 90, 8, "Balanced"},
                {"ice-transparent-sparks", "Ice Fire", "Transparent (fire only)", 0.6f, 160, 90, 8, "Balanced"},
                {"rainbow-darken", "Rainbow", "Darken", 0.0f, 160, 90, 8, "Performance"}};
    // llvmpipe against itself in another process: the debug output and the
    // state on the default implementation, and that a render repeats.
    return {{"classic-bw", "Classic Fire", "Black & White", 0.0f, 160, 90, 8, "Balanced"},
            {"gold-black-sparks", "Gold Sparks", "Black", 1.0f, 160, 90, 8, "Balanced"}};
}

// Tolerances, in 8-bit levels and shares of the picture. Measured here
// (Mesa 22.3, the largest of every case): with "Sparks" at 0, at most 0.10%
// of pixels more than 4 levels off (softpipe; zink 0.02%, virgl 0) and 8x8
// block means within 0.79 levels; with sparks on, the fire's share within
// 0.0008 and 4x4 block means within 3.7 levels (softpipe at 128x72, where a
// spark weighs most). Each bound leaves room for another CPU's llvmpipe
// (a level or two) and is still far below what a fault does (see the docs).
constexpr double kTightShare = 0.005;  // sparks off: pixels more than 4 levels off
constexpr double kTightBlock = 2.0;    // sparks off: a channel's mean over an 8x8 grid block
constexpr double kFireShare = 0.005;   // sparks on: the fire's share of the picture
constexpr double kSparkBlock = 6.0;    // sparks on: a channel's mean over a 4x4 grid block

std::string implementationName;
std::string referenceFolder;

// ---- GL's debug output ----

using DebugProc = void(CD_GLAPIENTRY*)(GLenum, GLenum, GLuint, GLenum, GLsizei, const char*, const void*);
using DebugMessageCallbackFn = void(CD_GLAPIENTRY*)(DebugProc, const void*);
constexpr GLenum kDebugOutput = 0x92E0, kDebugOutputSynchronous = 0x8242, kDebugTypeError = 0x824C,
                 kDebugSeverityHigh = 0x9146;

std::vector<std::string> debugErrors;

void CD_GLAPIENTRY onDebugMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const char* message,
                                  const void*) {
    if (type == kDebugTypeError || severity == kDebugSeverityHigh) debugErrors.push_back(message ? message : "?");
}

extern "C" GLenum CD_GLAPIENTRY glGetError(void);
extern "C" void CD_GLAPIENTRY glEnable(GLenum cap);
extern "C" void CD_GLAPIENTRY glBindTexture(GLenum target, GLuint texture);

// ---- pictures ----

fxhost::Image render(const Case& c, const std::function<void(int)>& eachFrame = nullptr) {
    fxhost::PluginLibrary plugin(CALDRIFT_PLUGIN_PATH);
    fxhost::InputTexture input(c.width, c.height);
    fxhost::OutputTarget output(c.width, c.height);
    fxhost::Instance instance(plugin, c.width, c.height);
    instance.set("Style", std::string(c.style));
    instance.set("Background", std::string(c.background));
    instance.set("Quality", std::string(c.quality));
    instance.set("Sparks", c.sparks);
    kit::DemoSource scene(0, kFps, c.width, c.height);
    fxhost::Image frame;
    for (int f = 0; f < c.frames; ++f) {
        scene.next(frame);
        input.upload(frame);
        instance.setTime(f / kFps);
        output.clear(0.0f, 0.0f, 0.0f, 0.0f);
        if (eachFrame) {
            eachFrame(f);
            fxhost::bindOutput(output);
            const ffglcheck::GlSnapshot before = ffglcheck::takeSnapshot();
            fxhost::ProcessRecord record(input, output);
            const std::uint32_t answer = instance.processRaw(&record.record);
            const ffglcheck::GlSnapshot after = ffglcheck::takeSnapshot();
            EXPECT_EQ(answer, ffgl::kSuccess) << c.label << " frame " << f;
            for (const ffglcheck::StateFault& fault : ffglcheck::compareSnapshots(before, after))
                ADD_FAILURE() << c.label << " frame " << f << ": state " << fault.got << "; expected " << fault.expected;
            glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        } else {
            instance.process(input, output);
        }
    }
    return output.read();
}

std::string rawPath(const Case& c) { return referenceFolder + "/" + c.label + ".rgba"; }

bool saveRaw(const std::string& path, const fxhost::Image& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(image.rgba.data(), 1, image.rgba.size(), file) == image.rgba.size();
    return std::fclose(file) == 0 && ok;
}

bool loadRaw(const std::string& path, int width, int height, fxhost::Image& image) {
    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const bool ok = std::fread(image.rgba.data(), 1, image.rgba.size(), file) == image.rgba.size();
    std::fclose(file);
    return ok;
}

std::string savePng(const std::string& name, const fxhost::Image& image) {
    const std::string path = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/gl-" + name + ".png";
    imageio::writePng(path, image);
    return path;
}

// The llvmpipe reference, drawn by a child process that picked llvmpipe
// before its first context. True when every case was written.
bool renderReference(const std::vector<Case>& cases) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int code = 0;
        try {
            fxhost::GlSelection selection("llvmpipe");
            fxhost::GlContext context;
            for (const Case& c : cases)
                if (!saveRaw(rawPath(c), render(c))) code = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the llvmpipe reference: %s\n", e.what());
            code = 1;
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- agreement ----

struct Agreement {
    double over4 = 0.0;        // share of pixels with a channel more than 4 levels off
    int largest = 0;           // the largest channel difference
    double blockMean = 0.0;    // the largest difference of a channel's mean over a block of an 8x8 grid, in levels
    double coarseMean = 0.0;   // the same over a 4x4 grid (blocks large enough to average sparks out)
    double fireA = 0.0, fireB = 0.0;  // the fire's share: pixels whose red or blue stands above green by 48
};

// The fire's share: flames of every style are saturated (red, orange,
// blue, violet, pink, rainbow); the greys of the demo scene and of the
// black-and-white and darkened backgrounds are not.
bool firePixel(const std::uint8_t* p) {
    const int r = p[0], g = p[1], b = p[2];
    return std::max({r, g, b}) - std::min({r, g, b}) >= 48;
}

Agreement compare(const fxhost::Image& a, const fxhost::Image& b) {
    Agreement result;
    const int w = a.width, h = a.height;
    std::size_t over = 0, fireA = 0, fireB = 0;
    constexpr int kGrid = 8;
    std::vector<double> sums(kGrid * kGrid * 4 * 2, 0.0);
    std::vector<int> counts(kGrid * kGrid, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* pa = a.pixel(x, y);
            const std::uint8_t* pb = b.pixel(x, y);
            int d = 0;
            for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(pa[k] - pb[k]));
            result.largest = std::max(result.largest, d);
            if (d > 4) ++over;
            if (firePixel(pa)) ++fireA;
            if (firePixel(pb)) ++fireB;
            const int block = (y * kGrid / h) * kGrid + x * kGrid / w;
            ++counts[block];
            for (int k = 0; k < 4; ++k) {
                sums[(block * 4 + k) * 2] += pa[k];
                sums[(block * 4 + k) * 2 + 1] += pb[k];
            }
        }
    }
    const double pixels = static_cast<double>(w) * h;
    result.over4 = over / pixels;
    result.fireA = fireA / pixels;
    result.fireB = fireB / pixels;
    for (int block = 0; block < kGrid * kGrid; ++block)
        for (int k = 0; k < 4; ++k)
            result.blockMean = std::max(result.blockMean, std::abs(sums[(block * 4 + k) * 2] - sums[(block * 4 + k) * 2 + 1]) /
                                                               std::max(1, counts[block]));
    // The 4x4 grid: each block joins 2x2 blocks of the 8x8 one.
    for (int by = 0; by < kGrid; by += 2)
        for (int bx = 0; bx < kGrid; bx += 2)
            for (int k = 0; k < 4; ++k) {
                double sa = 0.0, sb = 0.0;
                int n = 0;
                for (int j = 0; j < 4; ++j) {
                    const int block = (by + j / 2) * kGrid + bx + j % 2;
                    sa += sums[(block * 4 + k) * 2];
                    sb += sums[(block * 4 + k) * 2 + 1];
                    n += counts[block];
                }
                result.coarseMean = std::max(result.coarseMean, std::abs(sa - sb) / std::max(1, n));
            }
    return result;
}

class GlAgreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context = std::make_unique<fxhost::GlContext>();
        ASSERT_TRUE(ffglcheck::loadProbeFunctions());
        auto callback = reinterpret_cast<DebugMessageCallbackFn>(eglGetProcAddress("glDebugMessageCallback"));
        ASSERT_NE(callback, nullptr) << "no KHR_debug on " << context->renderer();
        glEnable(kDebugOutput);
        glEnable(kDebugOutputSynchronous);
        callback(&onDebugMessage, nullptr);
    }
    static void TearDownTestSuite() { context.reset(); }
    static std::unique_ptr<fxhost::GlContext> context;
};
std::unique_ptr<fxhost::GlContext> GlAgreement::context;

// The debug output reaches the test on this implementation: a wrong call is heard.
TEST_F(GlAgreement, DebugOutputReportsAnError) {
    std::printf("%s: %s, OpenGL %s\n", implementationName.c_str(), context->renderer().c_str(),
                context->version().c_str());
    debugErrors.clear();
    glBindTexture(0x1234, 0);  // not a texture target
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_FALSE(debugErrors.empty()) << "GL's debug output said nothing of a GL_INVALID_ENUM";
    debugErrors.clear();
}

TEST_F(GlAgreement, PicturesAgreeWithLlvmpipe) {
    for (const Case& c : casesFor(implementationName)) {
        SCOPED_TRACE(c.label);
        debugErrors.clear();
        const fxhost::Image picture = render(c, [](int) {});
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (const std::string& e : debugErrors) ADD_FAILURE() << c.label << ": GL said: " << e;
        fxhost::Image reference;
        ASSERT_TRUE(loadRaw(rawPath(c), c.width, c.height, reference));
        const std::string shown = savePng(implementationName + "-" + c.label, picture);
        savePng("llvmpipe-for-" + implementationName + "-" + c.label, reference);
        // Not a black or empty frame: the fire is there on both.
        const Agreement m = compare(reference, picture);
        std::printf("%-28s over4 %.4f  largest %3d  block mean %5.2f (4x4: %5.2f)  fire %.4f / %.4f  (%s)\n", c.label,
                    m.over4, m.largest, m.blockMean, m.coarseMean, m.fireA, m.fireB, shown.c_str());
        EXPECT_GT(m.fireA, 0.01) << "the llvmpipe reference shows no fire";
        if (c.sparks == 0.0f) {
            // Without sparks: the same picture within a few levels almost everywhere.
            EXPECT_LE(m.over4, kTightShare) << c.label;
            EXPECT_LE(m.blockMean, kTightBlock) << c.label;
        } else {
            EXPECT_LE(std::abs(m.fireA - m.fireB), kFireShare) << c.label;
            EXPECT_LE(m.coarseMean, kSparkBlock) << c.label;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--gl") implementationName = argv[i + 1];
    if (!fxhost::isGlImplementationName(implementationName) || implementationName == "default") {
        std::fprintf(stderr, "usage: gl_agreement_tests --gl llvmpipe|zink|softpipe|virgl [gtest options]\n");
        return 2;
    }
    const std::string missing = fxhost::glImplementationMissing(implementationName);
    if (!missing.empty()) {
        std::printf("skipped: %s\n", missing.c_str());
        return 77;
    }
    char folder[] = "/tmp/caldrift-gl-agreement-XXXXXX";
    if (!::mkdtemp(folder)) return 2;
    referenceFolder = folder;
    ::setenv("FXZEV_FIXED_DT", "0.033333333333333333", 1);  // read once per process, by both
    const std::vector<Case> cases = casesFor(implementationName);
    int code = 1;
    if (!renderReference(cases)) {
        std::fprintf(stderr, "the llvmpipe reference could not be drawn\n");
    } else {
        try {
            fxhost::GlSelection selection(implementationName);
            code = RUN_ALL_TESTS();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "--gl %s: %s\n", implementationName.c_str(), e.what());
        }
    }
    for (const Case& c : cases) ::unlink(rawPath(c).c_str());
    ::rmdir(folder);
    return code;
}
