#pragma once
// A test effect that records what the frame driver hands it, on the shared
// headless context, with the driver's clock under the test's control.
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "framework/fx_plugin.h"
#include "support/gl_test.h"

namespace frametest {

class RecordingEffect : public fx::FxPlugin {
public:
    RecordingEffect() {
        addRangeParameter("Level", 0.5f, 0.0f, 1.0f);
        finishParameters();
    }
    bool initResources() override {
        ++initCalls;
        return initResult;
    }
    void releaseResources() override { ++releaseCalls; }
    void renderFrame(const fx::FrameContext& frame) override {
        frames.push_back(frame);
        if (onRender) onRender(*this, frame);
    }

    bool initResult = true;
    int initCalls = 0;
    int releaseCalls = 0;
    std::vector<fx::FrameContext> frames;
    std::function<void(RecordingEffect&, const fx::FrameContext&)> onRender;
};

inline double fakeNow = 0.0;
inline double readFakeClock() { return fakeNow; }

// Started effect, fake clock at 100 s, no fixed step, a 32 x 16 input.
class FrameTest : public testsupport::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        unsetenv("FXZEV_FIXED_DT");
        fx::testing::resetFixedStepCache();
        fakeNow = 100.0;
        fx::testing::setClockSource(&readFakeClock);
        input = std::make_unique<fxhost::InputTexture>(32, 16);
        output = std::make_unique<fxhost::OutputTarget>(32, 16);
        ASSERT_EQ(effect.startGL(ffgl::FFGLViewportStruct{0, 0, 32, 16}), 0);
    }
    void TearDown() override {
        effect.stopGL();
        output.reset();
        input.reset();
        fx::testing::setClockSource(nullptr);
        unsetenv("FXZEV_FIXED_DT");
        fx::testing::resetFixedStepCache();
    }

    // One frame at the given clock reading; the driver's answer.
    int frameAt(double now) {
        fakeNow = now;
        return draw(input->record());
    }
    int draw(ffgl::FFGLTextureStruct texture) {
        ffgl::FFGLTextureStruct* inputs[1] = {&texture};
        ffgl::ProcessOpenGLStruct record{1, inputs, output->framebuffer()};
        return effect.drawFrame(&record);
    }
    const fx::FrameContext& last() const { return effect.frames.back(); }

    RecordingEffect effect;
    std::unique_ptr<fxhost::InputTexture> input;
    std::unique_ptr<fxhost::OutputTarget> output;
};

}  // namespace frametest
