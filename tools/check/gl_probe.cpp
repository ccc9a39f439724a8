/*
 * Watches the GL state a plugin leaves behind. takeSnapshot reads the bindings, blend settings,
 * capabilities, pixel-store values and rasterizer state a host relies on. compareSnapshots turns
 * the differences between a snapshot taken before a plugin call and one taken after it into
 * faults, each worded as what came back and what was expected. restoreSnapshot puts a snapshot's
 * state back, so one fault does not carry into the next call. countObjects counts live GL objects
 * by name for growth checks, and CarelessHost leaves a sloppy host's habits in the context before
 * a call. countObjects needs loadProbeFunctions to have returned true.
 */
#include "tools/check/gl_probe.h"

#include <algorithm>
#include <cstdio>

#include "gl/gl_api.h"
#include "host/host_gl.h"

extern "C" {
// Declared here for restoreSnapshot, which calls these directly rather than through glApi.
void CD_GLAPIENTRY glPolygonMode(GLenum face, GLenum mode);
void CD_GLAPIENTRY glFrontFace(GLenum mode);
void CD_GLAPIENTRY glDepthMask(GLboolean flag);
void CD_GLAPIENTRY glDepthFunc(GLenum func);
void CD_GLAPIENTRY glPointSize(GLfloat size);
}

