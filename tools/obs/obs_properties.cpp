/*
 * Maps the plugin's parameter list onto OBS settings and properties. For each parameter,
 * kit::widgetFor picks a widget kind, and setDefaults, readSettings and makeProperties all switch
 * on that same kind. The storage type of each key (double, int, bool or string) must therefore
 * stay in step across the three functions. Labels and section keys come from localeKey.
 * makeProperties allocates one ButtonTarget per properties object and hands it to OBS with a
 * deleter; every event button goes through buttonClicked to the caller's callback with the event's
 * position.
 */
#include "tools/obs/obs_properties.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tools/kit/panel_model.h"

namespace obsfilter {

namespace {

// Keeps only letters and digits: "Flame Height!" becomes "FlameHeight", and a name with none gives
// an empty key. The unsigned char cast keeps isalnum defined for bytes above 127.
std::string localeKey(const std::string& name) {
    std::string key;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c))) key += c;
    return key;
}

// Returns the option text at the index kit::nearestOption picks for the default value.
const std::string& optionDefault(const fxhost::ParameterInfo& p) {
    return p.options[kit::nearestOption(p, p.defaultValue)];
}

// What a button knows: who to tell, and which event it is.
struct ButtonTarget {
    PressCallback pressed;
    void* data;
    std::vector<std::string> names;  // event names by position (empty for others)
};

// Compares the pressed property's name with each stored event name and reports each matching
// position. Returns false because a press changes no properties.
bool buttonClicked(obs_properties_t*, obs_property_t* property, void* data) {
    auto* target = static_cast<ButtonTarget*>(data);
    if (!target) return false;
    const std::string name = obs_property_name(property);
    for (std::size_t i = 0; i < target->names.size(); ++i)
        if (target->names[i] == name) target->pressed(target->data, i);
    return false;
}

}  // namespace

std::string label(const std::string& name) {
    const char* text = nullptr;
    const std::string key = localeKey(name);
    // An empty key, from a name made only of symbols, skips the lookup, so the name itself is
    // used.
    if (!key.empty() && obs_module_get_string(key.c_str(), &text) && text) return text;
    return name;
}

// Example: "Colour & Light" gives "section.ColourLight".
std::string sectionKey(const std::string& title) { return "section." + localeKey(title); }

// Registers defaults rather than values, so user choices are kept and unset keys read as the
// plugin's defaults.
void setDefaults(obs_data_t* settings, const std::vector<fxhost::ParameterInfo>& parameters) {
    for (const fxhost::ParameterInfo& p : parameters) {
        const char* key = p.name.c_str();
        switch (kit::widgetFor(p)) {
        case kit::WidgetKind::Slider: obs_data_set_default_double(settings, key, p.defaultValue); break;
        case kit::WidgetKind::WholeSlider:
            obs_data_set_default_int(settings, key, std::lround(p.defaultValue));
            break;
        case kit::WidgetKind::Checkbox: obs_data_set_default_bool(settings, key, p.defaultValue >= 0.5f); break;
        case kit::WidgetKind::Combo: obs_data_set_default_string(settings, key, optionDefault(p).c_str()); break;
        case kit::WidgetKind::TextField: obs_data_set_default_string(settings, key, p.defaultText.c_str()); break;
        case kit::WidgetKind::Button:
        case kit::WidgetKind::NotShown: break;
        }
    }
}

