// A test effect that breaks the host's GL contract the way careless plugins
// do: it paints its output one opaque colour and then leaves the scissor
// test on around a single pixel and red writes masked off. A host that does
// not set its own state after each call shows the wrong picture and a
// panel without red.
#include "ffgl/ffgl_plugin.h"
#include "framework/fx_plugin.h"
#include "gl/fullscreen_pass.h"
#include "gl/shader_program.h"
#include "host/host_gl.h"

namespace {

const char* kFill = R"GLSL(#version 410 core
out vec4 fragColor;
void main() { fragColor = vec4(200.0, 60.0, 30.0, 255.0) / 255.0; }
)GLSL";

class Careless : public fx::FxPlugin {
public:
    Careless() {
        addRangeParameter("Level", 1.0f, 0.0f, 1.0f, "Test");
        finishParameters();
    }
    bool initResources() override { return program.build(kFill, "test_fill"); }
    void releaseResources() override { program.release(); }
    void renderFrame(const fx::FrameContext& frame) override {
        drawState.bindHostFramebuffer(static_cast<int>(frame.outputWidth), static_cast<int>(frame.outputHeight));
        program.use();
        gl::drawFullscreen(drawState);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 1, 1);
        glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

private:
    gl::ShaderProgram program;
};

ffgl::CFFGLPlugin* create() { return new Careless(); }

struct Registration {
    Registration() {
        ffgl::PluginRegistration r;
        r.factory = &create;
        r.uniqueId = "QZCL";
        r.name = "Careless";
        r.apiMajor = 2;
        r.apiMinor = 1;
        r.pluginMajor = 1;
        r.pluginMinor = 0;
        r.pluginType = 0;
        r.description = "Leaves GL state behind (host tests).";
        r.about = "Caldrift test plugin.";
        ffgl::registerPlugin(r);
    }
} registration;

}  // namespace

extern "C" __attribute__((visibility("default"))) ffgl::FFMixed FFGL_CALL
plugMain(std::uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID) {
    return ffgl::dispatch(functionCode, inputValue, instanceID);
}
