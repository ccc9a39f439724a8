#pragma once
// fx::FxPlugin: the base of every effect. It answers every host call that
// effects share (GL start and stop, parameter values and texts, host time
// and tempo, the frame) and leaves three hooks to the concrete effect.
#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/ffgl_plugin.h"
#include "framework/frame_context.h"
#include "framework/parameters.h"
#include "gl/draw_state.h"

namespace fx {

class FxPlugin : public ffgl::CFFGLPlugin {
public:
    FxPlugin();
    ~FxPlugin() override;

    // GL lifecycle (slots 2, 3). startGL creates the vertex array and calls
    // initResources; on failure it releases again and answers -1.
    int startGL(const ffgl::FFGLViewportStruct& hostViewport) override;
    int stopGL() override;

    // Host value calls (slots 4 to 8), in each parameter's own units.
    const char* displayText(std::uint32_t index) override;
    int setValue(std::uint32_t index, float value) override;
    int setText(std::uint32_t index, const char* text) override;
    float readValue(std::uint32_t index) override;
    const char* readText(std::uint32_t index) override;

    // The frame driver (slot 9): validates, times, calls renderFrame, then
    // leaves the GL state reset and the host's viewport restored.
    int drawFrame(const ffgl::ProcessOpenGLStruct* frame) override;
    int setHostTime(double seconds) override;
    void setBeat(float tempo, float barPhase) override;

    // The three hooks of the concrete effect (slots 19 to 21).
    virtual bool initResources() = 0;
    virtual void releaseResources() = 0;
    virtual void renderFrame(const FrameContext& frame) = 0;

    // Registry add operations; each returns the new parameter's index.
    int addRangeParameter(const char* name, float defaultValue, float minimum, float maximum,
                          const char* group = nullptr);
    int addOptionParameter(const char* name, const std::vector<std::string>& options,
                           int defaultIndex, const char* group = nullptr);
    int addToggleParameter(const char* name, bool on, const char* group = nullptr);
    int addEventParameter(const char* name, const char* group = nullptr);
    int addTextParameter(const char* name, const char* defaultText, const char* group = nullptr);
    // Three parameters: name, name + "_green", name + "_blue"; returns the first.
    int addColourParameter(const char* name, float red, float green, float blue,
                           const char* group = nullptr);
    // Sizes the per-parameter lists; called once after the last add.
    void finishParameters();
    // True once per new press (or presses) of an Event parameter.
    bool eventFired(int index);

    // ---- members, in declaration order ----
    gl::DrawState drawState;

    std::vector<ParameterDescriptor> parameterDescriptors;
    std::vector<float> parameterValues;
    std::vector<std::string> parameterTexts;
    std::vector<std::uint64_t> textRevisions;
    std::vector<std::int32_t> eventCounts;
    std::vector<std::int32_t> eventsSeen;
    std::vector<std::string> displayTexts;

    bool glReady = false;
    bool resourcesReady = false;

    double hostTime = -1.0;

    double effectTime = 0.0;
    double lastClock = -1.0;
    float bpm = 120.0f;
    float hostBarPhase = 0.0f;
    float previousBarPhase = -1.0f;
    bool beatSynced = false;
    double barCount = 0.0;
    double freeBeat = 0.0;
    double previousBeat = -1.0;
    std::uint32_t frameCounter = 0;

    bool hostTimeReceived = false;

private:
    int registerParameter(ParameterKind kind, const char* name, float minimum, float maximum,
                          float initial, const std::string& text);
};

}  // namespace fx
