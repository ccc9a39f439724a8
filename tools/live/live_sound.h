#pragma once
// The live program's sound: the input video's own sound track (decoded by
// ffmpeg beside the picture) or the default capture device (PortAudio),
// mixed to mono and analysed by the kit's SoundAnalyser. Live, a thread of
// its own reads and analyses the sound as it comes (a video's sound at its
// own pace, looping with the picture); in scripted runs the frame loop
// reads exactly the sound up to each frame's time, so a run is the same
// every time.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imageio/ffmpeg_pipe.h"
#include "tools/kit/sound_analysis.h"

namespace live {

// Mono samples from somewhere; read() fills `count` samples, false at the
// end (or throws fxhost::HostError with the reason).
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual bool read(float* mono, std::size_t count) = 0;
    // Ends a read() blocked on another thread.
    virtual void stop() {}
    virtual bool loops() const { return false; }
};

// True when the file has a sound track (ffprobe).
bool hasSoundTrack(const std::string& path);

// Whether capture devices can be used in this build, and why not.
bool soundCaptureBuilt();

class LiveSound {
public:
    static constexpr double kSampleRate = 48000.0;

    // source: "video" (path: the video) or "capture". Throws
    // fxhost::HostError with one line when the sound cannot be opened.
    LiveSound(const std::string& source, const std::string& path, bool scripted, const kit::SoundSettings& settings);
    ~LiveSound();
    LiveSound(const LiveSound&) = delete;
    LiveSound& operator=(const LiveSound&) = delete;

    // Scripted runs: analyses the sound up to `seconds` from the start.
    void advanceTo(double seconds);
    kit::SoundFeatures features() const;
    void setSettings(const kit::SoundSettings& settings);
    // The sound stopped for good (a capture device gone); the reason.
    bool lost() const;
    std::string lostMessage() const;
    const std::string& description() const { return what; }

private:
    std::unique_ptr<SampleSource> open();
    void run();

    std::string source, path, what;
    bool scripted;
    mutable std::mutex lock;
    kit::SoundAnalyser analyser;
    std::unique_ptr<SampleSource> samples;
    long long fed = 0;
    std::vector<float> block;
    std::string reason;
    bool ended = false;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

}  // namespace live
