#pragma once
// libSystem for Mach-O images on Linux: each import a macOS plugin may have
// from libSystem (or the OpenGL framework) bound to a shim over glibc, or to
// glibc itself where the two ABIs agree. docs/macos-imports.md lists them.
#include <string>

namespace macho {

// The address an import binds to: `symbol` as the image names it (with its
// leading underscore), from the dylib at `library`. nullptr when there is no
// shim for it; the loader then refuses the image.
void* resolveImport(const std::string& library, const std::string& symbol);

// The common shim of a libSystem import, as an x86_64 image binds it.
void* libSystemShim(const std::string& symbol);

#if defined(__aarch64__)
// The shim of an import whose arm64 form differs from the common one
// (variadic, va_list, long double, char signedness; macho_shims_arm64.cpp);
// nullptr for the rest.
void* arm64Shim(const std::string& symbol);
#endif

// Called before an image at [begin, end) is unmapped: runs the exit
// handlers it registered (__cxa_atexit), then deletes the thread keys whose
// destructors lie in it and frees the glibc objects behind its static
// mutexes and conds.
void imageUnloading(const void* begin, const void* end);

}  // namespace macho
