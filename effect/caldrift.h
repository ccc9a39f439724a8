#pragma once
// Caldrift: fire that rises out of the picture. Twenty host parameters in
// three groups; GPU resources built at GL start; one renderFrame per host
// frame that runs its stages in pipeline order. Each stage lives in a file
// named after it, beside the .glsl programs it draws with (colour is
// premultiplied throughout).
#include "effect/fire_styles.h"
#include "effect/frame_plan.h"
#include "fluid/fluid_solver.h"
#include "framework/fx_plugin.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"

namespace caldrift {

// What the stages of one frame share, worked out once at its start.
struct FrameSetup {
    const fx::FrameContext& frame;
    int width;           // output W
    int height;          // output H
    float dt;            // frame time step, seconds
    float speed;         // "Speed"
    float shaderTime;    // time x "Speed", the clock of every program
    float aspect;        // W / max(H, 1)
    int quality;         // "Quality" index
    GridSize sim;        // simulation grid
    GridSize half;       // glow targets
    GridSize layer;      // flame layer
    const FireStyle& style;
    bool rainbow;
    float smokeAmount;   // "Smoke" + the style's smoke boost
    float sparks;        // "Sparks"
    bool sparksOn;       // "Sparks" above 0.001
    bool bursting = false;  // set by the events stage
    int steps = 0;          // fluid steps this frame, set by the fluid stage
};

class Caldrift : public fx::FxPlugin {
public:
    Caldrift();
    ~Caldrift() override;

    bool initResources() override;
    void releaseResources() override;
    void renderFrame(const fx::FrameContext& frame) override;

    // ---- the stages of renderFrame, in order ----
    // frame_setup.cpp: sizes, style and time; every target ensured (a
    // reallocation resets the state tied to old contents); "Clear Fire"
    // and "Burst".
    FrameSetup planFrame(const fx::FrameContext& frame) const;
    void ensureTargets(const FrameSetup& setup);
    void handleEvents(FrameSetup& setup);
    // emission.cpp: history priming, the source images, history update.
    void emitSources(const FrameSetup& setup);
    // fluid_steps.cpp: zero to three fixed solver steps.
    void runFluidSteps(FrameSetup& setup);
    // glow.cpp: the heat blurred at half grid size, two directions.
    void blurGlow(const FrameSetup& setup);
    // sparks.cpp: one spark update per fluid step; the sparks drawn last.
    void updateSparks(const FrameSetup& setup);
    void drawSparks(const FrameSetup& setup);
    // fire.cpp: the flame layer at output size.
    void shadeFire(const FrameSetup& setup);
    // composite.cpp: the output picture in the host's framebuffer.
    void composite(const FrameSetup& setup);

    // The cd_lum pass (emission.cpp): blends the input luminance into the
    // history with factor k (1 primes it) and swaps the pair.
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
    gl::ShaderProgram emitProgram;       // cd_emit, emission.frag.glsl
    gl::ShaderProgram luminanceProgram;  // cd_lum, luminance_history.frag.glsl
    gl::ShaderProgram blurProgram;       // cd_blur, glow_blur.frag.glsl
    gl::ShaderProgram fireProgram;       // cd_fire, fire.frag.glsl
    gl::ShaderProgram sparkUpdateProgram;  // cd_pupd, spark_update.frag.glsl
    gl::ShaderProgram sparkDrawProgram;    // cd_pdraw, spark_draw.vert.glsl + .frag.glsl
    gl::ShaderProgram compositeProgram;    // cd_comp, composite.frag.glsl

    // Render targets, created by the first frames that need them.
    gl::TwoAttachmentTarget emitTarget;  // source, source velocity
    gl::DoubleTarget lumHistory;
    gl::RenderTarget glowA;
    gl::RenderTarget glowB;
    gl::TwoAttachmentTarget particleState[2];
    GLenum sparkStateFormat = GL_RGBA32F;  // GL_RGBA16F where 32-bit floats are not renderable
    gl::RenderTarget fireLayer;

    // Pipeline state.
    bool historyPrimed = false;
    int particleIndex = 0;
    float burstTimer = 0.0f;
    float stepAccumulator = 0.0f;
    int sparkFrame = 0;
};

// The spark state: one texel of a 128 x 64 float image per spark.
constexpr int kSparkColumns = 128;
constexpr int kSparkRows = 64;
constexpr int kSparkCount = kSparkColumns * kSparkRows;

// Unbinds GL_TEXTURE_2D on units 0 .. count - 1, then makes unit 0 active.
void unbindUnits(gl::DrawState& state, int count);

}  // namespace caldrift