namespace ffglcheck {

namespace {

using IsFn = GLboolean(CD_GLAPIENTRY*)(GLuint);
using BindSamplerFn = void(CD_GLAPIENTRY*)(GLuint, GLuint);

// One query pointer per object kind, filled by loadProbeFunctions and used by countObjects; all
// are null until then.
struct ProbeFunctions {
    IsFn isTexture = nullptr, isFramebuffer = nullptr, isBuffer = nullptr, isVertexArray = nullptr,
         isProgram = nullptr, isShader = nullptr, isRenderbuffer = nullptr, isSampler = nullptr,
         isQuery = nullptr;
} fn;

// Enum values beyond the shared gl_types.h.
constexpr GLenum kTextureBinding1D = 0x8068, kTextureBinding3D = 0x806A,
                 kTextureBindingRectangle = 0x84F6, kTextureBindingCubeMap = 0x8514,
                 kTextureBinding1DArray = 0x8C1C, kTextureBindingBuffer = 0x8C2C,
                 kTextureBinding2DMultisample = 0x9104, kSamplerBinding = 0x8919,
                 kMaxCombinedUnits = 0x8B4D, kStencilTest = 0x0B90, kUnpackRowLength = 0x0CF2,
                 kPackRowLength = 0x0D02, kElementArrayBufferBinding = 0x8895,
                 kUniformBufferBinding = 0x8A28, kCopyReadBufferBinding = 0x8F36,
                 kCopyWriteBufferBinding = 0x8F37, kTransformFeedbackBufferBinding = 0x8C8F,
                 kDrawIndirectBufferBinding = 0x8F43, kPolygonMode = 0x0B40, kFrontFace = 0x0B46,
                 kDepthWriteMask = 0x0B72, kDepthFunc = 0x0B74, kRasterizerDiscard = 0x8C89,
                 kPrimitiveRestart = 0x8F9D, kPointSize = 0x0B11, kProgramPointSize = 0x8642,
                 kFrontAndBack = 0x0408, kDepthTest = 0x0B71, kCullFace = 0x0B44;

// The bind targets of kTextureTargets and kBufferBindings, in their order.
const GLenum kTextureBindTargets[] = {0x0DE1, 0x8C1A, 0x0DE0, 0x806F, 0x84F5, 0x8513, 0x8C18, 0x8C2A, 0x9100};
// Each target must stand at the same index as its query in kTextureTargets or kBufferBindings,
// because restoreSnapshot binds the target at index b with the name read through the query at
// index b.
const GLenum kBufferBindTargets[] = {0x8892, 0x88EB, 0x88EC, 0x8A11, 0x8F36, 0x8F37, 0x8C8E, 0x8F3F};

// A state query enum, paired with the target name that findings print for it.
struct Binding {
    GLenum pname;
    const char* name;
};

const Binding kTextureTargets[] = {
    {GL_TEXTURE_BINDING_2D, "GL_TEXTURE_2D"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_2D_ARRAY"},
    {kTextureBinding1D, "GL_TEXTURE_1D"},
    {kTextureBinding3D, "GL_TEXTURE_3D"},
    {kTextureBindingRectangle, "GL_TEXTURE_RECTANGLE"},
    {kTextureBindingCubeMap, "GL_TEXTURE_CUBE_MAP"},
    {kTextureBinding1DArray, "GL_TEXTURE_1D_ARRAY"},
    {kTextureBindingBuffer, "GL_TEXTURE_BUFFER"},
    {kTextureBinding2DMultisample, "GL_TEXTURE_2D_MULTISAMPLE"},
};
// This count is also the stride of GlSnapshot::textures: entry unit * kTargetCount + t holds
// target t on that unit, so unit 2's GL_TEXTURE_3D binding is entry 21.
constexpr int kTargetCount = sizeof(kTextureTargets) / sizeof(kTextureTargets[0]);

const Binding kBufferBindings[] = {
    {GL_ARRAY_BUFFER_BINDING, "GL_ARRAY_BUFFER"},
    {GL_PIXEL_PACK_BUFFER_BINDING, "GL_PIXEL_PACK_BUFFER"},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "GL_PIXEL_UNPACK_BUFFER"},
    {kUniformBufferBinding, "GL_UNIFORM_BUFFER"},
    {kCopyReadBufferBinding, "GL_COPY_READ_BUFFER"},
    {kCopyWriteBufferBinding, "GL_COPY_WRITE_BUFFER"},
    {kTransformFeedbackBufferBinding, "GL_TRANSFORM_FEEDBACK_BUFFER"},
    {kDrawIndirectBufferBinding, "GL_DRAW_INDIRECT_BUFFER"},
};
constexpr int kBufferCount = sizeof(kBufferBindings) / sizeof(kBufferBindings[0]);

// Units checked: every unit up to this many (contexts offer 48 to 192).
constexpr int kUnitLimit = 48;

// Asked of whatever context is current at the first call, then reused. If the query leaves the
// value untouched it stays 16, and the result is kept between 1 and 48.
int unitCount() {
    static int count = [] {
        GLint units = 16;
        glGetIntegerv(kMaxCombinedUnits, &units);
        return std::min<int>(std::max(units, 1), kUnitLimit);
    }();
    return count;
}

// Returns 0 when the query leaves the value untouched.
GLint integer(GLenum pname) {
    GLint value = 0;
    glGetIntegerv(pname, &value);
    return value;
}

std::string str(GLint value) { return std::to_string(value); }

// Pads to at least four hex digits, so 5 prints as 0x0005.
std::string hex(GLint value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%04X", static_cast<unsigned>(value));
    return buffer;
}

// Names only the factors and equation that the contract's defaults and the careless host use; any
// other value prints in hex.
std::string factorName(GLint value) {
    switch (value) {
    case GL_ZERO: return "GL_ZERO";
    case GL_ONE: return "GL_ONE";
    case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
    case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
    case GL_FUNC_ADD: return "GL_FUNC_ADD";
    default: return hex(value);
    }
}

// Takes an enum such as GL_TEXTURE0 + 3 and prints GL_TEXTURE3.
std::string unitName(GLint unit) { return "GL_TEXTURE" + std::to_string(unit - GL_TEXTURE0); }

// Names the polygon-mode, front-face and depth-function values that compareSnapshots reports;
// others print in hex.
std::string rasterName(GLint value) {
    switch (value) {
    case 0x1B00: return "GL_POINT";
    case 0x1B01: return "GL_LINE";
    case 0x1B02: return "GL_FILL";
    case 0x0900: return "GL_CW";
    case 0x0901: return "GL_CCW";
    case 0x0200: return "GL_NEVER";
    case 0x0201: return "GL_LESS";
    case 0x0202: return "GL_EQUAL";
    case 0x0203: return "GL_LEQUAL";
    case 0x0204: return "GL_GREATER";
    case 0x0205: return "GL_NOTEQUAL";
    case 0x0206: return "GL_GEQUAL";
    case 0x0207: return "GL_ALWAYS";
    default: return hex(value);
    }
}

using BindSampler = void(CD_GLAPIENTRY*)(GLuint, GLuint);
// Null unless loadProbeFunctions finds glBindSampler; while it is null, restoreSnapshot skips
// sampler rebinding.
BindSampler bindSampler = nullptr;

}  // namespace

// Looks up each entry point by name and fills fn and bindSampler; returns true only when all ten
// were found.
bool loadProbeFunctions() {
    const auto get = [](const char* name) { return reinterpret_cast<IsFn>(gl::getGlProc(name)); };
    fn.isTexture = get("glIsTexture");
    fn.isFramebuffer = get("glIsFramebuffer");
    fn.isBuffer = get("glIsBuffer");
    fn.isVertexArray = get("glIsVertexArray");
    fn.isProgram = get("glIsProgram");
    fn.isShader = get("glIsShader");
    fn.isRenderbuffer = get("glIsRenderbuffer");
    fn.isSampler = get("glIsSampler");
    fn.isQuery = get("glIsQuery");
    bindSampler = reinterpret_cast<BindSampler>(gl::getGlProc("glBindSampler"));
    return bindSampler && fn.isTexture && fn.isFramebuffer && fn.isBuffer && fn.isVertexArray && fn.isProgram &&
           fn.isShader && fn.isRenderbuffer && fn.isSampler && fn.isQuery;
}

// Reads at most 64 pending errors, so a context that keeps reporting cannot hold the loop forever.
// Returns the first error, or GL_NO_ERROR when none was pending.
GLenum drainErrors() {
    GLenum first = GL_NO_ERROR;
    for (int i = 0; i < 64; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

std::string glErrorName(GLenum error) {
    switch (error) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default: return hex(static_cast<GLint>(error));
    }
}

// Reading per-unit bindings means making each unit active in turn, so the host's active unit is
// read first and set back afterwards; reading the snapshot changes no other state.
GlSnapshot takeSnapshot() {
    GlSnapshot s;
    s.drawFramebuffer = integer(GL_DRAW_FRAMEBUFFER_BINDING);
    s.readFramebuffer = integer(GL_READ_FRAMEBUFFER_BINDING);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.program = integer(GL_CURRENT_PROGRAM);
    s.vertexArray = integer(GL_VERTEX_ARRAY_BINDING);
    s.activeTexture = integer(GL_ACTIVE_TEXTURE);
    const int units = unitCount();
    s.textures.resize(static_cast<std::size_t>(units) * kTargetCount);
    s.samplers.resize(static_cast<std::size_t>(units));
    for (int unit = 0; unit < units; ++unit) {
        glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        for (int t = 0; t < kTargetCount; ++t)
            s.textures[static_cast<std::size_t>(unit * kTargetCount + t)] = integer(kTextureTargets[t].pname);
        s.samplers[static_cast<std::size_t>(unit)] = integer(kSamplerBinding);
    }
    glApi.glActiveTexture(static_cast<GLenum>(s.activeTexture));
    s.blend = glIsEnabled(GL_BLEND) != 0;
    s.blendSrcRgb = integer(GL_BLEND_SRC_RGB);
    s.blendDstRgb = integer(GL_BLEND_DST_RGB);
    s.blendSrcAlpha = integer(GL_BLEND_SRC_ALPHA);
    s.blendDstAlpha = integer(GL_BLEND_DST_ALPHA);
    s.blendEquationRgb = integer(GL_BLEND_EQUATION_RGB);
    s.blendEquationAlpha = integer(GL_BLEND_EQUATION_ALPHA);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST) != 0;
    s.cullFace = glIsEnabled(GL_CULL_FACE) != 0;
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST) != 0;
    s.stencilTest = glIsEnabled(kStencilTest) != 0;
    glGetBooleanv(GL_COLOR_WRITEMASK, s.colourMask);
    s.buffers.resize(kBufferCount);
    for (int b = 0; b < kBufferCount; ++b) s.buffers[static_cast<std::size_t>(b)] = integer(kBufferBindings[b].pname);
    s.packAlignment = integer(GL_PACK_ALIGNMENT);
    s.unpackAlignment = integer(GL_UNPACK_ALIGNMENT);
    s.unpackRowLength = integer(kUnpackRowLength);
    s.packRowLength = integer(kPackRowLength);
    // Only element 0 of polygonMode is compared and restored later.
    glGetIntegerv(kPolygonMode, s.polygonMode);
    s.frontFace = integer(kFrontFace);
    glGetBooleanv(kDepthWriteMask, &s.depthMask);
    s.depthFunc = integer(kDepthFunc);
    s.rasterizerDiscard = glIsEnabled(kRasterizerDiscard) != 0;
    s.primitiveRestart = glIsEnabled(kPrimitiveRestart) != 0;
    s.programPointSize = glIsEnabled(kProgramPointSize) != 0;
    glGetFloatv(kPointSize, &s.pointSize);
    return s;
}

