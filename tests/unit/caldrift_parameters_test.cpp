// Caldrift as the host sees it before any GL: its twenty parameters, the
// option lists, and the fire-style table with its selection rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effect/caldrift.h"
#include "effect/fire_styles.h"

namespace {

using caldrift::Caldrift;
using fx::ParameterKind;
using Texts = std::vector<std::string>;

// The twelve Style option texts in index order; the Style row of kTable expects exactly these.
const Texts kStyleNames = {"Classic Fire", "Inferno Red",  "Hot White",       "Blue Gas",
                           "Green Toxic",  "Purple Magic", "Pink Neon",       "Gold Sparks",
                           "Ice Fire",     "Rainbow",      "Dark Smoke Fire", "Plasma"};

// One expected parameter: its kind, default, bounds, the group it is listed under, and option
// texts, which are empty for ranges and events.
struct ParameterRow {
    const char* name;
    ParameterKind kind;
    float defaultValue, minimum, maximum;
    const char* group;
    Texts options;
};

// Expected parameters in registration order; row i must describe index i, because the tests walk
// this array alongside parameterDescriptors and the index members.
const ParameterRow kTable[] = {
    {"Style", ParameterKind::Option, 0, 0, 11, "Fire", kStyleNames},
    {"Source Mode", ParameterKind::Option, 0, 0, 6, "Fire",
     {"Motion", "Bright Areas", "Dark Areas", "Subject Edge (alpha)", "Subject Fill (alpha)",
      "Bottom Edge", "Whole Picture"}},
    {"Threshold", ParameterKind::Range, 0.65f, 0, 1, "Fire", {}},
    {"Emission", ParameterKind::Range, 1, 0, 3, "Fire", {}},
    {"Flame Height", ParameterKind::Range, 1, 0.2f, 3, "Fire", {}},
    {"Turbulence", ParameterKind::Range, 1, 0, 3, "Fire", {}},
    {"Swirl", ParameterKind::Range, 1, 0, 3, "Fire", {}},
    {"Flame Detail", ParameterKind::Range, 0.8f, 0, 1, "Fire", {}},
    {"Speed", ParameterKind::Range, 1, 0.2f, 2.5f, "Fire", {}},
    {"Wind", ParameterKind::Range, 0, -1, 1, "Fire", {}},
    {"Sparks", ParameterKind::Range, 0.6f, 0, 1, "Sparks & Glow", {}},
    {"Spark Size", ParameterKind::Range, 1, 0.3f, 3, "Sparks & Glow", {}},
    {"Smoke", ParameterKind::Range, 0.15f, 0, 1, "Sparks & Glow", {}},
    {"Glow", ParameterKind::Range, 0.55f, 0, 2, "Sparks & Glow", {}},
    {"Heat Haze", ParameterKind::Range, 0.4f, 0, 1, "Sparks & Glow", {}},
    {"Intensity", ParameterKind::Range, 1, 0, 2, "Sparks & Glow", {}},
    {"Background", ParameterKind::Option, 1, 0, 4, "Output",
     {"Original", "Black & White", "Darken", "Transparent (fire only)", "Black"}},
    {"Quality", ParameterKind::Option, 1, 0, 3, "Output", {"Performance", "Balanced", "High", "Ultra"}},
    {"Burst", ParameterKind::Event, 0, 0, 1, "Output", {}},
    {"Clear Fire", ParameterKind::Event, 0, 0, 1, "Output", {}},
};

// Maps a parameter kind to the type code the host reports; Range falls to the default branch and
// reads as standard.
std::uint32_t hostType(ParameterKind kind) {
    switch (kind) {
    case ParameterKind::Option: return ffgl::kTypeOption;
    case ParameterKind::Event: return ffgl::kTypeEvent;
    default: return ffgl::kTypeStandard;
    }
}

TEST(CaldriftParameters, TwentyInOrderWithKindsRangesDefaultsAndGroups) {
    Caldrift effect;
    // Both the host-facing count and the descriptor vector must hold twenty, so the loop can index
    // kTable and the effect side by side.
    ASSERT_EQ(effect.parameterCount(), 20u);
    ASSERT_EQ(effect.parameterDescriptors.size(), 20u);
    for (std::uint32_t i = 0; i < 20; ++i) {
        const ParameterRow& row = kTable[i];
        SCOPED_TRACE(row.name);
        const fx::ParameterDescriptor& d = effect.parameterDescriptors[i];
        EXPECT_EQ(d.name, row.name);
        EXPECT_EQ(d.kind, row.kind);
        EXPECT_EQ(d.minimum, row.minimum);
        EXPECT_EQ(d.maximum, row.maximum);
        EXPECT_EQ(d.optionTexts, row.options);
        // The value stored right after construction must equal the table default, for example 0.65
        // for Threshold.
        EXPECT_EQ(effect.parameterValues[i], row.defaultValue);

        const ffgl::ParameterInfo* info = effect.parameterInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->name, row.name);
        EXPECT_EQ(info->type, hostType(row.kind));
        EXPECT_EQ(info->defaultValue, row.defaultValue);
        EXPECT_EQ(info->group, row.group);
        // Host bounds are compared only for ranges; for options and events, the descriptor bounds
        // above and the element list carry the limits.
        if (row.kind == ParameterKind::Range) {
            EXPECT_EQ(info->minimum, row.minimum);
            EXPECT_EQ(info->maximum, row.maximum);
        }
        // Element e carries e as its value, so Darken in Background has value 2.
        ASSERT_EQ(info->elements.size(), row.options.size());
        for (std::size_t e = 0; e < row.options.size(); ++e) {
            EXPECT_EQ(info->elements[e].name, row.options[e]);
            EXPECT_EQ(info->elements[e].value, static_cast<float>(e));
        }
        // Pushing the declared default back is accepted and changes nothing.
        EXPECT_EQ(effect.setValue(i, info->defaultValue), 0);
        EXPECT_EQ(effect.parameterValues[i], row.defaultValue);
    }
    // Index 20 is one past the last parameter and must give null.
    EXPECT_EQ(effect.parameterInfo(20), nullptr);
    // Pushing the event defaults of 0 in the loop must not count as a press.
    for (std::int32_t count : effect.eventCounts) EXPECT_EQ(count, 0);
}

