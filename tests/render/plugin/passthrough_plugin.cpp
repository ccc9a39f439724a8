// A tiny FFGL 2.x effect for the renderer's tests: it copies its input so
// that every pixel the renderer writes can be checked against the pixel it
// read. "Mode" = "Clock" draws the plugin's own clock instead (red: effect
// time / 2.55 s, green: the frame's time step / 0.255 s), "Beat" the last
// tempo the host sent (red: (BPM - 60) / 120, green: the bar phase, blue:
// 1 once the host has sent one, 0 before), and the event "Flash" turns one
// frame opaque white.
#include <algorithm>

#include "ffgl/ffgl_plugin.h"
#include "framework/fx_plugin.h"
#include "gl/fullscreen_pass.h"
#include "gl/shader_program.h"

namespace {

const char* kCopyFragment = R"GLSL(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uInput;
uniform vec2 uMaxUV;
uniform float uGain;
uniform int uMode;
uniform float uTime;
uniform float uStep;
uniform float uFlash;
uniform vec3 uBeat;
void main() {
    vec4 c = texture(uInput, vUV * uMaxUV);
    c.rgb = min(c.rgb * uGain, vec3(c.a));  // stays premultiplied
    if (uMode == 1) c = vec4(clamp(uTime / 2.55, 0.0, 1.0), clamp(uStep / 0.255, 0.0, 1.0), 0.0, 1.0);
    if (uMode == 2) c = vec4(uBeat, 1.0);
    if (uFlash > 0.5) c = vec4(1.0);
    fragColor = c;
}
)GLSL";

class Passthrough : public fx::FxPlugin {
public:
    Passthrough() {
        gain = addRangeParameter("Gain", 1.0f, 0.0f, 2.0f, "Test");
        mode = addOptionParameter("Mode", {"Copy", "Clock", "Beat"}, 0, "Test");
        flash = addEventParameter("Flash", "Test");
        finishParameters();
    }
    bool initResources() override { return program.build(kCopyFragment, "test_copy"); }
    void releaseResources() override { program.release(); }
    void renderFrame(const fx::FrameContext& frame) override {
        drawState.bindHostFramebuffer(static_cast<int>(frame.outputWidth), static_cast<int>(frame.outputHeight));
        program.use();
        drawState.bindTexture(0, frame.inputTexture);
        program.setInt("uInput", 0);
        program.setVec2("uMaxUV", frame.maxU, frame.maxV);
        program.setFloat("uGain", parameterValues[static_cast<std::size_t>(gain)]);
        program.setInt("uMode", static_cast<int>(parameterValues[static_cast<std::size_t>(mode)] + 0.5f));
        program.setFloat("uTime", static_cast<float>(frame.time));
        program.setFloat("uStep", frame.deltaTime);
        program.setFloat("uFlash", eventFired(flash) ? 1.0f : 0.0f);
        program.setVec3("uBeat", std::clamp((heardBpm - 60.0f) / 120.0f, 0.0f, 1.0f), heardPhase, beats ? 1.0f : 0.0f);
        gl::drawFullscreen(drawState);
    }

    void setBeat(float tempo, float barPhase) override {
        fx::FxPlugin::setBeat(tempo, barPhase);
        heardBpm = tempo;
        heardPhase = barPhase;
        beats = true;
    }

private:
    int gain, mode, flash;
    float heardBpm = 0.0f, heardPhase = 0.0f;
    bool beats = false;
    gl::ShaderProgram program;
};

ffgl::CFFGLPlugin* create() { return new Passthrough(); }

struct Registration {
    Registration() {
        ffgl::PluginRegistration r;
        r.factory = &create;
        r.uniqueId = "QZPT";
        r.name = "Passthrough";
        r.apiMajor = 2;
        r.apiMinor = 1;
        r.pluginMajor = 1;
        r.pluginMinor = 0;
        r.pluginType = 0;
        r.description = "Copies its input (renderer tests).";
        r.about = "Caldrift test plugin.";
        ffgl::registerPlugin(r);
    }
} registration;

}  // namespace

extern "C" __attribute__((visibility("default"))) ffgl::FFMixed FFGL_CALL
plugMain(std::uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID) {
    return ffgl::dispatch(functionCode, inputValue, instanceID);
}

extern "C" __attribute__((visibility("default"))) void FFGL_CALL SetLogCallback(ffgl::LogCallback callback) {
    ffgl::storeLogCallback(callback);
}
