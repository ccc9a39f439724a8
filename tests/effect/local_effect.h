#pragma once
// A Caldrift instance made directly in the test process (no plugin file),
// started on the test context like a host would, for white-box checks of
// its state and textures.
#include <memory>

#include "effect/caldrift.h"
#include "ffgl/ffgl_protocol.h"
#include "gl/gl_api.h"
#include "host/host.h"

namespace effecttest {

class LocalEffect {
public:
    LocalEffect(int width, int height) : effect(std::make_unique<caldrift::Caldrift>()) {
        gl::ensureGlApi();
        const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<std::uint32_t>(width),
                                                static_cast<std::uint32_t>(height)};
        started = effect->startGL(viewport) == 0;
    }
    ~LocalEffect() {
        if (started) effect->stopGL();
    }

    // Sets a parameter by registry index, through the host value path.
    void set(int index, float value) { effect->setValue(static_cast<std::uint32_t>(index), value); }
    // Presses an event parameter (a press is a 1 followed by a 0).
    void press(int index) {
        set(index, 1.0f);
        set(index, 0.0f);
    }

    // One host frame from input into output; true when the effect drew it.
    bool frame(const fxhost::InputTexture& input, const fxhost::OutputTarget& output) {
        fxhost::ProcessRecord frame(input, output);
        fxhost::bindOutput(output);
        const bool drawn = effect->drawFrame(&frame.record) == 0;
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return drawn;
    }

    caldrift::Caldrift& operator*() { return *effect; }
    caldrift::Caldrift* operator->() { return effect.get(); }

    std::unique_ptr<caldrift::Caldrift> effect;
    bool started = false;
};

}  // namespace effecttest
