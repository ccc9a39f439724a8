// ShaderProgram: include expansion, failure handling and messages, and the
// by-name uniform cache, on the real driver with recording GlApi wrappers.
#include <algorithm>
#include <string>
#include <vector>

#include "gl/glsl_common.h"
#include "gl_fixture.h"

namespace {

using gltest::ApiSwap;

// The marker the include tests look for. Its 17 characters are checked at the end of
// MarkerIsReplacedByTheLibrary, and they are exactly what expansion removes from a line.
const char kMarker[] = "//#include common";

// The known-good fragment shader. It declares no uniforms, and several tests use it to make a
// build that must succeed before or after a failing one.
const char kPlainFragment[] =
    "#version 410 core\n"
    "in vec2 vUV;\n"
    "out vec4 fragColor;\n"
    "void main() { fragColor = vec4(vUV, 0.0, 1.0); }\n";

// Recording wrappers around GlApi entries; each keeps the real entry point.
std::vector<GLuint> createdShaders, deletedShaders, createdPrograms;
// Both counters are reset in ShaderProgramTest::SetUp. uniformLookups counts glGetUniformLocation
// calls that reach GL; uniformCalls counts glUniform* calls that reach GL.
int uniformLookups = 0, uniformCalls = 0;
// The recording wrappers below forward through these pointers. Each one is handed to the ApiSwap
// that installs its wrapper, next to the GlApi slot being replaced.
decltype(GlApi::glCreateShader) realCreateShader = nullptr;
decltype(GlApi::glDeleteShader) realDeleteShader = nullptr;
decltype(GlApi::glCreateProgram) realCreateProgram = nullptr;
decltype(GlApi::glGetUniformLocation) realGetUniformLocation = nullptr;
decltype(GlApi::glUniform1i) realUniform1i = nullptr;
decltype(GlApi::glUniform1f) realUniform1f = nullptr;
decltype(GlApi::glUniform2f) realUniform2f = nullptr;
decltype(GlApi::glUniform3f) realUniform3f = nullptr;
decltype(GlApi::glUniform4f) realUniform4f = nullptr;
decltype(GlApi::glUniform3fv) realUniform3fv = nullptr;

// Records the name after the real call returns, so tests can index createdShaders in creation
// order.
GLuint CD_GLAPIENTRY recordCreateShader(GLenum stage) {
    const GLuint name = realCreateShader(stage);
    createdShaders.push_back(name);
    return name;
}
// Records the name before the real delete. A shader deleted twice shows up twice, which the
// per-name counts of 1 would catch.
void CD_GLAPIENTRY recordDeleteShader(GLuint name) {
    deletedShaders.push_back(name);
    realDeleteShader(name);
}
// LinkFailure uses this list to find the program of the failed link and check that it no longer
// exists.
GLuint CD_GLAPIENTRY recordCreateProgram() {
    const GLuint name = realCreateProgram();
    createdPrograms.push_back(name);
    return name;
}
// Each call that reaches GL adds one. Names answered from the cache add nothing, which is how the
// cache tests prove a name is looked up once.
GLint CD_GLAPIENTRY countGetUniformLocation(GLuint program, const GLchar* name) {
    ++uniformLookups;
    return realGetUniformLocation(program, name);
}
// Every setter wrapper counts one call before forwarding. A setter that skips GL for a missing
// uniform therefore leaves uniformCalls unchanged.
void CD_GLAPIENTRY countUniform1i(GLint at, GLint v) { ++uniformCalls; realUniform1i(at, v); }
void CD_GLAPIENTRY countUniform1f(GLint at, GLfloat v) { ++uniformCalls; realUniform1f(at, v); }
void CD_GLAPIENTRY countUniform2f(GLint at, GLfloat x, GLfloat y) {
    ++uniformCalls;
    realUniform2f(at, x, y);
}
void CD_GLAPIENTRY countUniform3f(GLint at, GLfloat x, GLfloat y, GLfloat z) {
    ++uniformCalls;
    realUniform3f(at, x, y, z);
}
void CD_GLAPIENTRY countUniform4f(GLint at, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
    ++uniformCalls;
    realUniform4f(at, x, y, z, w);
}
void CD_GLAPIENTRY countUniform3fv(GLint at, GLsizei n, const GLfloat* v) {
    ++uniformCalls;
    realUniform3fv(at, n, v);
}

using IsObject = GLboolean(CD_GLAPIENTRY*)(GLuint);
// Resolved once through getGlProc rather than through GlApi, so the check bypasses any swapped
// entry. If the function cannot be found, the result is false.
bool isShader(GLuint name) {
    static auto fn = reinterpret_cast<IsObject>(gl::getGlProc("glIsShader"));
    return fn && fn(name) != 0;
}
bool isProgram(GLuint name) {
    static auto fn = reinterpret_cast<IsObject>(gl::getGlProc("glIsProgram"));
    return fn && fn(name) != 0;
}

// The recording lists and counters are globals shared by every test, so they are cleared before
// each one.
class ShaderProgramTest : public gltest::ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        createdShaders.clear();
        deletedShaders.clear();
        createdPrograms.clear();
        uniformLookups = 0;
        uniformCalls = 0;
    }
};

