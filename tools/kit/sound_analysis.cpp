/*
 * Turns mono samples into envelopes, onsets and a tempo. For each sample, feed runs two one-pole
 * low-pass filters, splits the signal into full, low, mid and high, and follows each part with an
 * attack/release envelope. Every hop_ samples, endHop compares the hop's mean energy with a
 * running average to find onsets, then re-estimates the tempo from their times. features only
 * reads this state.
 */
#include "tools/kit/sound_analysis.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

constexpr double kPi = 3.14159265358979323846;

double lowPassCoefficient(double frequency, double sampleRate) {
    // One-pole coefficient: for 200 Hz at 48 kHz it is 1 - e^-0.02618 ≈ 0.0258.
    return 1.0 - std::exp(-2.0 * kPi * frequency / sampleRate);
}

double followerCoefficient(double seconds, double sampleRate) {
    // After `seconds` the envelope has covered about 63% of a step. An attack of 0.010 s at 48 kHz
    // gives about 1/480 ≈ 0.00208, and a zero time gives 1, an instant follow.
    return 1.0 - std::exp(-1.0 / (seconds * sampleRate));
}

}  // namespace

SoundAnalyser::SoundAnalyser(double sampleRate, SoundSettings settings) : sampleRate_(sampleRate) {
    lowCoefficient_ = lowPassCoefficient(200.0, sampleRate_);
    midCoefficient_ = lowPassCoefficient(2000.0, sampleRate_);
    // 10 ms hops, at least one sample: 480 samples at 48 kHz, 441 at 44.1 kHz.
    hop_ = std::max<long long>(1, std::llround(sampleRate_ * kHopSeconds));
    setSettings(settings);
}

void SoundAnalyser::setSettings(const SoundSettings& settings) {
    settings_ = settings;
    attackCoefficient_ = followerCoefficient(settings_.attack, sampleRate_);
    releaseCoefficient_ = followerCoefficient(settings_.release, sampleRate_);
}

void SoundAnalyser::feed(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const double x = samples[i];
        lp200_ += lowCoefficient_ * (x - lp200_);
        lp2000_ += midCoefficient_ * (x - lp2000_);
        // Mid is the band between the two filters; high is what lies above the 2 kHz one.
        const double signals[4] = {x, lp200_, lp2000_ - lp200_, x - lp2000_};
        for (int k = 0; k < 4; ++k) {
            const double v = std::fabs(signals[k]) * settings_.gain;
            double& env = envelope_[k];
            // A rising input uses the attack coefficient and a falling one the release
            // coefficient.
            env += (v > env ? attackCoefficient_ : releaseCoefficient_) * (v - env);
        }
        ++samplesFed_;
        hopEnergy_ += x * x;
        // inHop_ carries over between calls, so hops do not depend on block boundaries.
        if (++inHop_ == hop_) endHop();
    }
}

void SoundAnalyser::endHop() {
    const double energy = hopEnergy_ / static_cast<double>(hop_);
    const double now = static_cast<double>(samplesFed_) / sampleRate_;
    const bool rested = lastOnsetTime_ < 0.0 || now - lastOnsetTime_ >= kOnsetGap;
    // With an average of 0.02, an onset needs an energy above 1.5 x 0.02 + 0.0001 = 0.0301.
    if (energy > kOnsetRatio * average_ + kOnsetFloor && rested) {
        ++onsets_;
        lastOnsetTime_ = now;
        onsetTimes_.push_back(now);
        if (onsetTimes_.size() > kTempoOnsets) onsetTimes_.erase(onsetTimes_.begin());
        estimateTempo();
    }
    // The average is updated after the test, so a hop is never compared with itself.
    average_ += kAverageRate * (energy - average_);
    hopEnergy_ = 0.0;
    inHop_ = 0;
}

// Intervals folded into 60..180 BPM, so a beat missed or doubled still
// counts; the median keeps one stray onset from moving the tempo.
void SoundAnalyser::estimateTempo() {
    std::vector<double> intervals;
    for (std::size_t i = 1; i < onsetTimes_.size(); ++i) {
        double interval = onsetTimes_[i] - onsetTimes_[i - 1];
        // Also skips NaN.
        if (!(interval > 0.0)) continue;
        while (interval < 60.0 / 180.0) interval *= 2.0;
        while (interval >= 60.0 / 60.0) interval /= 2.0;
        intervals.push_back(interval);
    }
    // At least three positive intervals, which means four or more onsets, are needed.
    if (intervals.size() < 3) {
        bpm_ = 0.0;
        return;
    }
    std::sort(intervals.begin(), intervals.end());
    const std::size_t n = intervals.size();
    const double median = n % 2 == 1 ? intervals[n / 2] : (intervals[n / 2 - 1] + intervals[n / 2]) / 2.0;
    bpm_ = 60.0 / median;
}

SoundFeatures SoundAnalyser::features() const {
    SoundFeatures f;
    f.time = static_cast<double>(samplesFed_) / sampleRate_;
    // The gain can push an envelope above 1, so each output is capped.
    f.level = std::min(1.0, envelope_[0]);
    f.low = std::min(1.0, envelope_[1]);
    f.mid = std::min(1.0, envelope_[2]);
    f.high = std::min(1.0, envelope_[3]);
    f.onsets = onsets_;
    f.lastOnsetTime = lastOnsetTime_;
    f.bpm = bpm_;
    return f;
}

}  // namespace kit
