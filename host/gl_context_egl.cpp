// Headless GL for Linux: an OpenGL 4.1 core context made current with no
// surface at all, no X server needed. EGL devices come first (the
// proprietary NVIDIA driver offers only those), Mesa's surfaceless platform
// is the fallback where no device gives a context.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

#include "host/egl_devices.h"
#include "host/gl_implementation.h"
#include "host/host.h"
#include "host/host_gl.h"

namespace fxhost {

// display and context stay EGL_NO_* until a context has been made; platform is the label that
// platform() returns.
struct GlContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string platform;
};

namespace {

std::string eglErrorText(const char* what) {
    char buffer[96];
    // eglGetError is read here, so this must be called right after the failing EGL call, before
    // another EGL call replaces the error. Text past 95 characters is cut.
    std::snprintf(buffer, sizeof(buffer), "%s failed (EGL error 0x%04X)", what, eglGetError());
    return buffer;
}

bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const std::size_t length = std::strlen(name);
    // Matches whole names only. Searching for EGL_EXT_device_drm finds it inside
    // EGL_EXT_device_drm_render_node, sees '_' after it rather than a space or the end, and
    // searches on from the next character.
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name))
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

PFNEGLGETPLATFORMDISPLAYEXTPROC platformDisplayFunction() {
    return reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
}

// What the driver says of a device: its DRM node, or that it is software.
std::string deviceDetail(EGLDeviceEXT device) {
    auto queryString =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    // Without the query function, the detail is empty rather than an error.
    if (!queryString) return {};
    const char* extensions = queryString(device, EGL_EXTENSIONS);
    std::string detail;
    if (hasExtension(extensions, "EGL_MESA_device_software")) detail = "software";
    const char* node = nullptr;
    // The render node is tried first, and the primary device file only when there is none. With
    // the software flag as well, the detail reads software, then a comma, then the node.
    if (hasExtension(extensions, "EGL_EXT_device_drm_render_node"))
        node = queryString(device, EGL_DRM_RENDER_NODE_FILE_EXT);
    if (!node && hasExtension(extensions, "EGL_EXT_device_drm")) node = queryString(device, EGL_DRM_DEVICE_FILE_EXT);
    if (node && *node) detail += (detail.empty() ? "" : ", ") + std::string(node);
    return detail;
}

// An initialised display: the given EGL device, or Mesa's surfaceless
// platform when device is null. False with the reason otherwise.
bool openDisplay(EGLDeviceEXT device, EGLDisplay& display, std::string& error) {
    noteGlContextMade();  // Mesa has read its variables from here on
    auto getPlatformDisplay = platformDisplayFunction();
    if (!getPlatformDisplay) {
        error = "EGL lacks eglGetPlatformDisplayEXT (install Mesa's libegl-mesa0)";
        return false;
    }
    // A device display takes the device handle itself; the surfaceless one takes
    // EGL_DEFAULT_DISPLAY.
    display = device ? getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr)
                     : getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = eglErrorText("eglGetPlatformDisplayEXT");
        return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        error = eglErrorText("eglInitialize");
        // Reset so the caller never holds an uninitialised display.
        display = EGL_NO_DISPLAY;
        return false;
    }
    return true;
}

// An OpenGL 4.1 core context on `display`, made current without a surface.
// On failure nothing is left behind and `error` says why.
bool openContext(EGLDisplay display, EGLContext& context, std::string& error) {
    // The API choice is per thread and is read by eglCreateContext, so it must come first; without
    // it EGL's default API, OpenGL ES, would be used.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = eglErrorText("eglBindAPI(OpenGL)");
        return false;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                 EGL_CONTEXT_MINOR_VERSION, 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    // No config is passed because this context is never used with a surface.
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        error = eglErrorText("creating an OpenGL 4.1 core context");
        return false;
    }
    // Undoes a context that was created but cannot be used: it unbinds and destroys the context,
    // resets the handle, and returns false so callers can write return drop(...).
    auto drop = [&](const std::string& why) {
        error = why;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        context = EGL_NO_CONTEXT;
        return false;
    };
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return drop(eglErrorText("eglMakeCurrent without a surface"));
    // Comes after eglMakeCurrent, so the entry points are looked up with this context current.
    if (!gl::ensureGlApi()) return drop("OpenGL entry points are missing");
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Versions are compared as major * 10 + minor: 4.6 gives 46 and passes, while 3.3 gives 33 and
    // 4.0 gives 40, and both fail. A compatibility-profile context fails on the missing core bit.
    if (major * 10 + minor < 41 || (profile & GL_CONTEXT_CORE_PROFILE_BIT) == 0) {
        const GLubyte* version = glGetString(GL_VERSION);
        return drop(std::string("got OpenGL ") + (version ? reinterpret_cast<const char*>(version) : "?") +
                    ", need at least 4.1 core");
    }
    return true;
}

egl::DeviceList& deviceListSource() {
    // One source per process, empty until a test sets one.
    static egl::DeviceList source;
    return source;
}

// The devices to choose from: the driver's, or the list a test put in place.
std::vector<EGLDeviceEXT> eglDevices(std::string& why) {
    const egl::DeviceList& source = deviceListSource();
    return source ? source(why) : egl::driverDevices(why);
}

std::string deviceLabel(std::size_t index) { return "EGL device " + std::to_string(index); }

const char* const kSurfacelessLabel = "Mesa's surfaceless EGL platform";

}  // namespace

