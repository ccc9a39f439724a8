// The sound model against the table it shares with the page's JavaScript
// twin: tests/kit/modulation_cases.json. How to read the table (the twin's
// reader does the same):
//
// "analyser": each case runs one SoundAnalyser(sampleRate, settings) over a
//   signal made from "signal" segments, played in order, each lasting
//   round(seconds*sampleRate) samples with j counting from its start:
//     {"kind": "silence"}                               0
//     {"kind": "sine", amplitude, frequency}            amplitude*sin(2*pi*frequency*j/sampleRate)
//     {"kind": "clicks", amplitude, frequency, bpm, clickSeconds}
//         click i starts at round(i*60/bpm*sampleRate), lasts
//         round(clickSeconds*sampleRate) samples (cut at the segment's end),
//         its sample m is amplitude*sin(2*pi*frequency*m/sampleRate); 0 elsewhere.
//   Samples are computed in double, then stored as 32-bit floats.
//   "expect": checkpoints {at: seconds, feature: [min, max], ...}: the
//   features after round(at*sampleRate) samples lie within the bounds (which
//   the case's "why" reasons from the signal).
//   "reference": at the same checkpoints every feature as an independent
//   transcription of the model computed it: numbers within tolerance.reference
//   (relative; absolute below 1e-12), onsets exactly.
//   "blocks": the run is repeated feeding blocks of each size; every
//   checkpoint's features are identical whatever the size.
// "modulation": each case adds "rows" to one ModulationSet against
//   "parameters" ({name, kind, minimum, maximum, base}); a row marked
//   "refused" must be refused with a note containing "noteMentions". Then
//   "frames" call apply(parameters, features, dt) in order (missing feature
//   keys: 0, lastOnsetTime -1); a frame may replace the parameter list
//   ("parameters") or some bases ("base") from then on, and repeat the call
//   ("repeat" times, the last output checked). "values" is exactly the set of
//   parameters returned, each within tolerance.values (== with "exact"), and
//   "events" the events pressed, in order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/kit/modulation.h"
#include "tools/kit/sound_analysis.h"

