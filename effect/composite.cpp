// The composite: cd_comp (composite.frag.glsl) writes the output picture
// into the host's framebuffer: the background made from the input (bent by
// heat haze), darkened by smoke, with the flame layer added. Always runs.
#include "effect/caldrift.h"
#include "gl/fullscreen_pass.h"

namespace caldrift {

void Caldrift::composite(const FrameSetup& setup) {
    const fx::FrameContext& frame = setup.frame;
    const float* values = parameterValues.data();
    drawState.bindHostFramebuffer(setup.width, setup.height);
    compositeProgram.use(drawState);
    drawState.bindTexture(0, frame.inputTexture);
    drawState.bindTexture(1, fireLayer.texture);
    drawState.bindTexture(2, solver.scalarTexture());
    drawState.bindTexture(3, glowB.texture);
    compositeProgram.setInt("uIn", 0);
    compositeProgram.setInt("uLayer", 1);
    compositeProgram.setInt("uFire", 2);
    compositeProgram.setInt("uGlow", 3);
    compositeProgram.setVec2("uMaxUV", frame.maxU, frame.maxV);
    compositeProgram.setInt("uBg", selectBackgroundIndex(values[backgroundParam]));
    compositeProgram.setFloat("uHaze", values[heatHazeParam]);
    compositeProgram.setFloat("uSmokeShow", setup.smokeAmount * 1.5f);
    compositeProgram.setFloat("uTime", setup.shaderTime);
    compositeProgram.setInt("uNoLayer", fireLayer.framebuffer != 0 ? 0 : 1);
    gl::drawFullscreen(drawState);
}

}  // namespace caldrift
