// The frame clock hook on Windows, on a DLL that reads the time every way a
// plugin may (tests/windows/probe/clock_probe.cpp): while a frame's time is
// held, the DLL's performance counter and frequency, file time, precise file
// time (looked up with GetProcAddress) and std::chrono clock all read that
// time exactly on the holding thread, and the file time continues from the
// real one when a frame starts or ends; another thread, a released thread
// and any thread once the hook is gone read the real clocks. Run under Wine
// by scripts/test-windows.sh from the build folder.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/windows/check.h"
#include "tools/kit/frame_clock_hook.h"

namespace {

using Read = std::int64_t (*)();
struct Probe {
    Read counter, frequency, fileTime, preciseFileTime, steady;
};

// The real clocks, through this program's own imports (never patched).
std::int64_t toNanoseconds(std::int64_t ticks, std::int64_t frequency) {
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}
std::int64_t realCounterNanoseconds() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return toNanoseconds(c.QuadPart, f.QuadPart);
}
std::int64_t realFileTime() {
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
// The probe's counter in nanoseconds, by the frequency the probe reads.
std::int64_t probeNanoseconds(const Probe& p) { return toNanoseconds(p.counter(), p.frequency()); }

std::string text(std::int64_t v) { return std::to_string(static_cast<long long>(v)); }

// The probe's clocks, read on another thread while this one holds a time,
// between that thread's own real readings.
struct OtherThread {
    const Probe* probe;
    std::int64_t counterBefore, counter, counterAfter, fileBefore, file, fileAfter;
};
DWORD WINAPI readOnOtherThread(void* data) {
    auto* o = static_cast<OtherThread*>(data);
    o->counterBefore = realCounterNanoseconds();
    o->fileBefore = realFileTime();
    o->counter = probeNanoseconds(*o->probe);
    o->file = o->probe->fileTime();
    o->counterAfter = realCounterNanoseconds();
    o->fileAfter = realFileTime();
    return 0;
}

// The probe reads the real clocks: its counter and file time lie between
// this program's readings just before and just after (1 us of slack for the
// two conversions to nanoseconds).
void expectReal(wintest::Checks& checks, const Probe& p, const std::string& when) {
    const std::int64_t counterBefore = realCounterNanoseconds(), fileBefore = realFileTime();
    const std::int64_t counter = probeNanoseconds(p), file = p.fileTime();
    const std::int64_t counterAfter = realCounterNanoseconds(), fileAfter = realFileTime();
    checks.check(counter >= counterBefore - 1000 && counter <= counterAfter + 1000,
                 when + ": the counter reads the real counter",
                 text(counterBefore) + " <= " + text(counter) + " <= " + text(counterAfter));
    checks.check(file >= fileBefore && file <= fileAfter, when + ": the file time reads the real file time",
                 text(fileBefore) + " <= " + text(file) + " <= " + text(fileAfter));
}

}  // namespace

