#pragma once
// The cheapest full-screen pass there is: one textured triangle that copies
// the input picture into the output framebuffer. Every frame time of the
// plugin is also given as a multiple of this pass at the same size.
#include "gl/gl_types.h"
#include "gl/shader_program.h"

namespace bench {

class CopyPass {
public:
    CopyPass();  // builds the program and its vertex array; throws on failure
    ~CopyPass();
    CopyPass(const CopyPass&) = delete;
    CopyPass& operator=(const CopyPass&) = delete;

    // Draws texture (the picture filling maxU x maxV of it) over the whole
    // of framebuffer, width x height, and leaves the GL state as it was
    // handed over (program 0, unit 0 unbound, vertex array 0, framebuffer 0).
    void draw(GLuint texture, float maxU, float maxV, GLuint framebuffer, int width, int height);

private:
    gl::ShaderProgram program;
    GLuint vertexArray = 0;
};

}  // namespace bench
