#pragma once
// The OpenGL state around a plugin frame inside OBS.
//
// libobs' OpenGL device keeps its own record of what is bound (render
// target and framebuffer, program, textures and samplers per unit, vertex
// buffers, its one vertex array) and skips a bind when its record says the
// object is bound already. An FFGL plugin hands back the contract's default
// state instead (no program, vertex array, texture or sampler bound, unit 0
// active), so OBS's record would be false after the frame. GlState takes
// down what the context has bound before the frame and puts exactly that
// back after it: what libobs believes is bound is then bound again.
#include <cstdint>
#include <string>

namespace obsfilter {

// Entry points the filter calls itself, resolved once in the current context.
bool loadGlEntryPoints(std::string& problem);

// OpenGL version of the current context; core is true for a core profile.
void contextVersion(int& major, int& minor, bool& core, std::string& text);

class GlState {
public:
    // Units whose texture and sampler bindings are kept: OBS binds at most
    // eight (GS_MAX_TEXTURES).
    static constexpr int kUnits = 8;
    static constexpr int kTargets = 4;  // 2D, 3D, cube map, 2D array

    // Takes down the current state.
    void save();
    // Puts it back.
    void restore() const;
    // What the FFGL contract hands a plugin: `framebuffer` bound with a
    // viewport over width x height, and everything else at its default.
    static void handToPlugin(std::uint32_t framebuffer, int width, int height);

private:
    int drawFramebuffer = 0, readFramebuffer = 0;
    int viewport[4] = {0, 0, 0, 0};
    int scissorBox[4] = {0, 0, 0, 0};
    int program = 0, vertexArray = 0, arrayBuffer = 0;
    int packBuffer = 0, unpackBuffer = 0, uniformBuffer = 0;
    int activeTexture = 0;
    int textures[kUnits][kTargets] = {};
    int samplers[kUnits] = {};
    unsigned char enabled[13] = {};
    int blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
    int blendEquationRgb = 0, blendEquationAlpha = 0;
    float blendColour[4] = {0, 0, 0, 0};
    float clearColour[4] = {0, 0, 0, 0};
    unsigned char colourMask[4] = {1, 1, 1, 1};
    unsigned char depthMask = 1;
    int depthFunc = 0, cullFaceMode = 0, frontFace = 0;
    int polygonMode[2] = {0, 0};
    int stencilFunc = 0, stencilRef = 0, stencilValueMask = 0, stencilWriteMask = 0;
    int stencilFail = 0, stencilDepthFail = 0, stencilDepthPass = 0;
    int packAlignment = 4, unpackAlignment = 4, packRowLength = 0, unpackRowLength = 0;
};

// Samples the input texture as hosts hand theirs to plugins: linear
// filtering, clamped at the edges (OBS leaves a texture it never sampled at
// OpenGL's defaults, which repeat). Leaves unit 0 active with nothing bound.
void prepareInput(std::uint32_t texture);

// GL names of the framebuffer made around a texture, for the plugin's output.
std::uint32_t makeFramebuffer(std::uint32_t texture, std::string& problem);
void deleteFramebuffer(std::uint32_t framebuffer);

}  // namespace obsfilter
