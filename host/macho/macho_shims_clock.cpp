// Clocks: macOS's clock ids and its struct timeval over glibc's.
#include "host/macho/macho_shims_internal.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

namespace macho::libsystem {

namespace {

// macOS clock ids: REALTIME 0, MONOTONIC_RAW 4, MONOTONIC_RAW_APPROX 5,
// MONOTONIC 6, UPTIME_RAW 8, UPTIME_RAW_APPROX 9, PROCESS_CPUTIME_ID 12,
// THREAD_CPUTIME_ID 16. The uptime clocks stop during sleep, as Linux's
// MONOTONIC does; macOS's MONOTONIC does not, as Linux's BOOTTIME.
bool linuxClock(int mac, clockid_t& linux) {
    switch (mac) {
    case 0: linux = CLOCK_REALTIME; return true;
    case 4: linux = CLOCK_MONOTONIC_RAW; return true;
    case 5: linux = CLOCK_MONOTONIC_RAW; return true;
    case 6: linux = CLOCK_BOOTTIME; return true;
    case 8: linux = CLOCK_MONOTONIC; return true;
    case 9: linux = CLOCK_MONOTONIC_COARSE; return true;
    case 12: linux = CLOCK_PROCESS_CPUTIME_ID; return true;
    case 16: linux = CLOCK_THREAD_CPUTIME_ID; return true;
    default: return false;
    }
}

}  // namespace

int clock_gettime_mac(int mac, timespec* t) {
    clockid_t id;
    if (!linuxClock(mac, id)) {
        errno = EINVAL;
        return -1;
    }
    return clock_gettime(id, t);
}

// struct timeval's tv_usec is an int on macOS, a long on glibc: the value
// lands in the low four bytes, the high four in macOS's padding.
int gettimeofday_mac(struct timeval* t, void* zone) { return gettimeofday(t, static_cast<struct timezone*>(zone)); }

}  // namespace macho::libsystem
