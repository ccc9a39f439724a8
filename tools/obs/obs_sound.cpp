/*
 * Builds, defaults and reads the filter's Sound settings: the source it listens to, the analyser's
 * gain, attack and release, the tempo mode, and kModulationSlots fixed slots whose keys come from
 * slotKey. addSoundProperties creates the controls and connects each slot's parameter list to
 * parameterChosen. Whenever the chosen parameter changes, that callback reshapes the same slot's
 * amount and smoothing fields. readSoundSettings turns the stored keys into SoundValues, replacing
 * unusable numbers and skipping incomplete slots. The parameter vector given to addSoundProperties
 * is kept by pointer as the callback's data, so it must outlive the properties.
 */
#include "tools/obs/obs_sound.h"

#include <cmath>
#include <cstring>

#include "tools/kit/preset.h"
#include "tools/obs/obs_properties.h"

namespace obsfilter {

namespace {

// The sound sources a slot offers, by their texts in settings and presets.
const char* const kSoundSources[] = {"level", "low", "mid", "high", "beat"};
// Parallel to kSoundSources: each entry is the locale key for the source at the same index, and
// the source's own text is the fallback label.
const char* const kSoundSourceLabels[] = {"SoundLevel", "SoundLow", "SoundMid", "SoundHigh", "SoundBeat"};

std::string text(const char* key, const char* fallback) {
    const char* found = nullptr;
    return obs_module_get_string(key, &found) && found ? found : fallback;
}

// Range parameters and events can be modulated; option lists, switches,
// texts and colours cannot.
bool offered(const fxhost::ParameterInfo& p) {
    // Only the kinds "range" and "event" from kit::modulationKind are offered; any other kind is
    // left out of the parameter lists.
    const std::string kind = kit::modulationKind(p);
    return kind == "range" || kind == "event";
}

// Linear search by name that returns the first match, or null, which parameterChosen treats as no
// parameter chosen.
const fxhost::ParameterInfo* named(const std::vector<fxhost::ParameterInfo>& parameters, const std::string& name) {
    for (const fxhost::ParameterInfo& p : parameters)
        if (p.name == name) return &p;
    return nullptr;
}

// A slot's parameter changed: its amount spans minus to plus the
// parameter's range; an event has no amount or smoothing.
bool parameterChosen(void* data, obs_properties_t* properties, obs_property_t* property, obs_data_t* settings) {
    const auto& parameters = *static_cast<const std::vector<fxhost::ParameterInfo>*>(data);
    const std::string key = obs_property_name(property);  // sound.rowN.parameter
    // Strips the ".parameter" suffix: "sound.row2.parameter" gives "sound.row2", the prefix of the
    // slot's other keys.
    const std::string row = key.substr(0, key.size() - std::strlen(".parameter"));
    obs_property_t* amount = obs_properties_get(properties, (row + ".amount").c_str());
    obs_property_t* smoothing = obs_properties_get(properties, (row + ".smoothing").c_str());
    const char* chosen = obs_data_get_string(settings, key.c_str());
    const fxhost::ParameterInfo* p = named(parameters, chosen ? chosen : "");
    const bool event = p && p->isEvent();
    if (amount) {
        obs_property_set_visible(amount, !event);
        double range = 1.0;
        // A parameter ranging 0..5 gives limits of -5..5 with a step of 0.005. With no parameter,
        // an event, or an empty range, the limits are -1..1 with a step of 0.001.
        if (p && !event && p->maximum > p->minimum) range = static_cast<double>(p->maximum) - p->minimum;
        obs_property_float_set_limits(amount, -range, range, range / 1000.0);
    }
    if (smoothing) obs_property_set_visible(smoothing, !event);
    // Returning true makes OBS refresh the properties so that the new visibility and limits show.
    return true;
}

}  // namespace

// slotKey(3, "amount") gives "sound.row3.amount".
std::string slotKey(int slot, const char* field) { return "sound.row" + std::to_string(slot) + "." + field; }

void setSoundDefaults(obs_data_t* settings) {
    // Gain, attack and release default to kit::SoundSettings' own initial values, so the kit and
    // the filter start from the same numbers.
    const kit::SoundSettings standard{};
    obs_data_set_default_string(settings, "sound.source", "");
    obs_data_set_default_double(settings, "sound.gain", standard.gain);
    obs_data_set_default_double(settings, "sound.attack", standard.attack);
    obs_data_set_default_double(settings, "sound.release", standard.release);
    obs_data_set_default_string(settings, "sound.tempo", "");
    for (int slot = 1; slot <= kModulationSlots; ++slot) {
        obs_data_set_default_string(settings, slotKey(slot, "source").c_str(), "");
        obs_data_set_default_string(settings, slotKey(slot, "parameter").c_str(), "");
        obs_data_set_default_double(settings, slotKey(slot, "amount").c_str(), 0.0);
        obs_data_set_default_double(settings, slotKey(slot, "smoothing").c_str(), 0.1);
    }
}

SoundValues readSoundSettings(obs_data_t* settings) {
    SoundValues values;
    const char* source = obs_data_get_string(settings, "sound.source");
    values.choice.source = source ? source : "";
    const kit::SoundSettings standard{};
    // Times and gain as the analyser can use them: positive and finite.
    auto positive = [&](const char* key, double fallback) {
        const double v = obs_data_get_double(settings, key);
        // Zero, negative, NaN or infinite values read as the kit default; for example, a stored
        // gain of 0 reads as standard.gain.
        return std::isfinite(v) && v > 0.0 ? v : fallback;
    };
    values.choice.settings.gain = positive("sound.gain", standard.gain);
    values.choice.settings.attack = positive("sound.attack", standard.attack);
    values.choice.settings.release = positive("sound.release", standard.release);
    const char* tempo = obs_data_get_string(settings, "sound.tempo");
    // Anything but exactly "follow", including a missing value, means no tempo.
    values.followTempo = tempo && std::strcmp(tempo, "follow") == 0;
    for (int slot = 1; slot <= kModulationSlots; ++slot) {
        const char* from = obs_data_get_string(settings, slotKey(slot, "source").c_str());
        const char* parameter = obs_data_get_string(settings, slotKey(slot, "parameter").c_str());
        // A slot with no sound source or no parameter is skipped, so rows keep slot order but not
        // slot numbers: with slots 1 and 3 in use, rows holds two entries.
        if (!from || !*from || !parameter || !*parameter) continue;
        kit::Modulation row;
        row.source = from;
        row.parameter = parameter;
        row.amount = obs_data_get_double(settings, slotKey(slot, "amount").c_str());
        row.smoothing = obs_data_get_double(settings, slotKey(slot, "smoothing").c_str());
        if (!std::isfinite(row.amount)) row.amount = 0.0;
        // A non-finite amount becomes 0; a non-finite or negative smoothing becomes 0.
        if (!std::isfinite(row.smoothing) || row.smoothing < 0.0) row.smoothing = 0.0;
        values.rows.push_back(row);
    }
    return values;
}

void addSoundProperties(obs_properties_t* top, const std::vector<fxhost::ParameterInfo>& parameters) {
    obs_properties_t* group = obs_properties_create();
    obs_property_t* list = obs_properties_add_list(group, "sound.source", text("SoundSource", "Listen to").c_str(),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    // The empty value is "None": readSoundSettings then yields an empty source.
    obs_property_list_add_string(list, text("SoundNone", "None").c_str(), "");
    // The sources OBS has that make sound, by name (as OBS's own filters name them).
    obs_enum_sources(
        [](void* data, obs_source_t* source) {
            const char* name = obs_source_get_name(source);
            // Lists only sources flagged as producing audio that have a non-empty name; returning
            // true keeps the enumeration going.
            if ((obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) && name && *name)
                obs_property_list_add_string(static_cast<obs_property_t*>(data), name, name);
            return true;
        },
        list);
    // These slider bounds apply only to the controls; readSoundSettings accepts any positive
    // finite value.
    obs_properties_add_float_slider(group, "sound.gain", text("SoundGain", "Sound gain").c_str(), 0.1, 10.0, 0.01);
    obs_properties_add_float_slider(group, "sound.attack", text("SoundAttack", "Attack (s)").c_str(), 0.001, 1.0,
                                    0.001);
    obs_properties_add_float_slider(group, "sound.release", text("SoundRelease", "Release (s)").c_str(), 0.01, 5.0,
                                    0.01);
    obs_property_t* tempo = obs_properties_add_list(group, "sound.tempo", text("SoundTempo", "Tempo").c_str(),
                                                    OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(tempo, text("SoundNone", "None").c_str(), "");
    obs_property_list_add_string(tempo, text("SoundTempoFollow", "Follow the sound").c_str(), "follow");

    for (int slot = 1; slot <= kModulationSlots; ++slot) {
        obs_properties_t* row = obs_properties_create();
        obs_property_t* from = obs_properties_add_list(row, slotKey(slot, "source").c_str(),
                                                       text("SoundFrom", "Follows").c_str(), OBS_COMBO_TYPE_LIST,
                                                       OBS_COMBO_FORMAT_STRING);
        obs_property_list_add_string(from, text("SoundNone", "None").c_str(), "");
        for (std::size_t i = 0; i < std::size(kSoundSources); ++i)
            obs_property_list_add_string(from, text(kSoundSourceLabels[i], kSoundSources[i]).c_str(), kSoundSources[i]);
        obs_property_t* parameter = obs_properties_add_list(row, slotKey(slot, "parameter").c_str(),
                                                            text("SoundParameter", "Moves").c_str(),
                                                            OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        obs_property_list_add_string(parameter, text("SoundNone", "None").c_str(), "");
        for (const fxhost::ParameterInfo& p : parameters)
            if (offered(p)) obs_property_list_add_string(parameter, label(p.name).c_str(), p.name.c_str());
        // -1..1 is only the starting range, and parameterChosen resets it to the chosen
        // parameter's range.
        obs_properties_add_float_slider(row, slotKey(slot, "amount").c_str(), text("SoundAmount", "Amount").c_str(),
                                        -1.0, 1.0, 0.001);
        obs_properties_add_float_slider(row, slotKey(slot, "smoothing").c_str(),
                                        text("SoundSmoothing", "Smoothing (s)").c_str(), 0.0, 2.0, 0.01);
        // const_cast is needed because the callback data is a plain pointer; parameterChosen only
        // reads through it.
        obs_property_set_modified_callback2(parameter, parameterChosen,
                                            const_cast<std::vector<fxhost::ParameterInfo>*>(&parameters));
        const std::string title = text("SoundSlot", "Modulation") + " " + std::to_string(slot);
        // The group key "sound.rowN" equals the prefix parameterChosen derives from the parameter
        // list's key.
        obs_properties_add_group(group, ("sound.row" + std::to_string(slot)).c_str(), title.c_str(), OBS_GROUP_NORMAL,
                                 row);
    }
    obs_properties_add_group(top, "sound", text("Sound", "Sound").c_str(), OBS_GROUP_NORMAL, group);
}

}  // namespace obsfilter
