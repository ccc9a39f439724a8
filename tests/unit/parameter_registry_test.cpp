// The parameter registry of fx::FxPlugin without GL: clamping per kind,
// display texts, event presses, free text and colour triples, and setBeat.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/fx_plugin.h"

namespace {

using fx::ParameterKind;

// One parameter of every kind; the hooks do nothing.
class RegistryEffect : public fx::FxPlugin {
public:
    // The constructor registers six parameters in a fixed order. The colour call takes three
    // slots, so eight values exist, and the indices stored below are what the tests compare
    // against 0 to 5.
    RegistryEffect() {
        range = addRangeParameter("Height", 1.0f, 0.2f, 3.0f, "Shape");
        option = addOptionParameter("Mode", {"A", "B", "C", "D"}, 2, "Shape");
        toggle = addToggleParameter("Enabled", true);
        event = addEventParameter("Fire", "Buttons");
        text = addTextParameter("Caption", "hello");
        colour = addColourParameter("Tint", 0.25f, 0.5f, 0.75f, "Colour");
        // Called after every add call, so the per-parameter lists that the first test checks can
        // be sized to the full count of eight.
        finishParameters();
    }
    bool initResources() override { return true; }
    void releaseResources() override {}
    void renderFrame(const fx::FrameContext&) override {}

    // Indices returned by the add calls, so tests can address parameters by role. For the colour,
    // this is the red slot; green and blue follow at colour + 1 and colour + 2.
    int range, option, toggle, event, text, colour;
};

// Non-finite inputs for setValue and setBeat. The tests check that the stored value is unchanged
// instead of comparing anything against NaN.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ParameterRegistry, RegistersEveryKindInBothPlaces) {
    RegistryEffect fx;
    // Eight, not six: the colour parameter occupies three consecutive slots.
    ASSERT_EQ(fx.parameterCount(), 8u);
    EXPECT_EQ(fx.range, 0);
    EXPECT_EQ(fx.option, 1);
    EXPECT_EQ(fx.toggle, 2);
    EXPECT_EQ(fx.event, 3);
    EXPECT_EQ(fx.text, 4);
    EXPECT_EQ(fx.colour, 5);  // the first of three

    struct Expected {
        const char* name;
        ParameterKind kind;
        std::uint32_t hostType;
        float minimum, maximum, initial;
        const char* group;
    };
    // One row per slot. The option's maximum of 3 is its four texts minus one. Toggle, event, text
    // and colour slots declare 0..1, and a parameter added without a group reports an empty group
    // to the host.
    const Expected table[] = {
        {"Height", ParameterKind::Range, ffgl::kTypeStandard, 0.2f, 3.0f, 1.0f, "Shape"},
        {"Mode", ParameterKind::Option, ffgl::kTypeOption, 0.0f, 3.0f, 2.0f, "Shape"},
        {"Enabled", ParameterKind::Toggle, ffgl::kTypeBoolean, 0.0f, 1.0f, 1.0f, ""},
        {"Fire", ParameterKind::Event, ffgl::kTypeEvent, 0.0f, 1.0f, 0.0f, "Buttons"},
        {"Caption", ParameterKind::Text, ffgl::kTypeText, 0.0f, 1.0f, 0.0f, ""},
        {"Tint", ParameterKind::ColourRed, ffgl::kTypeRed, 0.0f, 1.0f, 0.25f, "Colour"},
        {"Tint_green", ParameterKind::ColourGreen, ffgl::kTypeGreen, 0.0f, 1.0f, 0.5f, "Colour"},
        {"Tint_blue", ParameterKind::ColourBlue, ffgl::kTypeBlue, 0.0f, 1.0f, 0.75f, "Colour"},
    };
    // Each slot is checked twice: in the effect's own descriptor and value arrays, and in the
    // ParameterInfo the host is given. The two must agree on name and initial value.
    for (std::uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(table[i].name);
        const fx::ParameterDescriptor& d = fx.parameterDescriptors[i];
        EXPECT_EQ(d.name, table[i].name);
        EXPECT_EQ(d.kind, table[i].kind);
        EXPECT_EQ(d.minimum, table[i].minimum);
        EXPECT_EQ(d.maximum, table[i].maximum);
        EXPECT_EQ(fx.parameterValues[i], table[i].initial);

        const ffgl::ParameterInfo* info = fx.parameterInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->name, table[i].name);
        EXPECT_EQ(info->type, table[i].hostType);
        EXPECT_EQ(info->defaultValue, table[i].initial);
        EXPECT_EQ(info->group, table[i].group);
    }
    // The host sees the range declaration, and the option list with values.
    EXPECT_EQ(fx.parameterInfo(0)->minimum, 0.2f);
    EXPECT_EQ(fx.parameterInfo(0)->maximum, 3.0f);
    const ffgl::ParameterInfo* mode = fx.parameterInfo(1);
    ASSERT_EQ(mode->elements.size(), 4u);
    for (std::size_t e = 0; e < 4; ++e) {
        EXPECT_EQ(mode->elements[e].name, std::string(1, static_cast<char>('A' + e)));
        EXPECT_EQ(mode->elements[e].value, static_cast<float>(e));
    }
    EXPECT_EQ(fx.parameterDescriptors[1].optionTexts, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(fx.parameterInfo(4)->defaultText, "hello");
    EXPECT_EQ(fx.parameterTexts[4], "hello");
    // Index 8 is one past the last slot, so no info exists for it.
    EXPECT_EQ(fx.parameterInfo(8), nullptr);

    // finishParameters sized every list to the parameter count.
    EXPECT_EQ(fx.textRevisions.size(), 8u);
    EXPECT_EQ(fx.eventCounts.size(), 8u);
    EXPECT_EQ(fx.eventsSeen.size(), 8u);
    EXPECT_EQ(fx.displayTexts.size(), 8u);
}