// Applies three rules. The framebuffers and the viewport must be exactly the host's. Most other
// values may be either the host's or the contract's default: with the host's program 7, program 0
// or 7 after the call passes, and 3 fails as "program 3" against "program 0 or the host's 7".
// Capabilities and the colour and depth write masks fail only in one direction, when the plugin
// turned on what the host had off or turned a write mask off. An empty list means no fault was
// found.
std::vector<StateFault> compareSnapshots(const GlSnapshot& before, const GlSnapshot& after) {
    std::vector<StateFault> faults;
    // Adds a fault when ok is false, pairing the text of what came back with what was expected.
    const auto hostOr = [&](bool ok, std::string got, std::string expected) {
        if (!ok) faults.push_back({std::move(got), std::move(expected)});
    };
    // Exactly the host's.
    hostOr(after.drawFramebuffer == before.drawFramebuffer,
           "draw framebuffer " + str(after.drawFramebuffer) + " bound",
           "the host's draw framebuffer " + str(before.drawFramebuffer) + " bound again");
    hostOr(after.readFramebuffer == before.readFramebuffer,
           "read framebuffer " + str(after.readFramebuffer) + " bound",
           "the host's read framebuffer " + str(before.readFramebuffer) + " bound again");
    const auto viewportText = [](const GLint* v) {
        return "(" + str(v[0]) + ", " + str(v[1]) + ", " + str(v[2]) + ", " + str(v[3]) + ")";
    };
    hostOr(std::equal(after.viewport, after.viewport + 4, before.viewport),
           "viewport " + viewportText(after.viewport),
           "the host's viewport " + viewportText(before.viewport) + " restored");

    // The host's value, or the contract's default.
    const auto either = [&](GLint a, GLint b, GLint def, const std::string& what,
                            std::string (*name)(GLint)) {
        // A value equal to the default passes even when the host had another, so a plugin may
        // reset to defaults; the expectation names the host's value only when it differs from the
        // default.
        if (a == b || a == def) return;
        faults.push_back({what + " " + name(a),
                          what + " " + name(def) +
                              (b != def ? " or the host's " + name(b) : std::string())});
    };
    either(after.program, before.program, 0, "program", str);
    either(after.vertexArray, before.vertexArray, 0, "vertex array", str);
    either(after.activeTexture, before.activeTexture, GL_TEXTURE0, "active unit", unitName);
    for (std::size_t i = 0; i < after.textures.size() && i < before.textures.size(); ++i) {
        const GLint a = after.textures[i], b = before.textures[i];
        // Texture 0 always passes, and so does the host's own texture; index i maps back to unit i
        // / kTargetCount and target i % kTargetCount.
        if (a == b || a == 0) continue;
        const int unit = static_cast<int>(i) / kTargetCount;
        const char* target = kTextureTargets[i % kTargetCount].name;
        faults.push_back({"texture " + str(a) + " left bound on unit " + str(unit) + " (" + target + ")",
                          std::string("no texture bound on any unit") +
                              (b ? " (or the host's " + str(b) + ")" : std::string())});
    }
    for (std::size_t u = 0; u < after.samplers.size() && u < before.samplers.size(); ++u) {
        // Samplers follow the same rule as textures: 0 or the host's sampler passes.
        if (after.samplers[u] == before.samplers[u] || after.samplers[u] == 0) continue;
        faults.push_back({"sampler " + str(after.samplers[u]) + " left bound on unit " + str(static_cast<GLint>(u)),
                          "no sampler object bound"});
    }
    // Blending left off where the host had it on is not reported; only turning it on is.
    if (after.blend != before.blend && after.blend)
        faults.push_back({"blending left enabled", "blending as the host left it (disabled)"});
    either(after.blendSrcRgb, before.blendSrcRgb, GL_ONE, "blend source factor (RGB)", factorName);
    either(after.blendDstRgb, before.blendDstRgb, GL_ZERO, "blend destination factor (RGB)", factorName);
    either(after.blendSrcAlpha, before.blendSrcAlpha, GL_ONE, "blend source factor (alpha)", factorName);
    either(after.blendDstAlpha, before.blendDstAlpha, GL_ZERO, "blend destination factor (alpha)", factorName);
    either(after.blendEquationRgb, before.blendEquationRgb, GL_FUNC_ADD, "blend equation (RGB)", factorName);
    either(after.blendEquationAlpha, before.blendEquationAlpha, GL_FUNC_ADD, "blend equation (alpha)", factorName);
    const auto capability = [&](bool a, bool b, const char* what) {
        if (a != b && a) faults.push_back({std::string(what) + " left enabled", std::string(what) + " disabled"});
    };
    capability(after.depthTest, before.depthTest, "depth test");
    capability(after.cullFace, before.cullFace, "face culling");
    capability(after.scissorTest, before.scissorTest, "scissor test");
    capability(after.stencilTest, before.stencilTest, "stencil test");
    for (int c = 0; c < 4; ++c) {
        // A channel fails only when the host wrote it and it is masked after the call.
        if (after.colourMask[c] == before.colourMask[c] || after.colourMask[c]) continue;
        faults.push_back({"colour write mask left off for channel " + str(c), "all channels written"});
    }
    for (int b = 0; b < kBufferCount; ++b) {
        const auto i = static_cast<std::size_t>(b);
        // Both snapshots come from takeSnapshot, which fills kBufferCount entries; a binding of 0
        // or the host's buffer passes.
        if (after.buffers[i] == before.buffers[i] || after.buffers[i] == 0) continue;
        faults.push_back({"buffer " + str(after.buffers[i]) + " left bound to " + kBufferBindings[b].name,
                          std::string("no buffer bound") +
                              (before.buffers[i] ? " (or the host's " + str(before.buffers[i]) + ")" : std::string())});
    }
    either(after.packAlignment, before.packAlignment, 4, "GL_PACK_ALIGNMENT", str);
    either(after.unpackAlignment, before.unpackAlignment, 4, "GL_UNPACK_ALIGNMENT", str);
    either(after.unpackRowLength, before.unpackRowLength, 0, "GL_UNPACK_ROW_LENGTH", str);
    either(after.packRowLength, before.packRowLength, 0, "GL_PACK_ROW_LENGTH", str);
    // By rasterName's table, the defaults in this block are GL_FILL, GL_CCW and GL_LESS.
    either(after.polygonMode[0], before.polygonMode[0], 0x1B02, "polygon mode", rasterName);
    either(after.frontFace, before.frontFace, 0x0901, "front face", rasterName);
    if (after.depthMask != before.depthMask && !after.depthMask)
        faults.push_back({"depth write mask left off", "depth writes on (the default)"});
    either(after.depthFunc, before.depthFunc, 0x0201, "depth function", rasterName);
    capability(after.rasterizerDiscard, before.rasterizerDiscard, "rasterizer discard");
    capability(after.primitiveRestart, before.primitiveRestart, "primitive restart");
    capability(after.programPointSize, before.programPointSize, "program point size");
    // Exact float comparison: any point size other than the host's and 1 is reported.
    if (after.pointSize != before.pointSize && after.pointSize != 1.0f) {
        char text[64];
        std::snprintf(text, sizeof(text), "point size %g", static_cast<double>(after.pointSize));
        faults.push_back({text, "point size 1 (the default)"});
    }
    return faults;
}

