/*
 * Keeps a BPM and a beat position: advance adds time x BPM / 60 to the position. Taps and sound
 * beats set the BPM and snap the position to the nearest whole beat.
 */
#include "tools/kit/tempo.h"

#include <algorithm>
#include <cmath>

namespace kit {

void Tempo::advance(double seconds) {
    if (seconds > 0.0) beatPosition += seconds * beatsPerMinute / 60.0;
}

void Tempo::setBpm(double bpm) {
    if (std::isfinite(bpm)) beatsPerMinute = std::clamp(bpm, kMinimumBpm, kMaximumBpm);
}

void Tempo::tap(double now) {
    // A gap over 2 s, or a clock that did not advance, starts a fresh series.
    if (!taps.empty() && (now - taps.back() > 2.0 || now <= taps.back())) taps.clear();
    taps.push_back(now);
    if (taps.size() > 8) taps.erase(taps.begin());
    // Four taps spanning 1.5 s give 60 x 3 / 1.5 = 120 BPM.
    if (taps.size() >= 2) setBpm(60.0 * static_cast<double>(taps.size() - 1) / (taps.back() - taps.front()));
    beatPosition = std::round(beatPosition);
}

void Tempo::soundBeat(double soundBpm) {
    if (soundBpm > 0.0) setBpm(soundBpm);
    beatPosition = std::round(beatPosition);
}

double Tempo::barPhase() const {
    const double bar = beatPosition / 4.0;
    return bar - std::floor(bar);
}

}  // namespace kit
