#pragma once
// The plugin's frame clock, driven by the host's timeline.
//
// An FFGL plugin measures its own time step on the monotonic clock, which
// suits live video. A frei0r host renders as fast as it can (or slower
// than real time), and OBS gives its own frame times, so the step must come
// from the frame times the host gives instead. The hook redirects the
// plugin's imports of the monotonic clock (std::chrono::steady_clock::now
// and clock_gettime) to a clock the filter (frei0r or OBS) sets before each
// frame; outside a frame they read the real clock. On Windows the slots
// are the plugin DLL's imports of the kernel's clocks (the file time and
// the performance counter).
#include <cstdint>
#include <string>

namespace kit {

class FrameClockHook {
public:
    // Patches the import slots of the loaded library `path`. `installed()`
    // tells whether any slot was found; `problem()` why not.
    explicit FrameClockHook(const std::string& path);
    // Puts the original slots back.
    ~FrameClockHook();
    FrameClockHook(const FrameClockHook&) = delete;
    FrameClockHook& operator=(const FrameClockHook&) = delete;

    bool installed() const { return slotCount > 0; }
    const std::string& problem() const { return why; }

    // While set, the plugin's clock reads `nanoseconds` (monotonic clock
    // origin) on the calling thread; other threads read the real clock.
    static void hold(std::int64_t nanoseconds);
    static void release();
    // The real monotonic clock, in nanoseconds, whole ticks.
    static std::int64_t realNanoseconds();
    // The finest step the plugin's clock shows: held times and steps are
    // whole multiples of it. A Windows plugin's std::chrono clocks keep
    // whole microseconds of the file time.
#ifdef _WIN32
    static constexpr std::int64_t kTickNanoseconds = 1000;
#else
    static constexpr std::int64_t kTickNanoseconds = 1;
#endif

private:
    struct Slot {
        void** address = nullptr;
        void* original = nullptr;
        bool relro = false;
    };
    Slot slots[8];
    int slotCount = 0;
    std::string why;
};

}  // namespace kit
