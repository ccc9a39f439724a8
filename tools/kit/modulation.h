#pragma once
// Modulation rows: a sound feature moving a parameter around the value the
// panel shows. A row names a source ("level", "low", "mid", "high", "beat"),
// a parameter, an amount in the parameter's own units (negative moves it
// down) and a smoothing time. A range parameter gets
//   clamp(base + sum over its rows of amount * smoothed signal, min, max);
// an event ("Burst", "Clear Fire") can only follow "beat" and is pressed once
// per new onset. The base is always the panel's value, so when the sound
// stops every modulated parameter glides back to exactly its base. The page's
// twin is web/site/modulation.js, checked against the same table
// (tests/kit/modulation_cases.json).
#include <string>
#include <vector>

#include "tools/kit/sound_analysis.h"

namespace kit {

struct Modulation {
    std::string source;     // "level", "low", "mid", "high" or "beat"
    std::string parameter;  // the parameter's name
    double amount = 0.0;    // parameter units at full signal (range parameters)
    double smoothing = 0.0; // seconds (range parameters); 0 follows at once
};

// What a modulation needs to know of a parameter this frame. `kind` is
// "range" (standard, integer and position parameters), "event", or what
// cannot be modulated: "option", "toggle", "text", "colour".
struct ModulationTarget {
    std::string name;
    std::string kind;
    double minimum = 0.0, maximum = 1.0;
    double base = 0.0;  // the panel's value, in the parameter's own units
};

struct ModulatedValue {
    std::string parameter;
    double value = 0.0;
};

struct ModulationOutput {
    std::vector<ModulatedValue> values;  // every modulated range parameter, in the order of its first row
    std::vector<std::string> events;     // events to press this frame, each once
};

// The five source texts, as rows and presets spell them.
const std::vector<std::string>& modulationSources();
bool isModulationSource(const std::string& source);

// The row's signal in 0..1 for these features: the feature's value, or for
// "beat" a pulse exp(-(time - lastOnsetTime) / 0.15), 0 before the first onset.
double modulationSignal(const std::string& source, const SoundFeatures& features);

// Why the row cannot drive one of these parameters, or "" when it can.
std::string modulationRefusal(const Modulation& row, const std::vector<ModulationTarget>& parameters);

class ModulationSet {
public:
    // Adds the row when it can drive one of the parameters; otherwise returns
    // the note saying why (nothing added). "" when added.
    std::string add(const Modulation& row, const std::vector<ModulationTarget>& parameters);
    // Replaces row `index` (its smoothed state stays); the note as for add.
    std::string replace(std::size_t index, const Modulation& row, const std::vector<ModulationTarget>& parameters);
    void remove(std::size_t index);
    void clear();

    const std::vector<Modulation>& rows() const { return rows_; }
    bool empty() const { return rows_.empty(); }

    // One frame, dt seconds after the last: advances every row's smoothing
    // and returns the values to send and the events to press. Rows whose
    // parameter is not among `parameters` are left out this frame.
    ModulationOutput apply(const std::vector<ModulationTarget>& parameters, const SoundFeatures& features, double dt);

    static constexpr double kBeatPulseSeconds = 0.15;
    // A smoothed signal below this is taken as 0, so a parameter whose sound
    // has stopped returns to exactly its base rather than ever nearer to it.
    static constexpr double kQuiet = 1e-6;

private:
    std::vector<Modulation> rows_;
    std::vector<double> smoothed_;
    int seenOnsets_ = 0;
};

// The features of no sound: no level, no bands, no beat pulse; the onset
// count and tempo as they were. What a program feeds the rows while its
// sound is off, so every parameter glides back to its base.
SoundFeatures silentFeatures(const SoundFeatures& last);

}  // namespace kit
