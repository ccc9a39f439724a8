#pragma once
// Presets in the filter: the kit's preset files (the same the page and
// caldrift-live read and write) loaded into and saved from the filter's
// settings, parameters and "Sound" alike. Properties: a group "Preset" with
// a file to load and the button "Load preset", a file to save to and the
// button "Save preset". A preset's modulation rows fill the slots in order
// (all four are replaced; rows beyond four are left out with a note); its
// "tempo" "follow" chooses "Follow the sound", "tap" (the filter has no tap)
// "None", and saving writes "follow" or "tap" back. Notes go to OBS's log.
#include <string>
#include <vector>

#include <obs-module.h>

#include "host/host.h"

namespace obsfilter {

// Reads the preset file into a change of settings (the caller applies it
// with obs_source_update and releases it). Throws kit::PresetError.
obs_data_t* presetChange(const std::string& path, const fxhost::PluginInfo& plugin,
                         const std::vector<fxhost::ParameterInfo>& parameters, std::vector<std::string>& notes);

// Writes the settings as a preset file. Throws kit::PresetError.
void savePreset(const std::string& path, obs_data_t* settings, const fxhost::PluginInfo& plugin,
                const std::vector<fxhost::ParameterInfo>& parameters);

// The "Preset" group; the buttons act on `filter` (a "Caldrift Fire" source).
void addPresetProperties(obs_properties_t* top, obs_source_t* filter);

}  // namespace obsfilter