TEST(ParameterRegistry, SetValueClampsByKind) {
    struct Case {
        int index;
        float sent;
        float stored;
    };
    // Range clamps to its declared bounds. Option clamps to 0..3 but keeps fractions. Toggle snaps
    // to 0 or 1, with exactly 0.5 becoming 0. Text and colour slots clamp to 0..1.
    const Case cases[] = {
        // Range 0.2 .. 3
        {0, 5.0f, 3.0f}, {0, 0.0f, 0.2f}, {0, 1.7f, 1.7f}, {0, -100.0f, 0.2f}, {0, 3.0f, 3.0f},
        // Option with 4 texts keeps fractions
        {1, 7.0f, 3.0f}, {1, -1.0f, 0.0f}, {1, 1.4f, 1.4f}, {1, 2.5f, 2.5f},
        // Toggle
        {2, 0.6f, 1.0f}, {2, 0.5f, 0.0f}, {2, 7.0f, 1.0f}, {2, -3.0f, 0.0f},
        // Text and colour components clamp to 0..1
        {4, 0.3f, 0.3f}, {4, 2.0f, 1.0f},
        {5, -0.5f, 0.0f}, {6, 0.4f, 0.4f}, {7, 1.5f, 1.0f},
    };
    // A fresh effect for each case, so an earlier clamp cannot affect the next check.
    for (const Case& c : cases) {
        RegistryEffect fx;
        SCOPED_TRACE(::testing::Message() << "parameter " << c.index << " sent " << c.sent);
        EXPECT_EQ(fx.setValue(static_cast<std::uint32_t>(c.index), c.sent), 0);
        EXPECT_EQ(fx.readValue(static_cast<std::uint32_t>(c.index)), c.stored);
        EXPECT_EQ(fx.parameterValues[static_cast<std::size_t>(c.index)], c.stored);
    }
}

TEST(ParameterRegistry, RefusesNonFiniteValuesAndBadIndices) {
    RegistryEffect fx;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const float before = fx.parameterValues[i];
        // For each of the eight slots, every non-finite value is refused with -1 and the earlier
        // value is kept.
        for (float bad : {kInf, -kInf, kNaN}) {
            EXPECT_EQ(fx.setValue(i, bad), -1) << "parameter " << i;
            EXPECT_EQ(fx.parameterValues[i], before) << "parameter " << i;
        }
    }
    EXPECT_EQ(fx.setValue(8, 0.5f), -1);
    EXPECT_EQ(fx.setValue(0xFFFFFFFFu, 0.5f), -1);
    // Out-of-range reads give 0 for the value and null for both texts, rather than failing.
    EXPECT_EQ(fx.readValue(8), 0.0f);
    EXPECT_EQ(fx.readText(8), nullptr);
    EXPECT_EQ(fx.displayText(8), nullptr);
    EXPECT_EQ(fx.displayText(0xFFFFFFFFu), nullptr);
}

