/*
 * Implements DrawState's skip-if-already-set memory. Each setter asks remembering(), which is true
 * only inside a frame with the cache on, and which first forgets everything when the process-wide
 * generation has moved. A call is skipped only when the remembered value matches. After a call,
 * the value is recorded when remembering and kUnknown otherwise, so nothing set outside memory is
 * trusted later. beginFrame starts from nothing, resetBindings returns the context to fixed
 * values, and stopRemembering ends the frame.
 */
#include "gl/draw_state.h"

#include <algorithm>

#include "gl/gl_api.h"
#include "gl/shader_program.h"

namespace gl {

namespace {
// Bumped whenever a GL object is created or deleted; render thread only.
std::uint64_t objectGeneration = 1;
}  // namespace

// Each DrawState compares this counter with its seenGeneration at its next remembering() call and
// forgets on a mismatch.
void noteObjectsChanged() { ++objectGeneration; }

bool DrawState::createVertexArray() {
    if (vertexArray == 0) glApi.glGenVertexArrays(1, &vertexArray);
    noteObjectsChanged();
    return vertexArray != 0;
}

void DrawState::deleteVertexArray() {
    if (vertexArray != 0) glApi.glDeleteVertexArrays(1, &vertexArray);
    vertexArray = 0;
    noteObjectsChanged();
}

void DrawState::forget() {
    currentProgram = kUnknown;
    boundFramebuffer = kUnknown;
    boundVertexArray = kUnknown;
    activeUnit = -1;
    viewportKnown = false;
    std::fill(unitTexture, unitTexture + kCachedUnits, kUnknown);
    // Syncing here stops remembering() from forgetting again until the next object change.
    seenGeneration = objectGeneration;
}

bool DrawState::remembering() {
    if (!inFrame || !cacheEnabled) return false;
    // Example: deleting a texture moves the generation from 5 to 6, so the next call here sees 5
    // != 6 and forgets, and a reused name is never taken as still bound.
    if (seenGeneration != objectGeneration) forget();
    return true;
}

void DrawState::beginFrame(GLuint framebuffer) {
    hostFramebuffer = framebuffer;
    highestUnit = -1;
    blendEnabled = false;
    forget();
    inFrame = true;
}

void DrawState::viewportIs(GLint x, GLint y, GLint width, GLint height) {
    if (!remembering()) return;
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    viewportKnown = true;
}

void DrawState::activeTexture(int unit) {
    const bool known = remembering();
    if (known && activeUnit == unit) return;
    glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    // -1 marks the unit unknown, so a unit set while not remembering is never trusted later.
    activeUnit = known ? unit : -1;
}

void DrawState::bindTexture(int unit, GLuint texture, GLenum target) {
    highestUnit = std::max(highestUnit, unit);
    const bool cached2D = target == GL_TEXTURE_2D && unit >= 0 && unit < kCachedUnits;
    // Only 2D binds on units 0 to kCachedUnits-1 can be skipped; other targets and units always
    // call GL.
    if (cached2D && remembering() && unitTexture[unit] == texture) return;
    activeTexture(unit);
    glBindTexture(target, texture);
    // Array textures are tracked only in this mask (units 0 to 31), so resetBindings knows to
    // unbind GL_TEXTURE_2D_ARRAY there.
    if (target == GL_TEXTURE_2D_ARRAY && unit >= 0 && unit < 32) arrayUnitMask |= 1u << unit;
    if (cached2D) unitTexture[unit] = remembering() ? texture : kUnknown;
}

void DrawState::useProgram(GLuint program) {
    const bool known = remembering();
    if (known && currentProgram == program) return;
    glApi.glUseProgram(program);
    currentProgram = known ? program : kUnknown;
}

void DrawState::useProgram(const ShaderProgram& program) { useProgram(program.program); }

void DrawState::setViewport(GLint x, GLint y, GLint width, GLint height) {
    const bool known = remembering();
    // The skip needs both memory and a known viewport; after forget, the first call always sets
    // it.
    if (known && viewportKnown && viewport[0] == x && viewport[1] == y && viewport[2] == width &&
        viewport[3] == height)
        return;
    glViewport(x, y, width, height);
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    // The values are stored either way, but they count only when known.
    viewportKnown = known;
}

void DrawState::bindFramebuffer(GLuint framebuffer, int width, int height) {
    const bool known = remembering();
    if (!known || boundFramebuffer != framebuffer) {
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        boundFramebuffer = known ? framebuffer : kUnknown;
    }
    // The viewport is checked separately, so rebinding the same framebuffer at a new size still
    // sets it.
    setViewport(0, 0, width, height);
}

void DrawState::bindVertexArray() {
    const bool known = remembering();
    if (known && boundVertexArray == vertexArray) return;
    glApi.glBindVertexArray(vertexArray);
    boundVertexArray = known ? vertexArray : kUnknown;
}

void DrawState::bindHostFramebuffer(int width, int height) {
    bindFramebuffer(hostFramebuffer, width, height);
}

void DrawState::blendAdditive() {
    glEnable(GL_BLEND);
    glApi.glBlendEquation(GL_FUNC_ADD);
    glApi.glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    blendEnabled = true;
}

void DrawState::disableBlend() {
    // glDisable is made only when this object switched blending on.
    if (blendEnabled) glDisable(GL_BLEND);
    blendEnabled = false;
}

void DrawState::resetBindings() {
    // These are made unconditionally because blending is not remembered; only the blendEnabled
    // flag is kept.
    glDisable(GL_BLEND);
    glApi.glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    blendEnabled = false;

    // A unit the frame itself left empty needs no call.
    const bool known = remembering();
    // Example: highestUnit 2, and unit 1 remembered holding 0 with no array bound. Unit 1 is
    // skipped, while units 2 and 0 get activeTexture and a 2D unbind.
    for (int unit = highestUnit; unit >= 0; --unit) {
        const bool isArray = unit < 32 && (arrayUnitMask & (1u << unit));
        const bool empty2D = known && unit < kCachedUnits && unitTexture[unit] == 0;
        if (empty2D && !isArray) continue;
        activeTexture(unit);
        // When the 2D slot is remembered empty but an array was bound, only the array is unbound.
        if (!empty2D) glBindTexture(GL_TEXTURE_2D, 0);
        if (isArray) glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        if (unit < kCachedUnits) unitTexture[unit] = known ? 0 : kUnknown;
    }
    arrayUnitMask = 0;
    // The loop leaves whatever unit it reached last active, so unit 0 is set explicitly.
    activeTexture(0);
    highestUnit = -1;

    useProgram(0u);
    if (!known || boundVertexArray != 0) glApi.glBindVertexArray(0);
    boundVertexArray = known ? 0 : kUnknown;
    glApi.glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (!known || boundFramebuffer != hostFramebuffer)
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    boundFramebuffer = known ? hostFramebuffer : kUnknown;
}

}  // namespace gl

namespace gl {

void DrawState::stopRemembering() {
    forget();
    inFrame = false;
}

void DrawState::resetState() {
    resetBindings();
    stopRemembering();
}

void DrawState::endFrame(GLint x, GLint y, GLint width, GLint height) {
    // resetBindings runs first, while memory still holds, so setViewport can skip a viewport the
    // frame already left equal to the host's.
    resetBindings();
    setViewport(x, y, width, height);
    stopRemembering();
}

}  // namespace gl
