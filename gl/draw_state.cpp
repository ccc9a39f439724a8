#include "gl/draw_state.h"

#include <algorithm>

#include "gl/gl_api.h"

namespace gl {

bool DrawState::createVertexArray() {
    if (vertexArray == 0) glApi.glGenVertexArrays(1, &vertexArray);
    return vertexArray != 0;
}

void DrawState::deleteVertexArray() {
    if (vertexArray != 0) glApi.glDeleteVertexArrays(1, &vertexArray);
    vertexArray = 0;
}

void DrawState::beginFrame(GLuint framebuffer) {
    hostFramebuffer = framebuffer;
    highestUnit = -1;
    blendEnabled = false;
}

void DrawState::bindTexture(int unit, GLuint texture, GLenum target) {
    glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(target, texture);
    if (target == GL_TEXTURE_2D_ARRAY && unit >= 0 && unit < 32) arrayUnitMask |= 1u << unit;
    highestUnit = std::max(highestUnit, unit);
}

void DrawState::bindHostFramebuffer(int width, int height) {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glViewport(0, 0, width, height);
}

void DrawState::blendAdditive() {
    glEnable(GL_BLEND);
    glApi.glBlendEquation(GL_FUNC_ADD);
    glApi.glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    blendEnabled = true;
}

void DrawState::disableBlend() {
    if (blendEnabled) glDisable(GL_BLEND);
    blendEnabled = false;
}

void DrawState::resetState() {
    glDisable(GL_BLEND);
    glApi.glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    blendEnabled = false;

    for (int unit = highestUnit; unit >= 0; --unit) {
        glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
        if (unit < 32 && (arrayUnitMask & (1u << unit))) glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    }
    arrayUnitMask = 0;
    glApi.glActiveTexture(GL_TEXTURE0);
    highestUnit = -1;

    glApi.glUseProgram(0);
    glApi.glBindVertexArray(0);
    glApi.glBindBuffer(GL_ARRAY_BUFFER, 0);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
}

}  // namespace gl
