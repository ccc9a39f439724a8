#pragma once
// The filter's "Sound" properties and settings: which OBS source it listens
// to ("None" by default), the analyser's gain, attack and release, the
// tempo ("None": the plugin gets no tempo; "Follow the sound": each beat
// heard sets the BPM to the sound's and the beat to its nearest whole beat,
// and every frame sends the plugin setBeat), and four modulation slots. OBS properties have no tables whose rows a user adds, so
// each slot is a fixed group of four fields (sound source, parameter, amount,
// smoothing); a slot whose sound source or parameter is "None" is unused.
//
// Setting keys: "sound.source", "sound.gain", "sound.attack",
// "sound.release", "sound.tempo" ("" or "follow"), and "sound.rowN.source", "sound.rowN.parameter",
// "sound.rowN.amount", "sound.rowN.smoothing" for N = 1..4.
#include <string>
#include <vector>

#include <obs-module.h>

#include "host/host.h"
#include "tools/kit/modulation.h"
#include "tools/obs/sound_input.h"

namespace obsfilter {

constexpr int kModulationSlots = 4;

struct SoundValues {
    SoundChoice choice;
    std::vector<kit::Modulation> rows;  // the slots in use, in order
    bool followTempo = false;           // "sound.tempo" is "follow"
};

void setSoundDefaults(obs_data_t* settings);
SoundValues readSoundSettings(obs_data_t* settings);

// The "Sound" group, added to the filter's properties. The parameter lists
// offer the plugin's range parameters and its events (a beat presses an
// event); a slot's amount slider spans minus to plus the chosen parameter's
// range, and is hidden, with the smoothing, for an event.
void addSoundProperties(obs_properties_t* top, const std::vector<fxhost::ParameterInfo>& parameters);

// The slot keys, for the tests and the docs: "sound.row<slot>.<field>".
std::string slotKey(int slot, const char* field);

}  // namespace obsfilter
