// A library that reads the monotonic clock as a plugin does: through
// libstdc++'s std::chrono::steady_clock::now and through libc's
// clock_gettime, both imported (PLT or GOT slots the frame clock hook
// patches). The hook's tests load it and read its clocks.
#include <time.h>

#include <chrono>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int64_t probeSteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock `id` in nanoseconds, or -1 when clock_gettime fails.
extern "C" __attribute__((visibility("default"))) std::int64_t probeClockNanoseconds(int id) {
    timespec t{};
    if (::clock_gettime(static_cast<clockid_t>(id), &t) != 0) return -1;
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
