#include "gl/gl_api.h"

#include <cstring>

#if defined(__EMSCRIPTEN__)
// No library to open: WebGL2 comes through Emscripten's GL layer.
#elif defined(_WIN32)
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
Gl11Api gl11Api;

#if defined(__APPLE__)
// The plugin links no GL on macOS: its OpenGL 1.1 calls go through Gl11Api,
// which ensureGlApi fills from the OpenGL framework before any GL runs.
extern "C" {
#define CD_GL11_FORWARD(name, ret, params, args) \
    ret CD_GLAPIENTRY name params { return gl11Api.name args; }
CD_GL11_FUNCTIONS(CD_GL11_FORWARD)
#undef CD_GL11_FORWARD
}
#endif

#if defined(__EMSCRIPTEN__)
// WebGL2 (OpenGL ES 3.0) through Emscripten's GL layer, whose entry points
// are functions of the module itself: the table takes their addresses by
// name, and only the ones named here are linked in.
extern "C" {
#define CD_GL_WEB_DECLARE(name, ret, params) ret name params;
CD_GL_FUNCTIONS(CD_GL_WEB_DECLARE)
#undef CD_GL_WEB_DECLARE

// WebGL2 cannot map buffers (it reads them back with getBufferSubData), and
// Emscripten offers mapping only by emulating all of ES 3.0 at a price in
// size. The plugin maps nothing (only the desktop host's read-back does), so
// these answer as a driver that cannot map: no pointer, nothing unmapped.
void* glMapBufferRange(GLenum, GLintptr, GLsizeiptr, GLbitfield) { return nullptr; }
GLboolean glUnmapBuffer(GLenum) { return GL_FALSE; }

// OpenGL ES 3.0 has no glBindFragDataLocation, so the module defines it
// doing nothing: a program with a single output writes colour attachment 0
// without it, and the two programs with two outputs state their locations
// with layout qualifiers.
void glBindFragDataLocation(GLuint, GLuint, const GLchar*) {}
}
#endif

namespace gl {
namespace {

const char* const kNames[] = {
#define CD_GL_NAME(name, ret, params) #name,
    CD_GL_FUNCTIONS(CD_GL_NAME)
#undef CD_GL_NAME
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kGlApiEntryCount, "GlApi must hold 68 entries");

const char* const kGl11Names[] = {
#define CD_GL11_NAME(name, ret, params, args) #name,
    CD_GL11_FUNCTIONS(CD_GL11_NAME)
#undef CD_GL11_NAME
};
static_assert(sizeof(kGl11Names) / sizeof(kGl11Names[0]) == kGl11EntryCount,
              "Gl11Api must hold 13 entries");

int loadState = -1;
bool attempted = false;
bool ready = false;
testing::ProcLookup procLookupOverride = nullptr;

#if defined(__EMSCRIPTEN__)
struct WebEntry {
    const char* name;
    void* address;
};

const WebEntry kWebEntries[] = {
#define CD_GL_WEB_ADDRESS(name, ret, params) {#name, reinterpret_cast<void*>(&::name)},
    CD_GL_FUNCTIONS(CD_GL_WEB_ADDRESS)
#undef CD_GL_WEB_ADDRESS
};

void* platformGetProc(const char* name) {
    for (const WebEntry& entry : kWebEntries)
        if (std::strcmp(entry.name, name) == 0) return entry.address;
    return nullptr;
}
#elif defined(_WIN32)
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
// The library loader: every name with dlsym from one library, opened at the
// first lookup and kept for the process (a failed open is not retried).
// The OpenGL framework on a Mac; what testing::useGlLibrary names elsewhere.
#if defined(__APPLE__)
const char* const kDefaultGlLibrary = kMacOpenGLFramework;
#else
const char* const kDefaultGlLibrary = nullptr;
#endif
const char* glLibraryPath = kDefaultGlLibrary;
bool glLibraryOpened = false;
void* glLibrary = nullptr;

void* glLibraryProc(const char* name) {
    if (!glLibraryOpened) {
        glLibraryOpened = true;
        glLibrary = dlopen(glLibraryPath, RTLD_NOW | RTLD_LOCAL);
    }
    return glLibrary ? dlsym(glLibrary, name) : nullptr;
}

#if !defined(__APPLE__)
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
#endif  // !__APPLE__
#endif  // _WIN32

}  // namespace

const char* const* glApiNames() { return kNames; }
const char* const* gl11Names() { return kGl11Names; }

bool usesGlLibrary() {
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
    return false;
#else
    return glLibraryPath != nullptr;
#endif
}

void* getGlProc(const char* name) {
    if (!name) return nullptr;
    if (procLookupOverride) return procLookupOverride(name);
#if defined(__APPLE__)
    return glLibraryProc(name);  // the path is never null here
#elif defined(__EMSCRIPTEN__)
    return platformGetProc(name);
#else
#if !defined(_WIN32)
    if (glLibraryPath) return glLibraryProc(name);
#endif
    return platformGetProc(name);
#endif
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
    if (usesGlLibrary()) {
        index = 0;
#define CD_GL11_LOAD(name, ret, params, args)                                              \
    gl11Api.name = reinterpret_cast<decltype(gl11Api.name)>(getGlProc(kGl11Names[index++])); \
    missing = missing || gl11Api.name == nullptr;
        CD_GL11_FUNCTIONS(CD_GL11_LOAD)
#undef CD_GL11_LOAD
    }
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
    gl11Api = Gl11Api{};
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
    glLibraryOpened = false;
    glLibrary = nullptr;  // still open: dlclose could unmap code a table pointed into
#endif
}
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
void useGlLibrary(const char* path) {
    glLibraryPath = path ? path : kDefaultGlLibrary;
    glLibraryOpened = false;
    glLibrary = nullptr;
}
#endif
#if defined(_WIN32)
void setWglGetProcAddress(WglLookup lookup) { wglOverride = lookup; }
#endif
}  // namespace testing

}  // namespace gl