// A plain TEST with no fixture, because expandIncludes is called on the class and works only on
// text.
TEST(ShaderIncludes, MarkerIsReplacedByTheLibrary) {
    struct Case {
        std::string text, expected;
    };
    const std::string lib = gl::kGlslCommon;
    // Each case pairs an input with its expected expansion, where lib is spliced in for the
    // marker. For example, "a //#include common tail" becomes "a " + lib + " tail".
    const Case cases[] = {
        {"#version 410 core\n//#include common\nvoid main() {}\n",
         "#version 410 core\n" + lib + "\nvoid main() {}\n"},
        // Only the first marker is expanded; a later one stays a comment.
        {"#version 410 core\n//#include common\nint x;\n//#include common\n",
         "#version 410 core\n" + lib + "\nint x;\n//#include common\n"},
        // Only the 17 marker characters go; the rest of the line stays.
        {"a //#include common tail\r\nb", "a " + lib + " tail\r\nb"},
        {"//#include common", lib},
        // Without a complete marker the text is unchanged.
        {"#version 410 core\nvoid main() {}\n", "#version 410 core\nvoid main() {}\n"},
        {"// #include common\n//#include commo\n", "// #include common\n//#include commo\n"},
        {"", ""},
    };
    // Streams the input text so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(gl::ShaderProgram::expandIncludes(c.text), c.expected) << c.text;
    EXPECT_EQ(std::string(kMarker).size(), 17u);
}

// luma, hash12 and PI are not defined in this fragment. A successful build therefore shows the
// library was spliced in before compiling.
TEST_F(ShaderProgramTest, BuildsWithTheLibraryAndTheDefaultVertexProgram) {
    gl::ShaderProgram program;
    const std::string fragment =
        "#version 410 core\n//#include common\nin vec2 vUV;\nout vec4 fragColor;\n"
        "void main() { fragColor = vec4(luma(vec3(1.0)), hash12(vec2(3.0)), PI, 1.0); }\n";
    // On success the log stays empty.
    ASSERT_TRUE(program.build(fragment.c_str(), "with_lib"));
    EXPECT_NE(program.program, 0u);
    EXPECT_TRUE(program.log.empty());
    // Both shaders were deleted after the link; the program stays.
    ASSERT_TRUE(program.build(fragment.c_str(), "with_lib"));
    program.release();
    EXPECT_EQ(program.program, 0u);
    // Calling release twice leaves program at 0.
    program.release();  // safe on an empty program
    EXPECT_EQ(program.program, 0u);
}

