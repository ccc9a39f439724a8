// The frei0r face of the plugin's parameters and the host's timeline,
// without GL: the real plugin's parameter list through the host library.
#include <gtest/gtest.h>

extern "C" {
#include <frei0r.h>
}

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/gl_test.h"
#include "tools/frei0r/parameters.h"
#include "tools/frei0r/timeline.h"

namespace {

// Both are function statics: the plugin library is loaded on the first call and stays loaded to
// the end of the program, and every test shares one list.
const std::vector<frei0r::Parameter>& caldriftParameters() {
    static fxhost::PluginLibrary plugin(testsupport::pluginPath());
    static const std::vector<frei0r::Parameter> list = frei0r::describe(plugin.parameters());
    return list;
}

// An unknown name records a failure but returns 0, the first parameter, so the test goes on with
// the wrong parameter instead of stopping.
std::size_t find(const std::string& name) {
    const auto& list = caldriftParameters();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) return i;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

TEST(Frei0rParameters, AllTwentyInThePluginsOrderWithFrei0rTypesAndExplanations) {
    struct Row {
        const char* name;
        int type;
        const char* explanation;
    };
    const Row rows[] = {
        {"Style", F0R_PARAM_STRING, "Fire: one of Classic Fire, Inferno Red, Hot White, Blue Gas, Green Toxic, "
                                    "Purple Magic, Pink Neon, Gold Sparks, Ice Fire, Rainbow, Dark Smoke Fire, "
                                    "Plasma (or its number from 0); default Classic Fire"},
        {"Source Mode", F0R_PARAM_STRING, nullptr},
        {"Threshold", F0R_PARAM_DOUBLE, "Fire: 0 to 1 (0 gives 0, 1 gives 1); default 0.65"},
        {"Emission", F0R_PARAM_DOUBLE, nullptr},
        {"Flame Height", F0R_PARAM_DOUBLE, "Fire: 0.2 to 3 (0 gives 0.2, 1 gives 3); default 1"},
        {"Turbulence", F0R_PARAM_DOUBLE, nullptr},
        {"Swirl", F0R_PARAM_DOUBLE, nullptr},
        {"Flame Detail", F0R_PARAM_DOUBLE, nullptr},
        {"Speed", F0R_PARAM_DOUBLE, nullptr},
        {"Wind", F0R_PARAM_DOUBLE, "Fire: -1 to 1 (0 gives -1, 1 gives 1); default 0"},
        {"Sparks", F0R_PARAM_DOUBLE, nullptr},
        {"Spark Size", F0R_PARAM_DOUBLE, nullptr},
        {"Smoke", F0R_PARAM_DOUBLE, nullptr},
        {"Glow", F0R_PARAM_DOUBLE, nullptr},
        {"Heat Haze", F0R_PARAM_DOUBLE, nullptr},
        {"Intensity", F0R_PARAM_DOUBLE, nullptr},
        {"Background", F0R_PARAM_STRING, "Output: one of Original, Black & White, Darken, Transparent (fire only), "
                                         "Black (or its number from 0); default Black & White"},
        {"Quality", F0R_PARAM_STRING, nullptr},
        {"Burst", F0R_PARAM_BOOL, "Output: a button: pressed when it turns on"},
        {"Clear Fire", F0R_PARAM_BOOL, nullptr},
    };
    const auto& list = caldriftParameters();
    // The list must be exactly as long as the table, twenty rows, before rows are indexed by list
    // position.
    ASSERT_EQ(list.size(), std::size(rows));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(list[i].name, rows[i].name);
        EXPECT_EQ(list[i].index, i);
        EXPECT_EQ(list[i].frei0rType, rows[i].type);
        // Rows without an explanation still have their name, index and type checked.
        if (rows[i].explanation) {
            EXPECT_EQ(list[i].explanation, rows[i].explanation);
        }
    }
}

