#pragma once
// The live program's input: the demo scene, a still, a sequence, a video
// file (looping) or a stream (a camera through ffmpeg's video4linux2 input,
// or a pipe ffmpeg can read). Frames are made on a thread of their own so a
// slow camera never holds up the window; the window takes the newest.
// A stream that ends or fails is "lost": the last picture stays, with a
// message, and the program goes on.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/host.h"
#include "imageio/ffmpeg_pipe.h"
#include "tools/kit/media.h"

namespace live {

enum class InputKind { Demo, Still, Sequence, Video, Camera, Stream };

struct InputIdentity {
    InputKind kind = InputKind::Demo;
    std::string path;
    int width = 640, height = 360;  // the picture's own size where it has one
};

// What the input is, by its name and the file's contents. Throws
// fxhost::HostError with the reason when it cannot be read.
InputIdentity identifyInput(const std::string& path);

// Frames from an ffmpeg process, scaled to the output size: video files
// (paced at their own rate when `realTime`), cameras and other streams.
class FfmpegFrames : public kit::FrameSource {
public:
    FfmpegFrames(const std::string& ffmpeg, const InputIdentity& identity, int width, int height, bool realTime);
    bool next(fxhost::Image& frame) override;
    // Ends the stream from another thread: a blocked next() returns.
    void stop() { process.stop(); }

private:
    imageio::ChildProcess process;
    std::string name;
    int w, h;
    std::vector<std::uint8_t> buffer;
};

class LiveInput {
public:
    // scripted: every frame is taken in turn (take() waits for it) and
    // videos decode as fast as they are taken; live: videos play at their
    // own rate and take() hands out the newest frame, if any.
    LiveInput(const InputIdentity& identity, int width, int height, double fps, bool scripted);
    ~LiveInput();
    LiveInput(const LiveInput&) = delete;
    LiveInput& operator=(const LiveInput&) = delete;

    // A new frame, when there is one; waits for it in scripted runs.
    bool take(fxhost::Image& frame);
    // True once a stream has ended or failed; the reason in lostMessage().
    bool lost() const;
    std::string lostMessage() const;

private:
    void run(std::unique_ptr<kit::FrameSource> source);
    std::unique_ptr<kit::FrameSource> open();

    InputIdentity identity;
    int w, h;
    double rate;
    bool waitForEach;
    std::string ffmpeg;

    mutable std::mutex lock;
    std::condition_variable changed;
    fxhost::Image newest;
    bool fresh = false;
    bool ended = false;
    std::string reason;
    bool stopping = false;
    FfmpegFrames* running = nullptr;  // the stream being read, for stop()
    std::thread worker;
};

}  // namespace live
