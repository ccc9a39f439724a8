#pragma once
// Records the plugin's output to a video file with the renderer's writers
// (the same formats; alpha kept in .mov and .webm). Frames are read back
// through a small ring of pixel buffers and encoded on a thread, so the
// window does not wait for the encoder. The file gets its name only when
// the recording is finished; until then it is written under a temporary
// name beside it.
#include <deque>
#include <memory>
#include <string>

#include "host/host.h"
#include "imageio/ffmpeg_pipe.h"
#include "tools/kit/media.h"
#include "tools/kit/readback.h"

namespace live {

class Recorder {
public:
    // Throws fxhost::HostError when the file cannot be started.
    Recorder(const std::string& path, int width, int height, double fps);
    ~Recorder();  // aborts an unfinished recording
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Once per rendered frame, with the host's clock: writes the output as
    // often as the file's frame rate asks since the last call (none, once,
    // or more when the window runs slower than the file).
    void frame(const fxhost::OutputTarget& output, double seconds);
    // Writes what is queued and closes the file; throws on failure.
    void finish();

    const std::string& path() const { return fileName; }
    long framesWritten() const { return written; }
    bool keepsAlpha() const { return imageio::videoFormatHasAlpha(format); }

private:
    void drain(bool all);

    std::string fileName;
    imageio::VideoFormat format = imageio::VideoFormat::Mp4;
    double rate;
    double startTime = -1.0;
    long written = 0;     // frames given to the writer or queued for it
    std::unique_ptr<kit::VideoSink> sink;
    std::unique_ptr<kit::AsyncWriter> writer;
    kit::PboReadback readback;
    std::deque<long> copies;  // how many file frames each queued read-back stands for
    std::vector<std::uint8_t> pixels;
    bool done = false;
};

}  // namespace live
