#pragma once
// Presets: every parameter value of one plugin as a small JSON file, so a
// look tuned live in caldrift-live renders exactly the same in
// caldrift-render. Values are in each parameter's own units, option lists
// by their texts, text parameters as text; events are not state and are
// left out. The plugin's name and id are recorded:
//
//   { "format": "caldrift-preset", "version": 1,
//     "plugin": { "name": "ZEV FX Caldrift", "id": "QZCD" },
//     "parameters": { "Style": "Blue Gas", "Threshold": 0.65, ... } }
//
// Programs that follow sound add two optional sections, which older readers
// ignore (the version stays 1):
//
//     "modulations": [ { "source": "low", "parameter": "Intensity", "amount": 0.5, "smoothing": 0.1 },
//                      { "source": "beat", "parameter": "Burst" } ],
//     "sound": { "attack": 0.01, "release": 0.25, "gain": 1.0, "tempo": "follow" }
//
// "tempo" is "follow" (the sound's tempo sets the host's) or "tap".
//
// Loading is all or nothing for the file itself (text that is not such a
// JSON document changes nothing) and forgiving inside it: a preset of
// another plugin, unknown names or unusable values are reported in notes
// and what matches is loaded.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/kit/modulation.h"
#include "tools/kit/sound_analysis.h"

namespace kit {

class PresetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One parameter value as a host sends it: a number in the parameter's own
// units (for option lists the element's value), or text for text parameters.
struct ParameterSetting {
    std::uint32_t index = 0;
    float value = 0.0f;
    std::string text;
};

// The "modulations" and "sound" sections. `present` says whether the preset
// had them (a preset without them leaves a program's sound as it was).
struct SoundPreset {
    bool hasModulations = false;
    std::vector<Modulation> modulations;
    bool hasSound = false;
    SoundSettings settings;
    std::string tempo = "tap";  // "tap" or "follow"
};

// The JSON text of a preset. `values` holds the current value of some or all
// parameters (by index); events are skipped. With `sound`, its sections are
// written too (an event row as source and parameter only).
std::string presetToJson(const fxhost::PluginInfo& plugin, const std::vector<fxhost::ParameterInfo>& parameters,
                         const std::vector<ParameterSetting>& values, const SoundPreset* sound = nullptr);

struct PresetContents {
    std::vector<ParameterSetting> settings;  // what matched, in the plugin's parameter order
    std::vector<std::string> notes;          // what did not, one line each
    SoundPreset sound;                       // the rows that can drive this plugin's parameters
};

// How the kit's modulation rows see a host's parameter: "range" for
// standard, integer and position parameters, "event", or "option",
// "toggle", "text", "colour" (which cannot follow the sound).
std::string modulationKind(const fxhost::ParameterInfo& parameter);

// Reads a preset's text for this plugin. Throws PresetError when the text is
// not JSON or not a preset; `source` names the file in messages.
PresetContents presetFromJson(const std::string& text, const fxhost::PluginInfo& plugin,
                              const std::vector<fxhost::ParameterInfo>& parameters,
                              const std::string& source = "preset");

// The instance's current values of every parameter but events.
std::vector<ParameterSetting> currentSettings(const fxhost::Instance& instance);

// Sends the settings to the instance (code 8).
void applySettings(fxhost::Instance& instance, const std::vector<ParameterSetting>& settings);

// Whole-file forms. Loading reads and checks the file before the instance is
// touched; saving writes a temporary file beside the target and renames it,
// so a failed save leaves any older file as it was. Both throw PresetError.
PresetContents loadPresetFile(const std::string& path, fxhost::Instance& instance);
void savePresetFile(const std::string& path, const fxhost::Instance& instance, const SoundPreset* sound = nullptr);
// The same with the values given (a program whose sound moves parameters
// saves the values its panel shows, not the moved ones).
void savePresetFile(const std::string& path, const fxhost::PluginLibrary& plugin,
                    const std::vector<ParameterSetting>& values, const SoundPreset* sound = nullptr);

}  // namespace kit
