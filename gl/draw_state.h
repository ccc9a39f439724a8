#pragma once
// DrawState: what a frame changes in the host's GL context, so that the end
// of the frame can put exactly that back to fixed values instead of saving
// and restoring the host's whole state. Also owns the one empty vertex array
// that every draw goes through.
#include <cstdint>

#include "gl/gl_types.h"

namespace gl {

struct DrawState {
    GLuint vertexArray = 0;
    GLuint hostFramebuffer = 0;
    int highestUnit = -1;
    std::uint32_t arrayUnitMask = 0;
    bool blendEnabled = false;

    // Creates the empty vertex array when there is none; true when one exists.
    bool createVertexArray();
    // Deletes the vertex array if any; its name becomes 0.
    void deleteVertexArray();

    // Records the host framebuffer of this frame. No GL call.
    void beginFrame(GLuint framebuffer);
    // Binds texture to unit and records the unit; the unit stays active.
    void bindTexture(int unit, GLuint texture, GLenum target = GL_TEXTURE_2D);
    // Binds the host framebuffer with the viewport (0, 0, width, height).
    void bindHostFramebuffer(int width, int height);
    // Additive colour, destination alpha kept: (ONE, ONE) and (ZERO, ONE).
    void blendAdditive();
    // Switches blending off if blendAdditive switched it on.
    void disableBlend();
    // End of frame: blending off with the default equation and factors, the
    // units used this frame unbound (highest first), unit 0 active, no
    // program, vertex array or array buffer, the host framebuffer bound.
    // The viewport is left alone.
    void resetState();
};

}  // namespace gl
