// The preset format without GL or a plugin file: parameter descriptions as a
// host reads them, written to JSON and read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/kit/preset.h"

namespace {

using kit::ParameterSetting;
using kit::PresetContents;

// Like a host's description, but with a default value and the group "Test" filled in.
fxhost::ParameterInfo parameter(std::uint32_t index, const std::string& name, std::uint32_t type, float def,
                                float min, float max, std::vector<std::string> options = {}) {
    fxhost::ParameterInfo p;
    p.index = index;
    p.name = name;
    p.type = type;
    p.defaultValue = def;
    p.minimum = min;
    p.maximum = max;
    // Option values are pushed while options still holds its texts; after the move the vector is
    // left unusable for counting.
    for (std::size_t e = 0; e < options.size(); ++e) p.optionValues.push_back(static_cast<float>(e));
    p.options = std::move(options);
    p.group = "Test";
    return p;
}

// Seven parameters, one per kind the preset format handles: option, standard (0 to 1 and -1 to 1),
// event, text, boolean and integer.
struct Fixture {
    fxhost::PluginInfo info;
    std::vector<fxhost::ParameterInfo> parameters;
    Fixture() {
        info.name = "Test Fire";
        info.uniqueId = "TSTF";
        parameters = {
            parameter(0, "Style", ffgl::kTypeOption, 0, 0, 2, {"Classic Fire", "Blue Gas", "50% Grey"}),
            parameter(1, "Threshold", ffgl::kTypeStandard, 0.65f, 0, 1),
            parameter(2, "Wind", ffgl::kTypeStandard, 0, -1, 1),
            parameter(3, "Burst", ffgl::kTypeEvent, 0, 0, 1),
            parameter(4, "Label", ffgl::kTypeText, 0, 0, 1),
            parameter(5, "Mirror", ffgl::kTypeBoolean, 0, 0, 1),
            parameter(6, "Count", ffgl::kTypeInteger, 3, 1, 8),
        };
        // Set after construction because the helper takes no default text.
        parameters[4].defaultText = "hello";
    }
};

// Returns a pointer into c.settings, valid only while c lives, or nullptr when that parameter was
// not loaded.
const ParameterSetting* find(const PresetContents& c, std::uint32_t index) {
    for (const ParameterSetting& s : c.settings)
        if (s.index == index) return &s;
    return nullptr;
}

bool mentions(const std::vector<std::string>& notes, const std::string& text) {
    for (const std::string& n : notes)
        if (n.find(text) != std::string::npos) return true;
    return false;
}

TEST(Preset, RoundTripKeepsEveryValueExactlyAndReadsAsAPersonWouldWriteIt) {
    Fixture f;
    // Option values that are not the options' positions, as a plugin may
    // give them: the text reads back as its own value.
    f.parameters[0].optionValues = {0.0f, 0.5f, 1.0f};
    // With option values 0, 0.5 and 1 and maximum 1, the value 1.0 is the third option, "50%
    // Grey".
    f.parameters[0].maximum = 1.0f;
    // The Label text holds quotes and a non-ASCII letter, so writing must escape it and reading
    // must restore it byte for byte.
    const std::vector<ParameterSetting> values = {
        {0, 1.0f, ""}, {1, 0.65f, ""}, {2, -0.35f, ""}, {4, 0, "Fuego \"grande\" ñ"}, {5, 1.0f, ""}, {6, 7.0f, ""},
        {3, 1.0f, ""},  // an event: not state, never written
    };
    const std::string text = kit::presetToJson(f.info, f.parameters, values);

    const nlohmann::json json = nlohmann::json::parse(text);
    EXPECT_EQ(json["format"], "caldrift-preset");
    EXPECT_EQ(json["plugin"]["name"], "Test Fire");
    EXPECT_EQ(json["plugin"]["id"], "TSTF");
    EXPECT_EQ(json["parameters"]["Style"], "50% Grey");  // options by their texts
    EXPECT_EQ(json["parameters"]["Mirror"], true);
    EXPECT_FALSE(json["parameters"].contains("Burst"));
    // Own units, in the shortest decimal that reads back as the same float.
    EXPECT_NE(text.find("\"Threshold\": 0.65,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Wind\": -0.35,"), std::string::npos) << text;

    const PresetContents back = kit::presetFromJson(text, f.info, f.parameters);
    EXPECT_TRUE(back.notes.empty()) << back.notes.front();
    // Six, because the event is written nowhere and so reads back as nothing.
    ASSERT_EQ(back.settings.size(), 6u);
    for (const ParameterSetting& want : values) {
        if (want.index == 3) continue;
        const ParameterSetting* got = find(back, want.index);
        ASSERT_NE(got, nullptr) << want.index;
        // Exact float equality: the written decimal must read back as the same float.
        EXPECT_EQ(got->value, want.value) << f.parameters[want.index].name;
        EXPECT_EQ(got->text, want.text) << f.parameters[want.index].name;
    }
}

// A value a host or another program hands back is seldom exactly an option's
// own value (2.0000002, 1.9999999, or between two options): the saved text is
// the option whose value is nearest, for options at their positions and at
// other values alike.
TEST(Preset, AnOptionSavedOffItsExactValueIsWrittenAsTheNearestOption) {
    Fixture f;
    // Worked cases: with values 0, 0.5 and 1, the value 0.26 is 0.26 from 0 but 0.24 from 0.5, so
    // it gives "Blue Gas". With values 2, 0 and 1, the value 1.9 is nearest 2, the first option,
    // "Classic Fire". The value 7.0 is beyond every option and takes the nearest, 2.
    const struct {
        std::vector<float> optionValues;
        float value;
        const char* text;
    } cases[] = {
        {{0, 1, 2}, 2.0000002f, "50% Grey"},
        {{0, 1, 2}, 1.9999999f, "50% Grey"},
        {{0, 1, 2}, 1.0000001f, "Blue Gas"},
        {{0, 1, 2}, 0.9999999f, "Blue Gas"},
        {{0, 1, 2}, 1.4f, "Blue Gas"},
        {{0, 1, 2}, 1.6f, "50% Grey"},
        {{0, 1, 2}, 0.4f, "Classic Fire"},
        {{0, 1, 2}, -0.3f, "Classic Fire"},
        {{0, 1, 2}, 7.0f, "50% Grey"},
        {{0, 0.5f, 1}, 0.26f, "Blue Gas"},
        {{0, 0.5f, 1}, 0.76f, "50% Grey"},
        {{0, 0.5f, 1}, 0.5000001f, "Blue Gas"},
        {{2, 0, 1}, 1.9f, "Classic Fire"},
        {{2, 0, 1}, 0.1f, "Blue Gas"},
    };
    for (const auto& c : cases) {
        f.parameters[0].optionValues = c.optionValues;
        const nlohmann::json json =
            nlohmann::json::parse(kit::presetToJson(f.info, f.parameters, {{0, c.value, ""}}));
        EXPECT_EQ(json["parameters"]["Style"], std::string(c.text))
            << "value " << c.value << " among " << c.optionValues[0] << ", " << c.optionValues[1] << ", "
            << c.optionValues[2];
        // Read back, the preset sets that option's own value.
        const PresetContents back = kit::presetFromJson(json.dump(), f.info, f.parameters);
        ASSERT_EQ(back.settings.size(), 1u);
        // Position of the expected text among the options, used to look up that option's value.
        // For example, the 0.26 case reads back as exactly 0.5.
        const auto chosen = static_cast<std::size_t>(
            std::find(f.parameters[0].options.begin(), f.parameters[0].options.end(), c.text) -
            f.parameters[0].options.begin());
        EXPECT_EQ(back.settings[0].value, c.optionValues[chosen]) << c.text;
    }
}

TEST(Preset, UnknownNamesAndUnusableValuesAreNamedAndTheRestLoads) {
    Fixture f;
    const std::string text = R"({"plugin": {"name": "Test Fire", "id": "TSTF"}, "parameters": {
        "Threshold": 0.25, "Flicker": 3, "Style": "Green Toxic", "Wind": "strong",
        "Label": 5, "Burst": 1, "Count": 12, "Mirror": false}})";
    // The fourth argument labels the source in notes and errors.
    const PresetContents c = kit::presetFromJson(text, f.info, f.parameters, "preset 'x.json'");

    struct Expected {
        std::uint32_t index;
        bool loaded;
        float value;
        const char* note;  // nullptr: no note
    };
    // Count 12 is clamped to the maximum 8 with a note. Mirror false loads as 0.0 without one.
    const Expected cases[] = {
        {1, true, 0.25f, nullptr},
        {0, false, 0, "\"Style\" has no option \"Green Toxic\""},
        {2, false, 0, "\"Wind\": expected a number, found a text"},
        {4, false, 0, "\"Label\": expected a text, found a number"},
        {3, false, 0, "\"Burst\" is an event"},
        {6, true, 8.0f, "\"Count\": 12 is outside 1 to 8; set to 8"},
        {5, true, 0.0f, nullptr},
    };
    for (const Expected& e : cases) {
        const ParameterSetting* got = find(c, e.index);
        EXPECT_EQ(got != nullptr, e.loaded) << f.parameters[e.index].name;
        if (got && e.loaded) {
            EXPECT_EQ(got->value, e.value) << f.parameters[e.index].name;
        }
        if (e.note) {
            EXPECT_TRUE(mentions(c.notes, e.note)) << e.note;
        }
    }
    EXPECT_TRUE(mentions(c.notes, "unknown parameter \"Flicker\" skipped"));
    // Six notes: Flicker, Style, Wind, Label, Burst and Count. The plugin name and id match the
    // fixture, so there is no mismatch note.
    EXPECT_EQ(c.notes.size(), 6u);
}

