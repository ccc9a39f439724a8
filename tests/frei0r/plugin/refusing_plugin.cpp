// A test FFGL plugin that loads and describes itself but refuses every GL
// instantiation (code 18), as a plugin does that cannot get its GPU
// resources. It reads the monotonic clock, as effects do.
#include <chrono>
#include <cstdint>

#include "ffgl/ffgl_protocol.h"

namespace {

const ffgl::PluginInfoStruct info{2, 1, {'R', 'F', 'S', 'E'}, {'R', 'e', 'f', 'u', 's', 'i', 'n', 'g'},
                                  0 /* effect */};
const ffgl::PluginExtendedInfoStruct extended{1, 0, "refuses to instantiate", "test", 0, nullptr};
volatile std::int64_t lastClock = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) ffgl::FFMixed plugMain(std::uint32_t code, ffgl::FFMixed,
                                                                          void*) {
    switch (code) {
    case ffgl::kGetInfo:
        lastClock = std::chrono::steady_clock::now().time_since_epoch().count();
        return ffgl::mixedPointer(&info);
    case ffgl::kGetExtendedInfo: return ffgl::mixedPointer(&extended);
    case ffgl::kInitialiseV2:
    case ffgl::kDeinitialise: return ffgl::mixedUInt(ffgl::kSuccess);
    case ffgl::kGetNumParameters: return ffgl::mixedUInt(0);
    case ffgl::kGetPluginCaps: return ffgl::mixedUInt(0);
    default: return ffgl::mixedUInt(ffgl::kFail);
    }
}
