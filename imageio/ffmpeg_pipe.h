#pragma once
// Video in and out through ffmpeg processes: raw RGBA frames over pipes.
// The processes are started from an argument vector, never through a
// shell, so no file name is ever interpreted as a command.
// Frames cross the pipes top-down with straight alpha, as ffmpeg expects.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace imageio {

// The full path of an executable found on PATH; empty when there is none.
std::string findExecutable(const std::string& name);

// A child process with optional pipes to its standard input and output.
// Its standard error is collected (the last few kilobytes) for messages.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Throws fxhost::HostError when the process cannot be started.
    void start(const std::string& program, const std::vector<std::string>& arguments,
               bool pipeInput, bool pipeOutput);
    // Writes all bytes; false when the process stopped reading.
    bool write(const void* data, std::size_t size);
    // Reads exactly size bytes; false at end of stream before that.
    bool readExactly(void* data, std::size_t size);
    std::string readAll();
    void closeInput();
    // Waits for the end; the exit status (128 + signal when killed).
    int wait();
    // Stops the process (SIGKILL to this child only) and reaps it.
    void kill();
    // Sends SIGKILL without reaping: safe while another thread is blocked
    // reading the process's output, which then sees the end of the stream.
    void stop();
    // The last line the process wrote to its standard error.
    std::string lastErrorLine();
    // All it wrote to standard error (the last few kilobytes), after wait().
    const std::string& errorOutput() const { return errorText; }
    bool running() const { return pid > 0; }

private:
    pid_t pid = -1;
    int inputFd = -1;
    int outputFd = -1;
    int errorFd = -1;
    std::thread errorReader;
    std::string errorText;
};

struct VideoInfo {
    int width = 0;
    int height = 0;
    double fps = 0.0;       // 0 when unknown
    double duration = 0.0;  // seconds; 0 when unknown
};

// Asks ffprobe about the first video stream. Throws fxhost::HostError.
VideoInfo probeVideo(const std::string& ffprobe, const std::string& path);

// Decodes a video into frames of the asked size on the asked timeline.
class VideoReader {
public:
    // start: seconds to skip; fps: output frame rate (frames are dropped or
    // repeated to follow it).
    VideoReader(const std::string& ffmpeg, const std::string& path, double start, double fps, int width,
                int height);
    ~VideoReader();
    // One frame, top-down straight RGBA; false at the end of the video.
    bool read(std::uint8_t* rgba);
    int width() const { return w; }
    int height() const { return h; }

private:
    ChildProcess process;
    std::string source;
    int w, h;
    bool ended = false;
};

enum class VideoFormat { Mp4, Mov, Webm, Gif };

// The format for a file name's extension; false when there is none.
bool videoFormatForName(const std::string& path, VideoFormat& format);
// True when the format keeps an alpha channel.
bool videoFormatHasAlpha(VideoFormat format);
const char* videoFormatName(VideoFormat format);

// Encodes frames into a file. The file is complete only after finish().
class VideoWriter {
public:
    VideoWriter(const std::string& ffmpeg, const std::string& path, VideoFormat format, int width,
                int height, double fps);
    ~VideoWriter();
    // One frame, top-down straight RGBA. Throws when ffmpeg gave up.
    void write(const std::uint8_t* rgba);
    // Closes the stream and waits for ffmpeg; throws on failure.
    void finish();
    // Stops ffmpeg without finishing (the file is then incomplete).
    void abort();

private:
    ChildProcess process;
    std::string target;
    int w, h;
    bool done = false;
};

}  // namespace imageio
