#pragma once
// ShaderProgram: a linked GLSL program built from carried texts, with the
// shared-library include expanded, failures reported on stderr with the
// program's label, and uniform locations cached by name (misses included).
// The shared texts (gl/common.glsl, gl/fullscreen.vert.glsl) are embedded at
// build time into the generated gl/glsl_common.h.
#include <string>
#include <unordered_map>

#include "gl/gl_types.h"

namespace gl {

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
};

}  // namespace gl