int main() {
    wintest::Checks checks;
    HMODULE module = LoadLibraryA("clock_probe.dll");
    if (!checks.check(module != nullptr, "clock_probe.dll loads")) return checks.finish();
    Probe p{};
    const std::pair<const char*, Read*> names[] = {
        {"probeCounter", &p.counter},         {"probeFrequency", &p.frequency},
        {"probeFileTime", &p.fileTime},       {"probePreciseFileTime", &p.preciseFileTime},
        {"probeSteadyNanoseconds", &p.steady},
    };
    for (const auto& n : names) *n.second = reinterpret_cast<Read>(reinterpret_cast<void*>(GetProcAddress(module, n.first)));
    for (const auto& n : names)
        if (!checks.check(*n.second != nullptr, std::string("clock_probe.dll exports ") + n.first)) return checks.finish();

    auto hook = std::make_unique<kit::FrameClockHook>("clock_probe.dll");
    if (!checks.check(hook->installed(), "the hook finds the probe's clock imports", hook->problem()))
        return checks.finish();
    constexpr std::int64_t tick = kit::FrameClockHook::kTickNanoseconds;

    checks.group("a held time, on the holding thread, through every clock", [&] {
        // An hour ahead of the real clock, so that a clock left unhooked shows.
        const std::int64_t first = kit::FrameClockHook::realNanoseconds() + 3600LL * 1000000000;
        kit::FrameClockHook::hold(first);
        const std::int64_t firstFile = p.fileTime(), firstSteady = p.steady();
        // Steps as a filter makes them (whole ticks), a long one, and back (a seek).
        const std::int64_t steps[] = {16667 * tick, 2 * 16667 * tick, 1000000 * tick + 999 * tick, 7 * tick};
        for (std::int64_t step : steps) {
            const std::int64_t t = first + step;
            kit::FrameClockHook::hold(t);
            const std::string at = " (held " + text(step) + " ns after the first)";
            checks.check(p.frequency() == 1000000000, "QueryPerformanceFrequency reads 1 GHz" + at,
                         text(p.frequency()));
            checks.check(p.counter() == t, "QueryPerformanceCounter reads the held nanoseconds" + at,
                         text(p.counter()) + " vs " + text(t));
            const std::int64_t file = p.fileTime();
            checks.check(file - firstFile == step / 100, "GetSystemTimeAsFileTime moves by the held step" + at,
                         text(file - firstFile) + " vs " + text(step / 100));
            checks.check(p.preciseFileTime() == file,
                         "GetSystemTimePreciseAsFileTime (by GetProcAddress) reads the held file time" + at,
                         text(p.preciseFileTime()) + " vs " + text(file));
            checks.check(p.steady() - firstSteady == step, "std::chrono::steady_clock moves by the held step" + at,
                         text(p.steady() - firstSteady) + " vs " + text(step));
        }
        // Meanwhile another thread reads the real clocks.
        OtherThread other{&p, 0, 0, 0, 0, 0, 0};
        HANDLE thread = CreateThread(nullptr, 0, &readOnOtherThread, &other, 0, nullptr);
        if (!checks.check(thread != nullptr, "a second thread starts")) return;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        checks.check(other.counter >= other.counterBefore - 1000 && other.counter <= other.counterAfter + 1000,
                     "another thread's counter reads the real counter meanwhile",
                     text(other.counterBefore) + " <= " + text(other.counter) + " <= " + text(other.counterAfter));
        checks.check(other.file >= other.fileBefore && other.file <= other.fileAfter,
                     "another thread's file time reads the real file time meanwhile",
                     text(other.fileBefore) + " <= " + text(other.file) + " <= " + text(other.fileAfter));
        kit::FrameClockHook::release();
        expectReal(checks, p, "released");
    });

    checks.group("a frame held at the real time: no jump when it starts or ends", [&] {
        const std::int64_t start = realCounterNanoseconds();
        const std::int64_t fileBefore = realFileTime();
        const std::int64_t t = kit::FrameClockHook::realNanoseconds();
        kit::FrameClockHook::hold(t);
        const std::int64_t heldFile = p.fileTime(), heldSteady = p.steady();
        kit::FrameClockHook::release();
        const std::int64_t steady = p.steady(), fileAfter = realFileTime();
        const std::int64_t elapsed = realCounterNanoseconds() - start;
        // 50 ms of slack: the real file time's own granularity.
        constexpr std::int64_t slack = 50000000;
        checks.check(heldFile >= fileBefore - slack / 100 && heldFile <= fileAfter + slack / 100,
                     "the held file time is the real file time", text(fileBefore) + " <= " + text(heldFile) +
                                                                    " <= " + text(fileAfter));
        checks.check(steady - heldSteady >= -slack && steady - heldSteady <= elapsed + slack,
                     "std::chrono::steady_clock goes on from the held time when the frame ends",
                     text(steady - heldSteady) + " ns");
    });

    checks.group("the hook gone", [&] {
        hook.reset();
        kit::FrameClockHook::hold(42 * tick);  // held, but nothing reads it any more
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        checks.check(p.frequency() == f.QuadPart, "QueryPerformanceFrequency reads the kernel's frequency again",
                     text(p.frequency()) + " vs " + text(f.QuadPart));
        expectReal(checks, p, "the hook gone");
        kit::FrameClockHook::release();
    });
    return checks.finish();
}
