#pragma once
// Sound into features that can move a parameter: a smoothed level, three
// bands (low below ~200 Hz, mid ~200 Hz to ~2 kHz, high above), onsets
// (beats) and a tempo estimated from them. Mono samples in; callers mix
// channels by averaging. The page's twin (web/site/sound_analysis.js) does
// the same arithmetic in double precision, checked against the same table
// (tests/kit/modulation_cases.json).
#include <cstddef>
#include <vector>

namespace kit {

struct SoundSettings {
    double attack = 0.010;   // seconds for the envelopes to rise
    double release = 0.250;  // seconds for them to fall
    double gain = 1.0;       // applied to |signal| before the envelopes
};

struct SoundFeatures {
    double time = 0.0;  // seconds of sound fed so far
    double level = 0.0, low = 0.0, mid = 0.0, high = 0.0;  // 0..1
    int onsets = 0;                // onsets found so far
    double lastOnsetTime = -1.0;   // seconds, -1 before the first
    double bpm = 0.0;              // 0 while unknown
};

class SoundAnalyser {
public:
    explicit SoundAnalyser(double sampleRate, SoundSettings settings = {});

    // Any block size: the features do not depend on how the samples are split.
    void feed(const float* samples, std::size_t count);
    SoundFeatures features() const;

    // New attack, release or gain from the next sample on; the state stays.
    void setSettings(const SoundSettings& settings);
    const SoundSettings& settings() const { return settings_; }
    double sampleRate() const { return sampleRate_; }

    static constexpr double kHopSeconds = 0.01;
    static constexpr double kOnsetRatio = 1.5;
    static constexpr double kOnsetFloor = 1e-4;
    static constexpr double kOnsetGap = 0.1;
    static constexpr double kAverageRate = 0.1;
    static constexpr std::size_t kTempoOnsets = 16;

private:
    void endHop();
    void estimateTempo();

    double sampleRate_;
    SoundSettings settings_;
    double lowCoefficient_ = 0.0, midCoefficient_ = 0.0;  // a(200), a(2000)
    double attackCoefficient_ = 0.0, releaseCoefficient_ = 0.0;
    double lp200_ = 0.0, lp2000_ = 0.0;
    double envelope_[4] = {0.0, 0.0, 0.0, 0.0};  // level, low, mid, high
    long long samplesFed_ = 0;
    long long hop_ = 1;
    long long inHop_ = 0;
    double hopEnergy_ = 0.0;
    double average_ = 0.0;
    int onsets_ = 0;
    double lastOnsetTime_ = -1.0;
    std::vector<double> onsetTimes_;  // the last kTempoOnsets
    double bpm_ = 0.0;
};

}  // namespace kit
