// The C library's own small pieces: errno, stderr, strerror_r's form and
// sysconf's names.
#include "host/macho/macho_shims_internal.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

extern "C" int __xpg_strerror_r(int, char*, size_t);  // glibc's XSI strerror_r

namespace macho::libsystem {

// errno: one int per thread on both; the numbers the C library routines
// and the C++ runtime test (ERANGE, EINVAL, EINTR, ENOMEM) are the same.
int* error() { return __errno_location(); }

// FILE is opaque on both sides: the image only passes these pointers to
// stdio functions, each of which is glibc's own.
FILE* stderrp = stderr;

// strerror_r is the XSI form on macOS (int), glibc's default is the GNU
// form (char*): glibc's XSI one is __xpg_strerror_r.
int strerror_r_mac(int n, char* d, size_t size) { return __xpg_strerror_r(n, d, size); }

// sysconf names differ: macOS _SC_PAGESIZE 29, _SC_NPROCESSORS_CONF 57,
// _SC_NPROCESSORS_ONLN 58; no other name is translated.
long sysconf_mac(int name) {
    switch (name) {
    case 29: return sysconf(_SC_PAGESIZE);
    case 57: return sysconf(_SC_NPROCESSORS_CONF);
    case 58: return sysconf(_SC_NPROCESSORS_ONLN);
    default: errno = EINVAL; return -1;
    }
}

}  // namespace macho::libsystem