TEST(ParameterRegistry, DisplayTexts) {
    struct Case {
        int index;
        float value;
        const char* shown;
    };
    // Range and colour values show two decimals, so 2.999 shows as "3.00". Option values round to
    // the nearest text: 1.4 gives index 1 "B", 0.49 gives "A", and 2.5 gives index 3 "D". Toggles
    // and events show On only above 0.5.
    const Case cases[] = {
        {0, 1.7f, "1.70"}, {0, 0.2f, "0.20"}, {0, 2.999f, "3.00"},
        {1, 1.4f, "B"}, {1, 2.5f, "D"}, {1, 0.0f, "A"}, {1, 0.49f, "A"}, {1, 3.0f, "D"},
        {2, 0.6f, "On"}, {2, 0.5f, "Off"},
        {3, 1.0f, "On"}, {3, 0.0f, "Off"},
        {5, 0.25f, "0.25"}, {7, 1.0f, "1.00"},
    };
    for (const Case& c : cases) {
        RegistryEffect fx;
        SCOPED_TRACE(::testing::Message() << "parameter " << c.index << " value " << c.value);
        ASSERT_EQ(fx.setValue(static_cast<std::uint32_t>(c.index), c.value), 0);
        const char* text = fx.displayText(static_cast<std::uint32_t>(c.index));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.shown);
    }
    // A text parameter shows its text; the value is not what is shown.
    RegistryEffect fx;
    ASSERT_EQ(fx.setText(4, "flames"), 0);
    EXPECT_STREQ(fx.displayText(4), "flames");
    // The returned text lives in the parameter's own slot.
    const char* shown = fx.displayText(0);
    // displayText writes into displayTexts[0] and returns that string's buffer, so the pointer is
    // the slot's own storage.
    EXPECT_EQ(shown, fx.displayTexts[0].c_str());
}

TEST(ParameterRegistry, OptionDisplayOfAnOutOfListValueIsEmpty) {
    // Stored values are clamped, but a value written directly (the effect
    // owns parameterValues) must not index past the list.
    RegistryEffect fx;
    // A direct write skips setValue's clamp, so 9 and -3 reach displayText outside 0..3.
    fx.parameterValues[1] = 9.0f;
    EXPECT_STREQ(fx.displayText(1), "");
    fx.parameterValues[1] = -3.0f;
    EXPECT_STREQ(fx.displayText(1), "");
}

TEST(ParameterRegistry, EventsCountRisingEdgesAndFireOnce) {
    RegistryEffect fx;
    const std::uint32_t e = static_cast<std::uint32_t>(fx.event);
    EXPECT_FALSE(fx.eventFired(fx.event));
    // Presses are counted on rising edges only: in 1, 1, 0, 1 the repeated 1 adds nothing, so the
    // count is 2.
    for (float v : {1.0f, 1.0f, 0.0f, 1.0f}) ASSERT_EQ(fx.setValue(e, v), 0);
    EXPECT_EQ(fx.eventCounts[e], 2);
    EXPECT_EQ(fx.parameterValues[e], 1.0f);
    EXPECT_TRUE(fx.eventFired(fx.event));   // two presses, one firing
    // The firing is consumed by the first eventFired call, so a second call without a new press
    // returns false.
    EXPECT_FALSE(fx.eventFired(fx.event));
    // A release and a new press fire again.
    fx.setValue(e, 0.0f);
    EXPECT_FALSE(fx.eventFired(fx.event));
    // 0.9 counts as a press. At 280, 0.5 is stored as 0, so the press threshold lies above half,
    // as with the toggle.
    fx.setValue(e, 0.9f);
    EXPECT_TRUE(fx.eventFired(fx.event));
    // 0.5 is not a press.
    fx.setValue(e, 0.0f);
    fx.setValue(e, 0.5f);
    EXPECT_EQ(fx.parameterValues[e], 0.0f);
    EXPECT_FALSE(fx.eventFired(fx.event));
    // Out-of-range indices never fire.
    EXPECT_FALSE(fx.eventFired(-1));
    EXPECT_FALSE(fx.eventFired(8));
    // Pushing the declared default (0) presses nothing.
    RegistryEffect fresh;
    // An event's declared default is 0, which is no rising edge, so the count stays at 0.
    fresh.setValue(e, fresh.parameterInfo(e)->defaultValue);
    EXPECT_EQ(fresh.eventCounts[e], 0);
}

