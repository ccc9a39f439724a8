// The frame clock hook on a library that reads the monotonic clock both ways
// a plugin may (std::chrono::steady_clock::now, clock_gettime), through PLT
// slots or through read-only GOT slots: while a time
// is held, that library reads exactly it on the holding thread, for every
// monotonic clock and for no other; other threads, and every thread once
// released or once the hook is gone, read the real clock.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <thread>

#include "tools/kit/frame_clock_hook.h"

namespace {

using ClockFn = std::int64_t (*)(int);
using SteadyFn = std::int64_t (*)();

std::int64_t now(clockid_t id) {
    timespec t{};
    ::clock_gettime(id, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

class FrameClockHookTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        handle = ::dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        steady = reinterpret_cast<SteadyFn>(::dlsym(handle, "probeSteadyNanoseconds"));
        clock = reinterpret_cast<ClockFn>(::dlsym(handle, "probeClockNanoseconds"));
        ASSERT_NE(steady, nullptr);
        ASSERT_NE(clock, nullptr);
    }
    void TearDown() override {
        kit::FrameClockHook::release();
        if (handle) ::dlclose(handle);
    }

    // What the library reads through the clock the row names.
    std::int64_t read(int id) const { return id < 0 ? steady() : clock(id); }

    void* handle = nullptr;
    SteadyFn steady = nullptr;
    ClockFn clock = nullptr;
};

// -1: std::chrono::steady_clock::now.
struct Row {
    int id;
    const char* name;
    bool held;  // a held time shows on this clock
};
const Row kRows[] = {
    {-1, "steady_clock::now", true},
    {CLOCK_MONOTONIC, "CLOCK_MONOTONIC", true},
    {CLOCK_MONOTONIC_RAW, "CLOCK_MONOTONIC_RAW", true},
    {CLOCK_BOOTTIME, "CLOCK_BOOTTIME", true},
    {CLOCK_REALTIME, "CLOCK_REALTIME", false},
};

// The real clock behind a row, read by the test itself.
std::int64_t real(int id) { return now(id < 0 ? CLOCK_MONOTONIC : static_cast<clockid_t>(id)); }

TEST_P(FrameClockHookTest, AHeldTimeIsReadExactlyOnItsThreadOnTheMonotonicClocksOnly) {
    const kit::FrameClockHook hook(GetParam());
    ASSERT_TRUE(hook.installed()) << hook.problem();

    // Held times far from the real clock, a second apart and with nanoseconds
    // that show any rounding, in order, and then earlier again (a seek).
    const std::int64_t start = kit::FrameClockHook::realNanoseconds() + 3600000000000;
    const std::int64_t times[] = {start + 1, start + 16666667, start + 1000000000 + 999999999, start + 7};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        for (std::int64_t t : times) {
            kit::FrameClockHook::hold(t);
            const std::int64_t before = real(row.id);
            const std::int64_t got = read(row.id);
            const std::int64_t after = real(row.id);
            if (row.held) {
                EXPECT_EQ(got, t);
            } else {
                EXPECT_GE(got, before);
                EXPECT_LE(got, after);
            }
            // Another thread, at the same moment, reads the real clock.
            std::int64_t otherBefore = 0, other = 0, otherAfter = 0;
            std::thread([&] {
                otherBefore = real(row.id);
                other = read(row.id);
                otherAfter = real(row.id);
            }).join();
            EXPECT_GE(other, otherBefore) << "another thread";
            EXPECT_LE(other, otherAfter) << "another thread";
        }
        // Released: the real clock again.
        kit::FrameClockHook::release();
        const std::int64_t before = real(row.id);
        const std::int64_t got = read(row.id);
        EXPECT_GE(got, before) << "released";
        EXPECT_LE(got, real(row.id)) << "released";
    }
}

TEST_P(FrameClockHookTest, TheRealClockComesBackWhenTheHookIsGone) {
    {
        const kit::FrameClockHook hook(GetParam());
        ASSERT_TRUE(hook.installed()) << hook.problem();
        kit::FrameClockHook::hold(42);
        ASSERT_EQ(read(-1), 42);
        ASSERT_EQ(read(CLOCK_MONOTONIC), 42);
    }
    // Still held on this thread, but the slots are the library's own again.
    const std::int64_t before = now(CLOCK_MONOTONIC);
    EXPECT_GE(read(-1), before);
    EXPECT_GE(read(CLOCK_MONOTONIC), before);
    // The library the hook cannot find is named.
    const kit::FrameClockHook missing("/nonexistent/Plugin.so");
    EXPECT_FALSE(missing.installed());
    EXPECT_NE(missing.problem().find("is not loaded"), std::string::npos) << missing.problem();
}

// The library's imports through lazily bound PLT slots, and through GOT
// slots in read-only memory (-fno-plt, RELRO with -z now).
INSTANTIATE_TEST_SUITE_P(Imports, FrameClockHookTest, ::testing::Values(CALDRIFT_CLOCK_PROBE, CALDRIFT_CLOCK_PROBE_GOT),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("PltSlots") : std::string("ReadOnlyGotSlots");
                         });

}  // namespace
