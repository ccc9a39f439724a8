// The flame layer: cd_fire (fire.frag.glsl) shades the solver's heat through
// the style's palette, with noise detail and the glow, into fireLayer at
// output size (at most 1920 on the longer side).
#include "effect/caldrift.h"
#include "gl/fullscreen_pass.h"

namespace caldrift {

void Caldrift::shadeFire(const FrameSetup& setup) {
    fireLayer.ensure(setup.layer.width, setup.layer.height, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    if (fireLayer.framebuffer == 0) return;
    const float* values = parameterValues.data();
    gl::bindTarget(drawState, fireLayer);
    fireProgram.use(drawState);
    drawState.bindTexture(0, solver.scalarTexture());
    drawState.bindTexture(1, glowB.texture);
    fireProgram.setInt("uFire", 0);
    fireProgram.setInt("uGlow", 1);
    fireProgram.setVec3Array("uPal", 5, setup.style.palette);
    fireProgram.setFloat("uDetail", values[flameDetailParam]);
    fireProgram.setFloat("uGlowAmt", values[glowParam]);
    fireProgram.setFloat("uTime", setup.shaderTime);
    fireProgram.setFloat("uIntensity", values[intensityParam]);
    fireProgram.setVec2("uAspect", setup.aspect, 1.0f);
    fireProgram.setInt("uRainbow", setup.rainbow ? 1 : 0);
    gl::drawFullscreen(drawState);
}

}  // namespace caldrift
