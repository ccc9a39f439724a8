#pragma once
// Where frames come from and where they go. Sources hand out frames at the
// output size in the host library's layout (RGBA8, rows bottom-up,
// premultiplied). Sinks take frames in that same layout and write files
// under temporary names in the output's folder; only finish() gives the
// files their real names, and abort() removes whatever was written.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "imageio/ffmpeg_pipe.h"
#include "imageio/image_file.h"
#include "tools/kit/demo_source.h"

namespace kit {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame; false when the input has ended.
    virtual bool next(fxhost::Image& frame) = 0;
    // True when the source never ends (a still picture, the demo scene).
    virtual bool endless() const { return false; }
};

class DemoSource : public FrameSource {
public:
    DemoSource(long firstIndex, double fps, int width, int height);
    bool next(fxhost::Image& frame) override;
    bool endless() const override { return true; }

private:
    long index;
    DemoScene scene;
};

class StillSource : public FrameSource {
public:
    explicit StillSource(fxhost::Image picture) : image(std::move(picture)) {}
    bool next(fxhost::Image& frame) override;
    bool endless() const override { return true; }

private:
    fxhost::Image image;
};

class SequenceSource : public FrameSource {
public:
    SequenceSource(imageio::SequencePattern pattern, long first, long end, int width, int height);
    bool next(fxhost::Image& frame) override;

private:
    imageio::SequencePattern names;
    long index, last;
    int w, h;
};

class VideoSource : public FrameSource {
public:
    VideoSource(const std::string& ffmpeg, const std::string& path, double start, double fps, int width,
                int height);
    bool next(fxhost::Image& frame) override;

private:
    imageio::VideoReader reader;
    std::vector<std::uint8_t> buffer;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void write(const std::vector<std::uint8_t>& pixels) = 0;
    virtual void finish() = 0;
    virtual void abort() = 0;
};

// A name in the same folder as `path` for writing before the final rename.
std::string temporaryName(const std::string& path);

// One PNG (names has one entry) or a numbered sequence (pattern).
class PngSink : public FrameSink {
public:
    // replaceFiles: overwrite existing files (--force); otherwise a frame
    // whose name exists fails the render.
    PngSink(int width, int height, std::string single, bool replaceFiles);
    PngSink(int width, int height, imageio::SequencePattern pattern, long firstNumber, bool replaceFiles);
    ~PngSink() override;
    void write(const std::vector<std::uint8_t>& pixels) override;
    void finish() override;
    void abort() override;

private:
    int w, h;
    std::string singleName;
    bool sequence = false;
    imageio::SequencePattern names;
    long number = 0;
    bool replace = false;
    std::vector<std::pair<std::string, std::string>> written;  // temporary, final
    bool done = false;
};

class VideoSink : public FrameSink {
public:
    VideoSink(const std::string& ffmpeg, const std::string& path, imageio::VideoFormat format, int width,
              int height, double fps);
    ~VideoSink() override;
    void write(const std::vector<std::uint8_t>& pixels) override;
    void finish() override;
    void abort() override;

private:
    std::string finalName;
    std::string temporary;
    imageio::VideoFormat kind;
    int w, h;
    std::unique_ptr<imageio::VideoWriter> writer;
    std::vector<std::uint8_t> converted;
    bool done = false;
};

// Runs a source on its own thread, decoding up to `depth` frames ahead, so
// that reading and converting the input overlap rendering. Frames come out
// in order; an error of the source comes back from next() after the frames
// read before it.
class AsyncReader {
public:
    explicit AsyncReader(FrameSource& source, std::size_t depth = 3);
    // Stops the thread; a frame being read is finished first.
    ~AsyncReader();
    AsyncReader(const AsyncReader&) = delete;
    AsyncReader& operator=(const AsyncReader&) = delete;
    // The next frame; false when the input has ended.
    bool next(fxhost::Image& frame);

private:
    void run();

    FrameSource& origin;
    std::size_t limit;
    std::deque<fxhost::Image> queue;
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    bool stopNow = false;
    std::exception_ptr failure;
    std::thread worker;
};

// Runs a sink on its own thread behind a short queue, so that encoding
// overlaps rendering. Errors of the sink come back from push and finish.
class AsyncWriter {
public:
    explicit AsyncWriter(FrameSink& sink, std::size_t depth = 3);
    ~AsyncWriter();
    // Takes the contents and hands back a buffer already written, when there
    // is one, so that frames do not allocate.
    void push(std::vector<std::uint8_t>& pixels);
    void finish();
    void abort();

private:
    void run();
    void stopThread();
    void rethrow();

    FrameSink& target;
    std::size_t limit;
    std::deque<std::vector<std::uint8_t>> queue;
    std::vector<std::vector<std::uint8_t>> spares;
    std::mutex lock;
    std::condition_variable changed;
    bool closing = false;
    bool stopNow = false;
    std::exception_ptr failure;
    std::thread worker;
};

}  // namespace kit
