#pragma once
// A host's tempo: a BPM that a tap button or the sound's beats set, and the
// bar phase sent to the plugin with it each frame (four beats to the bar, as
// FFGL hosts count). caldrift-live and the OBS filter keep one.
#include <vector>

namespace kit {

class Tempo {
public:
    explicit Tempo(double bpm = 120.0) : beatsPerMinute(bpm) {}

    // Advances the beat position by a frame's time step.
    void advance(double seconds);
    // A tap at this time (seconds on any steady clock). Two or more taps no
    // more than two seconds apart set the BPM from their mean interval, and
    // each tap puts the beat on its nearest whole beat.
    void tap(double now);
    void setBpm(double bpm);
    // A beat heard in the sound ("follow the sound"): the BPM becomes the
    // sound's when it is known (above 0), and the beat goes to its nearest
    // whole beat, as a tap does.
    void soundBeat(double soundBpm);

    double bpm() const { return beatsPerMinute; }
    double beats() const { return beatPosition; }
    // 0 .. 1 through the current bar.
    double barPhase() const;

    static constexpr double kMinimumBpm = 20.0;
    static constexpr double kMaximumBpm = 300.0;

private:
    double beatsPerMinute;
    double beatPosition = 0.0;
    std::vector<double> taps;
};

}  // namespace kit
