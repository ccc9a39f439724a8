// A steady frame of the filter allocates nothing on the heap: operator new
// is counted across the whole process (this binary's definition serves the
// filter library and the plugin too) while frames run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "host/host.h"
#include "support/gl_test.h"
#include "tools/frei0r/filter.h"
#include "tools/frei0r/frame_clock_hook.h"
#include "tools/frei0r/parameters.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Frei0rSteadyFrame, AllocatesNothing) {
    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    const std::vector<frei0r::Parameter> parameters = frei0r::describe(plugin.parameters());
    const frei0r::FrameClockHook clock(testsupport::pluginPath());
    ASSERT_TRUE(clock.installed()) << clock.problem();
    frei0r::KeepCurrent keep;
    frei0r::Filter filter(plugin, parameters, 64, 36, -1);
    std::string note;
    filter.parameters().setText(1, "Whole Picture", note);
    std::vector<std::uint32_t> in(64 * 36, 0xFF4080C0u), out(in.size());
    for (int f = 0; f < 5; ++f) filter.update(f / 60.0, in.data(), out.data());
    counting = true;
    for (int f = 5; f < 10; ++f) filter.update(f / 60.0, in.data(), out.data());
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
