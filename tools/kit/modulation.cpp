/*
 * Checks modulation rows against parameter descriptions and turns sound features into per-frame
 * parameter values and event presses. modulationRefusal is the one check that add and replace
 * share. smoothed_ runs parallel to rows_, index for index, holding each row's smoothed signal
 * between frames. apply sums the smoothed signals per range parameter and clamps the result, and
 * presses beat-driven events when seenOnsets_ shows a new onset. silentFeatures gives the input
 * that lets every row decay to zero.
 */
#include "tools/kit/modulation.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// First parameter with that exact name, or nullptr.
const ModulationTarget* findTarget(const std::vector<ModulationTarget>& parameters, const std::string& name) {
    for (const ModulationTarget& p : parameters)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace

const std::vector<std::string>& modulationSources() {
    static const std::vector<std::string> sources = {"level", "low", "mid", "high", "beat"};
    return sources;
}

bool isModulationSource(const std::string& source) {
    const std::vector<std::string>& sources = modulationSources();
    return std::find(sources.begin(), sources.end(), source) != sources.end();
}

double modulationSignal(const std::string& source, const SoundFeatures& f) {
    if (source == "level") return f.level;
    if (source == "low") return f.low;
    if (source == "mid") return f.mid;
    if (source == "high") return f.high;
    if (source == "beat") {
        // Without any onset yet the pulse is 0.
        if (f.onsets <= 0 || f.lastOnsetTime < 0.0) return 0.0;
        // The pulse is 1 at the onset and about 0.37 after 0.15 s; a time before the onset is
        // clamped to 1.
        const double since = std::max(0.0, f.time - f.lastOnsetTime);
        return std::exp(-since / ModulationSet::kBeatPulseSeconds);
    }
    return 0.0;
}

std::string modulationRefusal(const Modulation& row, const std::vector<ModulationTarget>& parameters) {
    if (!isModulationSource(row.source))
        return "unknown sound source " + inQuotes(row.source) + " (level, low, mid, high or beat); row skipped";
    const ModulationTarget* p = findTarget(parameters, row.parameter);
    if (!p) return "unknown parameter " + inQuotes(row.parameter) + "; row skipped";
    if (p->kind == "event") {
        // Events accept only "beat"; their amount and smoothing are not checked.
        if (row.source != "beat")
            return inQuotes(p->name) + " is an event: only \"beat\" can press it; row skipped";
        return "";
    }
    if (p->kind != "range")
        return inQuotes(p->name) + " is " + (p->kind == "option" || p->kind == "other" ? "an " : "a ") + p->kind +
               " parameter: only ranges and events follow the sound; row skipped";
    if (!std::isfinite(row.amount)) return inQuotes(p->name) + ": the amount is not a number; row skipped";
    // A smoothing of 0 is allowed and means the row follows its signal at once.
    if (!std::isfinite(row.smoothing) || row.smoothing < 0.0)
        return inQuotes(p->name) + ": the smoothing must be 0 or more seconds; row skipped";
    return "";
}

std::string ModulationSet::add(const Modulation& row, const std::vector<ModulationTarget>& parameters) {
    std::string refusal = modulationRefusal(row, parameters);
    if (!refusal.empty()) return refusal;
    rows_.push_back(row);
    // Keeps smoothed_ parallel to rows_; a new row starts from a signal of 0.
    smoothed_.push_back(0.0);
    return "";
}

std::string ModulationSet::replace(std::size_t index, const Modulation& row,
                                   const std::vector<ModulationTarget>& parameters) {
    // The message counts rows from 1.
    if (index >= rows_.size()) return "no row " + std::to_string(index + 1);
    std::string refusal = modulationRefusal(row, parameters);
    if (!refusal.empty()) return refusal;
    // smoothed_[index] is left as it is, so the new row continues from the old row's signal.
    rows_[index] = row;
    return "";
}

void ModulationSet::remove(std::size_t index) {
    if (index >= rows_.size()) return;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    // Erased at the same index to keep the two vectors parallel.
    smoothed_.erase(smoothed_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ModulationSet::clear() {
    rows_.clear();
    smoothed_.clear();
}

ModulationOutput ModulationSet::apply(const std::vector<ModulationTarget>& parameters, const SoundFeatures& features,
                                      double dt) {
    // A new onset since the last frame presses each beat-driven event once;
    // a count that went down means a new analyser: start counting from it.
    const bool newOnset = features.onsets > seenOnsets_;
    seenOnsets_ = features.onsets;

    ModulationOutput out;
    std::vector<double> offsets;
    std::vector<const ModulationTarget*> targets;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Modulation& row = rows_[i];
        const ModulationTarget* p = findTarget(parameters, row.parameter);
        if (!p) continue;
        if (p->kind == "event") {
            if (newOnset && row.source == "beat" &&
                std::find(out.events.begin(), out.events.end(), p->name) == out.events.end())
                out.events.push_back(p->name);
            continue;
        }
        if (p->kind != "range") continue;
        const double s = modulationSignal(row.source, features);
        // Exponential smoothing: with dt 1/60 s and smoothing 0.1 s the rate is 1-exp(-0.167) ≈
        // 0.15; a negative dt gives a rate of 0, so nothing moves.
        const double rate = row.smoothing > 0.0 ? 1.0 - std::exp(-std::max(0.0, dt) / row.smoothing) : 1.0;
        double& smoothed = smoothed_[i];
        smoothed += rate * (s - smoothed);
        if (std::fabs(smoothed) < kQuiet) smoothed = 0.0;

        std::size_t slot = 0;
        while (slot < targets.size() && targets[slot] != p) ++slot;
        if (slot == targets.size()) {
            targets.push_back(p);
            offsets.push_back(0.0);
        }
        offsets[slot] += row.amount * smoothed;
    }
    for (std::size_t slot = 0; slot < targets.size(); ++slot) {
        const ModulationTarget& p = *targets[slot];
        // Accepts a minimum and maximum given in either order.
        const double low = std::min(p.minimum, p.maximum), high = std::max(p.minimum, p.maximum);
        // A base of 0.5 plus an offset of 0.8 on a 0..1 range gives 1.
        out.values.push_back({p.name, std::clamp(p.base + offsets[slot], low, high)});
    }
    return out;
}

SoundFeatures silentFeatures(const SoundFeatures& last) {
    SoundFeatures f = last;
    // Zero signals let the range rows glide back to their bases at their smoothing rates.
    f.level = f.low = f.mid = f.high = 0.0;
    f.lastOnsetTime = -1.0;  // no beat pulse either; the onset count stays, so no event is pressed
    return f;
}

}  // namespace kit
