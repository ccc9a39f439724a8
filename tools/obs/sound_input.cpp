#include "tools/obs/sound_input.h"

#include "tools/kit/modulation.h"

#include <vector>

#include <util/platform.h>

namespace obsfilter {

// One listening: a source's audio into one analyser. Used by the audio
// thread only, between adding and removing the callback (libobs calls a
// source's capture callbacks under a lock its removal takes too).
struct SoundInput::Listener {
    Listener(double sampleRate, const kit::SoundSettings& settings, std::size_t channels, std::uint64_t id,
             Latest<SoundSnapshot>& out)
        : analyser(sampleRate, settings), channels(channels), id(id), out(out) {}
    kit::SoundAnalyser analyser;
    std::size_t channels;
    std::uint64_t id;
    Latest<SoundSnapshot>& out;
    std::vector<float> mono;
};

SoundInput::SoundInput() = default;
SoundInput::~SoundInput() { stop(); }

void SoundInput::captured(void* param, obs_source_t*, const audio_data* audio, bool muted) {
    auto* l = static_cast<Listener*>(param);
    if (!audio || audio->frames == 0) return;
    // libobs hands its sources' audio on as float planes, one per channel.
    l->mono.assign(audio->frames, 0.0f);
    if (!muted) {
        std::size_t planes = 0;
        for (std::size_t c = 0; c < l->channels && c < MAX_AV_PLANES; ++c) {
            const auto* plane = reinterpret_cast<const float*>(audio->data[c]);
            if (!plane) continue;
            ++planes;
            for (std::uint32_t i = 0; i < audio->frames; ++i) l->mono[i] += plane[i];
        }
        if (planes > 1)
            for (float& x : l->mono) x /= static_cast<float>(planes);
    }
    // A muted source is silence to the fire, as it is to the audience.
    l->analyser.feed(l->mono.data(), l->mono.size());
    SoundSnapshot snapshot;
    snapshot.features = l->analyser.features();
    snapshot.madeNanoseconds = os_gettime_ns();
    snapshot.listening = l->id;
    l->out.publish(snapshot);
}

bool SoundInput::attach() {
    if (choice.source.empty()) return false;
    obs_source_t* source = obs_get_source_by_name(choice.source.c_str());
    if (!source) return false;
    const bool audible = (obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) != 0 && !obs_source_removed(source);
    obs_audio_info info = {};
    if (!audible || !obs_get_audio_info(&info) || info.samples_per_sec == 0) {
        obs_source_release(source);
        return false;
    }
    listener = std::make_unique<Listener>(static_cast<double>(info.samples_per_sec), choice.settings,
                                          get_audio_channels(info.speakers), ++listenings, latest);
    weak = obs_source_get_weak_source(source);
    listeningNow.store(listener->id, std::memory_order_release);
    obs_source_add_audio_capture_callback(source, captured, listener.get());
    obs_source_release(source);
    return true;
}

void SoundInput::detach() {
    listeningNow.store(0, std::memory_order_release);
    if (weak) {
        // A source already gone took its callbacks with it.
        if (obs_source_t* source = obs_weak_source_get_source(weak)) {
            obs_source_remove_audio_capture_callback(source, captured, listener.get());
            obs_source_release(source);
        }
        obs_weak_source_release(weak);
        weak = nullptr;
    }
    listener.reset();
}

void SoundInput::choose(const SoundChoice& wanted) {
    std::lock_guard<std::mutex> guard(control);
    if (wanted == choice && (listener || wanted.source.empty())) return;
    detach();
    choice = wanted;
    attach();
    nextTry = os_gettime_ns() + 1000000000ull;
}

void SoundInput::retry(std::uint64_t now) {
    std::unique_lock<std::mutex> guard(control, std::try_to_lock);
    if (!guard.owns_lock() || choice.source.empty() || now < nextTry) return;
    nextTry = now + 1000000000ull;
    if (weak) {
        // Still there (maybe renamed): keep listening. A removed source
        // lingers while something holds it, sending nothing: let it go.
        obs_source_t* source = obs_weak_source_get_source(weak);
        const bool alive = source && !obs_source_removed(source);
        if (source) obs_source_release(source);
        if (alive) return;
        detach();
    }
    attach();
}

void SoundInput::stop() {
    std::lock_guard<std::mutex> guard(control);
    detach();
    choice = SoundChoice{};
}

kit::SoundFeatures SoundInput::features(std::uint64_t now) {
    SoundSnapshot next;
    if (latest.take(next)) {
        if (next.listening != current.listening) onsetsBefore += current.features.onsets;
        current = next;
    }
    kit::SoundFeatures f = current.features;
    f.onsets += onsetsBefore;
    const std::uint64_t listening = listeningNow.load(std::memory_order_acquire);
    const double quiet = now > current.madeNanoseconds ? (now - current.madeNanoseconds) * 1e-9 : 0.0;
    heard = listening != 0 && current.listening == listening && quiet < kQuietAfter;
    // Silence: every level and the beat's pulse 0, the onsets counted so far.
    return heard ? f : kit::silentFeatures(f);
}

}  // namespace obsfilter
