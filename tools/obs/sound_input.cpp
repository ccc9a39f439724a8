#include "tools/obs/sound_input.h"

#include <vector>

#include <util/platform.h>

#include "tools/kit/modulation.h"

namespace obsfilter {

// One listening: a source's audio into one analyser, and the features out.
// The analyser is used by the audio thread only, between adding and
// removing the callback (libobs calls a source's capture callbacks under a
// lock its removal takes too); `out` has that thread as its one writer and
// the video thread as its one reader. Deleted by the last of the filter and
// the source's "destroy" signal to be done with it.
struct SoundInput::Link {
    Link(double sampleRate, const kit::SoundSettings& settings, std::size_t channels, std::uint64_t id)
        : analyser(sampleRate, settings), channels(channels), id(id) {}
    kit::SoundAnalyser analyser;
    std::size_t channels;
    std::uint64_t id;
    std::vector<float> mono;
    Latest<SoundSnapshot> out;

    // Which sides are done with it.
    std::mutex lock;
    bool filterDone = false, sourceDone = false;
    // Marks one side done; true when the other was already: delete it then.
    bool done(bool Link::*side) {
        std::lock_guard<std::mutex> guard(lock);
        this->*side = true;
        return filterDone && sourceDone;
    }
};

SoundInput::SoundInput() = default;
SoundInput::~SoundInput() { stop(); }

void SoundInput::captured(void* param, obs_source_t*, const audio_data* audio, bool muted) {
    auto* l = static_cast<Link*>(param);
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

// The source's "destroy" signal: the source is still whole, its audio may
// still come until its own destroy callback has run.
void SoundInput::sourceDestroyed(void* param, calldata_t* call) {
    auto* l = static_cast<Link*>(param);
    auto* source = static_cast<obs_source_t*>(calldata_ptr(call, "source"));
    if (source) obs_source_remove_audio_capture_callback(source, captured, l);
    if (l->done(&Link::sourceDone)) delete l;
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
    link = new Link(static_cast<double>(info.samples_per_sec), choice.settings, get_audio_channels(info.speakers),
                    ++listenings);
    weak = obs_source_get_weak_source(source);
    signal_handler_connect(obs_source_get_signal_handler(source), "destroy", sourceDestroyed, link);
    obs_source_add_audio_capture_callback(source, captured, link);
    obs_source_release(source);
    return true;
}

void SoundInput::detach() {
    if (!link) return;
    if (obs_source_t* source = obs_weak_source_get_source(weak)) {
        // It lives, and cannot go while held: take everything back.
        signal_handler_disconnect(obs_source_get_signal_handler(source), "destroy", sourceDestroyed, link);
        obs_source_remove_audio_capture_callback(source, captured, link);
        obs_source_release(source);
        delete link;
    } else if (link->done(&Link::filterDone)) {
        // Its destroy signal came and took the callback away.
        delete link;
    }
    // Otherwise it is being destroyed and its destroy signal, still to
    // come, removes the callback and deletes the link.
    link = nullptr;
    obs_weak_source_release(weak);
    weak = nullptr;
}

void SoundInput::choose(const SoundChoice& wanted) {
    std::lock_guard<std::mutex> guard(control);
    if (wanted == choice && (link || wanted.source.empty())) return;
    detach();
    choice = wanted;
    attach();
    nextTry = os_gettime_ns() + 1000000000ull;
}

void SoundInput::retry(std::uint64_t now) {
    std::unique_lock<std::mutex> guard(control, std::try_to_lock);
    if (!guard.owns_lock() || choice.source.empty() || now < nextTry) return;
    nextTry = now + 1000000000ull;
    if (link) {
        // Still there (maybe renamed): keep listening. A deleted source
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

void SoundInput::renamed(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> guard(control);
    if (!from.empty() && choice.source == from) choice.source = to;
}

kit::SoundFeatures SoundInput::features(std::uint64_t now) {
    SoundSnapshot next;
    if (link && link->out.take(next)) {
        if (next.listening != current.listening) onsetsBefore += current.features.onsets;
        current = next;
    }
    kit::SoundFeatures f = current.features;
    f.onsets += onsetsBefore;
    const double quiet = now > current.madeNanoseconds ? (now - current.madeNanoseconds) * 1e-9 : 0.0;
    heard = link && current.listening == link->id && quiet < kQuietAfter;
    return heard ? f : kit::silentFeatures(f);
}

}  // namespace obsfilter
