// Headless GL for Linux: EGL on Mesa's surfaceless platform, an OpenGL 4.1
// core context made current with no surface at all. No X server needed.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "host/host.h"
#include "host/host_gl.h"

namespace fxhost {

struct GlContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

namespace {
std::string eglErrorText(const char* what) {
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "%s failed (EGL error 0x%04X)", what, eglGetError());
    return buffer;
}
}  // namespace

GlContext::GlContext() : impl(std::make_unique<Impl>()) {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        throw HostError("headless GL: EGL lacks eglGetPlatformDisplayEXT (install Mesa's libegl-mesa0)");
    impl->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (impl->display == EGL_NO_DISPLAY)
        throw HostError(eglErrorText("headless GL: eglGetPlatformDisplayEXT(surfaceless)"));
    EGLint major = 0, minor = 0;
    if (!eglInitialize(impl->display, &major, &minor))
        throw HostError(eglErrorText("headless GL: eglInitialize"));
    if (!eglBindAPI(EGL_OPENGL_API)) throw HostError(eglErrorText("headless GL: eglBindAPI"));
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                 EGL_CONTEXT_MINOR_VERSION, 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    impl->context = eglCreateContext(impl->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (impl->context == EGL_NO_CONTEXT) {
        const std::string message = eglErrorText("headless GL: creating an OpenGL 4.1 core context");
        eglTerminate(impl->display);
        throw HostError(message);
    }
    makeCurrent();
    if (!gl::ensureGlApi()) throw HostError("headless GL: OpenGL entry points are missing");
    if (majorVersion() * 10 + minorVersion() < 41 || !coreProfile())
        throw HostError("headless GL: got OpenGL " + version() + ", need at least 4.1 core");
}

GlContext::~GlContext() {
    if (impl->context != EGL_NO_CONTEXT) {
        eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(impl->display, impl->context);
    }
    // The display is shared process-wide by Mesa; terminating it would pull
    // it from under any other context of this process.
}

void GlContext::makeCurrent() {
    if (!eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context))
        throw HostError(eglErrorText("headless GL: eglMakeCurrent"));
}

}  // namespace fxhost
