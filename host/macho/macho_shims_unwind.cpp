// The unwinder's imports: a C++ exception cannot be unwound through a
// Mach-O image here, so each stops the process, saying so.
#include "host/macho/macho_shims_internal.h"

namespace macho::libsystem {

// The macOS C++ runtime raises exceptions through libSystem's unwinder,
// which reads the image's compact unwind information; glibc's unwinder knows
// only ELF images. An exception thrown in the image stops the process with
// this message, never unwinds silently into the host.
[[noreturn]] void unwind_raise(void*) {
    fatal("the Mac image threw a C++ exception; unwinding through a Mach-O image is not supported here");
}
[[noreturn]] void unwind_resume(void*) {
    fatal("the Mac image resumed unwinding; unwinding through a Mach-O image is not supported here");
}
[[noreturn]] void unwind_other() {
    fatal("the Mac image used the unwinder; unwinding through a Mach-O image is not supported here");
}

}  // namespace macho::libsystem
