/*
 * Moves presets between JSON files and the filter's OBS settings. addPresetProperties builds a
 * group with two path fields and two buttons. Each button's callback reads its path from the
 * filter's current settings and stops early when the path is empty or no shared library is loaded.
 * Loading runs presetChange, which parses the file through the kit and converts each matched
 * parameter value into the setting type its widget stores, then fills the sound and modulation
 * keys; the result goes to obs_source_update. Saving reads the settings back through readSettings
 * and readSoundSettings, serialises them, and writes through a temporary file that is renamed into
 * place.
 */
#include "tools/obs/obs_preset.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/kit/media.h"
#include "tools/kit/panel_model.h"
#include "tools/kit/preset.h"
#include "tools/obs/obs_filter.h"
#include "tools/obs/obs_sound.h"

namespace obsfilter {

namespace {

// Looks up a locale string; when the lookup fails or yields null, the given fallback text is
// returned instead.
std::string text(const char* key, const char* fallback) {
    const char* found = nullptr;
    return obs_module_get_string(key, &found) && found ? found : fallback;
}

// The string is copied before the settings are released, since obs_data_get_string returns a
// pointer owned by the settings object; a null value becomes an empty path.
std::string settingText(obs_source_t* filter, const char* key) {
    obs_data_t* settings = obs_source_get_settings(filter);
    const char* value = obs_data_get_string(settings, key);
    std::string path = value ? value : "";
    obs_data_release(settings);
    return path;
}

bool loadClicked(obs_properties_t*, obs_property_t*, void* data) {
    auto* filter = static_cast<obs_source_t*>(data);
    const std::string path = settingText(filter, "preset.load");
    // Returning false tells OBS the properties need no refresh, because nothing was loaded.
    if (path.empty() || !shared().library) return false;
    std::vector<std::string> notes;
    try {
        // presetChange fills notes only after parsing succeeds; whatever it gathered is logged
        // below, whether or not it threw.
        obs_data_t* change = presetChange(path, shared().library->info(), shared().library->parameters(), notes);
        obs_source_update(filter, change);
        obs_data_release(change);
        say(LOG_INFO, "loaded the preset '" + path + "'");
    } catch (const std::exception& e) {
        say(LOG_WARNING, e.what());
    }
    for (const std::string& note : notes) say(LOG_WARNING, note);
    return true;  // the properties show the loaded values
}

bool saveClicked(obs_properties_t*, obs_property_t*, void* data) {
    auto* filter = static_cast<obs_source_t*>(data);
    const std::string path = settingText(filter, "preset.save");
    if (path.empty() || !shared().library) return false;
    obs_data_t* settings = obs_source_get_settings(filter);
    try {
        savePreset(path, settings, shared().library->info(), shared().library->parameters());
        say(LOG_INFO, "saved the preset '" + path + "'");
    } catch (const std::exception& e) {
        say(LOG_WARNING, e.what());
    }
    obs_data_release(settings);
    // Saving leaves the settings unchanged, so the properties are not refreshed.
    return false;
}

}  // namespace

// Reads the whole file in binary mode and lets the kit parse and check it against the plugin and
// its parameters. The returned object holds only the keys the preset sets; obs_source_update
// merges it, so parameters the preset omits keep their current values.
obs_data_t* presetChange(const std::string& path, const fxhost::PluginInfo& plugin,
                         const std::vector<fxhost::ParameterInfo>& parameters, std::vector<std::string>& notes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw kit::PresetError("cannot read preset '" + path + "': " + std::strerror(errno));
    std::ostringstream contents;
    contents << file.rdbuf();
    const kit::PresetContents preset =
        kit::presetFromJson(contents.str(), plugin, parameters, "preset '" + path + "'");
    notes = preset.notes;

    obs_data_t* change = obs_data_create();
    // Settings are matched to parameters by index, not by position; a setting whose index matches
    // no parameter writes nothing.
    for (const kit::ParameterSetting& s : preset.settings)
        for (const fxhost::ParameterInfo& p : parameters) {
            if (p.index != s.index) continue;
            const char* key = p.name.c_str();
            switch (kit::widgetFor(p)) {
            case kit::WidgetKind::Slider: obs_data_set_double(change, key, s.value); break;
            // Whole sliders round half away from zero: 2.5 stores 3, 2.4 stores 2.
            case kit::WidgetKind::WholeSlider: obs_data_set_int(change, key, std::lround(s.value)); break;
            // A switch is on at 0.5 and above, the same threshold setDefaults uses.
            case kit::WidgetKind::Checkbox: obs_data_set_bool(change, key, s.value >= 0.5f); break;
            case kit::WidgetKind::Combo:
                // Options are stored by their text, so the value is first mapped to the option
                // kit::nearestOption picks for it.
                obs_data_set_string(change, key, p.options[kit::nearestOption(p, s.value)].c_str());
                break;
            case kit::WidgetKind::TextField: obs_data_set_string(change, key, s.text.c_str()); break;
            case kit::WidgetKind::Button:
            case kit::WidgetKind::NotShown: break;
            }
        }
    const kit::SoundPreset& sound = preset.sound;
    // When the preset has a modulation section, every slot is written and unused ones get an empty
    // Modulation. A preset with two rows therefore sets slots 1 and 2 and clears slots 3 and 4,
    // rather than leaving them as they were.
    if (sound.hasModulations) {
        for (int slot = 1; slot <= kModulationSlots; ++slot) {
            const std::size_t i = static_cast<std::size_t>(slot - 1);
            const bool used = i < sound.modulations.size();
            const kit::Modulation row = used ? sound.modulations[i] : kit::Modulation{};
            obs_data_set_string(change, slotKey(slot, "source").c_str(), row.source.c_str());
            obs_data_set_string(change, slotKey(slot, "parameter").c_str(), row.parameter.c_str());
            obs_data_set_double(change, slotKey(slot, "amount").c_str(), row.amount);
            obs_data_set_double(change, slotKey(slot, "smoothing").c_str(), row.smoothing);
        }
        // Rows past the slot count are reported numbered from 1; with four slots, a sixth row
        // gives "modulation 6: ...".
        for (std::size_t i = kModulationSlots; i < sound.modulations.size(); ++i)
            notes.push_back("modulation " + std::to_string(i + 1) + ": the filter has " +
                            std::to_string(kModulationSlots) + " slots; row skipped");
    }
    if (sound.hasSound) {
        obs_data_set_double(change, "sound.gain", sound.settings.gain);
        obs_data_set_double(change, "sound.attack", sound.settings.attack);
        obs_data_set_double(change, "sound.release", sound.settings.release);
        // Only "follow" is kept; any other tempo, including "tap", maps to the empty "None" value.
        obs_data_set_string(change, "sound.tempo", sound.tempo == "follow" ? "follow" : "");
    }
    return change;
}

void savePreset(const std::string& path, obs_data_t* settings, const fxhost::PluginInfo& plugin,
                const std::vector<fxhost::ParameterInfo>& parameters) {
    // values.numbers and values.texts hold one entry per parameter at its own position, so index i
    // below refers to the same parameter in all three vectors.
    const Values values = readSettings(settings, parameters);
    std::vector<kit::ParameterSetting> list;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // Event parameters are left out of the list; every other parameter is saved.
        if (parameters[i].isEvent()) continue;
        list.push_back({parameters[i].index, values.numbers[i], values.texts[i]});
    }
    const SoundValues sound = readSoundSettings(settings);
    kit::SoundPreset section;
    // Both sections are always marked present, so a saved preset carries the whole sound state,
    // even an empty modulation list.
    section.hasModulations = true;
    section.modulations = sound.rows;
    section.hasSound = true;
    section.settings = sound.choice.settings;
    // The filter stores only "" or "follow"; the empty "None" is written as "tap".
    section.tempo = sound.followTempo ? "follow" : "tap";
    const std::string text = kit::presetToJson(plugin, parameters, list, &section);

