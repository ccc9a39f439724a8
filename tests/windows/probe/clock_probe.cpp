// A DLL that reads the time the ways a Windows plugin may: the performance
// counter and its frequency, the file time, the precise file time looked up
// with GetProcAddress (as the C runtime's gettimeofday does), and
// std::chrono's clocks (static runtime: they call the kernel's clocks through
// this DLL's own imports). The frame clock hook's test loads it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>

#define PROBE extern "C" __declspec(dllexport)

PROBE std::int64_t probeCounter() {
    LARGE_INTEGER c;
    return QueryPerformanceCounter(&c) ? static_cast<std::int64_t>(c.QuadPart) : -1;
}

PROBE std::int64_t probeFrequency() {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) ? static_cast<std::int64_t>(f.QuadPart) : -1;
}

static std::int64_t ticks(const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

PROBE std::int64_t probeFileTime() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return ticks(t);
}

// -1 when the kernel has no precise file time.
PROBE std::int64_t probePreciseFileTime() {
    using Fn = void(WINAPI*)(FILETIME*);
    const auto precise = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    if (!precise) return -1;
    FILETIME t;
    precise(&t);
    return ticks(t);
}

PROBE std::int64_t probeSteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
