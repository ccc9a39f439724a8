// The library loader, the code a Mac runs (every entry point, OpenGL 1.1
// ones too, with dlsym from the OpenGL framework opened once), run here with
// the framework's path pointed at libglvnd's libOpenGL.so.0: the tables hold
// the library's own functions, and drawing through them alone renders what
// a CPU reference says. Its rules: all names required, one load per process,
// a failed load final. Each test leaves the platform loader loaded again.
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <vector>

#include "gl/gl_api.h"
#include "gl/shader_program.h"
#include "support/gl_test.h"

namespace {

constexpr const char* kLibrary = "libOpenGL.so.0";

void* slot(const void* table, int index) { return static_cast<void* const*>(table)[index]; }

class LibraryLoader : public testsupport::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        gl::testing::resetLoader();
    }
    void TearDown() override {
        gl::testing::resetLoader();
        gl::testing::useGlLibrary(nullptr);
        EXPECT_FALSE(gl::usesGlLibrary());
        EXPECT_TRUE(gl::ensureGlApi()) << "the platform loader no longer loads";
    }
};

TEST_F(LibraryLoader, TakesEveryEntryPointFromTheOneLibrary) {
    static_assert(sizeof(Gl11Api) == gl::kGl11EntryCount * sizeof(void*), "13 pointers");
    EXPECT_FALSE(gl::usesGlLibrary());  // Linux links OpenGL 1.1 itself
    gl::testing::useGlLibrary(kLibrary);
    EXPECT_TRUE(gl::usesGlLibrary());
    ASSERT_TRUE(gl::ensureGlApi());
    EXPECT_EQ(gl::glApiLoadState(), 0);

    // The reference: the same library opened here, and the functions this
    // test binary links.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    for (int i = 0; i < gl::kGlApiEntryCount; ++i) {
        const char* name = gl::glApiNames()[i];
        EXPECT_NE(slot(&glApi, i), nullptr) << name;
        EXPECT_EQ(slot(&glApi, i), dlsym(library, name)) << name;
    }
    for (int i = 0; i < gl::kGl11EntryCount; ++i) {
        const char* name = gl::gl11Names()[i];
        EXPECT_NE(slot(&gl11Api, i), nullptr) << name;
        EXPECT_EQ(slot(&gl11Api, i), dlsym(library, name)) << name;
    }
    EXPECT_EQ(reinterpret_cast<void*>(gl11Api.glViewport), reinterpret_cast<void*>(&glViewport));
    EXPECT_EQ(reinterpret_cast<void*>(gl11Api.glTexImage2D), reinterpret_cast<void*>(&glTexImage2D));
    dlclose(library);
}

TEST_F(LibraryLoader, DrawsThroughTheTablesAlone) {
    gl::testing::useGlLibrary(kLibrary);
    ASSERT_TRUE(gl::ensureGlApi());
    const Gl11Api& gl11 = gl11Api;
    constexpr int kWidth = 4, kHeight = 2;

    // An RGBA8 texture from known bytes, read back by the linked functions.
    std::vector<std::uint8_t> bytes(kWidth * kHeight * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    GLuint textures[2] = {0, 0};
    gl11.glGenTextures(2, textures);
    gl11.glBindTexture(GL_TEXTURE_2D, textures[0]);
    gl11.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl11.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl11.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      bytes.data());
    gl11.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const std::vector<float> uploaded = testsupport::readTexture(textures[0], kWidth, kHeight);
    ASSERT_EQ(uploaded.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_NEAR(uploaded[i], bytes[i] / 255.0f, 1e-6f) << "byte " << i;

    // A draw: program, framebuffer, viewport, blending, all through the tables.
    gl11.glBindTexture(GL_TEXTURE_2D, textures[1]);
    gl11.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl11.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kWidth, kHeight, 0, GL_RGBA, GL_FLOAT, nullptr);
    GLuint framebuffer = 0, vertexArray = 0;
    glApi.glGenFramebuffers(1, &framebuffer);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glApi.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    ASSERT_EQ(glApi.glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    const GLfloat base[4] = {0.5f, 0.25f, 0.0f, 1.0f};
    glApi.glClearBufferfv(GL_COLOR, 0, base);

    gl::ShaderProgram program;
    ASSERT_TRUE(program.build("#version 410 core\n"
                              "in vec2 vUV;\n"
                              "out vec4 fragColor;\n"
                              "void main() { fragColor = vec4(vUV.x, 0.5, 0.125, 0.5); }\n",
                              "library_loader"))
        << program.log;
    program.use();
    glApi.glGenVertexArrays(1, &vertexArray);
    glApi.glBindVertexArray(vertexArray);
    gl11.glViewport(0, 0, kWidth, kHeight);
    GLint viewport[4] = {0, 0, 0, 0};
    gl11.glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], kWidth);
    EXPECT_EQ(viewport[3], kHeight);
    gl11.glEnable(GL_BLEND);
    gl11.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl11.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl11.glDisable(GL_BLEND);
    EXPECT_EQ(gl11.glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // src * 0.5 + base * 0.5, with src.x the texel centre's u.
    const std::vector<float> drawn = testsupport::readTexture(textures[1], kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float u = (x + 0.5f) / kWidth;
            const std::array<float, 4> want = {0.5f * u + 0.25f, 0.5f * 0.5f + 0.125f,
                                               0.5f * 0.125f, 0.5f * 0.5f + 0.5f};
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(drawn[static_cast<std::size_t>((y * kWidth + x) * 4 + c)], want[c], 1e-5f)
                    << "texel " << x << "," << y << " channel " << c;
        }

    glApi.glBindVertexArray(0);
    glApi.glDeleteVertexArrays(1, &vertexArray);
    glApi.glUseProgram(0);
    program.release();
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glApi.glDeleteFramebuffers(1, &framebuffer);
    gl11.glDeleteTextures(2, textures);
}

TEST_F(LibraryLoader, AFailedLoadIsFinalForTheProcess) {
    // libEGL.so.1 is a real library without any of the names; the second path
    // does not exist. Neither load succeeds, nor any load after it in the
    // process, even from the right library.
    for (const char* wrong : {"libEGL.so.1", "/nonexistent/OpenGL.framework/OpenGL"}) {
        SCOPED_TRACE(wrong);
        gl::testing::resetLoader();
        gl::testing::useGlLibrary(wrong);
        EXPECT_FALSE(gl::ensureGlApi());
        EXPECT_EQ(gl::glApiLoadState(), 1);
        EXPECT_EQ(glApi.glUseProgram, nullptr);
        EXPECT_EQ(gl11Api.glViewport, nullptr);
        gl::testing::useGlLibrary(kLibrary);
        EXPECT_FALSE(gl::ensureGlApi());
        EXPECT_EQ(gl::glApiLoadState(), 1);
        EXPECT_EQ(gl11Api.glViewport, nullptr);
    }
}

}  // namespace
