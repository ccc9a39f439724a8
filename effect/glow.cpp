// The glow: the solver's heat blurred by cd_blur (glow_blur.frag.glsl),
// horizontally into glowA at half grid size, then vertically into glowB,
// which the fire and the composite read.
#include "effect/caldrift.h"
#include "gl/fullscreen_pass.h"

namespace caldrift {

void Caldrift::blurGlow(const FrameSetup& setup) {
    if (glowA.framebuffer != 0) {
        gl::bindTarget(drawState, glowA);
        blurProgram.use(drawState);
        drawState.bindTexture(0, solver.scalarTexture());
        blurProgram.setInt("uSrc", 0);
        blurProgram.setVec2("uDir", 1.5f / static_cast<float>(setup.half.width), 0.0f);
        gl::drawFullscreen(drawState);
    }
    if (glowB.framebuffer != 0) {
        gl::bindTarget(drawState, glowB);
        blurProgram.use(drawState);
        drawState.bindTexture(0, glowA.texture);
        blurProgram.setInt("uSrc", 0);
        blurProgram.setVec2("uDir", 0.0f, 1.5f / static_cast<float>(setup.half.height));
        gl::drawFullscreen(drawState);
    }
}

}  // namespace caldrift
