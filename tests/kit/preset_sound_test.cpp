// The presets' optional "modulations" and "sound" sections: written, read
// back, checked against the plugin's parameters, and ignored by the rest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tools/kit/preset.h"

namespace {

// Builds a host-side parameter description with no default or group. Each option's value is its
// position, so for "Style" the value 1.0 stands for "Blue Gas".
fxhost::ParameterInfo parameter(std::uint32_t index, const std::string& name, std::uint32_t type, float min,
                                float max, std::vector<std::string> options = {}) {
    fxhost::ParameterInfo p;
    p.index = index;
    p.name = name;
    p.type = type;
    p.minimum = min;
    p.maximum = max;
    // The loop reads options.size() before options is moved from. Moving first would leave the
    // loop with nothing to count and no option values.
    for (std::size_t e = 0; e < options.size(); ++e) p.optionValues.push_back(static_cast<float>(e));
    p.options = std::move(options);
    return p;
}

// Covers the kinds a modulation row can target or be refused for: an option, two standard
// parameters, an event and a colour (kTypeRed).
struct Fixture {
    fxhost::PluginInfo info;
    std::vector<fxhost::ParameterInfo> parameters;
    Fixture() {
        info.name = "Test Fire";
        info.uniqueId = "TSTF";
        parameters = {
            parameter(0, "Style", ffgl::kTypeOption, 0, 2, {"Classic Fire", "Blue Gas", "50% Grey"}),
            parameter(1, "Intensity", ffgl::kTypeStandard, 0, 2),
            parameter(2, "Heat Haze", ffgl::kTypeStandard, 0, 1),
            parameter(3, "Burst", ffgl::kTypeEvent, 0, 1),
            parameter(4, "Tint", ffgl::kTypeRed, 0, 1),
        };
    }
};

// Matches a substring, so a check passes whatever row number or preset label surrounds the text in
// the note.
bool mentions(const std::vector<std::string>& notes, const std::string& text) {
    for (const std::string& n : notes)
        if (n.find(text) != std::string::npos) return true;
    return false;
}

TEST(PresetSound, ModulationsAndSoundSettingsRoundTrip) {
    Fixture f;
    kit::SoundPreset sound;
    // The "beat" row has zero amount and smoothing, and the "high" row has a negative amount, so
    // the written form must keep both signs and zeros.
    sound.modulations = {{"low", "Intensity", 0.5, 0.1}, {"beat", "Burst", 0.0, 0.0}, {"high", "Heat Haze", -0.25, 0}};
    sound.settings = {0.02, 0.4, 2.5};
    sound.tempo = "follow";
    // Writes one parameter setting, Intensity at 1.0, together with the sound preset passed by
    // pointer.
    const std::string text = kit::presetToJson(f.info, f.parameters, {{1, 1.0f, ""}}, &sound);

    const nlohmann::json json = nlohmann::json::parse(text);
    EXPECT_EQ(json["version"], 1);  // older readers ignore the new sections
    // The beat row comes out with only source and parameter. Its zero amount and smoothing are
    // left out rather than written as 0.
    EXPECT_EQ(json["modulations"][1], (nlohmann::json{{"source", "beat"}, {"parameter", "Burst"}}));
    EXPECT_EQ(json["modulations"][0]["amount"], 0.5);
    EXPECT_EQ(json["sound"]["tempo"], "follow");

    const kit::PresetContents back = kit::presetFromJson(text, f.info, f.parameters);
    // The message is evaluated only when the check fails, which is when notes is non-empty, so
    // front() always has an element there.
    EXPECT_TRUE(back.notes.empty()) << back.notes.front();
    EXPECT_TRUE(back.sound.hasModulations);
    EXPECT_TRUE(back.sound.hasSound);
    ASSERT_EQ(back.sound.modulations.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.sound.modulations[i].source, sound.modulations[i].source);
        EXPECT_EQ(back.sound.modulations[i].parameter, sound.modulations[i].parameter);
        // Compared exactly: values such as -0.25 and 0.1 must read back as the same doubles.
        EXPECT_EQ(back.sound.modulations[i].amount, sound.modulations[i].amount);
        EXPECT_EQ(back.sound.modulations[i].smoothing, sound.modulations[i].smoothing);
    }
    EXPECT_EQ(back.sound.settings.attack, 0.02);
    EXPECT_EQ(back.sound.settings.release, 0.4);
    EXPECT_EQ(back.sound.settings.gain, 2.5);
    EXPECT_EQ(back.sound.tempo, "follow");
}