std::vector<EGLDeviceEXT> egl::driverDevices(std::string& why) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto query = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    // Both the eglQueryDevicesEXT entry point and the device-platform extension are required,
    // because openDisplay opens devices through that platform.
    if (!query || !hasExtension(clientExtensions, "EGL_EXT_platform_device")) {
        why = "EGL offers no device enumeration (EGL_EXT_device_enumeration, EGL_EXT_platform_device)";
        return {};
    }
    EGLint count = 0;
    // The first call only counts the devices. The second call fills the list, and the count it
    // returns may be smaller, hence the resize below.
    if (!query(0, nullptr, &count) || count <= 0) {
        why = "EGL lists no devices";
        return {};
    }
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    if (!query(count, devices.data(), &count)) {
        why = eglErrorText("eglQueryDevicesEXT");
        return {};
    }
    devices.resize(static_cast<std::size_t>(count));
    if (devices.empty()) why = "EGL lists no devices";
    return devices;
}

void egl::setDeviceList(DeviceList list) { deviceListSource() = std::move(list); }

// Tries the devices in listed order and keeps the first that yields a display and a 4.1 core
// context, then tries the surfaceless platform. Each failure is added to tried, so the final error
// reads like EGL device 0 (reason), EGL device 1 (reason), followed by the surfaceless label and
// its reason.
GlContext::GlContext() : impl(std::make_unique<Impl>()) {
    std::string tried;
    std::string why;
    const std::vector<EGLDeviceEXT> devices = eglDevices(why);
    if (devices.empty()) tried = "EGL devices (" + why + ")";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::string error;
        if (openDisplay(devices[i], impl->display, error) && openContext(impl->display, impl->context, error)) {
            impl->platform = deviceLabel(i);
            return;
        }
        tried += (tried.empty() ? "" : ", ") + deviceLabel(i) + " (" + error + ")";
    }
    std::string error;
    if (openDisplay(nullptr, impl->display, error) && openContext(impl->display, impl->context, error)) {
        impl->platform = kSurfacelessLabel;
        return;
    }
    throw HostError("no OpenGL 4.1 core context could be made; tried " + tried + ", " + kSurfacelessLabel + " (" +
                    error + ")");
}

GlContext::GlContext(int device) : impl(std::make_unique<Impl>()) {
    std::string why;
    const std::vector<EGLDeviceEXT> devices = eglDevices(why);
    // With 3 devices, a device number of 5 or -1 throws "no EGL device 5: EGL lists 3 devices (0
    // to 2)"; with one device the message reads "1 device (0)". No surfaceless fallback is tried
    // for a chosen number.
    if (device < 0 || static_cast<std::size_t>(device) >= devices.size()) {
        const std::string number = std::to_string(device);
        if (devices.empty()) throw HostError("no EGL device " + number + ": " + why);
        throw HostError("no EGL device " + number + ": EGL lists " + std::to_string(devices.size()) +
                        (devices.size() == 1 ? " device (0)" : " devices (0 to " + std::to_string(devices.size() - 1) + ")"));
    }
    const std::string label = deviceLabel(static_cast<std::size_t>(device));
    std::string error;
    if (!openDisplay(devices[static_cast<std::size_t>(device)], impl->display, error) ||
        !openContext(impl->display, impl->context, error))
        throw HostError("no OpenGL 4.1 core context on " + label + ": " + error);
    impl->platform = label;
}

std::vector<GpuDevice> GlContext::devices() {
    std::string why;
    const std::vector<EGLDeviceEXT> found = eglDevices(why);
    // Trying a device makes its context current: put back whatever was.
    const EGLDisplay savedDisplay = eglGetCurrentDisplay();
    const EGLContext savedContext = eglGetCurrentContext();
    const EGLSurface savedDraw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface savedRead = eglGetCurrentSurface(EGL_READ);
    std::vector<GpuDevice> list;
    // Each device gets a throwaway context, made current only long enough to read GL_RENDERER,
    // then unbound and destroyed. A device that fails records its reason in problem.
    for (std::size_t i = 0; i < found.size(); ++i) {
        GpuDevice entry;
        entry.index = static_cast<int>(i);
        entry.detail = deviceDetail(found[i]);
        EGLDisplay display = EGL_NO_DISPLAY;
        EGLContext context = EGL_NO_CONTEXT;
        std::string error;
        if (openDisplay(found[i], display, error) && openContext(display, context, error)) {
            const GLubyte* text = glGetString(GL_RENDERER);
            entry.renderer = text ? reinterpret_cast<const char*>(text) : "";
            entry.usable = true;
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        } else {
            entry.problem = error;
        }
        list.push_back(entry);
    }
    // Restores only when a context was current before; otherwise the loop has already left none
    // current.
    if (savedContext != EGL_NO_CONTEXT) eglMakeCurrent(savedDisplay, savedDraw, savedRead, savedContext);
    return list;
}

GlContext::~GlContext() {
    if (impl->context != EGL_NO_CONTEXT) {
        // Unbound first so that destroying it takes effect at once, rather than waiting until the
        // context is no longer current.
        eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(impl->display, impl->context);
    }
    // The display is shared process-wide by Mesa; terminating it would pull
    // it from under any other context of this process.
}

void GlContext::makeCurrent() {
    // Binds the context to the calling thread; throws HostError with the EGL error code when that
    // fails.
    if (!eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context))
        throw HostError(eglErrorText("headless GL: eglMakeCurrent"));
}

std::string GlContext::platform() const { return impl->platform; }

}  // namespace fxhost
