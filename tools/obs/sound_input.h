#pragma once
// The sound a "Caldrift Fire" filter listens to: an OBS source's audio,
// taken through libobs' audio capture callback. The callback runs in the
// thread that hands the source's audio to libobs (a media source's decoder,
// a capture device's reader), never in the video thread: it mixes the
// channels to mono, runs the analyser there and publishes the features. The
// video thread takes the latest features without a lock it could wait on
// (a triple buffer of atomics), so a slow or stuck audio thread never holds
// up a frame.
//
// The source is held by a weak reference and found by its name, as OBS's
// own filters name other sources: one that is gone (deleted, or not made
// yet when a scene collection loads) is looked for again now and then, and
// a source that sends nothing for a while counts as silent.
//
// Ending a listening is safe whichever goes first. While the source lives
// (a reference can be had), the filter removes its callback itself. Once
// the source's last reference is gone it is being destroyed, and may still
// hand on audio until its own destroy callback has run (a filter listening
// to its own parent is destroyed before that): its "destroy" signal, which
// comes first, removes the callback. The listening's state lives apart
// from the filter and goes when both sides are done with it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <obs.h>

#include "tools/kit/sound_analysis.h"

namespace obsfilter {

// The latest value from one writer thread to one reader thread, neither of
// which ever waits: the writer fills its own slot and swaps it with the
// middle one; the reader swaps the middle one for its own when it is new.
template <class T>
class Latest {
public:
    // Writer thread only.
    void publish(const T& value) {
        slots[back] = value;
        back = middle.exchange(back | kFresh, std::memory_order_acq_rel) & kIndex;
    }
    // Reader thread only: true (and `value` set) when something new came.
    bool take(T& value) {
        if (!(middle.load(std::memory_order_acquire) & kFresh)) return false;
        front = middle.exchange(front, std::memory_order_acq_rel) & kIndex;
        value = slots[front];
        return true;
    }

private:
    static constexpr unsigned kIndex = 3, kFresh = 4;
    T slots[3] = {};
    std::atomic<unsigned> middle{1};
    unsigned back = 0;   // the writer's
    unsigned front = 2;  // the reader's
};

// What the audio side publishes: the analyser's features, when they were
// made (os_gettime_ns) and which listening they came from.
struct SoundSnapshot {
    kit::SoundFeatures features{};
    std::uint64_t madeNanoseconds = 0;
    std::uint64_t listening = 0;
};

// What the filter's sound settings ask for.
struct SoundChoice {
    std::string source;  // an OBS source's name; "" for none
    kit::SoundSettings settings{};
    bool operator==(const SoundChoice& o) const {
        return source == o.source && settings.attack == o.settings.attack &&
               settings.release == o.settings.release && settings.gain == o.settings.gain;
    }
};

class SoundInput {
public:
    SoundInput();
    ~SoundInput();
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;

    // Listens to another source, or to none. From the thread that updates
    // the filter (OBS's video thread, or its creator before the first frame).
    void choose(const SoundChoice& choice);
    // Called each frame by the video thread: looks for a chosen source that
    // is gone (at most once a second). Takes libobs' source list lock, which
    // the video thread takes itself each frame, only then.
    void retry(std::uint64_t nowNanoseconds);
    // Stops listening (before the filter goes).
    void stop();
    // A source was renamed: the choice follows it (any thread).
    void renamed(const std::string& from, const std::string& to);

    // The video thread's view: the latest features, or silence (every level
    // and the beat's pulse 0, the onsets counted so far) when no source is
    // chosen or found, nothing came from it yet, or it sent nothing for
    // `kQuietAfter`. The onset count never goes back, across sources.
    kit::SoundFeatures features(std::uint64_t nowNanoseconds);
    // True while features come from a source (not silence made up).
    bool hearing() const { return heard; }

    static constexpr double kQuietAfter = 0.5;  // seconds without audio

private:
    struct Link;
    static void captured(void* param, obs_source_t* source, const audio_data* audio, bool muted);
    static void sourceDestroyed(void* param, calldata_t* call);
    bool attach();
    void detach();

    // choose, retry and stop: one at a time (retry never waits for it).
    std::mutex control;
    SoundChoice choice;
    obs_weak_source_t* weak = nullptr;
    Link* link = nullptr;  // the listening now, if any
    std::uint64_t nextTry = 0;
    std::uint64_t listenings = 0;

    // Video thread only.
    SoundSnapshot current;
    bool heard = false;
    int onsetsBefore = 0;  // onsets of earlier listenings
};

}  // namespace obsfilter