// Of the nine rows, only the first (low to Intensity) and the last (beat to Burst) are kept. Row 5
// shows that an event takes "beat" but not "level". Notes number rows from 1.
TEST(PresetSound, RowsThatCannotDriveThisPluginAreNamedAndSkipped) {
    Fixture f;
    const std::string text = R"({"parameters": {"Intensity": 1},
      "modulations": [
        {"source": "low", "parameter": "Intensity", "amount": 0.5, "smoothing": 0.1},
        {"source": "treble", "parameter": "Intensity", "amount": 1},
        {"source": "level", "parameter": "Flicker", "amount": 1},
        {"source": "beat", "parameter": "Style", "amount": 1},
        {"source": "level", "parameter": "Burst"},
        {"source": "low", "parameter": "Tint", "amount": 1},
        {"source": "mid", "parameter": "Heat Haze", "amount": "lots"},
        {"parameter": "Heat Haze"},
        {"source": "beat", "parameter": "Burst"}],
      "sound": {"attack": -1, "release": 0.5, "gain": "loud", "tempo": "swing"}})";
    const kit::PresetContents c = kit::presetFromJson(text, f.info, f.parameters);
    ASSERT_EQ(c.sound.modulations.size(), 2u);
    EXPECT_EQ(c.sound.modulations[0].parameter, "Intensity");
    EXPECT_EQ(c.sound.modulations[1].parameter, "Burst");
    for (const char* note : {"modulation 2: unknown sound source \"treble\"", "modulation 3: unknown parameter \"Flicker\"",
                             "modulation 4: \"Style\" is an option", "modulation 5: \"Burst\" is an event",
                             "modulation 6: \"Tint\" is a colour", "modulation 7: \"amount\" is a text",
                             "modulation 8: needs a \"source\"", "sound: \"attack\" must be a number above 0",
                             "sound: \"gain\" must be a number above 0", "sound: \"tempo\" is \"follow\" or \"tap\""})
        EXPECT_TRUE(mentions(c.notes, note)) << note;
    // The ten listed notes cover seven refused rows and three sound fields. The eleventh comes
    // from the text having no "plugin" section. Row 9 adds no note.
    EXPECT_EQ(c.notes.size(), 11u);  // and one: the preset names no plugin
    // A refused field keeps its default, so attack is unchanged, gain stays at 1.0 and tempo stays
    // "tap". The valid release of 0.5 is still taken.
    EXPECT_EQ(c.sound.settings.attack, kit::SoundSettings{}.attack);  // kept
    EXPECT_EQ(c.sound.settings.release, 0.5);
    EXPECT_EQ(c.sound.settings.gain, 1.0);
    EXPECT_EQ(c.sound.tempo, "tap");
}

// A preset holding only parameters must set neither section flag, and its one setting (Intensity
// 1.5) still loads.
TEST(PresetSound, APresetWithoutTheSectionsLoadsAsBefore) {
    Fixture f;
    const kit::PresetContents c = kit::presetFromJson(R"({"parameters": {"Intensity": 1.5}})", f.info, f.parameters);
    EXPECT_FALSE(c.sound.hasModulations);
    EXPECT_FALSE(c.sound.hasSound);
    EXPECT_TRUE(c.sound.modulations.empty());
    ASSERT_EQ(c.settings.size(), 1u);
    // Written without a sound preset: no sections either.
    const std::string text = kit::presetToJson(f.info, f.parameters, c.settings);
    EXPECT_EQ(text.find("modulations"), std::string::npos);
    EXPECT_EQ(text.find("\"sound\""), std::string::npos);
}

}  // namespace