TEST(Frei0rParameters, RangesMapFrei0rsZeroToOneLinearlyAndClamp) {
    frei0r::Values values(caldriftParameters());
    const std::size_t height = find("Flame Height");  // 0.2 .. 3
    const std::size_t wind = find("Wind");            // -1 .. 1
    struct Case {
        std::size_t parameter;
        double frei0r;
        float own;      // what the plugin gets
        double back;    // what the host reads back
    };
    // The plugin value is minimum + frei0r × (maximum − minimum), clamped: Flame Height 0.5 gives
    // 0.2 + 0.5 × 2.8 = 1.6, Wind 0.25 gives −1 + 0.25 × 2 = −0.5, and −4 or 1e300 clamp to the
    // ends and read back as 0 or 1.
    const Case cases[] = {
        {height, 0.0, 0.2f, 0.0},  {height, 1.0, 3.0f, 1.0},   {height, 0.5, 1.6f, 0.5},
        {height, -4.0, 0.2f, 0.0}, {height, 7.0, 3.0f, 1.0},   {wind, 0.5, 0.0f, 0.5},
        {wind, 0.25, -0.5f, 0.25}, {wind, 1e300, 1.0f, 1.0},
    };
    std::string note;
    for (const Case& c : cases) {
        SCOPED_TRACE(caldriftParameters()[c.parameter].name + " <- " + std::to_string(c.frei0r));
        values.setNumber(c.parameter, c.frei0r, note);
        // Clamping is silent: none of these cases leaves a note.
        EXPECT_TRUE(note.empty()) << note;
        EXPECT_NEAR(values.pluginValue(c.parameter), c.own, 1e-6);
        EXPECT_NEAR(values.number(c.parameter), c.back, 1e-6);
    }
    // Defaults read back in frei0r units: Flame Height 1 is (1 - 0.2) / 2.8.
    frei0r::Values fresh(caldriftParameters());
    // Flame Height's default of 1 maps back to 0.8 / 2.8, about 0.2857.
    EXPECT_NEAR(fresh.number(height), 0.8 / 2.8, 1e-7);
    // Wind's default of 0 sits halfway through −1 to 1, hence 0.5.
    EXPECT_NEAR(fresh.number(wind), 0.5, 1e-7);
}

TEST(Frei0rParameters, NotANumberKeepsTheValueAndSaysSo) {
    frei0r::Values values(caldriftParameters());
    const std::size_t glow = find("Glow");
    std::string note;
    // Whatever plugin value 0.25 produces, 0.5 here, is what both refused inputs must leave in
    // place.
    values.setNumber(glow, 0.25, note);
    // Infinity is refused like NaN, unlike a huge finite number such as 1e300, which is clamped.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        values.setNumber(glow, bad, note);
        EXPECT_NE(note.find("'Glow' cannot take"), std::string::npos) << note;
        EXPECT_NE(note.find("it keeps 0.5"), std::string::npos) << note;
        EXPECT_FLOAT_EQ(values.pluginValue(glow), 0.5f);
    }
}

TEST(Frei0rParameters, OptionsTakeTheirTextAnyCaseOrTheirNumber) {
    frei0r::Values values(caldriftParameters());
    const std::size_t style = find("Style");
    const std::size_t background = find("Background");
    // Fresh values start at the defaults, shown as option text.
    EXPECT_EQ(values.text(style), "Classic Fire");
    EXPECT_EQ(values.text(background), "Black & White");
    struct Case {
        std::size_t parameter;
        const char* given;
        const char* text;  // what the host reads back
        float own;
        bool noted;
    };
    // The cases share one Values and run in order, so the old value an unknown text keeps is
    // whatever the case before it left: Plasma, from 99.
    const Case cases[] = {
        {style, "Blue Gas", "Blue Gas", 3.0f, false},
        {style, "plasma", "Plasma", 11.0f, false},
        {style, "2", "Hot White", 2.0f, false},
        // A fractional number rounds as the plugin rounds an option value: halves up.
        {style, "2.6", "Blue Gas", 3.0f, false},
        {style, "2.4", "Hot White", 2.0f, false},
        {style, "4.5", "Purple Magic", 5.0f, false},
        {style, "99", "Plasma", 11.0f, false},        // clamped to the list
        {style, "Blue Fire", "Plasma", 11.0f, true},  // unknown: the old value stays
        {style, "", "Plasma", 11.0f, true},
        {background, "Transparent (fire only)", "Transparent (fire only)", 3.0f, false},
        {background, "-3", "Original", 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.given + "'");
        std::string note;
        values.setText(c.parameter, c.given, note);
        EXPECT_EQ(values.text(c.parameter), c.text);
        // The plugin gets the option's position counted from 0: Blue Gas is 3, Plasma, the last of
        // twelve, is 11, and −3 clamps to Original at 0.
        EXPECT_FLOAT_EQ(values.pluginValue(c.parameter), c.own);
        // Only unknown texts, the empty one included, leave a note; rounding and clamping numbers
        // do not.
        EXPECT_EQ(!note.empty(), c.noted) << note;
        if (c.noted) {
            EXPECT_NE(note.find("has no option"), std::string::npos) << note;
        }
    }
}

