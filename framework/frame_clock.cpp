// The frame driver of fx::FxPlugin: turns a host frame into a FrameContext,
// advances effect time and the beat clock, calls renderFrame, and hands the
// context back in the state the host expects.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "framework/fx_plugin.h"
#include "gl/gl_api.h"

namespace fx {

namespace {

// -2: not read yet; -1: "FXZEV_FIXED_DT" not set; otherwise the parsed value.
double fixedStepCache = -2.0;
testing::ClockSource clockOverride = nullptr;

// A leading decimal number in the C locale whatever locale the host set
// (strtod would stop at the '.' under a decimal-comma locale); 0 when the
// text does not start with a number.
double parseSeconds(const char* text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    return in.fail() ? 0.0 : value;
}

double readFixedStep() {
    if (fixedStepCache == -2.0) {
        const char* text = std::getenv("FXZEV_FIXED_DT");
        fixedStepCache = text ? parseSeconds(text) : -1.0;
    }
    return fixedStepCache;
}

std::int64_t clockNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

double monotonicSeconds() {
    static const std::int64_t epoch = clockNanoseconds();  // thread-safe one-time init
    return static_cast<double>(clockNanoseconds() - epoch) / 1000000000.0;
}

namespace testing {
void setClockSource(ClockSource source) { clockOverride = source; }
void resetFixedStepCache() { fixedStepCache = -2.0; }
}  // namespace testing

int FxPlugin::drawFrame(const ffgl::ProcessOpenGLStruct* frame) {
    if (!glReady || !frame || frame->numInputTextures == 0 || !frame->inputTextures ||
        !frame->inputTextures[0])
        return -1;
    const ffgl::FFGLTextureStruct& input = *frame->inputTextures[0];
    if (input.Handle == 0 || input.Width == 0 || input.Height == 0) return -1;

    const double now = clockOverride ? clockOverride() : monotonicSeconds();
    const double fixedStep = readFixedStep();

    double dt;
    if (fixedStep > 0.0) {
        lastClock = now;
        dt = fixedStep;
    } else {
        if (lastClock < 0.0) {
            lastClock = now;
            dt = 1.0 / 60.0;
        } else {
            const double d = now - lastClock;
            lastClock = now;
            dt = d >= 0.0 ? d : 1.0 / 60.0;  // also when d is not a number
        }
    }
    // A stall, or a fixed step above it, advances at most 0.1 s per frame.
    if (dt > 0.1) dt = 0.1;

    FrameContext context;
    effectTime += dt;
    context.time = effectTime;
    context.deltaTime = static_cast<float>(dt);

    context.inputTexture = input.Handle;
    context.maxU = input.HardwareWidth ? static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth) : 1.0f;
    context.maxV = input.HardwareHeight ? static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight) : 1.0f;
    context.inputWidth = input.Width;
    context.inputHeight = input.Height;
    context.outputWidth = viewport.width ? viewport.width : input.Width;
    context.outputHeight = viewport.height ? viewport.height : input.Height;

    context.frameIndex = frameCounter;
    frameCounter += 1;

    const float p = hostBarPhase;
    const float q = previousBarPhase;
    bool useHeld;
    if (p != q || std::isnan(p) || std::isnan(q)) {
        if (q < 0.0f || std::isnan(q)) {
            useHeld = beatSynced;
        } else {
            if (q > p + 0.5f) barCount += 1.0;  // the host's bar wrapped
            beatSynced = true;
            useHeld = true;
        }
    } else {
        useHeld = beatSynced;
    }
    double w;
    if (useHeld) {
        w = 4.0 * static_cast<double>(p) + 4.0 * barCount;
    } else {
        freeBeat = freeBeat + static_cast<double>(bpm) * dt / 60.0;
        w = freeBeat;
    }
    context.beatPosition = w;
    // The fraction may round up to 1 in float just below a bar line.
    context.barPhase = std::min(static_cast<float>(w / 4.0 - std::floor(w / 4.0)),
                                std::nextafter(1.0f, 0.0f));
    context.bpm = bpm;
    if (previousBeat >= 0.0) {
        context.newBeat = std::floor(w) != std::floor(previousBeat);
        context.newBar = std::floor(w / 4.0) != std::floor(previousBeat / 4.0);
    }
    previousBarPhase = p;
    previousBeat = w;

    GLint savedViewport[4] = {0, 0, static_cast<GLint>(context.outputWidth),
                              static_cast<GLint>(context.outputHeight)};
    glGetIntegerv(GL_VIEWPORT, savedViewport);

    drawState.beginFrame(frame->HostFBO);
    drawState.viewportIs(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    // A host may hand over its context with its own blending still on; every
    // effect's passes expect to replace what they draw into.
    glDisable(GL_BLEND);
    renderFrame(context);
    drawState.bindHostFramebuffer(static_cast<int>(context.outputWidth),
                                  static_cast<int>(context.outputHeight));
    // The reset, then the saved viewport (no call when the last one set is it).
    drawState.endFrame(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    return 0;
}

}  // namespace fx