TEST_F(ShaderProgramTest, SyntaxErrorInTheFragmentStage) {
    // The swaps record every shader created and deleted while this test runs.
    ApiSwap<decltype(GlApi::glCreateShader)> swapCreate(glApi.glCreateShader, recordCreateShader,
                                                       realCreateShader);
    ApiSwap<decltype(GlApi::glDeleteShader)> swapDelete(glApi.glDeleteShader, recordDeleteShader,
                                                       realDeleteShader);
    struct Case {
        const char* label;
        const char* shown;
    };
    // Runs once with a label and once with nullptr. The nullptr label appears as "?" in the
    // message.
    for (const Case& c : {Case{"bad_frag", "bad_frag"}, Case{nullptr, "?"}}) {
        // Both rounds record into the same globals, so each round starts from empty lists.
        createdShaders.clear();
        deletedShaders.clear();
        gl::ShaderProgram program;
        // A good build comes first, so the failing build replaces a live program, and the test
        // checks that it leaves program at 0.
        ASSERT_TRUE(program.build(kPlainFragment, "good"));
        testing::internal::CaptureStderr();
        // The missing semicolon after vec4(1.0) fails compilation in the fragment stage.
        const bool built = program.build(
            "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0) }\n",
            c.label);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(built);
        EXPECT_EQ(program.program, 0u);
        EXPECT_FALSE(program.log.empty()) << "the driver's compile log";
        // The expected stderr is the prefix, "shader", the shown label, "failed:", a newline, the
        // driver log and a final newline.
        EXPECT_EQ(err, std::string("[ZARAZ] shader ") + c.shown + " failed:\n" + program.log + "\n");
        // Two stages for the good build, two for the failed one; every one of
        // them is deleted, the compiled vertex stage of the failure included.
        ASSERT_EQ(createdShaders.size(), 4u);
        // In creation order, indices 0 and 1 belong to the good build and 2 and 3 to the failing
        // one, vertex stage first.
        const GLuint failedVertex = createdShaders[2];
        const GLuint failedFragment = createdShaders[3];
        EXPECT_FALSE(isShader(failedVertex));
        EXPECT_FALSE(isShader(failedFragment));
        EXPECT_EQ(std::count(deletedShaders.begin(), deletedShaders.end(), failedVertex), 1);
        EXPECT_EQ(std::count(deletedShaders.begin(), deletedShaders.end(), failedFragment), 1);
        // Four deletions in total means the good build's two stages were deleted too, and none was
        // deleted twice.
        EXPECT_EQ(deletedShaders.size(), 4u);
        // After a failed build, any name resolves to -1.
        EXPECT_EQ(program.uniformLocation("anything"), -1);
        program.release();
    }
}