// Each named index member must equal its position, so glowParam reaches row 13 of kTable.
TEST(CaldriftParameters, IndexMembersMatchRegistrationOrder) {
    Caldrift e;
    const int members[] = {e.styleParam,       e.sourceModeParam, e.thresholdParam,
                           e.emissionParam,    e.flameHeightParam, e.turbulenceParam,
                           e.swirlParam,       e.flameDetailParam, e.speedParam,
                           e.windParam,        e.sparksParam,     e.sparkSizeParam,
                           e.smokeParam,       e.glowParam,       e.heatHazeParam,
                           e.intensityParam,   e.backgroundParam, e.qualityParam,
                           e.burstParam,       e.clearFireParam};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(members[i], i) << kTable[i].name;
}

TEST(CaldriftParameters, HostValuesAreClampedToEachRange) {
    struct Case {
        const char* name;
        int index;
        float sent, stored;
        const char* shown;
    };
    // Values inside a range are stored as sent, even for options, and values outside it clamp to
    // its bounds. Quality 2.6 stays 2.6 and shows index 3, Ultra. Source Mode 6.4 clamps to 6 and
    // shows Whole Picture. Ranges show two decimals, and a pressed event shows On.
    const Case cases[] = {
        {"Quality 2.6 is kept and shows Ultra", 17, 2.6f, 2.6f, "Ultra"},
        {"Quality 5 becomes 3", 17, 5.0f, 3.0f, "Ultra"},
        {"Flame Height 0 becomes 0.2", 4, 0.0f, 0.2f, "0.20"},
        {"Speed 10 becomes 2.5", 8, 10.0f, 2.5f, "2.50"},
        {"Wind -1", 9, -1.0f, -1.0f, "-1.00"},
        {"Wind -3 becomes -1", 9, -3.0f, -1.0f, "-1.00"},
        {"Style 20 becomes 11", 0, 20.0f, 11.0f, "Plasma"},
        {"Background starts at Black & White", 16, 1.0f, 1.0f, "Black & White"},
        {"Source Mode 6.4", 1, 6.4f, 6.0f, "Whole Picture"},
        {"Burst pressed", 18, 1.0f, 1.0f, "On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh effect per case keeps one case's stored value from leaking into the next.
        Caldrift effect;
        const auto i = static_cast<std::uint32_t>(c.index);
        // A return of 0 means the call was accepted; clamping does not make it fail.
        ASSERT_EQ(effect.setValue(i, c.sent), 0);
        EXPECT_FLOAT_EQ(effect.readValue(i), c.stored);
        EXPECT_STREQ(effect.displayText(i), c.shown);
    }
}

TEST(CaldriftParameters, BurstPressedTwiceBetweenFramesFiresOnce) {
    Caldrift effect;
    const auto burst = static_cast<std::uint32_t>(effect.burstParam);
    // The values 1, 0, 1, 0 press and release twice, and the counter records 2.
    for (float v : {1.0f, 0.0f, 1.0f, 0.0f}) effect.setValue(burst, v);
    EXPECT_EQ(effect.eventCounts[burst], 2);
    // eventFired consumes the pending presses: true once for both, then false until a new press.
    // Clear Fire is left unaffected.
    EXPECT_TRUE(effect.eventFired(effect.burstParam));
    EXPECT_FALSE(effect.eventFired(effect.burstParam));
    EXPECT_FALSE(effect.eventFired(effect.clearFireParam));
}

TEST(CaldriftParameters, ConstructionTouchesNoGlObject) {
    // Runs without any GL context in this binary: nothing may be created.
    Caldrift effect;
    // Every GL handle is still 0 and the simulation state is at its start values, so construction
    // needs no context.
    EXPECT_EQ(effect.drawState.vertexArray, 0u);
    EXPECT_EQ(effect.emitProgram.program, 0u);
    EXPECT_EQ(effect.compositeProgram.program, 0u);
    EXPECT_FALSE(effect.glReady);
    EXPECT_FALSE(effect.historyPrimed);
    EXPECT_EQ(effect.particleIndex, 0);
    EXPECT_EQ(effect.burstTimer, 0.0f);
    EXPECT_EQ(effect.stepAccumulator, 0.0f);
    EXPECT_EQ(effect.sparkFrame, 0);
}

// ---- fire styles ----

struct StyleRow {
    const char* name;
    // Fifteen 0–255 levels, read as consecutive RGB triples; the first triple is black in every
    // row.
    int palette[15];
    int spark[3];
    // Compared exactly, so the effect must hold these same float values.
    float smokeBoost, emissionScale;
};

// Expected styles in the same order as kFireStyles and the Style option texts.
const StyleRow kStyles[12] = {
    {"Classic Fire", {0, 0, 0, 138, 11, 0, 255, 60, 0, 255, 162, 26, 255, 242, 176}, {255, 160, 64}, 0.0f, 1.0f},
    {"Inferno Red", {0, 0, 0, 106, 0, 0, 212, 13, 0, 255, 74, 16, 255, 192, 112}, {255, 80, 32}, 0.15f, 1.15f},
    {"Hot White", {0, 0, 0, 160, 32, 0, 255, 138, 32, 255, 224, 128, 255, 255, 255}, {255, 224, 160}, 0.0f, 1.2f},
    {"Blue Gas", {0, 0, 0, 0, 26, 106, 16, 96, 255, 106, 200, 255, 240, 255, 255}, {128, 192, 255}, 0.0f, 1.0f},
    {"Green Toxic", {0, 0, 0, 10, 58, 0, 42, 194, 0, 156, 255, 58, 242, 255, 208}, {160, 255, 96}, 0.1f, 1.0f},
    {"Purple Magic", {0, 0, 0, 48, 0, 90, 138, 28, 255, 208, 112, 255, 255, 240, 255}, {208, 144, 255}, 0.0f, 1.0f},
    {"Pink Neon", {0, 0, 0, 90, 0, 48, 255, 26, 138, 255, 128, 200, 255, 255, 255}, {255, 128, 192}, 0.0f, 1.0f},
    {"Gold Sparks", {0, 0, 0, 106, 58, 0, 208, 138, 16, 255, 208, 80, 255, 251, 224}, {255, 208, 96}, 0.0f, 0.9f},
    {"Ice Fire", {0, 0, 0, 0, 58, 74, 16, 176, 208, 160, 240, 255, 255, 255, 255}, {192, 248, 255}, 0.0f, 1.0f},
    {"Rainbow", {0, 0, 0, 255, 0, 64, 255, 208, 0, 0, 255, 144, 64, 160, 255}, {255, 255, 255}, 0.0f, 1.0f},
    {"Dark Smoke Fire", {0, 0, 0, 112, 16, 0, 255, 74, 0, 255, 160, 48, 255, 232, 160}, {255, 160, 64}, 0.85f, 1.0f},
    {"Plasma", {0, 0, 0, 32, 0, 96, 255, 0, 192, 255, 160, 255, 255, 255, 255}, {255, 96, 255}, 0.0f, 1.1f},
};

// The float nearest to level / 255, computed in double and rounded once.
float level(int l) { return static_cast<float>(static_cast<double>(l) / 255.0); }

TEST(FireStyles, TableMatchesTheLevels) {
    for (int s = 0; s < caldrift::kFireStyleCount; ++s) {
        const caldrift::FireStyle& style = caldrift::kFireStyles[s];
        const StyleRow& row = kStyles[s];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(style.name, row.name);
        // Each channel must equal level(l) exactly; for example, Classic Fire's second triple
        // starts at 138, so the effect must hold the float nearest 138/255.
        for (int c = 0; c < 15; ++c) EXPECT_EQ(style.palette[c], level(row.palette[c])) << "palette " << c;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(style.sparkColour[c], level(row.spark[c])) << "spark " << c;
        EXPECT_EQ(style.smokeBoost, row.smokeBoost);
        EXPECT_EQ(style.emissionScale, row.emissionScale);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(style.palette[c], 0.0f);  // t = 0 is black
    }
    // Rainbow sits at index 9, matching its place in kStyleNames.
    EXPECT_EQ(caldrift::kRainbowStyle, 9);
    EXPECT_STREQ(caldrift::kFireStyles[caldrift::kRainbowStyle].name, "Rainbow");
}

// The Style option list is built from the kFireStyles names, so renaming a table entry renames the
// host option.
TEST(FireStyles, StyleOptionsComeFromTheTable) {
    Caldrift effect;
    const Texts& options = effect.parameterDescriptors[static_cast<std::size_t>(effect.styleParam)].optionTexts;
    ASSERT_EQ(options.size(), 12u);
    for (int s = 0; s < 12; ++s) EXPECT_EQ(options[static_cast<std::size_t>(s)], caldrift::kFireStyles[s].name);
}

TEST(FireStyles, SelectionRoundsAndClamps) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        int row;
    };
    // Selection rounds halves up and clamps to 0..11: 0.49 gives 0, 0.5 gives 1, 10.5 gives 11 and
    // 11.6 gives 11. Negative values such as -0.7 and -5 give 0, infinities give the end rows, and
    // NaN selects row 0.
    const Case cases[] = {
        {0.0f, 0},  {0.49f, 0}, {0.5f, 1},   {1.0f, 1},    {8.6f, 9},  {9.0f, 9},   {10.49f, 10},
        {10.5f, 11}, {11.0f, 11}, {11.6f, 11}, {500.0f, 11}, {-0.3f, 0}, {-0.7f, 0}, {-5.0f, 0},
        {1e30f, 11}, {-1e30f, 0}, {inf, 11},   {-inf, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // The streamed value names the failing case, since these cases carry no labels.
    for (const Case& c : cases) EXPECT_EQ(caldrift::selectStyleIndex(c.value), c.row) << c.value;
}

}  // namespace