TEST(Frei0rParameters, EventsPressOnARisingEdgeOnly) {
    frei0r::Values values(caldriftParameters());
    const std::size_t burst = find("Burst");
    std::string note;
    const struct {
        double value;
        bool press;
    } steps[] = {{0.0, false}, {1.0, true}, {1.0, false}, {0.7, false}, {0.0, false}, {1.0, true}};
    // Each step sets the value and then takes the press once: only a move from 0 to 1 presses,
    // while 1 again, or 0.7 after 1, stays at or above 0.5 and does not press.
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(++n);
        values.setNumber(burst, s.value, note);
        EXPECT_EQ(values.takePress(burst), s.press);
        // The value reads back as 1 from 0.5 upward and as 0 below it, so 0.7 reads as 1.
        EXPECT_EQ(values.number(burst), s.value >= 0.5 ? 1.0 : 0.0);
    }
    // Two rising edges between frames fire once.
    values.setNumber(burst, 0.0, note);
    values.setNumber(burst, 1.0, note);
    values.setNumber(burst, 0.0, note);
    values.setNumber(burst, 1.0, note);
    EXPECT_TRUE(values.takePress(burst));
    EXPECT_FALSE(values.takePress(burst));
}

TEST(Frei0rTimeline, StepsFollowTheHostAndSeeksRestart) {
    frei0r::Timeline timeline;
    struct Case {
        double seconds;
        frei0r::FrameKind kind;
        double step;
    };
    // One Timeline carries state from case to case. The first frame has nothing before it and gets
    // a step of 1/30 s. A gap of exactly one second is still a step, while 1.01 s is a seek. A
    // seek also gets 1/30 s and becomes the base for the next step, so 7.0 to 7.5 gives 0.5.
    const Case cases[] = {
        {5.0, frei0r::FrameKind::First, 1.0 / 30.0},
        {5.04, frei0r::FrameKind::Step, 0.04},
        {5.04, frei0r::FrameKind::Step, 0.0},          // the same frame again
        {6.04, frei0r::FrameKind::Step, 1.0},          // one second: still a step
        {7.05, frei0r::FrameKind::Seek, 1.0 / 30.0},   // more: a seek
        {7.0, frei0r::FrameKind::Seek, 1.0 / 30.0},    // backwards: a seek
        {7.5, frei0r::FrameKind::Step, 0.5},
        {std::nan(""), frei0r::FrameKind::Step, 0.0},  // no time: no step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The step starts at −1, so a call that never writes it cannot pass by accident.
        double step = -1.0;
        EXPECT_EQ(timeline.advance(c.seconds, step), c.kind);
        EXPECT_NEAR(step, c.step, 1e-12);
    }
}

TEST(Frei0rTimeline, FfmpegsMillisecondsAreToldByTheCallingLibrary) {
    struct Case {
        const char* file;
        bool definesAvfilter;
        double unit;
    };
    // The libavfilter paths, an ffmpeg binary and a caller with the definesAvfilter flag set mean
    // milliseconds; the MLT and GStreamer modules and an empty name mean seconds.
    const Case cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libavfilter.so.9", false, 0.001},
        {"libavfilter.so.10", false, 0.001},
        {"/usr/local/bin/ffmpeg", false, 0.001},
        {"/opt/ffmpeg-static/bin/some-player", true, 0.001},
        {"/usr/lib/x86_64-linux-gnu/mlt-7/libmltfrei0r.so", false, 1.0},
        {"/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstfrei0r.so", false, 1.0},
        {"", false, 1.0},
    };
    // The comparison uses exact equality, so each unit must be exactly 0.001 or 1.0.
    for (const Case& c : cases) EXPECT_EQ(frei0r::secondsPerHostUnit(c.file, c.definesAvfilter), c.unit) << c.file;
}

}  // namespace