    // The text is written under a temporary name and renamed over the target only after a complete
    // write and close. A failed save removes the temporary file and leaves any existing preset as
    // it was.
    const std::string temporary = kit::temporaryName(path);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) throw kit::PresetError("cannot write preset '" + path + "': " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // errno is saved before fclose can overwrite it; if nothing set it, EIO is reported.
    const int code = errno;
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary.c_str());
        throw kit::PresetError("cannot write preset '" + path + "': " + std::strerror(code ? code : EIO));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // The rename's errno is saved before remove can change it.
        const int renameCode = errno;
        std::remove(temporary.c_str());
        throw kit::PresetError("cannot write preset '" + path + "': " + std::strerror(renameCode));
    }
}

void addPresetProperties(obs_properties_t* top, obs_source_t* filter) {
    obs_properties_t* group = obs_properties_create();
    // Uses OBS's "description (pattern);;description (pattern)" filter form, offering JSON files
    // first and all files second.
    const std::string files = text("PresetFiles", "Caldrift preset") + " (*.json);;" + text("AllFiles", "All files") + " (*)";
    obs_properties_add_path(group, "preset.load", text("PresetLoadFile", "Preset to load").c_str(), OBS_PATH_FILE,
                            files.c_str(), nullptr);
    // Both buttons receive the filter source as their data, and the callbacks read their paths
    // from its settings.
    obs_properties_add_button2(group, "preset.load_button", text("PresetLoad", "Load preset").c_str(), loadClicked,
                               filter);
    obs_properties_add_path(group, "preset.save", text("PresetSaveFile", "Save as").c_str(), OBS_PATH_FILE_SAVE,
                            files.c_str(), nullptr);
    obs_properties_add_button2(group, "preset.save_button", text("PresetSave", "Save preset").c_str(), saveClicked,
                               filter);
    obs_properties_add_group(top, "preset", text("Preset", "Preset").c_str(), OBS_GROUP_NORMAL, group);
}

}  // namespace obsfilter