TEST(Preset, AnotherPluginsPresetSaysSoAndLoadsTheNamesThatMatch) {
    Fixture f;
    fxhost::PluginInfo other;
    other.name = "Other Smoke";
    other.uniqueId = "OTHS";
    std::vector<fxhost::ParameterInfo> otherParameters = {parameter(0, "Wind", ffgl::kTypeStandard, 0, -1, 1),
                                                          parameter(1, "Density", ffgl::kTypeStandard, 0, 0, 1)};
    // Written for a different plugin, where Wind is index 0 and Density has no counterpart in the
    // fixture.
    const std::string text = kit::presetToJson(other, otherParameters, {{0, 0.5f, ""}, {1, 0.9f, ""}});

    const PresetContents c = kit::presetFromJson(text, f.info, f.parameters, "preset 'smoke.json'");
    EXPECT_TRUE(mentions(c.notes, "preset 'smoke.json' was saved for \"Other Smoke\" (OTHS), not \"Test Fire\" (TSTF)"))
        << c.notes.front();
    EXPECT_TRUE(mentions(c.notes, "unknown parameter \"Density\""));
    ASSERT_EQ(c.settings.size(), 1u);
    // Matched by name, not index: Wind is index 2 here although it was 0 where it was saved.
    EXPECT_EQ(c.settings[0].index, 2u);
    EXPECT_EQ(c.settings[0].value, 0.5f);

    // No plugin recorded at all: said too, and what matches still loads.
    const PresetContents bare = kit::presetFromJson(R"({"parameters": {"Wind": -1}})", f.info, f.parameters);
    EXPECT_TRUE(mentions(bare.notes, "names no plugin"));
    ASSERT_EQ(bare.settings.size(), 1u);
}

