#pragma once
// Binding a destination and drawing the one full-screen triangle.
#include "gl/draw_state.h"
#include "gl/render_target.h"

namespace gl {

// Binds the target's framebuffer with a viewport of its full size (for a
// two-attachment target, the size of texture0). No checks.
void bindTarget(const RenderTarget& target);
void bindTarget(const TwoAttachmentTarget& target);
// Binds the draw state's empty vertex array and draws three vertices.
void drawFullscreen(const DrawState& state);
// bindTarget, then drawFullscreen.
void drawInto(const DrawState& state, const RenderTarget& target);

// The same through the draw state, which skips what the frame already set.
void bindTarget(DrawState& state, const RenderTarget& target);
void bindTarget(DrawState& state, const TwoAttachmentTarget& target);
void drawFullscreen(DrawState& state);
void drawInto(DrawState& state, const RenderTarget& target);

}  // namespace gl
