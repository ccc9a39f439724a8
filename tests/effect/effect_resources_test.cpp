// Building and releasing the effect's programs: the order, the stop at the
// first failure, and a release that deletes exactly what exists.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "effect/caldrift.h"
#include "effect_scene.h"
#include "host/host_gl.h"
#include "support/gl_test.h"

namespace {

// Swapped-in entry points: a shader whose text holds failMarker reports a
// failed compile; every text handed to GL is recorded.
decltype(glApi.glShaderSource) realShaderSource = nullptr;
decltype(glApi.glGetShaderiv) realGetShaderiv = nullptr;
std::string failMarker;
std::set<GLuint> failingShaders;
std::vector<std::string> texts;

void CD_GLAPIENTRY recordShaderSource(GLuint shader, GLsizei count, const GLchar* const* string,
                                      const GLint* length) {
    std::string text;
    for (GLsizei i = 0; i < count; ++i)
        text += length && length[i] >= 0 ? std::string(string[i], length[i]) : std::string(string[i]);
    texts.push_back(text);
    if (!failMarker.empty() && text.find(failMarker) != std::string::npos)
        failingShaders.insert(shader);
    realShaderSource(shader, count, string, length);
}

void CD_GLAPIENTRY failingGetShaderiv(GLuint shader, GLenum pname, GLint* params) {
    realGetShaderiv(shader, pname, params);
    if (pname == GL_COMPILE_STATUS && failingShaders.count(shader)) *params = 0;
}

class EffectResources : public testsupport::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(gl::ensureGlApi());
        realShaderSource = glApi.glShaderSource;
        realGetShaderiv = glApi.glGetShaderiv;
        glApi.glShaderSource = recordShaderSource;
        glApi.glGetShaderiv = failingGetShaderiv;
        texts.clear();
        failingShaders.clear();
    }
    void TearDown() override {
        glApi.glShaderSource = realShaderSource;
        glApi.glGetShaderiv = realGetShaderiv;
        failMarker.clear();
    }
    // How many recorded texts contain the marker.
    static int seen(const char* marker) {
        int n = 0;
        for (const std::string& t : texts) n += t.find(marker) != std::string::npos;
        return n;
    }
};

TEST_F(EffectResources, FireProgramFailureStopsTheRestAndReleaseDeletesWhatExists) {
    failMarker = "uniform int uRainbow;";  // only cd_fire declares it
    caldrift::Caldrift effect;
    EXPECT_FALSE(effect.initResources());

    EXPECT_NE(effect.solver.gradient.program, 0u);  // the solver came first
    EXPECT_NE(effect.emitProgram.program, 0u);
    EXPECT_NE(effect.luminanceProgram.program, 0u);
    EXPECT_NE(effect.blurProgram.program, 0u);
    EXPECT_EQ(effect.fireProgram.program, 0u);
    EXPECT_EQ(effect.sparkUpdateProgram.program, 0u);
    EXPECT_EQ(effect.sparkDrawProgram.program, 0u);
    EXPECT_EQ(effect.compositeProgram.program, 0u);
    // The programs after cd_fire were never attempted.
    EXPECT_EQ(seen("uniform float uSpawn;"), 0);
    EXPECT_EQ(seen("uniform vec3 uSpark;"), 0);
    EXPECT_EQ(seen("uniform float uSmokeShow;"), 0);

    effect.releaseResources();
    for (const gl::ShaderProgram* p : {&effect.emitProgram, &effect.luminanceProgram,
                                       &effect.blurProgram, &effect.solver.gradient,
                                       &effect.solver.advectVelocity})
        EXPECT_EQ(p->program, 0u);
    effect.releaseResources();  // nothing left: a second release does nothing
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(EffectResources, SolverFailureBuildsNoneOfTheEffectsPrograms) {
    failMarker = "uniform sampler2D uDiv;";  // only the solver's Jacobi pass declares it
    caldrift::Caldrift effect;
    EXPECT_FALSE(effect.initResources());
    EXPECT_FALSE(texts.empty());
    EXPECT_EQ(seen("layout(location = 1) out vec4 outVelocity;"), 0);  // cd_emit never tried
    EXPECT_EQ(effect.emitProgram.program, 0u);
    effect.releaseResources();
    EXPECT_EQ(effect.solver.advectVelocity.program, 0u);
}

TEST_F(EffectResources, AllSevenProgramsBuildInOrder) {
    caldrift::Caldrift effect;
    ASSERT_TRUE(effect.initResources());
    // Order of the effect's own fragment texts after the solver's nine programs.
    const char* markers[] = {"outVelocity", "uniform float uK;", "uniform vec2 uDir;",
                             "uniform int uRainbow;", "uniform float uSpawn;",
                             "uniform vec3 uSpark;", "uniform float uSmokeShow;"};
    std::size_t at = 0;
    for (const char* marker : markers) {
        bool found = false;
        for (; at < texts.size(); ++at)
            if (texts[at].find(marker) != std::string::npos) {
                found = true;
                break;
            }
        EXPECT_TRUE(found) << marker << " not built in order";
    }
    effect.releaseResources();
}

#ifdef CALDRIFT_GLSL_CHECK_DIR
// The build checks every program with glslangValidator after expanding its
// include the way the plugin does; this holds that expansion to the
// plugin's own: each text the effect and the solver compile is, byte for
// byte, one of the texts that were checked.
TEST_F(EffectResources, EveryCompiledTextIsOneTheBuildChecked) {
    std::set<std::string> checked;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CALDRIFT_GLSL_CHECK_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".vert" && extension != ".frag") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        checked.insert(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    ASSERT_FALSE(checked.empty()) << "nothing in " << CALDRIFT_GLSL_CHECK_DIR;

    caldrift::Caldrift effect;
    ASSERT_TRUE(effect.initResources());
    effect.releaseResources();
    // Sixteen programs of two stages each: nine of the solver, seven of the effect.
    ASSERT_EQ(texts.size(), 32u);
    for (const std::string& text : texts)
        EXPECT_EQ(checked.count(text), 1u) << "compiled but not checked:\n" << text.substr(0, 300);
}
#endif

}  // namespace