TEST(Preset, TextThatIsNotAPresetIsRefusedWithTheReason) {
    Fixture f;
    // Each text must throw PresetError with a reason. Cases cover empty text, a trailing comma, an
    // unclosed object, non-object roots, a missing or non-object "parameters", a foreign format
    // and a version above the one read.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"parameters\": {\"Wind\": 0.5,}}", "not valid JSON: parse error at line 1"},
        {"{\"parameters\": {\"Wind\": 0.5}", "not valid JSON"},
        {"[1, 2]", "not a preset"},
        {"{\"Wind\": 0.5}", "not a preset"},
        {"{\"parameters\": [0.5]}", "not a preset"},
        {"{\"format\": \"something-else\", \"parameters\": {}}", "its format is \"something-else\""},
        {"{\"format\": \"caldrift-preset\", \"version\": 7, \"parameters\": {}}", "newer than this program reads"},
    };
    for (const auto& c : cases) {
        try {
            kit::presetFromJson(c.text, f.info, f.parameters, "preset 'bad.json'");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const kit::PresetError& e) {
            const std::string message = e.what();
            // rfind at position 0 returns 0 only when the message starts with the label followed
            // by a space.
            EXPECT_EQ(message.rfind("preset 'bad.json' ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            // The whole message, including any parser detail, must fit on one line.
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

}  // namespace
