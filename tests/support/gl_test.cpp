/*
 * Supplies the GL tests with a context created once per process on first use, the plugin path
 * fixed at build time, texture read-back as floats through a temporary framebuffer, and PNG output
 * under the build's test-output folder.
 */
#include "support/gl_test.h"

#include <memory>

#include "host/host_gl.h"
#include "imageio/png_io.h"

namespace testsupport {

fxhost::GlContext& glContext() {
    // A function-local static, so the context is created on the first call only and every later
    // call returns that same object.
    static std::unique_ptr<fxhost::GlContext> context = std::make_unique<fxhost::GlContext>();
    return *context;
}

std::string pluginPath() { return CALDRIFT_PLUGIN_PATH; }

std::vector<float> readTexture(GLuint texture, int width, int height) {
    // Sized in size_t before multiplying, with four floats per pixel; for example, 64 by 32 gives
    // 8192 floats.
    std::vector<float> pixels(static_cast<std::size_t>(width) * height * 4);
    GLint savedFramebuffer = 0;
    // The caller's framebuffer binding is saved here and restored after the read, so a test that
    // reads mid-render keeps its own target.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    GLuint fbo = 0;
    glApi.glGenFramebuffers(1, &fbo);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glApi.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
    glApi.glDeleteFramebuffers(1, &fbo);
    return pixels;
}

std::string savePng(const std::string& name, const fxhost::Image& image) {
    const std::string path = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/" + name;
    imageio::writePng(path, image);
    return path;
}

}  // namespace testsupport