// Brings the context from the state in now back to the state in to, so now should be a fresh
// takeSnapshot. Bindings and capability switches are set only where the two snapshots differ.
// Blend factors and equations, the colour mask, pixel store, polygon mode, front face, depth mask,
// depth function and point size are set every time.
void restoreSnapshot(const GlSnapshot& to, const GlSnapshot& now) {
    if (now.drawFramebuffer != to.drawFramebuffer)
        glApi.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(to.drawFramebuffer));
    if (now.readFramebuffer != to.readFramebuffer)
        glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(to.readFramebuffer));
    if (!std::equal(now.viewport, now.viewport + 4, to.viewport))
        glViewport(to.viewport[0], to.viewport[1], to.viewport[2], to.viewport[3]);
    if (now.program != to.program) glApi.glUseProgram(static_cast<GLuint>(to.program));
    if (now.vertexArray != to.vertexArray) glApi.glBindVertexArray(static_cast<GLuint>(to.vertexArray));
    for (std::size_t i = 0; i < now.textures.size() && i < to.textures.size(); ++i) {
        if (now.textures[i] == to.textures[i]) continue;
        // Each differing binding needs its unit active first, so the active unit is set back only
        // after this loop.
        glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i / kTargetCount));
        glBindTexture(kTextureBindTargets[i % kTargetCount], static_cast<GLuint>(to.textures[i]));
    }
    for (std::size_t u = 0; u < now.samplers.size() && u < to.samplers.size(); ++u)
        if (now.samplers[u] != to.samplers[u] && bindSampler)
            bindSampler(static_cast<GLuint>(u), static_cast<GLuint>(to.samplers[u]));
    // Must follow the texture loop, which leaves active whichever unit it touched last.
    glApi.glActiveTexture(static_cast<GLenum>(to.activeTexture));
    const auto enable = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    if (now.blend != to.blend) enable(GL_BLEND, to.blend);
    glApi.glBlendFuncSeparate(static_cast<GLenum>(to.blendSrcRgb), static_cast<GLenum>(to.blendDstRgb),
                              static_cast<GLenum>(to.blendSrcAlpha), static_cast<GLenum>(to.blendDstAlpha));
    glApi.glBlendEquationSeparate(static_cast<GLenum>(to.blendEquationRgb), static_cast<GLenum>(to.blendEquationAlpha));
    if (now.depthTest != to.depthTest) enable(kDepthTest, to.depthTest);
    if (now.cullFace != to.cullFace) enable(kCullFace, to.cullFace);
    if (now.scissorTest != to.scissorTest) enable(GL_SCISSOR_TEST, to.scissorTest);
    if (now.stencilTest != to.stencilTest) enable(kStencilTest, to.stencilTest);
    glColorMask(to.colourMask[0], to.colourMask[1], to.colourMask[2], to.colourMask[3]);
    for (int b = 0; b < kBufferCount; ++b) {
        const auto i = static_cast<std::size_t>(b);
        if (now.buffers[i] != to.buffers[i]) glApi.glBindBuffer(kBufferBindTargets[b], static_cast<GLuint>(to.buffers[i]));
    }
    glPixelStorei(GL_PACK_ALIGNMENT, to.packAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, to.unpackAlignment);
    glPixelStorei(kUnpackRowLength, to.unpackRowLength);
    glPixelStorei(kPackRowLength, to.packRowLength);
    // Sets both faces to the single mode the snapshot kept.
    glPolygonMode(kFrontAndBack, static_cast<GLenum>(to.polygonMode[0]));
    glFrontFace(static_cast<GLenum>(to.frontFace));
    glDepthMask(to.depthMask);
    glDepthFunc(static_cast<GLenum>(to.depthFunc));
    if (now.rasterizerDiscard != to.rasterizerDiscard) enable(kRasterizerDiscard, to.rasterizerDiscard);
    if (now.primitiveRestart != to.primitiveRestart) enable(kPrimitiveRestart, to.primitiveRestart);
    if (now.programPointSize != to.programPointSize) enable(kProgramPointSize, to.programPointSize);
    glPointSize(to.pointSize);
}

