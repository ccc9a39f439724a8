/*
 * Draws one full-screen triangle that samples an input texture into a framebuffer. The constructor
 * compiles the fragment shader, fixes its sampler to texture unit 0 and creates an empty vertex
 * array. draw binds the target, program, texture and vertex array, draws three vertices, then sets
 * each binding back to zero.
 */
#include "bench/copy_pass.h"

#include <stdexcept>
#include <string>

#include "gl/gl_api.h"

namespace bench {
namespace {

// vUV is scaled by uMax so only the part of the texture holding the picture is sampled; for
// example, uMax (0.5, 1) stretches the left half of the texture across the whole output.
constexpr const char* kCopyFragment = R"GLSL(#version 410 core
uniform sampler2D uIn;
uniform vec2 uMax;
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = texture(uIn, vUV * uMax); }
)GLSL";

}  // namespace

CopyPass::CopyPass() {
    if (!program.build(kCopyFragment, "bench_copy"))
        throw std::runtime_error("copy pass: the program failed to build: " + program.log);
    program.use();
    // The sampler is set to unit 0 only once, here, so draw has to bind its input on GL_TEXTURE0
    // to match.
    program.setInt("uIn", 0);
    glApi.glUseProgram(0);
    glApi.glGenVertexArrays(1, &vertexArray);
}

CopyPass::~CopyPass() {
    if (vertexArray) glApi.glDeleteVertexArrays(1, &vertexArray);
    program.release();
}

void CopyPass::draw(GLuint texture, float maxU, float maxV, GLuint framebuffer, int width,
                    int height) {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    program.use();
    program.setVec2("uMax", maxU, maxV);
    glApi.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glApi.glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glApi.glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glApi.glUseProgram(0);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace bench
