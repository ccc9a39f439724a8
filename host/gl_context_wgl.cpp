// GL for Windows: WGL on a hidden window. A legacy context comes first,
// because wglCreateContextAttribsARB is only reachable through
// wglGetProcAddress with some context current; with it we then make the
// OpenGL 4.1 core context a host would give the plugin, and drop the legacy
// one. The window is never shown.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "host/host.h"
#include "host/host_gl.h"

namespace fxhost {

namespace {

// WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;

using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC dc, HGLRC shareContext, const int* attributes);

constexpr const char* kWindowClass = "CaldriftHostGlWindow";

std::string windowsErrorText(const char* what) {
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "%s failed (Windows error %lu)", what,
                  static_cast<unsigned long>(GetLastError()));
    return buffer;
}

// wglGetProcAddress answers 0, 1, 2, 3 or -1 for a name it does not know,
// depending on the driver.
bool validProc(PROC proc) {
    const auto bits = reinterpret_cast<std::intptr_t>(proc);
    return bits != 0 && bits != 1 && bits != 2 && bits != 3 && bits != -1;
}

// The module this code is linked into (a program, or a DLL such as the
// frei0r filter): its window class is its own, so two copies of the host
// library in one process (a program and a DLL it loads) do not collide.
HINSTANCE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const char*>(&thisModule), &module);
    return module ? module : GetModuleHandleA(nullptr);
}

bool registerWindowClass() {
    // Function-local static: registered once per module, thread-safe. A DLL
    // unloaded and loaded again finds its class still registered.
    static const bool registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = thisModule();
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

struct GlContext::Impl {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;

    void release() {
        if (context) {
            if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(context);
            context = nullptr;
        }
        if (dc) {
            ReleaseDC(window, dc);
            dc = nullptr;
        }
        if (window) {
            DestroyWindow(window);
            window = nullptr;
        }
    }
};

GlContext::GlContext() : impl(std::make_unique<Impl>()) {
    try {
        if (!registerWindowClass()) throw HostError(windowsErrorText("WGL: RegisterClass"));
        impl->window = CreateWindowExA(0, kWindowClass, "Caldrift host", WS_OVERLAPPEDWINDOW, 0, 0,
                                       64, 64, nullptr, nullptr, thisModule(), nullptr);
        if (!impl->window) throw HostError(windowsErrorText("WGL: CreateWindow"));
        impl->dc = GetDC(impl->window);
        if (!impl->dc) throw HostError(windowsErrorText("WGL: GetDC"));

        PIXELFORMATDESCRIPTOR format = {};
        format.nSize = sizeof(format);
        format.nVersion = 1;
        format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        format.iPixelType = PFD_TYPE_RGBA;
        format.cColorBits = 32;
        format.cAlphaBits = 8;
        format.cDepthBits = 24;
        format.cStencilBits = 8;
        format.iLayerType = PFD_MAIN_PLANE;
        const int formatIndex = ChoosePixelFormat(impl->dc, &format);
        if (formatIndex == 0) throw HostError(windowsErrorText("WGL: ChoosePixelFormat"));
        if (!SetPixelFormat(impl->dc, formatIndex, &format))
            throw HostError(windowsErrorText("WGL: SetPixelFormat"));

        HGLRC legacy = wglCreateContext(impl->dc);
        if (!legacy) throw HostError(windowsErrorText("WGL: wglCreateContext"));
        if (!wglMakeCurrent(impl->dc, legacy)) {
            const std::string message = windowsErrorText("WGL: wglMakeCurrent (legacy context)");
            wglDeleteContext(legacy);
            throw HostError(message);
        }
        const PROC proc = wglGetProcAddress("wglCreateContextAttribsARB");
        if (!validProc(proc)) {
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(legacy);
            throw HostError("WGL: the driver lacks wglCreateContextAttribsARB (no OpenGL 3.2+ contexts)");
        }
        const auto createContextAttribs = reinterpret_cast<CreateContextAttribsFn>(reinterpret_cast<void*>(proc));
        const int attributes[] = {kWglContextMajorVersion, 4,
                                  kWglContextMinorVersion, 1,
                                  kWglContextProfileMask, kWglContextCoreProfileBit,
                                  0};
        impl->context = createContextAttribs(impl->dc, nullptr, attributes);
        const std::string coreError =
            impl->context ? std::string() : windowsErrorText("WGL: creating an OpenGL 4.1 core context");
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(legacy);
        if (!impl->context) throw HostError(coreError);

        makeCurrent();
        if (!gl::ensureGlApi()) throw HostError("WGL: OpenGL entry points are missing");
        if (majorVersion() * 10 + minorVersion() < 41 || !coreProfile())
            throw HostError("WGL: got OpenGL " + version() + ", need at least 4.1 core");
    } catch (...) {
        // A throwing constructor runs no destructor.
        impl->release();
        throw;
    }
}

// Windows hands out contexts on the one default adapter: device 0.
GlContext::GlContext(int device) : GlContext() {
    if (device != 0) throw HostError("no GPU " + std::to_string(device) + ": WGL offers only the default one (0)");
}

std::vector<GpuDevice> GlContext::devices() {
    const HGLRC savedContext = wglGetCurrentContext();
    const HDC savedDc = wglGetCurrentDC();
    GpuDevice entry;
    try {
        GlContext probe;
        entry.renderer = probe.renderer();
        entry.usable = true;
    } catch (const HostError& e) {
        entry.problem = e.what();
    }
    if (savedContext) wglMakeCurrent(savedDc, savedContext);
    return {entry};
}

std::string GlContext::platform() const { return "WGL"; }

GlContext::~GlContext() { impl->release(); }

void GlContext::makeCurrent() {
    if (!wglMakeCurrent(impl->dc, impl->context))
        throw HostError(windowsErrorText("WGL: wglMakeCurrent"));
}

}  // namespace fxhost
