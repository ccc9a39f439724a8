#include "gl/fullscreen_pass.h"

#include "gl/gl_api.h"

namespace gl {

void bindTarget(const RenderTarget& target) {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
}

void bindTarget(const TwoAttachmentTarget& target) {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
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

}  // namespace gl