TEST_F(ShaderProgramTest, SyntaxErrorInTheVertexStageSkipsTheFragmentStage) {
    ApiSwap<decltype(GlApi::glCreateShader)> swapCreate(glApi.glCreateShader, recordCreateShader,
                                                       realCreateShader);
    gl::ShaderProgram program;
    testing::internal::CaptureStderr();
    const bool built = program.build(kPlainFragment, "bad_vert",
                                     "#version 410 core\nout vec2 vUV;\nvoid main() { vUV = 1.0; }\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(built);
    EXPECT_EQ(program.program, 0u);
    // Only one shader was created, so the fragment stage is never created after a vertex failure.
    EXPECT_EQ(createdShaders.size(), 1u);
    // Guards the index below if the count check above failed.
    ASSERT_FALSE(createdShaders.empty());
    EXPECT_FALSE(isShader(createdShaders[0]));
    EXPECT_EQ(err, "[ZARAZ] shader bad_vert failed:\n" + program.log + "\n");
}

TEST_F(ShaderProgramTest, LinkFailure) {
    ApiSwap<decltype(GlApi::glCreateShader)> swapCreate(glApi.glCreateShader, recordCreateShader,
                                                       realCreateShader);
    ApiSwap<decltype(GlApi::glCreateProgram)> swapProgram(glApi.glCreateProgram,
                                                         recordCreateProgram, realCreateProgram);
    gl::ShaderProgram program;
    // Compiles (a declared function), but has nothing to link against.
    const char* unresolved =
        "#version 410 core\nout vec4 fragColor;\nfloat missing(float x);\n"
        "void main() { fragColor = vec4(missing(1.0)); }\n";
    testing::internal::CaptureStderr();
    const bool built = program.build(unresolved, "bad_link");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(built);
    EXPECT_EQ(program.program, 0u);
    EXPECT_FALSE(program.log.empty());
    // A link failure uses the word "link" where a compile failure uses "shader".
    EXPECT_EQ(err, "[ZARAZ] link bad_link failed:\n" + program.log + "\n");
    // Exactly one program was created, and both it and its two shaders are gone.
    ASSERT_EQ(createdPrograms.size(), 1u);
    EXPECT_FALSE(isProgram(createdPrograms[0]));
    ASSERT_EQ(createdShaders.size(), 2u);
    EXPECT_FALSE(isShader(createdShaders[0]));
    EXPECT_FALSE(isShader(createdShaders[1]));

    // The next build starts with an empty log.
    ASSERT_TRUE(program.build(kPlainFragment, "good"));
    EXPECT_TRUE(program.log.empty());
    program.release();
}

TEST_F(ShaderProgramTest, UniformLocationsAreLookedUpOncePerBuild) {
    ApiSwap<decltype(GlApi::glGetUniformLocation)> swap(glApi.glGetUniformLocation,
                                                        countGetUniformLocation,
                                                        realGetUniformLocation);
    const char* fragment =
        "#version 410 core\nuniform float uGain;\nuniform vec2 uShift;\nout vec4 fragColor;\n"
        "void main() { fragColor = vec4(uGain, uShift, 1.0); }\n";
    gl::ShaderProgram program;
    ASSERT_TRUE(program.build(fragment, "cache"));
    // Building performs no lookups; names are resolved only when first asked for.
    EXPECT_EQ(uniformLookups, 0);

    const GLint gain = program.uniformLocation("uGain");
    EXPECT_GE(gain, 0);
    // The repeated query is answered from the cache.
    EXPECT_EQ(program.uniformLocation("uGain"), gain);
    EXPECT_EQ(uniformLookups, 1);
    EXPECT_GE(program.uniformLocation("uShift"), 0);
    EXPECT_EQ(uniformLookups, 2);
    // A miss is cached as -1 too; names match whole, byte for byte.
    EXPECT_EQ(program.uniformLocation("uGian"), -1);
    EXPECT_EQ(program.uniformLocation("uGian"), -1);
    EXPECT_EQ(program.uniformLocation("ugain"), -1);
    EXPECT_EQ(uniformLookups, 4);
    // The cache holds uGain, uShift, uGian and ugain.
    EXPECT_EQ(program.uniformCache.size(), 4u);
    EXPECT_EQ(program.uniformCache.at("uGian"), -1);

    // A rebuild forgets the cache: one new lookup per name.
    ASSERT_TRUE(program.build(fragment, "cache"));
    EXPECT_TRUE(program.uniformCache.empty());
    program.uniformLocation("uGain");
    program.uniformLocation("uGian");
    program.uniformLocation("uGain");
    program.uniformLocation("uGian");
    EXPECT_EQ(uniformLookups, 6);

    program.release();
    // release also empties the cache.
    EXPECT_TRUE(program.uniformCache.empty());
}

// With no program built, a miss is stored as -1 without any call to glGetUniformLocation.
TEST_F(ShaderProgramTest, NeverBuiltProgramCachesMissesWithoutGl) {
    ApiSwap<decltype(GlApi::glGetUniformLocation)> swap(glApi.glGetUniformLocation,
                                                        countGetUniformLocation,
                                                        realGetUniformLocation);
    gl::ShaderProgram program;
    EXPECT_EQ(program.uniformLocation("uVel"), -1);
    EXPECT_EQ(program.uniformLocation("uVel"), -1);
    EXPECT_EQ(uniformLookups, 0);
    ASSERT_EQ(program.uniformCache.count("uVel"), 1u);
    EXPECT_EQ(program.uniformCache.at("uVel"), -1);
    program.release();
    EXPECT_TRUE(program.uniformCache.empty());
}

TEST_F(ShaderProgramTest, SettersReachTheirUniformsAndSkipMissingOnes) {
    // Each setter is wrapped, so uniformCalls shows which setters reached GL.
    ApiSwap<decltype(GlApi::glUniform1i)> s1(glApi.glUniform1i, countUniform1i, realUniform1i);
    ApiSwap<decltype(GlApi::glUniform1f)> s2(glApi.glUniform1f, countUniform1f, realUniform1f);
    ApiSwap<decltype(GlApi::glUniform2f)> s3(glApi.glUniform2f, countUniform2f, realUniform2f);
    ApiSwap<decltype(GlApi::glUniform3f)> s4(glApi.glUniform3f, countUniform3f, realUniform3f);
    ApiSwap<decltype(GlApi::glUniform4f)> s5(glApi.glUniform4f, countUniform4f, realUniform4f);
    ApiSwap<decltype(GlApi::glUniform3fv)> s6(glApi.glUniform3fv, countUniform3fv,
                                              realUniform3fv);
    // One texel per setter: x selects which uniform the texel shows.
    gl::ShaderProgram program;
    // The shader chooses a uniform by fragment x. Texels 0 to 3 show the scalar and vector
    // uniforms; texels 4 to 6 show uStops[0] to uStops[2].
    buildOrFail(program,
                "#version 410 core\n"
                "uniform int uMode;\nuniform float uGain;\nuniform vec2 uShift;\n"
                "uniform vec3 uTint;\nuniform vec4 uEdge;\nuniform vec3 uStops[3];\n"
                "out vec4 fragColor;\n"
                "void main() {\n"
                "    int x = int(gl_FragCoord.x);\n"
                "    if (x == 0) fragColor = vec4(float(uMode), uGain, 0.0, 0.0);\n"
                "    else if (x == 1) fragColor = vec4(uShift, 0.0, 0.0);\n"
                "    else if (x == 2) fragColor = vec4(uTint, 0.0);\n"
                "    else if (x == 3) fragColor = uEdge;\n"
                "    else fragColor = vec4(uStops[x - 4], 0.0);\n"
                "}\n",
                "setters");
    gl::RenderTarget target;
    // A 7x1 RGBA32F target holds one texel per column. The float format reads values such as -2
    // and 0.25 back exactly, which EXPECT_FLOAT_EQ relies on.
    ASSERT_TRUE(target.ensure(7, 1, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    // glUniform* sets values on the program in use, so use() must come before the setters.
    program.use();
    const float stops[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    program.setInt("uMode", 3);
    program.setFloat("uGain", 0.25f);
    program.setVec2("uShift", 1.5f, -2.0f);
    program.setVec3("uTint", 0.1f, 0.2f, 0.3f);
    program.setVec4("uEdge", 4.0f, 5.0f, 6.0f, 7.0f);
    // The nine floats are passed as three vec3 values.
    program.setVec3Array("uStops", 3, stops);
    // Six setters, each reaching GL once.
    EXPECT_EQ(uniformCalls, 6);
    // Names the program lacks make no GL call, the first time or later.
    for (int round = 0; round < 2; ++round) {
        program.setInt("uNope", 1);
        program.setFloat("uNope", 1.0f);
        program.setVec2("uNope", 1.0f, 2.0f);
        program.setVec3("uNope", 1.0f, 2.0f, 3.0f);
        program.setVec4("uNope", 1.0f, 2.0f, 3.0f, 4.0f);
        program.setVec3Array("uNope", 3, stops);
    }
    EXPECT_EQ(uniformCalls, 6);
    gl::drawInto(state, target);
    const std::vector<float> px = testsupport::readTexture(target.texture, 7, 1);
    // Four floats per texel. For example, texel 0 is (uMode 3, uGain 0.25, 0, 0) and texel 4 is
    // uStops[0] = (1, 2, 3, 0).
    const std::vector<float> expected = {3, 0.25f, 0, 0, 1.5f, -2, 0, 0, 0.1f, 0.2f, 0.3f, 0,
                                         4, 5, 6, 7, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    ASSERT_EQ(px.size(), expected.size());
    // Streams the index of any float that differs.
    for (std::size_t i = 0; i < px.size(); ++i) EXPECT_FLOAT_EQ(px[i], expected[i]) << i;
    target.release();
    program.release();
}

}  // namespace
