/*
 * Turns GLSL texts into linked programs and sends uniforms with as few GL calls as possible. build
 * expands the shared-library marker in both texts, compiles each stage with compileStage, binds
 * fragColor to colour 0 and links. On any failure it prints the label and the driver log to
 * stderr. Setters find locations through uniformLocation's name cache and pass each value through
 * changes, which keeps the last kind, count and bits per location in sent. Setters call glUniform
 * without naming a program, so this program must be current; release empties both caches because
 * they describe the deleted program.
 */
#include "gl/shader_program.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "gl/draw_state.h"
#include "gl/gl_api.h"
#include "gl/glsl_common.h"

namespace gl {

namespace {
constexpr char kIncludeMarker[] = "//#include common";
constexpr std::size_t kIncludeMarkerLength = sizeof(kIncludeMarker) - 1;  // 17
constexpr int kLogBufferSize = 4096;
}  // namespace

std::string ShaderProgram::expandIncludes(const std::string& text) {
    std::string out = text;
    const std::size_t at = out.find(kIncludeMarker);
    // Only the first marker is replaced; since it starts with //, any later one stays a plain GLSL
    // comment.
    if (at != std::string::npos) out.replace(at, kIncludeMarkerLength, kGlslCommon);
    return out;
}

GLuint ShaderProgram::compileStage(GLenum stage, const std::string& text, std::string& log) {
    const GLuint shader = glApi.glCreateShader(stage);
    const GLchar* source = text.c_str();
    glApi.glShaderSource(shader, 1, &source, nullptr);
    glApi.glCompileShader(shader);
    GLint status = 0;
    glApi.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0) return shader;
    // The buffer is zero-filled and GL is told it is one byte shorter, so the text is always
    // terminated; logs longer than 4095 characters are cut.
    std::vector<GLchar> buffer(kLogBufferSize, 0);
    glApi.glGetShaderInfoLog(shader, kLogBufferSize - 1, nullptr, buffer.data());
    log += buffer.data();
    glApi.glDeleteShader(shader);
    return 0;
}

bool ShaderProgram::build(const char* fragmentText, const char* label, const char* vertexText) {
    release();
    noteObjectsChanged();
    log.clear();
    const char* shownLabel = label ? label : "?";
    const std::string vertex = expandIncludes(vertexText ? vertexText : kFullscreenVertex);
    const std::string fragment = expandIncludes(fragmentText ? fragmentText : "");

    const GLuint v = compileStage(GL_VERTEX_SHADER, vertex, log);
    if (v == 0) {
        std::fprintf(stderr, "[ZARAZ] shader %s failed:\n%s\n", shownLabel, log.c_str());
        return false;
    }
    const GLuint f = compileStage(GL_FRAGMENT_SHADER, fragment, log);
    if (f == 0) {
        glApi.glDeleteShader(v);
        std::fprintf(stderr, "[ZARAZ] shader %s failed:\n%s\n", shownLabel, log.c_str());
        return false;
    }

    program = glApi.glCreateProgram();
    glApi.glAttachShader(program, v);
    glApi.glAttachShader(program, f);
    // Ties the fragment output named fragColor to colour number 0; it must come before the link to
    // take effect.
    glApi.glBindFragDataLocation(program, 0, "fragColor");
    glApi.glLinkProgram(program);
    // Shaders are detached and deleted whether or not linking succeeded, since a linked program
    // keeps what it needs.
    glApi.glDetachShader(program, v);
    glApi.glDetachShader(program, f);
    glApi.glDeleteShader(v);
    glApi.glDeleteShader(f);

    GLint status = 0;
    glApi.glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != 0) return true;

    std::vector<GLchar> buffer(kLogBufferSize, 0);
    glApi.glGetProgramInfoLog(program, kLogBufferSize - 1, nullptr, buffer.data());
    log += buffer.data();
    std::fprintf(stderr, "[ZARAZ] link %s failed:\n%s\n", shownLabel, log.c_str());
    glApi.glDeleteProgram(program);
    program = 0;
    return false;
}

void ShaderProgram::release() {
    if (program != 0) glApi.glDeleteProgram(program);
    program = 0;
    uniformCache.clear();
    sent.clear();
    noteObjectsChanged();
}

void ShaderProgram::use() const { glApi.glUseProgram(program); }

void ShaderProgram::use(DrawState& state) const { state.useProgram(program); }

bool ShaderProgram::changes(GLint location, int kind, int count, const void* values, int words) {
    constexpr int kMaxWords = 16;
    // Locations are small on every driver seen; a large one is simply not remembered.
    if (location >= 1024 || words > kMaxWords) return true;
    const std::size_t at = static_cast<std::size_t>(location);
    // The vector grows to location + 1 entries; the 1024 cap above bounds its size.
    if (at >= sent.size()) sent.resize(at + 1);
    SentValue& last = sent[at];
    const std::size_t bytes = static_cast<std::size_t>(words) * 4;
    // Compares raw bits, not float values: 0.0f after -0.0f is sent again, while a NaN with
    // identical bits is skipped. A fresh entry has kind 0, which no setter uses, so the first send
    // always goes through.
    if (last.kind == kind && last.count == count && std::memcmp(last.bits.data(), values, bytes) == 0)
        return false;
    last.kind = kind;
    last.count = count;
    std::memcpy(last.bits.data(), values, bytes);
    return true;
}

GLint ShaderProgram::uniformLocation(const char* name) {
    auto found = uniformCache.find(name);
    if (found != uniformCache.end()) return found->second;
    GLint location = -1;
    if (program != 0) location = glApi.glGetUniformLocation(program, name);
    // Misses are cached as -1 too, so a name the program lacks is queried once per build; release
    // clears the cache.
    uniformCache.emplace(name, location);
    return location;
}

void ShaderProgram::setInt(const char* name, int value) {
    const GLint at = uniformLocation(name);
    // Each setter has its own kind (1 to 6), so the same bits sent to a location by a different
    // setter count as a change.
    if (at >= 0 && changes(at, 1, 1, &value, 1)) glApi.glUniform1i(at, value);
}

void ShaderProgram::setFloat(const char* name, float value) {
    const GLint at = uniformLocation(name);
    if (at >= 0 && changes(at, 2, 1, &value, 1)) glApi.glUniform1f(at, value);
}

void ShaderProgram::setVec2(const char* name, float x, float y) {
    const GLint at = uniformLocation(name);
    const float v[2] = {x, y};
    if (at >= 0 && changes(at, 3, 1, v, 2)) glApi.glUniform2f(at, x, y);
}

void ShaderProgram::setVec3(const char* name, float x, float y, float z) {
    const GLint at = uniformLocation(name);
    const float v[3] = {x, y, z};
    if (at >= 0 && changes(at, 4, 1, v, 3)) glApi.glUniform3f(at, x, y, z);
}

void ShaderProgram::setVec4(const char* name, float x, float y, float z, float w) {
    const GLint at = uniformLocation(name);
    const float v[4] = {x, y, z, w};
    if (at >= 0 && changes(at, 5, 1, v, 4)) glApi.glUniform4f(at, x, y, z, w);
}

void ShaderProgram::setVec3Array(const char* name, int count, const float* values) {
    const GLint at = uniformLocation(name);
    // Uses count * 3 words: up to 5 vectors (15 words) are remembered, while 6 or more (18 words)
    // are sent on every call.
    if (at >= 0 && (count < 0 || changes(at, 6, count, values, count * 3)))
        glApi.glUniform3fv(at, count, values);
}

}  // namespace gl
