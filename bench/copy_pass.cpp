#include "bench/copy_pass.h"

#include <stdexcept>
#include <string>

#include "gl/gl_api.h"
#include "gl/glsl_common.h"

namespace bench {
namespace {

constexpr const char* kCopyFragment = R"GLSL(#version 410 core
uniform sampler2D uIn;
uniform vec2 uMax;
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = texture(uIn, vUV * uMax); }
)GLSL";

GLuint compile(GLenum stage, const char* text) {
    const GLuint shader = glApi.glCreateShader(stage);
    glApi.glShaderSource(shader, 1, &text, nullptr);
    glApi.glCompileShader(shader);
    GLint ok = 0;
    glApi.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glApi.glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        glApi.glDeleteShader(shader);
        throw std::runtime_error(std::string("copy pass: shader failed: ") + log);
    }
    return shader;
}

}  // namespace

CopyPass::CopyPass() {
    const GLuint v = compile(GL_VERTEX_SHADER, gl::kFullscreenVertex);
    const GLuint f = compile(GL_FRAGMENT_SHADER, kCopyFragment);
    program = glApi.glCreateProgram();
    glApi.glAttachShader(program, v);
    glApi.glAttachShader(program, f);
    glApi.glBindFragDataLocation(program, 0, "fragColor");
    glApi.glLinkProgram(program);
    glApi.glDetachShader(program, v);
    glApi.glDetachShader(program, f);
    glApi.glDeleteShader(v);
    glApi.glDeleteShader(f);
    GLint ok = 0;
    glApi.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) throw std::runtime_error("copy pass: link failed");
    glApi.glUseProgram(program);
    glApi.glUniform1i(glApi.glGetUniformLocation(program, "uIn"), 0);
    maxLocation = glApi.glGetUniformLocation(program, "uMax");
    glApi.glUseProgram(0);
    glApi.glGenVertexArrays(1, &vertexArray);
}

CopyPass::~CopyPass() {
    if (vertexArray) glApi.glDeleteVertexArrays(1, &vertexArray);
    if (program) glApi.glDeleteProgram(program);
}

void CopyPass::draw(GLuint texture, float maxU, float maxV, GLuint framebuffer, int width,
                    int height) {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glApi.glUseProgram(program);
    glApi.glUniform2f(maxLocation, maxU, maxV);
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
