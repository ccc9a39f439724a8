// libdyld's part of libSystem: dlopen and dlsym (which open only the OpenGL
// framework), the @available check, and the lazy binder that is never reached.
#include "host/macho/macho_shims_internal.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace macho::libsystem {

// RTLD_ flags differ (macOS: LAZY 1, NOW 2, LOCAL 4, GLOBAL 8; glibc:
// LAZY 1, NOW 2, LOCAL 0, GLOBAL 0x100), as do the special handles
// (macOS RTLD_DEFAULT is -2). The OpenGL framework is the machine's
// libOpenGL (libglvnd's GL entry points): dlsym then finds GL names in it,
// without a leading underscore on both systems. No other library is opened.
void* dlopen_mac(const char* path, int mode) {
    if (!path) return dlopen(nullptr, RTLD_NOW);
    if (std::strcmp(path, kOpenGLFramework) != 0 &&
        std::strcmp(path, "/System/Library/Frameworks/OpenGL.framework/Versions/A/OpenGL") != 0) {
        return nullptr;
    }
    int flags = (mode & 1) ? RTLD_LAZY : RTLD_NOW;
    if (mode & 8) flags |= RTLD_GLOBAL;
    void* gl = dlopen("libOpenGL.so.0", flags);
    if (!gl) gl = dlopen("libGL.so.1", flags);
    return gl;
}
void* dlsym_mac(void* handle, const char* name) {
    const auto bits = reinterpret_cast<std::intptr_t>(handle);
    if (bits == -2 || bits == -3 || bits == -5) handle = RTLD_DEFAULT;  // DEFAULT, SELF, MAIN_ONLY
    else if (bits == -1) handle = RTLD_NEXT;
    return dlsym(handle, name);
}

// Called by @available checks: every macOS version the image asks about is
// taken as present (the GL entry points it then looks up decide the rest).
int availability_version_check(std::uint32_t, const void*) { return 1; }

// Lazy binding: every lazy pointer is bound at load, so the stub binder is
// never reached; if it is, the image is not what the loader took it for.
[[noreturn]] void stub_binder() { fatal("the Mac image asked for a lazy bind; every import was bound at load"); }

}  // namespace macho::libsystem
