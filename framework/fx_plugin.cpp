#include "framework/fx_plugin.h"

#include <cmath>

namespace fx {

FxPlugin::FxPlugin() {
    SetMinInputs(1);
    SetMaxInputs(1);
    SetTimeSupported(true);
}

FxPlugin::~FxPlugin() = default;

int FxPlugin::startGL(const ffgl::FFGLViewportStruct& hostViewport) {
    if (!drawState.createVertexArray()) return -1;
    if (initResources()) {
        glReady = true;
        resourcesReady = true;
        viewport = hostViewport;
        return 0;
    }
    releaseResources();
    drawState.deleteVertexArray();
    return -1;
}

int FxPlugin::stopGL() {
    if (resourcesReady) releaseResources();
    resourcesReady = false;
    drawState.deleteVertexArray();
    glReady = false;
    return 0;
}

int FxPlugin::setHostTime(double seconds) {
    hostTime = seconds;
    hostTimeReceived = true;
    return 0;
}

void FxPlugin::setBeat(float tempo, float barPhase) {
    if (std::isfinite(tempo) && tempo > 1.0f && tempo < 1000.0f) bpm = tempo;
    if (std::isfinite(barPhase)) {
        // A phase just below a whole number (e.g. -1e-9) leaves a fraction
        // that rounds up to 1 in float; keep it inside [0, 1).
        const float fraction = barPhase - std::floor(barPhase);
        hostBarPhase = fraction < 1.0f ? fraction : std::nextafter(1.0f, 0.0f);
    }
}

}  // namespace fx
