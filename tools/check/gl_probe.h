#pragma once
// What ffgl-check reads of the GL context around each plugin call: the state
// a host hands over and expects back, the GL objects alive, and the state a
// careless host leaves lying around.
#include <cstdint>
#include <string>
#include <vector>

#include "gl/gl_types.h"

namespace ffglcheck {

// The host-visible GL state the FFGL contract covers.
struct GlSnapshot {
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    GLint program = 0;
    GLint vertexArray = 0;
    GLint activeTexture = 0;
    // textures[unit * kTextureTargets + target]
    std::vector<GLint> textures;
    std::vector<GLint> samplers;
    bool blend = false;
    GLint blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
    GLint blendEquationRgb = 0, blendEquationAlpha = 0;
    bool depthTest = false, cullFace = false, scissorTest = false, stencilTest = false;
    GLboolean colourMask[4] = {1, 1, 1, 1};
    // buffers[i] for each binding of kBufferBindings
    std::vector<GLint> buffers;
    GLint packAlignment = 4, unpackAlignment = 4, unpackRowLength = 0, packRowLength = 0;
    // Rasterisation state beyond the contract's list that a host's own
    // drawing depends on (and that hosts assert is left at its default).
    GLint polygonMode[2] = {0x1B02, 0x1B02};  // GL_FILL
    GLint frontFace = 0x0901;                  // GL_CCW
    GLboolean depthMask = 1;
    GLint depthFunc = 0x0201;                  // GL_LESS
    bool rasterizerDiscard = false, primitiveRestart = false, programPointSize = false;
    float pointSize = 1.0f;
};

// Reads the state; leaves it as it was (the active unit is restored).
GlSnapshot takeSnapshot();

// The faults of a call: every piece of state that is neither what the host
// had before the call nor the contract's default. The framebuffer bindings
// and the viewport must be exactly the host's. Each entry is one "what came
// back; what was expected" pair.
struct StateFault {
    std::string got;
    std::string expected;
};
std::vector<StateFault> compareSnapshots(const GlSnapshot& before, const GlSnapshot& after);
// Puts back every piece of state that differs from `to` (the host's), so
// that a fault is reported once, on the call that made it, and the host's
// next calls run on its own state. Names in `to` must still exist.
void restoreSnapshot(const GlSnapshot& to, const GlSnapshot& now);

// GL objects alive in the context, by kind, counted by probing names.
struct ObjectCounts {
    int textures = 0, framebuffers = 0, buffers = 0, vertexArrays = 0, programs = 0,
        shaders = 0, renderbuffers = 0, samplers = 0, queries = 0;
};
ObjectCounts countObjects();
// What grew from before to after ("3 more textures, 1 more framebuffers"),
// or with shrinkToo every change as a signed count ("3 textures, -1
// framebuffers"); empty when nothing changed.
std::string describeGrowth(const ObjectCounts& before, const ObjectCounts& after, bool shrinkToo = false);

// A careless host's leftovers: blending on with other factors, another
// active unit, textures on several units, a pixel-unpack buffer, changed
// pack and unpack alignment and a stale GL error. apply() before a plugin
// call, clean() afterwards so the host's own work runs on default state.
class CarelessHost {
public:
    CarelessHost();
    ~CarelessHost();
    // Each habit on its own bit, so that a GL error made only under the
    // habits can be traced to the one that brings it out.
    enum Habit : unsigned {
        kBlending = 1,       // blending on, source alpha and one minus source alpha
        kTextureUnits = 2,   // its textures on units 0, 2 and 5, unit 3 active
        kUnpackBuffer = 4,   // a pixel-unpack buffer bound
        kPixelStore = 8,     // pack and unpack alignment 2 and 1
        kAllHabits = 15,
    };
    static std::string habitName(unsigned habit);
    // The stale error is left pending whatever the habits.
    void apply(unsigned habits = kAllHabits);
    void clean();
    // The stale error apply() leaves pending.
    static constexpr GLenum kStaleError = GL_INVALID_ENUM;

private:
    GLuint textures[3] = {0, 0, 0};
    GLuint unpackBuffer = 0;
};

// Resolves the GL functions the checker needs beyond the shared table; false
// when one is missing.
bool loadProbeFunctions();

// Drains every pending GL error; returns the first one (GL_NO_ERROR if none).
GLenum drainErrors();
std::string glErrorName(GLenum error);

}  // namespace ffglcheck