// Counts each object kind by asking its glIs* function about name after name, starting at 1. The
// scan stops 1024 names past the last live one, or at 2^20: with live names 1 to 5 and 40, it
// stops after 1063 and counts 6. A live name more than 1024 past the previous live one is not
// seen. Call this only after loadProbeFunctions returned true; before that the pointers are null.
ObjectCounts countObjects() {
    // Drivers hand out small consecutive names; a long run of unused names
    // past the last live one ends the scan.
    const auto count = [](IsFn is) {
        int live = 0;
        GLuint lastLive = 0;
        for (GLuint name = 1; name < lastLive + 1024 && name < (1u << 20); ++name) {
            if (is(name)) {
                ++live;
                lastLive = name;
            }
        }
        return live;
    };
    ObjectCounts c;
    c.textures = count(fn.isTexture);
    c.framebuffers = count(fn.isFramebuffer);
    c.buffers = count(fn.isBuffer);
    c.vertexArrays = count(fn.isVertexArray);
    c.programs = count(fn.isProgram);
    c.shaders = count(fn.isShader);
    c.renderbuffers = count(fn.isRenderbuffer);
    c.samplers = count(fn.isSampler);
    c.queries = count(fn.isQuery);
    return c;
}

// Reports each kind whose count changed, in a fixed order joined by commas, or an empty string
// when none changed. Without shrinkToo only growth counts, and it reads like "2 more textures".
// With shrinkToo every change is given as after minus before, so a drop of two reads "-2
// textures".
std::string describeGrowth(const ObjectCounts& before, const ObjectCounts& after, bool shrinkToo) {
    std::string text;
    const auto add = [&](int a, int b, const char* what) {
        if (a == b || (a < b && !shrinkToo)) return;
        if (!text.empty()) text += ", ";
        text += shrinkToo ? std::to_string(a - b) + " " + what : std::to_string(a - b) + " more " + what;
    };
    add(after.textures, before.textures, "textures");
    add(after.framebuffers, before.framebuffers, "framebuffers");
    add(after.buffers, before.buffers, "buffers");
    add(after.vertexArrays, before.vertexArrays, "vertex arrays");
    add(after.programs, before.programs, "programs");
    add(after.shaders, before.shaders, "shaders");
    add(after.renderbuffers, before.renderbuffers, "renderbuffers");
    add(after.samplers, before.samplers, "samplers");
    add(after.queries, before.queries, "queries");
    return text;
}

