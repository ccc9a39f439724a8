#pragma once
// The plugin's parameters as an OBS filter's settings and properties: a
// slider per range in the parameter's own units, a list per option list
// (stored by its text), a button per event, a check box per switch, a text
// field per text parameter, in sections by the plugin's groups. Labels come
// from the module's locale file, falling back to the plugin's own names.
#include <cstddef>
#include <string>
#include <vector>

#include <obs-module.h>

#include "host/host.h"

namespace obsfilter {

// What one filter's settings ask of the plugin: a value per parameter in
// its own units (texts for text parameters).
struct Values {
    std::vector<float> numbers;
    std::vector<std::string> texts;
};

// The label for a name: the locale file's text under the name's letters
// and digits ("Flame Height" -> FlameHeight), else the name itself.
std::string label(const std::string& name);

void setDefaults(obs_data_t* settings, const std::vector<fxhost::ParameterInfo>& parameters);

// Reads settings into values. A number outside its range is clamped; an
// option text the plugin no longer offers gives the default (and the stored
// text is dropped, so the list shows the default too).
Values readSettings(obs_data_t* settings, const std::vector<fxhost::ParameterInfo>& parameters);

// Buttons call `pressed(data, position)` with the event's position.
using PressCallback = void (*)(void* data, std::size_t position);
obs_properties_t* makeProperties(const std::vector<fxhost::ParameterInfo>& parameters, PressCallback pressed,
                                 void* data);

// The setting name of a group's section in the properties.
std::string sectionKey(const std::string& title);

}  // namespace obsfilter
