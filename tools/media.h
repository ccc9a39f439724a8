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

namespace render {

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
    double rate;
    int w, h;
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
    PngSink(int width, int height, std::string single);
    PngSink(int width, int height, imageio::SequencePattern pattern, long firstNumber);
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

// Runs a sink on its own thread behind a short queue, so that encoding
// overlaps rendering. Errors of the sink come back from push and finish.
class AsyncWriter {
public:
    explicit AsyncWriter(FrameSink& sink, std::size_t depth = 3);
    ~AsyncWriter();
    void push(std::vector<std::uint8_t>& pixels);  // takes the contents
    void finish();
    void abort();

private:
    void run();
    void stopThread();
    void rethrow();

    FrameSink& target;
    std::size_t limit;
    std::deque<std::vector<std::uint8_t>> queue;
    std::mutex lock;
    std::condition_variable changed;
    bool closing = false;
    bool stopNow = false;
    std::exception_ptr failure;
    std::thread worker;
};

}  // namespace render
