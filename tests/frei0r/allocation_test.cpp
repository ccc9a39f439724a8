// A steady frame of the filter allocates nothing on the heap: operator new
// is counted across the whole process (the effect tests' counter, linked in
// here too, serves the filter library and the plugin as well) while frames run.
#include <gtest/gtest.h>

#include <vector>

#include "effect/allocation_counter.h"
#include "host/host.h"
#include "support/gl_test.h"
#include "tools/frei0r/filter.h"
#include "tools/frei0r/parameters.h"
#include "tools/kit/frame_clock_hook.h"

namespace {

TEST(Frei0rSteadyFrame, AllocatesNothing) {
    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    const std::vector<frei0r::Parameter> parameters = frei0r::describe(plugin.parameters());
    const kit::FrameClockHook clock(testsupport::pluginPath());
    ASSERT_TRUE(clock.installed()) << clock.problem();
    frei0r::KeepCurrent keep;
    frei0r::Filter filter(plugin, parameters, 64, 36, -1);
    std::string note;
    filter.parameters().setText(1, "Whole Picture", note);
    std::vector<std::uint32_t> in(64 * 36, 0xFF4080C0u), out(in.size());
    for (int f = 0; f < 5; ++f) filter.update(f / 60.0, in.data(), out.data());
    effecttest::AllocationScope allocations;
    for (int f = 5; f < 10; ++f) filter.update(f / 60.0, in.data(), out.data());
    EXPECT_EQ(allocations.count(), 0);
}

}  // namespace
