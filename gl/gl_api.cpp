#include "gl/gl_api.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // libstdc++ defines it on mingw
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

GlApi glApi;

namespace gl {
namespace {

const char* const kNames[] = {
#define CD_GL_NAME(name, ret, params) #name,
    CD_GL_FUNCTIONS(CD_GL_NAME)
#undef CD_GL_NAME
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kGlApiEntryCount, "GlApi must hold 68 entries");

int loadState = -1;
bool attempted = false;
bool ready = false;
testing::ProcLookup procLookupOverride = nullptr;

#if defined(_WIN32)
testing::WglLookup wglOverride = nullptr;

void* callWglGetProcAddress(const char* name) {
    if (wglOverride) return wglOverride(name);
    return reinterpret_cast<void*>(wglGetProcAddress(name));
}

HMODULE openglLibrary() {
    // Function-local static: thread-safe one-time init, and mingw's win32
    // thread model has no std::call_once. Not repeated when it yields null.
    static HMODULE module = LoadLibraryA("opengl32.dll");
    return module;
}

void* platformGetProc(const char* name) {
    void* r = callWglGetProcAddress(name);
    const auto bits = reinterpret_cast<std::intptr_t>(r);
    // wglGetProcAddress answers 0, 1, 2, 3 or -1 for "not found" depending on
    // the driver; GL 1.1 functions are only exported by opengl32.dll itself.
    if (bits != 0 && bits != 1 && bits != 2 && bits != 3 && bits != -1) return r;
    HMODULE module = openglLibrary();
    if (!module) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}
#else
using ProcAddressFn = void* (*)(const char*);

struct LinuxGlLibraries {
    void* gl = nullptr;
    ProcAddressFn eglGetProcAddress = nullptr;
    ProcAddressFn glXGetProcAddress = nullptr;
};

const LinuxGlLibraries& linuxLibraries() {
    static const LinuxGlLibraries libs = [] {
        LinuxGlLibraries l;
        // libglvnd's libOpenGL dispatches to whichever context is current,
        // EGL or GLX; libGL.so.1 serves on systems without it.
        l.gl = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!l.gl) l.gl = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL))
            l.eglGetProcAddress = reinterpret_cast<ProcAddressFn>(dlsym(egl, "eglGetProcAddress"));
        void* glx = dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!glx) glx = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (glx)
            l.glXGetProcAddress = reinterpret_cast<ProcAddressFn>(dlsym(glx, "glXGetProcAddressARB"));
        return l;
    }();
    return libs;
}

void* platformGetProc(const char* name) {
    const LinuxGlLibraries& libs = linuxLibraries();
    if (libs.gl) {
        if (void* p = dlsym(libs.gl, name)) return p;
    }
    if (libs.eglGetProcAddress) {
        if (void* p = libs.eglGetProcAddress(name)) return p;
    }
    if (libs.glXGetProcAddress) return libs.glXGetProcAddress(name);
    return nullptr;
}
#endif

}  // namespace

const char* const* glApiNames() { return kNames; }

void* getGlProc(const char* name) {
    if (!name) return nullptr;
    if (procLookupOverride) return procLookupOverride(name);
    return platformGetProc(name);
}

bool loadGlApi() {
    if (loadState == 0) return true;
    bool missing = false;
    std::size_t index = 0;
#define CD_GL_LOAD(name, ret, params)                                       \
    glApi.name = reinterpret_cast<decltype(glApi.name)>(getGlProc(kNames[index++])); \
    missing = missing || glApi.name == nullptr;
    CD_GL_FUNCTIONS(CD_GL_LOAD)
#undef CD_GL_LOAD
    loadState = missing ? 1 : 0;
    return loadState == 0;
}

bool ensureGlApi() {
    if (attempted) return ready;
    attempted = true;
    if (loadGlApi()) ready = true;
    return ready;
}

int glApiLoadState() { return loadState; }

namespace testing {
void setProcLookup(ProcLookup lookup) { procLookupOverride = lookup; }
void resetLoader() {
    loadState = -1;
    attempted = false;
    ready = false;
    glApi = GlApi{};
}
#if defined(_WIN32)
void setWglGetProcAddress(WglLookup lookup) { wglOverride = lookup; }
#endif
}  // namespace testing

}  // namespace gl
