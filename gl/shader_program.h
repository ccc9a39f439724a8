#pragma once
// ShaderProgram: a linked GLSL program built from carried texts, with the
// shared-library include expanded, failures reported on stderr with the
// program's label, and uniform locations cached by name (misses included).
// A uniform's value lives in the program object, so the last value each
// setter sent is remembered per location until the next build or release,
// and a setter that would send the same bits again makes no GL call.
// The shared texts (gl/common.glsl, gl/fullscreen.vert.glsl) are embedded at
// build time into the generated gl/glsl_common.h.
#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include <unordered_map>

#include "gl/gl_types.h"

namespace gl {

struct DrawState;

class ShaderProgram {
public:
    ShaderProgram() = default;
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Compiles and links; a null vertex text means the full-screen vertex
    // program. On failure logs "[ZARAZ] shader|link <label> failed" and
    // leaves the object empty with the driver's text in log.
    bool build(const char* fragmentText, const char* label, const char* vertexText = nullptr);
    // Deletes the program if any and forgets the cached locations.
    void release();
    // glUseProgram(program).
    void use() const;
    // The same through the draw state: no call when it is current already.
    void use(DrawState& state) const;

    // Cached location; -1 when the program lacks the name or none is built.
    GLint uniformLocation(const char* name);
    // Setters act on the current program; a missing uniform costs no GL call.
    void setInt(const char* name, int value);
    void setFloat(const char* name, float value);
    void setVec2(const char* name, float x, float y);
    void setVec3(const char* name, float x, float y, float z);
    void setVec4(const char* name, float x, float y, float z, float w);
    void setVec3Array(const char* name, int count, const float* values);

    // Replaces the first "//#include common" marker with the shared library.
    static std::string expandIncludes(const std::string& text);
    // Compiles one stage; 0 on failure with the info log appended to log.
    static GLuint compileStage(GLenum stage, const std::string& text, std::string& log);

    GLuint program = 0;
    std::unordered_map<std::string, GLint> uniformCache;
    std::string log;

private:
    // The bits last sent to one location, and by which setter.
    struct SentValue {
        int kind = 0;  // 0: nothing sent yet
        int count = 0;
        std::array<std::uint32_t, 16> bits{};
    };
    // True when (kind, values) differ from what the location was last sent,
    // which is then remembered. Values beyond 16 words are never remembered.
    bool changes(GLint location, int kind, int count, const void* values, int words);
    std::vector<SentValue> sent;
};

}  // namespace gl
