/*
 * Binds a destination and draws one full-screen triangle, in two ways. The const-DrawState
 * overloads call GL every time and leave the draw state's memory untouched, so inside a frame that
 * memory no longer matches GL afterwards. The mutable overloads go through DrawState, which may
 * skip binds the frame already made.
 */
#include "gl/fullscreen_pass.h"

#include "gl/gl_api.h"

namespace gl {

void bindTarget(const RenderTarget& target) {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
}

void bindTarget(const TwoAttachmentTarget& target) {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    // Only texture0's size sets the viewport.
    glViewport(0, 0, target.texture0.width, target.texture0.height);
}

void drawFullscreen(const DrawState& state) {
    glApi.glBindVertexArray(state.vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void drawInto(const DrawState& state, const RenderTarget& target) {
    bindTarget(target);
    drawFullscreen(state);
}

void bindTarget(DrawState& state, const RenderTarget& target) {
    state.bindFramebuffer(target.framebuffer, target.width, target.height);
}

void bindTarget(DrawState& state, const TwoAttachmentTarget& target) {
    state.bindFramebuffer(target.framebuffer, target.texture0.width, target.texture0.height);
}

void drawFullscreen(DrawState& state) {
    state.bindVertexArray();
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void drawInto(DrawState& state, const RenderTarget& target) {
    bindTarget(state, target);
    drawFullscreen(state);
}

}  // namespace gl
