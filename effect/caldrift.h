#pragma once
// Caldrift: fire that rises out of the picture. Twenty host parameters in
// three groups; GPU resources built at GL start; one renderFrame per host
// frame that runs emission, fluid steps, glow, sparks, flames and composite.
#include "fluid/fluid_solver.h"
#include "framework/fx_plugin.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"

namespace caldrift {

class Caldrift : public fx::FxPlugin {
public:
    Caldrift();
    ~Caldrift() override;

    bool initResources() override;
    void releaseResources() override;
    void renderFrame(const fx::FrameContext& frame) override;

    // The cd_lum pass: blends the input luminance into the history with
    // factor k (1 primes it) and swaps the pair.
    void updateLuminanceHistory(const fx::FrameContext& frame, float k);

    // Registry indices, in registration order.
    int styleParam = -1;
    int sourceModeParam = -1;
    int thresholdParam = -1;
    int emissionParam = -1;
    int flameHeightParam = -1;
    int turbulenceParam = -1;
    int swirlParam = -1;
    int flameDetailParam = -1;
    int speedParam = -1;
    int windParam = -1;
    int sparksParam = -1;
    int sparkSizeParam = -1;
    int smokeParam = -1;
    int glowParam = -1;
    int heatHazeParam = -1;
    int intensityParam = -1;
    int backgroundParam = -1;
    int qualityParam = -1;
    int burstParam = -1;
    int clearFireParam = -1;

    // GPU resources (built by initResources, released by releaseResources).
    fluid::FluidSolver solver;
    gl::ShaderProgram emitProgram;       // cd_emit
    gl::ShaderProgram luminanceProgram;  // cd_lum
    gl::ShaderProgram blurProgram;       // cd_blur
    gl::ShaderProgram fireProgram;       // cd_fire
    gl::ShaderProgram sparkUpdateProgram;  // cd_pupd
    gl::ShaderProgram sparkDrawProgram;    // cd_pdraw
    gl::ShaderProgram compositeProgram;    // cd_comp

    // Render targets, created by the first frames that need them.
    gl::TwoAttachmentTarget emitTarget;
    gl::DoubleTarget lumHistory;
    gl::RenderTarget glowA;
    gl::RenderTarget glowB;
    gl::TwoAttachmentTarget particleState[2];
    gl::RenderTarget fireLayer;

    // Pipeline state.
    bool historyPrimed = false;
    int particleIndex = 0;
    float burstTimer = 0.0f;
    float stepAccumulator = 0.0f;
    int sparkFrame = 0;
};

}  // namespace caldrift