TEST(ParameterRegistry, SetTextCutsAt4096AndCountsRevisions) {
    RegistryEffect fx;
    const std::uint32_t t = static_cast<std::uint32_t>(fx.text);
    EXPECT_EQ(fx.textRevisions[t], 0u);

    // The declared default pushed back changes nothing.
    ASSERT_EQ(fx.setText(t, "hello"), 0);
    EXPECT_EQ(fx.textRevisions[t], 0u);

    const std::string longText(5000, 'x');
    // 5000 bytes are cut to 4096 and count once. Sending the same long text again compares equal
    // to the cut text, so nothing more is counted.
    ASSERT_EQ(fx.setText(t, longText.c_str()), 0);
    EXPECT_EQ(fx.parameterTexts[t], std::string(4096, 'x'));
    EXPECT_EQ(fx.textRevisions[t], 1u);
    ASSERT_EQ(fx.setText(t, longText.c_str()), 0);  // same text again
    EXPECT_EQ(fx.textRevisions[t], 1u);

    // Exactly 4096 is kept whole; a change in the last byte counts.
    std::string exact(4096, 'x');
    // The stored text is 4096 'x'. This one differs only in its last byte, so it is kept whole and
    // raises the revision to 2.
    exact.back() = 'y';
    ASSERT_EQ(fx.setText(t, exact.c_str()), 0);
    EXPECT_EQ(fx.parameterTexts[t], exact);
    EXPECT_EQ(fx.textRevisions[t], 2u);

    // An absent text counts as empty.
    ASSERT_EQ(fx.setText(t, nullptr), 0);
    EXPECT_EQ(fx.parameterTexts[t], "");
    EXPECT_EQ(fx.textRevisions[t], 3u);
    ASSERT_EQ(fx.setText(t, ""), 0);
    EXPECT_EQ(fx.textRevisions[t], 3u);
    EXPECT_STREQ(fx.readText(t), "");

    // Only text parameters take text; nothing changes otherwise.
    for (std::uint32_t i : {0u, 1u, 2u, 3u, 5u, 8u}) {
        EXPECT_EQ(fx.setText(i, "nope"), -1) << "parameter " << i;
    }
    EXPECT_STREQ(fx.readText(0), "");  // every kind has a (here empty) text
}

TEST(ParameterRegistry, ColourParameterReturnsFirstOfThreeConsecutive) {
    // A second layout places the colour between two other kinds. It checks the _green and _blue
    // suffixes and that the next parameter lands three slots later, at 4.
    class TwoColours : public fx::FxPlugin {
    public:
        TwoColours() {
            first = addRangeParameter("Level", 0.5f, 0.0f, 1.0f);
            colour = addColourParameter("Glow", 1.0f, 0.0f, 0.5f);
            after = addToggleParameter("After", false);
            finishParameters();
        }
        bool initResources() override { return true; }
        void releaseResources() override {}
        void renderFrame(const fx::FrameContext&) override {}
        int first, colour, after;
    } fx;
    EXPECT_EQ(fx.colour, 1);
    EXPECT_EQ(fx.after, 4);
    EXPECT_EQ(fx.parameterDescriptors[1].name, "Glow");
    EXPECT_EQ(fx.parameterDescriptors[2].name, "Glow_green");
    EXPECT_EQ(fx.parameterDescriptors[3].name, "Glow_blue");
    EXPECT_EQ(fx.parameterValues[1], 1.0f);
    EXPECT_EQ(fx.parameterValues[2], 0.0f);
    EXPECT_EQ(fx.parameterValues[3], 0.5f);
}

