/*
 * Loads the OpenGL functions the OBS filter needs and manages the GL state around the plugin's
 * drawing in OBS's context. loadGlEntryPoints fills the function table gl, which every other
 * function here calls through, so it must succeed first. GlState::save reads the bindings,
 * capabilities, blend, mask, stencil and pixel-store values, and restore puts back exactly what
 * save read, so save has to come before restore. handToPlugin overwrites that state with a neutral
 * setup aimed at the plugin's framebuffer and keeps no copy of its own. The helpers set sampling
 * on an input texture and wrap a texture in a framebuffer, putting back the draw binding they
 * change.
 */
#include "tools/obs/gl_state.h"

#include <cstdio>

#include "gl/gl_api.h"

namespace obsfilter {

namespace {

using Enum = unsigned int;

// The enums this file uses (OpenGL 4.1 core).
constexpr Enum kFramebuffer = 0x8D40, kDrawFramebuffer = 0x8CA9, kReadFramebuffer = 0x8CA8;
constexpr Enum kDrawFramebufferBinding = 0x8CA6, kReadFramebufferBinding = 0x8CAA;
constexpr Enum kColourAttachment0 = 0x8CE0, kFramebufferComplete = 0x8CD5;
constexpr Enum kViewport = 0x0BA2, kScissorBox = 0x0C10;
constexpr Enum kCurrentProgram = 0x8B8D, kVertexArrayBinding = 0x85B5;
constexpr Enum kArrayBuffer = 0x8892, kArrayBufferBinding = 0x8894;
constexpr Enum kPackBuffer = 0x88EB, kUnpackBuffer = 0x88EC;
constexpr Enum kPackBufferBinding = 0x88ED, kUnpackBufferBinding = 0x88EF;
constexpr Enum kUniformBuffer = 0x8A11, kUniformBufferBinding = 0x8A28;
constexpr Enum kActiveTexture = 0x84E0, kTexture0 = 0x84C0;
constexpr Enum kTexture2D = 0x0DE1;
// The two arrays are parallel and both hold GlState::kTargets entries: save queries binding t and
// restore rebinds the saved name to target t, so an entry added to one must be added to the other
// at the same index.
constexpr Enum kTargetEnums[GlState::kTargets] = {0x0DE1, 0x806F, 0x8513, 0x8C1A};
constexpr Enum kTargetBindings[GlState::kTargets] = {0x8069, 0x806A, 0x8514, 0x8C1D};
constexpr Enum kSamplerBinding = 0x8919;
constexpr Enum kBlend = 0x0BE2;
// The order of this array is the order of GlState::enabled. save, restore and handToPlugin all
// walk it, and the first two use a fixed count of 13 that must match its length.
constexpr Enum kCapabilities[13] = {
    0x0BE2,  // blend
    0x0B71,  // depth test
    0x0B44,  // cull face
    0x0C11,  // scissor test
    0x0B90,  // stencil test
    0x8DB9,  // framebuffer sRGB
    0x8C89,  // rasterizer discard
    0x8F9D,  // primitive restart
    0x8037,  // polygon offset fill
    0x809E,  // sample alpha to coverage
    0x8642,  // program point size
    0x0BF2,  // colour logic op
    0x864F,  // depth clamp
};
constexpr Enum kBlendSrcRgb = 0x80C9, kBlendDstRgb = 0x80C8, kBlendSrcAlpha = 0x80CB, kBlendDstAlpha = 0x80CA;
constexpr Enum kBlendEquationRgb = 0x8009, kBlendEquationAlpha = 0x883D, kBlendColour = 0x8005;
constexpr Enum kColourWritemask = 0x0C23, kDepthWritemask = 0x0B72, kDepthFunc = 0x0B74;
constexpr Enum kCullFaceMode = 0x0B45, kFrontFace = 0x0B46, kClearColour = 0x0C22;
constexpr Enum kPolygonMode = 0x0B40, kFrontAndBack = 0x0408, kFill = 0x1B02;
constexpr Enum kStencilFunc = 0x0B92, kStencilRef = 0x0B97, kStencilValueMask = 0x0B93;
constexpr Enum kStencilWritemask = 0x0B98, kStencilFail = 0x0B94, kStencilPassDepthFail = 0x0B95,
               kStencilPassDepthPass = 0x0B96;
constexpr Enum kPackAlignment = 0x0D05, kUnpackAlignment = 0x0CF5, kPackRowLength = 0x0D02,
               kUnpackRowLength = 0x0CF2;
constexpr Enum kVersion = 0x1F02, kMajorVersion = 0x821B, kMinorVersion = 0x821C,
               kContextProfileMask = 0x9126;

// Each entry lists a function's name, return type and parameters. The same list declares the
// pointer in Entry and loads it in loadGlEntryPoints, so one added line covers both.
#define CALDRIFT_OBS_GL(X)                                                           \
    X(glGetIntegerv, void, (Enum, int*))                                             \
    X(glGetFloatv, void, (Enum, float*))                                             \
    X(glGetBooleanv, void, (Enum, unsigned char*))                                   \
    X(glIsEnabled, unsigned char, (Enum))                                            \
    X(glEnable, void, (Enum))                                                        \
    X(glDisable, void, (Enum))                                                       \
    X(glGetString, const unsigned char*, (Enum))                                     \
    X(glBindFramebuffer, void, (Enum, unsigned))                                     \
    X(glGenFramebuffers, void, (int, unsigned*))                                     \
    X(glDeleteFramebuffers, void, (int, const unsigned*))                            \
    X(glFramebufferTexture2D, void, (Enum, Enum, Enum, unsigned, int))               \
    X(glCheckFramebufferStatus, Enum, (Enum))                                        \
    X(glViewport, void, (int, int, int, int))                                        \
    X(glScissor, void, (int, int, int, int))                                         \
    X(glUseProgram, void, (unsigned))                                                \
    X(glBindVertexArray, void, (unsigned))                                           \
    X(glBindBuffer, void, (Enum, unsigned))                                          \
    X(glActiveTexture, void, (Enum))                                                 \
    X(glBindTexture, void, (Enum, unsigned))                                         \
    X(glBindSampler, void, (unsigned, unsigned))                                     \
    X(glBlendFuncSeparate, void, (Enum, Enum, Enum, Enum))                           \
    X(glBlendEquationSeparate, void, (Enum, Enum))                                   \
    X(glBlendColor, void, (float, float, float, float))                              \
    X(glClearColor, void, (float, float, float, float))                              \
    X(glColorMask, void, (unsigned char, unsigned char, unsigned char, unsigned char)) \
    X(glDepthMask, void, (unsigned char))                                            \
    X(glDepthFunc, void, (Enum))                                                     \
    X(glCullFace, void, (Enum))                                                      \
    X(glFrontFace, void, (Enum))                                                     \
    X(glPolygonMode, void, (Enum, Enum))                                             \
    X(glStencilFunc, void, (Enum, int, unsigned))                                    \
    X(glStencilMask, void, (unsigned))                                               \
    X(glStencilOp, void, (Enum, Enum, Enum))                                         \
    X(glPixelStorei, void, (Enum, int))                                              \
    X(glTexParameteri, void, (Enum, Enum, int))

// One function pointer per listed function, each null until loadGlEntryPoints runs.
struct Entry {
#define CALDRIFT_OBS_MEMBER(name, ret, params) ret(*name) params = nullptr;
    CALDRIFT_OBS_GL(CALDRIFT_OBS_MEMBER)
#undef CALDRIFT_OBS_MEMBER
};

Entry gl;
// The load is tried only once per process, and its outcome is cached here.
int loaded = -1;  // -1 not tried, 0 loaded, 1 failed
std::string loadProblem;

}  // namespace

// Every listed name is looked up even after one fails. Only the first missing name is recorded,
// because the check stops matching once loaded becomes 1. Later calls do not look anything up
// again and return the cached result and problem.
bool loadGlEntryPoints(std::string& problem) {
    if (loaded < 0) {
        // loaded is set to 0 before the lookups so that the macro can recognize the first failure.
        loaded = 0;
#define CALDRIFT_OBS_LOAD(name, ret, params)                                              \
    gl.name = reinterpret_cast<ret(*) params>(::gl::getGlProc(#name));                   \
    if (!gl.name && loaded == 0) {                                                        \
        loaded = 1;                                                                       \
        loadProblem = "the OpenGL function " #name " cannot be found";                   \
    }
        CALDRIFT_OBS_GL(CALDRIFT_OBS_LOAD)
#undef CALDRIFT_OBS_LOAD
    }
    // On success loadProblem was never written, so problem comes back as it was before any load.
    problem = loadProblem;
    return loaded == 0;
}

// Major and minor are parsed from the start of the version string, so "4.1 something" gives 4 and
// 1. A null string or text that does not parse leaves both at 0. core is bit 0 of the profile
// mask, and it stays false if the query leaves mask at 0.
void contextVersion(int& major, int& minor, bool& core, std::string& text) {
    const unsigned char* version = gl.glGetString(kVersion);
    text = version ? reinterpret_cast<const char*>(version) : "";
    major = minor = 0;
    // sscanf may store major before it fails on minor, so both are reset whenever it does not fill
    // both.
    if (std::sscanf(text.c_str(), "%d.%d", &major, &minor) != 2) major = minor = 0;
    int mask = 0;
    gl.glGetIntegerv(kContextProfileMask, &mask);
    core = (mask & 1) != 0;
    (void)kMajorVersion;
    (void)kMinorVersion;
}

// Only values are read here, with nothing changed except the active texture unit. That unit is
// switched during the per-unit loop and set back right after it.
void GlState::save() {
    gl.glGetIntegerv(kDrawFramebufferBinding, &drawFramebuffer);
    gl.glGetIntegerv(kReadFramebufferBinding, &readFramebuffer);
    gl.glGetIntegerv(kViewport, viewport);
    gl.glGetIntegerv(kScissorBox, scissorBox);
    gl.glGetIntegerv(kCurrentProgram, &program);
    gl.glGetIntegerv(kVertexArrayBinding, &vertexArray);
    gl.glGetIntegerv(kArrayBufferBinding, &arrayBuffer);
    gl.glGetIntegerv(kPackBufferBinding, &packBuffer);
    gl.glGetIntegerv(kUnpackBufferBinding, &unpackBuffer);
    gl.glGetIntegerv(kUniformBufferBinding, &uniformBuffer);
    gl.glGetIntegerv(kActiveTexture, &activeTexture);
    for (int unit = 0; unit < kUnits; ++unit) {
        gl.glActiveTexture(kTexture0 + unit);
        // Bindings are per unit, so each unit is made active and every target and sampler binding
        // is read into textures[unit][t] and samplers[unit].
        for (int t = 0; t < kTargets; ++t) gl.glGetIntegerv(kTargetBindings[t], &textures[unit][t]);
        gl.glGetIntegerv(kSamplerBinding, &samplers[unit]);
    }
    gl.glActiveTexture(static_cast<Enum>(activeTexture));
    // enabled[i] records the state of kCapabilities[i].
    for (int i = 0; i < 13; ++i) enabled[i] = gl.glIsEnabled(kCapabilities[i]);
    gl.glGetIntegerv(kBlendSrcRgb, &blendSrcRgb);
    gl.glGetIntegerv(kBlendDstRgb, &blendDstRgb);
    gl.glGetIntegerv(kBlendSrcAlpha, &blendSrcAlpha);
    gl.glGetIntegerv(kBlendDstAlpha, &blendDstAlpha);
    gl.glGetIntegerv(kBlendEquationRgb, &blendEquationRgb);
    gl.glGetIntegerv(kBlendEquationAlpha, &blendEquationAlpha);
    gl.glGetFloatv(kBlendColour, blendColour);
    gl.glGetFloatv(kClearColour, clearColour);
    gl.glGetBooleanv(kColourWritemask, colourMask);
    gl.glGetBooleanv(kDepthWritemask, &depthMask);
    gl.glGetIntegerv(kDepthFunc, &depthFunc);
    gl.glGetIntegerv(kCullFaceMode, &cullFaceMode);
    gl.glGetIntegerv(kFrontFace, &frontFace);
    gl.glGetIntegerv(kPolygonMode, polygonMode);
    gl.glGetIntegerv(kStencilFunc, &stencilFunc);
    gl.glGetIntegerv(kStencilRef, &stencilRef);
    gl.glGetIntegerv(kStencilValueMask, &stencilValueMask);
    gl.glGetIntegerv(kStencilWritemask, &stencilWriteMask);
    gl.glGetIntegerv(kStencilFail, &stencilFail);
    gl.glGetIntegerv(kStencilPassDepthFail, &stencilDepthFail);
    gl.glGetIntegerv(kStencilPassDepthPass, &stencilDepthPass);
    gl.glGetIntegerv(kPackAlignment, &packAlignment);
    gl.glGetIntegerv(kUnpackAlignment, &unpackAlignment);
    gl.glGetIntegerv(kPackRowLength, &packRowLength);
    gl.glGetIntegerv(kUnpackRowLength, &unpackRowLength);
}

// Draw and read framebuffers are rebound separately because save read them separately, and
// handToPlugin sets both to one framebuffer.
void GlState::restore() const {
    gl.glBindFramebuffer(kDrawFramebuffer, static_cast<unsigned>(drawFramebuffer));
    gl.glBindFramebuffer(kReadFramebuffer, static_cast<unsigned>(readFramebuffer));
    gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    gl.glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
    gl.glUseProgram(static_cast<unsigned>(program));
    gl.glBindVertexArray(static_cast<unsigned>(vertexArray));
    gl.glBindBuffer(kArrayBuffer, static_cast<unsigned>(arrayBuffer));
    gl.glBindBuffer(kPackBuffer, static_cast<unsigned>(packBuffer));
    gl.glBindBuffer(kUnpackBuffer, static_cast<unsigned>(unpackBuffer));
    gl.glBindBuffer(kUniformBuffer, static_cast<unsigned>(uniformBuffer));
    for (int unit = 0; unit < kUnits; ++unit) {
        gl.glActiveTexture(kTexture0 + unit);
        // Each unit gets back the saved name for every target and its sampler.
        for (int t = 0; t < kTargets; ++t) gl.glBindTexture(kTargetEnums[t], static_cast<unsigned>(textures[unit][t]));
        gl.glBindSampler(static_cast<unsigned>(unit), static_cast<unsigned>(samplers[unit]));
    }
    // The unit loop leaves the last unit active, so the saved active unit is set only after it.
    gl.glActiveTexture(static_cast<Enum>(activeTexture));
    // Each saved flag picks either glEnable or glDisable for the capability at the same index.
    for (int i = 0; i < 13; ++i) (enabled[i] ? gl.glEnable : gl.glDisable)(kCapabilities[i]);
    gl.glBlendFuncSeparate(blendSrcRgb, blendDstRgb, blendSrcAlpha, blendDstAlpha);
    gl.glBlendEquationSeparate(blendEquationRgb, blendEquationAlpha);
    gl.glBlendColor(blendColour[0], blendColour[1], blendColour[2], blendColour[3]);
    gl.glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    gl.glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    gl.glDepthMask(depthMask);
    gl.glDepthFunc(static_cast<Enum>(depthFunc));
    gl.glCullFace(static_cast<Enum>(cullFaceMode));
    gl.glFrontFace(static_cast<Enum>(frontFace));
    // One mode is applied to both front and back faces, taken from the first value read.
    gl.glPolygonMode(kFrontAndBack, static_cast<Enum>(polygonMode[0]));
    gl.glStencilFunc(static_cast<Enum>(stencilFunc), stencilRef, static_cast<unsigned>(stencilValueMask));
    gl.glStencilMask(static_cast<unsigned>(stencilWriteMask));
    gl.glStencilOp(static_cast<Enum>(stencilFail), static_cast<Enum>(stencilDepthFail),
                   static_cast<Enum>(stencilDepthPass));
    gl.glPixelStorei(kPackAlignment, packAlignment);
    gl.glPixelStorei(kUnpackAlignment, unpackAlignment);
    gl.glPixelStorei(kPackRowLength, packRowLength);
    gl.glPixelStorei(kUnpackRowLength, unpackRowLength);
}

// Binds framebuffer as both draw and read target with a viewport of width by height. It unbinds
// the program, vertex array, buffers, every texture and sampler, disables every listed capability
// and opens all write masks. Blend functions, depth and stencil functions and the clear colour are
// left as they were.
void GlState::handToPlugin(std::uint32_t framebuffer, int width, int height) {
    gl.glBindFramebuffer(kFramebuffer, framebuffer);
    gl.glViewport(0, 0, width, height);
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    gl.glBindBuffer(kArrayBuffer, 0);
    gl.glBindBuffer(kPackBuffer, 0);
    gl.glBindBuffer(kUnpackBuffer, 0);
    gl.glBindBuffer(kUniformBuffer, 0);
    // Walking down from the last unit ends with unit 0 active, so the plugin starts on texture
    // unit 0.
    for (int unit = kUnits - 1; unit >= 0; --unit) {
        gl.glActiveTexture(kTexture0 + unit);
        for (int t = 0; t < kTargets; ++t) gl.glBindTexture(kTargetEnums[t], 0);
        gl.glBindSampler(static_cast<unsigned>(unit), 0);
    }
    for (Enum capability : kCapabilities) gl.glDisable(capability);
    // Every colour channel, depth and all stencil bits are made writable so that the plugin's
    // writes are not masked by OBS's settings.
    gl.glColorMask(1, 1, 1, 1);
    gl.glDepthMask(1);
    gl.glPolygonMode(kFrontAndBack, kFill);
    gl.glStencilMask(0xFFFFFFFFu);
    // Alignment 4 and row length 0 are OpenGL's defaults, so the plugin's uploads and readbacks
    // behave as in a fresh context.
    gl.glPixelStorei(kPackAlignment, 4);
    gl.glPixelStorei(kUnpackAlignment, 4);
    gl.glPixelStorei(kPackRowLength, 0);
    gl.glPixelStorei(kUnpackRowLength, 0);
    (void)kBlend;
}

// Sets linear filtering and clamp-to-edge on texture through unit 0, then unbinds it. Clamping
// stops samples at the edges from wrapping to the opposite side. Unit 0 stays active with nothing
// bound to the 2D target.
void prepareInput(std::uint32_t texture) {
    constexpr Enum kMinFilter = 0x2801, kMagFilter = 0x2800, kWrapS = 0x2802, kWrapT = 0x2803;
    constexpr int kLinear = 0x2601, kClampToEdge = 0x812F;
    gl.glActiveTexture(kTexture0);
    gl.glBindTexture(kTexture2D, texture);
    gl.glTexParameteri(kTexture2D, kMinFilter, kLinear);
    gl.glTexParameteri(kTexture2D, kMagFilter, kLinear);
    gl.glTexParameteri(kTexture2D, kWrapS, kClampToEdge);
    gl.glTexParameteri(kTexture2D, kWrapT, kClampToEdge);
    gl.glBindTexture(kTexture2D, 0);
}

// Attaches level 0 of texture as colour attachment 0 of a new framebuffer and checks that it is
// complete. On failure the framebuffer is deleted, problem gets the status as four hex digits, and
// 0 is returned. 0 names the default framebuffer, so callers can tell it apart from success.
std::uint32_t makeFramebuffer(std::uint32_t texture, std::string& problem) {
    int previous = 0;
    gl.glGetIntegerv(kDrawFramebufferBinding, &previous);
    unsigned fbo = 0;
    gl.glGenFramebuffers(1, &fbo);
    gl.glBindFramebuffer(kDrawFramebuffer, fbo);
    gl.glFramebufferTexture2D(kDrawFramebuffer, kColourAttachment0, kTexture2D, texture, 0);
    const Enum status = gl.glCheckFramebufferStatus(kDrawFramebuffer);
    // The caller's draw binding is restored before the status is acted on, so it survives both
    // outcomes.
    gl.glBindFramebuffer(kDrawFramebuffer, static_cast<unsigned>(previous));
    if (status != kFramebufferComplete) {
        gl.glDeleteFramebuffers(1, &fbo);
        char text[64];
        std::snprintf(text, sizeof text, "the output framebuffer is incomplete (0x%04X)", status);
        problem = text;
        return 0;
    }
    return fbo;
}

void deleteFramebuffer(std::uint32_t framebuffer) {
    // Zero is skipped, so the 0 that makeFramebuffer returns on failure can be passed here without
    // effect.
    if (framebuffer) gl.glDeleteFramebuffers(1, &framebuffer);
}

}  // namespace obsfilter
