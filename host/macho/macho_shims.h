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

// Called before an image at [begin, end) is unmapped: runs the exit
// handlers it registered (__cxa_atexit), then deletes the thread keys whose
// destructors lie in it and frees the glibc objects behind its static
// mutexes and conds.
void imageUnloading(const void* begin, const void* end);

}  // namespace macho
