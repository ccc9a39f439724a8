#pragma once
// DrawState: what a frame changes in the host's GL context, so that the end
// of the frame can put exactly that back to fixed values instead of saving
// and restoring the host's whole state. Also owns the one empty vertex array
// that every draw goes through.
//
// Inside a frame (from beginFrame to resetState) it also remembers what the
// frame itself set: the program, the framebuffer and viewport, the vertex
// array, the active unit and the 2D texture of the first units. A call that
// would set what is already set is skipped. Nothing is queried: what the
// frame has not set yet is unknown and is always set. Whatever may have
// changed behind the frame's back is forgotten: everything at beginFrame and
// at resetState (the host owns the context between frames), and everything
// whenever a texture, framebuffer or program is created or deleted anywhere
// in the process (a deleted object is unbound by GL, and its name may come
// back for a new one), see noteObjectsChanged. Outside a frame every call is
// made as asked.
#include <cstdint>

#include "gl/gl_types.h"

namespace gl {

class ShaderProgram;

// Called by whatever creates or deletes textures, framebuffers or programs;
// every DrawState forgets what it remembered before its next call.
void noteObjectsChanged();

struct DrawState {
    static constexpr int kCachedUnits = 8;
    static constexpr GLuint kUnknown = 0xFFFFFFFFu;

    GLuint vertexArray = 0;
    GLuint hostFramebuffer = 0;
    int highestUnit = -1;
    std::uint32_t arrayUnitMask = 0;
    bool blendEnabled = false;

    // Off: every call is made as asked, inside frames too (the reference
    // against which the remembered state is tested).
    bool cacheEnabled = true;

    // Creates the empty vertex array when there is none; true when one exists.
    bool createVertexArray();
    // Deletes the vertex array if any; its name becomes 0.
    void deleteVertexArray();

    // Records the host framebuffer of this frame and starts remembering what
    // the frame sets, from nothing. No GL call.
    void beginFrame(GLuint framebuffer);
    // The frame driver's viewport query: the viewport is known from here on.
    void viewportIs(GLint x, GLint y, GLint width, GLint height);
    // Binds texture to unit and records the unit. The active unit afterwards
    // is the unit when a call was made; only the DrawState's own calls may
    // rely on the active unit.
    void bindTexture(int unit, GLuint texture, GLenum target = GL_TEXTURE_2D);
    // glUseProgram unless it is current already.
    void useProgram(GLuint program);
    void useProgram(const ShaderProgram& program);
    // Binds framebuffer with the viewport (0, 0, width, height), each only
    // when it differs from what is set.
    void bindFramebuffer(GLuint framebuffer, int width, int height);
    // Sets the viewport unless it is set already.
    void setViewport(GLint x, GLint y, GLint width, GLint height);
    // Binds the empty vertex array unless it is bound already.
    void bindVertexArray();
    // Binds the host framebuffer with the viewport (0, 0, width, height).
    void bindHostFramebuffer(int width, int height);
    // Additive colour, destination alpha kept: (ONE, ONE) and (ZERO, ONE).
    void blendAdditive();
    // Switches blending off if blendAdditive switched it on.
    void disableBlend();
    // End of frame: blending off with the default equation and factors, the
    // units used this frame unbound (highest first), unit 0 active, no
    // program, vertex array or array buffer, the host framebuffer bound.
    // The viewport is left alone. Ends the frame: nothing is remembered.
    void resetState();
    // The frame driver's end of frame: resetState, then the viewport the
    // host had (set only when it differs from the last one set).
    void endFrame(GLint x, GLint y, GLint width, GLint height);
    // Forgets what the frame set: every next call is made.
    void forget();

private:
    bool remembering();
    void activeTexture(int unit);
    void resetBindings();
    void stopRemembering();

    bool inFrame = false;
    std::uint64_t seenGeneration = 0;
    GLuint currentProgram = kUnknown;
    GLuint boundFramebuffer = kUnknown;
    GLuint boundVertexArray = kUnknown;
    int activeUnit = -1;
    bool viewportKnown = false;
    GLint viewport[4] = {0, 0, 0, 0};
    GLuint unitTexture[kCachedUnits] = {kUnknown, kUnknown, kUnknown, kUnknown,
                                        kUnknown, kUnknown, kUnknown, kUnknown};
};

}  // namespace gl