namespace {

using Json = nlohmann::json;
constexpr double kPi = 3.14159265358979323846;

const Json& cases() {
    static const Json table = [] {
        std::ifstream file(CALDRIFT_MODULATION_CASES);
        if (!file) throw std::runtime_error("cannot read " CALDRIFT_MODULATION_CASES);
        return Json::parse(file);
    }();
    return table;
}

std::vector<float> makeSignal(double sampleRate, const Json& segments) {
    std::vector<float> out;
    for (const Json& segment : segments) {
        const long long n = std::llround(segment["seconds"].get<double>() * sampleRate);
        const std::string kind = segment["kind"];
        std::vector<double> part(static_cast<std::size_t>(n), 0.0);
        if (kind == "sine") {
            const double a = segment["amplitude"], f = segment["frequency"];
            for (long long j = 0; j < n; ++j) part[j] = a * std::sin(2.0 * kPi * f * j / sampleRate);
        } else if (kind == "clicks") {
            const double a = segment["amplitude"], f = segment["frequency"], bpm = segment["bpm"];
            const long long length = std::llround(segment["clickSeconds"].get<double>() * sampleRate);
            for (long long i = 0;; ++i) {
                const long long start = std::llround(i * 60.0 / bpm * sampleRate);
                if (start >= n) break;
                for (long long m = 0; m < length && start + m < n; ++m)
                    part[start + m] = a * std::sin(2.0 * kPi * f * m / sampleRate);
            }
        } else if (kind != "silence") {
            ADD_FAILURE() << "unknown signal kind " << kind;
        }
        for (double x : part) out.push_back(static_cast<float>(x));
    }
    return out;
}

double feature(const kit::SoundFeatures& f, const std::string& name) {
    if (name == "time") return f.time;
    if (name == "level") return f.level;
    if (name == "low") return f.low;
    if (name == "mid") return f.mid;
    if (name == "high") return f.high;
    if (name == "onsets") return f.onsets;
    if (name == "lastOnsetTime") return f.lastOnsetTime;
    if (name == "bpm") return f.bpm;
    ADD_FAILURE() << "unknown feature " << name;
    return NAN;
}

const char* kFeatures[] = {"time", "level", "low", "mid", "high", "onsets", "lastOnsetTime", "bpm"};

// The features at each checkpoint, feeding `block` samples at a time.
std::vector<kit::SoundFeatures> run(const Json& c, const std::vector<float>& signal, std::size_t block) {
    const double rate = c["sampleRate"];
    kit::SoundSettings settings;
    if (c.contains("settings")) {
        settings.attack = c["settings"].value("attack", settings.attack);
        settings.release = c["settings"].value("release", settings.release);
        settings.gain = c["settings"].value("gain", settings.gain);
    }
    kit::SoundAnalyser analyser(rate, settings);
    std::vector<kit::SoundFeatures> out;
    std::size_t position = 0;
    for (const Json& checkpoint : c["expect"]) {
        const std::size_t end = static_cast<std::size_t>(std::llround(checkpoint["at"].get<double>() * rate));
        EXPECT_LE(end, signal.size());
        while (position < end) {
            const std::size_t count = std::min(block, end - position);
            analyser.feed(signal.data() + position, count);
            position += count;
        }
        out.push_back(analyser.features());
    }
    return out;
}

TEST(SoundModelCases, AnalyserFeaturesLieWithinTheirReasonedBoundsAndMatchTheReference) {
    const double tolerance = cases()["tolerance"]["reference"];
    for (const Json& c : cases()["analyser"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::vector<float> signal = makeSignal(c["sampleRate"], c["signal"]);
        const std::vector<kit::SoundFeatures> got = run(c, signal, 4096);
        ASSERT_EQ(got.size(), c["expect"].size());
        ASSERT_EQ(c["reference"].size(), c["expect"].size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            const Json& expect = c["expect"][k];
            SCOPED_TRACE("at " + expect["at"].dump());
            for (const auto& bound : expect.items()) {
                if (bound.key() == "at") continue;
                const double value = feature(got[k], bound.key());
                EXPECT_GE(value, bound.value()[0].get<double>()) << bound.key();
                EXPECT_LE(value, bound.value()[1].get<double>()) << bound.key();
            }
            const Json& reference = c["reference"][k];
            for (const char* name : kFeatures) {
                const double want = reference[name], value = feature(got[k], name);
                if (std::string(name) == "onsets")
                    EXPECT_EQ(value, want) << name;
                else
                    EXPECT_NEAR(value, want, std::max(1e-12, tolerance * std::fabs(want))) << name;
            }
        }
    }
}

TEST(SoundModelCases, AnalyserFeaturesDoNotDependOnTheBlockSize) {
    for (const Json& c : cases()["analyser"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::vector<float> signal = makeSignal(c["sampleRate"], c["signal"]);
        const std::vector<kit::SoundFeatures> whole = run(c, signal, signal.size());
        for (const Json& block : c["blocks"]) {
            SCOPED_TRACE("blocks of " + block.dump());
            const std::vector<kit::SoundFeatures> got = run(c, signal, block.get<std::size_t>());
            for (std::size_t k = 0; k < got.size(); ++k)
                for (const char* name : kFeatures) EXPECT_EQ(feature(got[k], name), feature(whole[k], name)) << name;
        }
    }
}

std::vector<kit::ModulationTarget> targets(const Json& list) {
    std::vector<kit::ModulationTarget> out;
    for (const Json& p : list)
        out.push_back({p["name"], p["kind"], p.value("minimum", 0.0), p.value("maximum", 1.0), p.value("base", 0.0)});
    return out;
}

kit::SoundFeatures frameFeatures(const Json& f) {
    kit::SoundFeatures out;
    out.time = f.value("time", 0.0);
    out.level = f.value("level", 0.0);
    out.low = f.value("low", 0.0);
    out.mid = f.value("mid", 0.0);
    out.high = f.value("high", 0.0);
    out.onsets = f.value("onsets", 0);
    out.lastOnsetTime = f.value("lastOnsetTime", -1.0);
    out.bpm = f.value("bpm", 0.0);
    return out;
}

TEST(SoundModelCases, ModulationRowsGiveTheTablesValuesAndEvents) {
    const double tolerance = cases()["tolerance"]["values"];
    for (const Json& c : cases()["modulation"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        std::vector<kit::ModulationTarget> parameters = targets(c["parameters"]);
        kit::ModulationSet set;
        for (const Json& r : c["rows"]) {
            const kit::Modulation row{r["source"], r["parameter"], r.value("amount", 0.0), r.value("smoothing", 0.0)};
            const std::string note = set.add(row, parameters);
            if (r.value("refused", false)) {
                EXPECT_NE(note.find(r["noteMentions"].get<std::string>()), std::string::npos) << note;
            } else {
                EXPECT_EQ(note, "") << r.dump();
            }
        }
        int number = 0;
        for (const Json& frame : c["frames"]) {
            SCOPED_TRACE("frame " + std::to_string(++number));
            if (frame.contains("parameters")) parameters = targets(frame["parameters"]);
            if (frame.contains("base"))
                for (kit::ModulationTarget& p : parameters)
                    if (frame["base"].contains(p.name)) p.base = frame["base"][p.name];
            kit::ModulationOutput out;
            for (int i = 0; i < frame.value("repeat", 1); ++i)
                out = set.apply(parameters, frameFeatures(frame["features"]), frame["dt"]);
            std::map<std::string, double> values;
            for (const kit::ModulatedValue& v : out.values) values[v.parameter] = v.value;
            EXPECT_EQ(values.size(), frame["values"].size());
            for (const auto& want : frame["values"].items()) {
                ASSERT_TRUE(values.count(want.key())) << want.key();
                if (frame.value("exact", false))
                    EXPECT_EQ(values[want.key()], want.value().get<double>()) << want.key();
                else
                    EXPECT_NEAR(values[want.key()], want.value().get<double>(), tolerance) << want.key();
            }
            EXPECT_EQ(out.events, frame["events"].get<std::vector<std::string>>());
        }
    }
}

// The table's constants are the model's: a reader that changed one would
// still pass its own cases by luck.
TEST(SoundModelCases, TableConstantsAreTheModels) {
    const Json& k = cases()["constants"];
    EXPECT_EQ(k["hopSeconds"].get<double>(), kit::SoundAnalyser::kHopSeconds);
    EXPECT_EQ(k["onsetRatio"].get<double>(), kit::SoundAnalyser::kOnsetRatio);
    EXPECT_EQ(k["onsetFloor"].get<double>(), kit::SoundAnalyser::kOnsetFloor);
    EXPECT_EQ(k["onsetGapSeconds"].get<double>(), kit::SoundAnalyser::kOnsetGap);
    EXPECT_EQ(k["averageRate"].get<double>(), kit::SoundAnalyser::kAverageRate);
    EXPECT_EQ(k["tempoOnsets"].get<std::size_t>(), kit::SoundAnalyser::kTempoOnsets);
    EXPECT_EQ(k["beatPulseSeconds"].get<double>(), kit::ModulationSet::kBeatPulseSeconds);
    EXPECT_EQ(k["quiet"].get<double>(), kit::ModulationSet::kQuiet);
    EXPECT_EQ(kit::modulationSources(), (std::vector<std::string>{"level", "low", "mid", "high", "beat"}));
}

}  // namespace