// Every parameter gets a slot in both vectors at its own position; those without a stored number
// keep their default.
Values readSettings(obs_data_t* settings, const std::vector<fxhost::ParameterInfo>& parameters) {
    Values values;
    values.numbers.resize(parameters.size());
    values.texts.resize(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const fxhost::ParameterInfo& p = parameters[i];
        const char* key = p.name.c_str();
        float value = p.defaultValue;
        switch (kit::widgetFor(p)) {
        case kit::WidgetKind::Slider:
            value = static_cast<float>(obs_data_get_double(settings, key));
            break;
        case kit::WidgetKind::WholeSlider:
            value = static_cast<float>(obs_data_get_int(settings, key));
            break;
        case kit::WidgetKind::Checkbox: value = obs_data_get_bool(settings, key) ? 1.0f : 0.0f; break;
        case kit::WidgetKind::Combo: {
            const char* text = obs_data_get_string(settings, key);
            const auto found = std::find(p.options.begin(), p.options.end(), std::string(text ? text : ""));
            if (found == p.options.end()) {
                // Dropping the user value makes the key fall back to its default string, so the
                // list shows the default as well.
                obs_data_unset_user_value(settings, key);
                // options and optionValues are used as parallel arrays: the number is taken at the
                // same index as the text.
                value = p.optionValues[kit::nearestOption(p, p.defaultValue)];
            } else {
                value = p.optionValues[static_cast<std::size_t>(found - p.options.begin())];
            }
            break;
        }
        case kit::WidgetKind::TextField: {
            const char* text = obs_data_get_string(settings, key);
            values.texts[i] = text ? text : "";
            break;
        }
        case kit::WidgetKind::Button:
        case kit::WidgetKind::NotShown: value = p.defaultValue; break;
        }
        // A non-finite read, such as NaN, falls back to the default before clamping.
        if (!std::isfinite(value)) value = p.defaultValue;
        // Only numeric ranges with minimum below maximum are clamped; with a range of 0..10, a
        // stored 12 reads as 10.
        if (!p.isOption() && !p.isText() && p.minimum < p.maximum) value = std::clamp(value, p.minimum, p.maximum);
        values.numbers[i] = value;
    }
    return values;
}

obs_properties_t* makeProperties(const std::vector<fxhost::ParameterInfo>& parameters, PressCallback pressed,
                                 void* data) {
    obs_properties_t* top = obs_properties_create();
    // names has one entry per parameter so that buttonClicked can report the parameter's position;
    // only events get a non-empty name.
    auto* target = new ButtonTarget{pressed, data, std::vector<std::string>(parameters.size())};
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].isEvent()) target->names[i] = parameters[i].name;
    // OBS deletes the ButtonTarget together with the properties, so the buttons' data pointer
    // stays valid for as long as they exist.
    obs_properties_set_param(top, target, [](void* p) { delete static_cast<ButtonTarget*>(p); });

    for (const kit::PanelSection& section : kit::panelSections(parameters)) {
        obs_properties_t* group = obs_properties_create();
        for (std::size_t i : section.parameters) {
            const fxhost::ParameterInfo& p = parameters[i];
            const char* key = p.name.c_str();
            const std::string text = label(p.name);
            switch (kit::widgetFor(p)) {
            case kit::WidgetKind::Slider: {
                const double range = static_cast<double>(p.maximum) - p.minimum;
                // Gives about a thousand steps across the range: 0..2 steps by 0.002. An empty or
                // reversed range uses 0.001.
                const double step = range > 0 ? range / 1000.0 : 0.001;
                obs_properties_add_float_slider(group, key, text.c_str(), p.minimum, p.maximum, step);
                break;
            }
            case kit::WidgetKind::WholeSlider:
                obs_properties_add_int_slider(group, key, text.c_str(), static_cast<int>(std::lround(p.minimum)),
                                              static_cast<int>(std::lround(p.maximum)), 1);
                break;
            case kit::WidgetKind::Checkbox: obs_properties_add_bool(group, key, text.c_str()); break;
            case kit::WidgetKind::Combo: {
                obs_property_t* list = obs_properties_add_list(group, key, text.c_str(), OBS_COMBO_TYPE_LIST,
                                                               OBS_COMBO_FORMAT_STRING);
                for (const std::string& option : p.options)
                    obs_property_list_add_string(list, option.c_str(), option.c_str());
                break;
            }
            case kit::WidgetKind::Button:
                obs_properties_add_button2(group, key, text.c_str(), buttonClicked, target);
                break;
            case kit::WidgetKind::TextField: obs_properties_add_text(group, key, text.c_str(), OBS_TEXT_DEFAULT); break;
            case kit::WidgetKind::NotShown: break;
            }
        }
        // The group's key comes from sectionKey and its shown title from label, so renaming a
        // section in the locale file leaves its key unchanged.
        obs_properties_add_group(top, sectionKey(section.title).c_str(), label(section.title).c_str(),
                                 OBS_GROUP_NORMAL, group);
    }
    return top;
}

}  // namespace obsfilter