TEST(FxPluginBeat, SetBeatTable) {
    struct Case {
        float tempo, phase;
        float bpm, barPhase;  // after the call, starting from 120 / 0.3
    };
    // Tempo and phase are judged separately. In these rows 1.5 and 999 are taken, while 0.5, 1,
    // 1000, negative and non-finite tempos leave 120. Phase keeps its fractional part wrapped into
    // 0..1 (2.75 and -0.25 both give 0.75). Non-finite phases keep 0.3, and whole numbers, however
    // large, give 0.
    const Case cases[] = {
        {0.5f, 2.75f, 120.0f, 0.75f},
        {140.0f, -0.25f, 140.0f, 0.75f},
        {1000.0f, 0.5f, 120.0f, 0.5f},
        {999.0f, 0.5f, 999.0f, 0.5f},
        {1.0f, 0.5f, 120.0f, 0.5f},
        {1.5f, 0.5f, 1.5f, 0.5f},
        {-60.0f, 0.5f, 120.0f, 0.5f},
        {kInf, 0.5f, 120.0f, 0.5f},
        {kNaN, 0.5f, 120.0f, 0.5f},
        {90.0f, kNaN, 90.0f, 0.3f},
        {90.0f, kInf, 90.0f, 0.3f},
        {90.0f, 8388608.0f, 90.0f, 0.0f},
        {90.0f, -16777216.0f, 90.0f, 0.0f},
        {90.0f, 3.0f, 90.0f, 0.0f},
    };
    for (const Case& c : cases) {
        RegistryEffect fx;
        // A known starting state of 120 and 0.3, so a refused tempo or phase shows as that value
        // unchanged.
        fx.setBeat(120.0f, 0.3f);
        SCOPED_TRACE(::testing::Message() << "tempo " << c.tempo << " phase " << c.phase);
        fx.setBeat(c.tempo, c.phase);
        EXPECT_EQ(fx.bpm, c.bpm);
        EXPECT_FLOAT_EQ(fx.hostBarPhase, c.barPhase);
    }
}

TEST(FxPluginBeat, PhaseJustBelowAWholeNumberStaysBelowOne) {
    // -1e-9 - floor(-1e-9) is 1 - 1e-9, which rounds to 1.0f.
    RegistryEffect fx;
    // Tiny negative phases and one just under a whole number all land in [0, 1), never on 1.0.
    for (float phase : {-1e-9f, -1e-30f, 2.0f - 1e-9f}) {
        fx.setBeat(120.0f, phase);
        EXPECT_GE(fx.hostBarPhase, 0.0f) << phase;
        EXPECT_LT(fx.hostBarPhase, 1.0f) << phase;
    }
}

TEST(FxPluginBase, ConstructedStateAndHostTime) {
    RegistryEffect fx;
    EXPECT_FALSE(fx.glReady);
    EXPECT_FALSE(fx.resourcesReady);
    // The clock and beat trackers start at -1, and hostTimeReceived stays false until the host
    // sends a time.
    EXPECT_EQ(fx.hostTime, -1.0);
    EXPECT_FALSE(fx.hostTimeReceived);
    EXPECT_EQ(fx.bpm, 120.0f);
    EXPECT_EQ(fx.previousBarPhase, -1.0f);
    EXPECT_EQ(fx.previousBeat, -1.0);
    EXPECT_EQ(fx.lastClock, -1.0);
    EXPECT_EQ(fx.frameCounter, 0u);
    // The effect advertises that it takes host time and takes exactly one input.
    EXPECT_EQ(fx.capability(ffgl::kCapSetTime), 1u);
    EXPECT_EQ(fx.capability(ffgl::kCapMinimumInputs), 1u);
    EXPECT_EQ(fx.capability(ffgl::kCapMaximumInputs), 1u);
    // With glReady false, drawFrame refuses to draw and returns -1.
    EXPECT_EQ(fx.drawFrame(nullptr), -1);  // before GL start

    // setHostTime returns 0, stores the time as given and sets the received flag.
    EXPECT_EQ(fx.setHostTime(12.5), 0);
    EXPECT_EQ(fx.hostTime, 12.5);
    EXPECT_TRUE(fx.hostTimeReceived);
    // Host time does not drive the effect's clock.
    EXPECT_EQ(fx.effectTime, 0.0);
}

}  // namespace