// Needs a current context. Makes three 1x1 grey RGBA textures for the texture-unit habit and a
// 4096-byte unpack buffer. Afterwards the active unit's GL_TEXTURE_2D binding and the unpack
// binding are both 0.
CarelessHost::CarelessHost() {
    glGenTextures(3, textures);
    const std::uint8_t grey[4] = {90, 90, 90, 255};
    for (GLuint t : textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // A small staging buffer, as hosts keep bound for their own uploads: a
    // plugin that creates a texture from "no pixels" while it is bound reads
    // these bytes, or fails for want of more.
    glApi.glGenBuffers(1, &unpackBuffer);
    glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
    std::vector<std::uint8_t> bytes(4096);
    // Filled from each byte's index, the same on every run, so whatever a plugin reads from the
    // buffer is repeatable.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37u + (i >> 9));
    glApi.glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(), GL_STATIC_DRAW);
    glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

// Deletes what the constructor made, so the context the objects belong to has to be current.
CarelessHost::~CarelessHost() {
    glDeleteTextures(3, textures);
    if (unpackBuffer) glApi.glDeleteBuffers(1, &unpackBuffer);
}

// Takes one habit bit; a mix of bits or any other value gets the general wording.
std::string CarelessHost::habitName(unsigned habit) {
    switch (habit) {
    case kBlending: return "blending left on (source alpha, one minus source alpha)";
    case kTextureUnits: return "its textures left on units 0, 2 and 5 with unit 3 active";
    case kUnpackBuffer: return "a pixel-unpack buffer left bound";
    case kPixelStore: return "pack and unpack alignment left at 2 and 1";
    default: return "the careless host's habits";
    }
}

// habits is a mask of the habit bits, and each set bit changes the context until clean is called.
// With kTextureUnits, unit 3 is left active. Whatever the mask, even 0, a GL_INVALID_ENUM is left
// pending for the plugin to find.
void CarelessHost::apply(unsigned habits) {
    if (habits & kBlending) {
        glEnable(GL_BLEND);
        // Colour uses source alpha over one minus source alpha; alpha uses one, plus one minus
        // source alpha.
        glApi.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (habits & kTextureUnits) {
        const int units[3] = {0, 2, 5};
        for (int i = 0; i < 3; ++i) {
            glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(units[i]));
            glBindTexture(GL_TEXTURE_2D, textures[i]);
        }
        glApi.glActiveTexture(GL_TEXTURE0 + 3);
    }
    if (habits & kUnpackBuffer) glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
    if (habits & kPixelStore) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
    }
    glEnable(0x7FFF);  // not a capability: leaves GL_INVALID_ENUM pending
}

// Undoes apply toward GL's defaults, not toward a snapshot, whatever habits were applied. It
// drains the pending errors first, then turns blending off with GL_ONE and GL_ZERO, clears
// GL_TEXTURE_2D on units 0, 2 and 5 with unit 0 left active, unbinds the unpack buffer, and sets
// both alignments to 4.
void CarelessHost::clean() {
    drainErrors();
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    const int units[3] = {0, 2, 5};
    for (int unit : units) {
        glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glApi.glActiveTexture(GL_TEXTURE0);
    glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

}  // namespace ffglcheck
