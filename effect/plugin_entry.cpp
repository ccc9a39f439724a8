// The library's face towards hosts: the plugin-information record,
// registered while the library loads, and the two exported functions.
#include "effect/caldrift.h"
#include "ffgl/ffgl_plugin.h"

namespace {

// Each call allocates a new effect instance.
ffgl::CFFGLPlugin* createCaldrift() { return new caldrift::Caldrift(); }

struct Registration {
    // Runs as a static object's constructor while the library loads, so the record is registered
    // before a host calls the exported functions.
    Registration() {
        ffgl::PluginRegistration r;
        r.factory = &createCaldrift;
        r.uniqueId = "QZCD";
        r.name = "ZEV FX Caldrift";
        r.apiMajor = 2;
        r.apiMinor = 1;
        r.pluginMajor = CALDRIFT_VERSION_MAJOR;
        r.pluginMinor = CALDRIFT_VERSION_MINOR;
        r.pluginType = 0;
        r.description =
            "Real-time fire simulation rising from the performer with embers, glow, heat haze and "
            "smoke. 12 fire styles.";
        r.about = "Caldrift by ZEV FX: fire, embers and smoke for live video.";
        ffgl::registerPlugin(r);
    }
} registration;

}  // namespace

#if defined(_WIN32)
// Exports unmangled C names so hosts can find both functions by name: on Windows through
// dllexport, elsewhere through default visibility.
#define CD_EXPORT extern "C" __declspec(dllexport)
#else
#define CD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Forwards every host call unchanged to ffgl::dispatch, which acts on the function code and
// instance.
CD_EXPORT ffgl::FFMixed FFGL_CALL plugMain(std::uint32_t functionCode, ffgl::FFMixed inputValue,
                                          void* instanceID) {
    return ffgl::dispatch(functionCode, inputValue, instanceID);
}

// Hands the host's log callback to ffgl::storeLogCallback to keep.
CD_EXPORT void FFGL_CALL SetLogCallback(ffgl::LogCallback callback) {
    ffgl::storeLogCallback(callback);
}
