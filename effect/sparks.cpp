// Sparks: 8192 particles whose state lives in the particleState pair.
// cd_pupd (spark_update.frag.glsl) advances them once per fluid step;
// cd_pdraw (spark_draw.vert.glsl, spark_draw.frag.glsl) draws each live one
// as a quad along its motion, added over the composite.
#include <algorithm>
#include <limits>

#include "effect/caldrift.h"
#include "gl/fullscreen_pass.h"
#include "gl/gl_api.h"

namespace caldrift {

void Caldrift::updateSparks(const FrameSetup& setup) {
    // Without the source image an unbound sampler reads alpha 1 and would
    // spawn sparks everywhere, so the update waits for it.
    const bool haveSparkState =
        particleState[0].framebuffer != 0 && particleState[1].framebuffer != 0;
    if (setup.sparksOn && setup.steps > 0 && haveSparkState && emitTarget.framebuffer != 0) {
        for (int i = 0; i < setup.steps; ++i) {
            unbindUnits(drawState, 4);
            const gl::TwoAttachmentTarget& current = particleState[particleIndex];
            gl::bindTarget(drawState, particleState[1 - particleIndex]);
            sparkUpdateProgram.use(drawState);
            drawState.bindTexture(0, current.texture0.texture);
            drawState.bindTexture(1, current.texture1.texture);
            drawState.bindTexture(2, emitTarget.texture0.texture);
            drawState.bindTexture(3, solver.velocityTexture());
            sparkUpdateProgram.setInt("uP0", 0);
            sparkUpdateProgram.setInt("uP1", 1);
            sparkUpdateProgram.setInt("uSource", 2);
            sparkUpdateProgram.setInt("uVel", 3);
            sparkUpdateProgram.setVec2("uSimTexel", 1.0f / static_cast<float>(setup.sim.width),
                                       1.0f / static_cast<float>(setup.sim.height));
            sparkUpdateProgram.setVec2("uPSize", static_cast<float>(kSparkColumns),
                                       static_cast<float>(kSparkRows));
            sparkUpdateProgram.setFloat("uDt", setup.speed / 60.0f);
            sparkUpdateProgram.setFloat(
                "uSpawn", (0.004f + 0.05f * setup.sparks) * (setup.bursting ? 4.0f : 1.0f));
            sparkUpdateProgram.setFloat("uLife", 1.1f);
            sparkUpdateProgram.setFloat("uFrame", static_cast<float>(sparkFrame % 100000));
            // Wraps instead of overflowing after a year or so of frames.
            sparkFrame = sparkFrame == std::numeric_limits<int>::max() ? 0 : sparkFrame + 1;
            gl::drawFullscreen(drawState);
            particleIndex = 1 - particleIndex;
        }
    }
    // Every frame, updated or not, leaves units 0 to 3 free for the next stages.
    unbindUnits(drawState, 4);
}

void Caldrift::drawSparks(const FrameSetup& setup) {
    const gl::TwoAttachmentTarget& sparkState = particleState[particleIndex];
    if (!setup.sparksOn || sparkState.framebuffer == 0) return;
    const float* values = parameterValues.data();
    sparkDrawProgram.use(drawState);
    drawState.bindTexture(0, sparkState.texture0.texture);
    drawState.bindTexture(1, sparkState.texture1.texture);
    sparkDrawProgram.setInt("uP0", 0);
    sparkDrawProgram.setInt("uP1", 1);
    sparkDrawProgram.setVec2("uPSize", static_cast<float>(kSparkColumns),
                             static_cast<float>(kSparkRows));
    sparkDrawProgram.setVec2("uOut", static_cast<float>(setup.width),
                             static_cast<float>(setup.height));
    sparkDrawProgram.setFloat("uSize", std::max(static_cast<float>(setup.height) / 360.0f, 1.5f) *
                                           values[sparkSizeParam]);
    const float* colour = setup.style.sparkColour;
    sparkDrawProgram.setVec3("uSpark", colour[0], colour[1], colour[2]);
    sparkDrawProgram.setFloat("uIntensity", std::min(1.6f * setup.sparks, 1.0f));
    // Colour adds; the destination's alpha stays as the composite wrote it.
    drawState.blendAdditive();
    drawState.bindVertexArray();
    glApi.glDrawArraysInstanced(GL_TRIANGLES, 0, 6, kSparkCount);
    drawState.disableBlend();
}

}  // namespace caldrift
