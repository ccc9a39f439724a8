/*
 * Feeds the plugin's output to an ffmpeg-backed video sink at the file's own frame rate. frame
 * works out how many file frames are due, queues an asynchronous read-back of the output and
 * records how many file frames it stands for; drain takes finished read-backs and pushes each to
 * the writer as many times as it counts. finish drains everything and closes the writer, and the
 * destructor aborts if finish never ran.
 */
#include "tools/live/recorder.h"

#include <cmath>

namespace live {

namespace {

imageio::VideoFormat formatFor(const std::string& path) {
    imageio::VideoFormat format = imageio::VideoFormat::Mp4;
    if (!imageio::videoFormatForName(path, format))
        throw fxhost::HostError("cannot record to '" + path + "': use a .mp4, .mov, .webm or .gif name");
    return format;
}

std::string ffmpegPath() {
    const std::string path = imageio::findExecutable("ffmpeg");
    if (path.empty())
        throw fxhost::HostError("ffmpeg is needed to record but was not found on PATH (install the Debian package ffmpeg)");
    return path;
}

}  // namespace

Recorder::Recorder(const std::string& path, int width, int height, double fps)
    : fileName(path), format(formatFor(path)), rate(fps), readback(width, height, 3) {
    sink = std::make_unique<kit::VideoSink>(ffmpegPath(), path, format, width, height, fps);
    writer = std::make_unique<kit::AsyncWriter>(*sink);
}

Recorder::~Recorder() {
    if (!done && writer) writer->abort();
}

void Recorder::drain(bool all) {
    while (!readback.empty() && (all || readback.full())) {
        readback.take(pixels);
        const long count = copies.front();
        copies.pop_front();
        for (long k = 0; k < count; ++k) {
            std::vector<std::uint8_t> frame = k + 1 < count ? pixels : std::move(pixels);
            writer->push(frame);
        }
    }
}

void Recorder::frame(const fxhost::OutputTarget& output, double seconds) {
    if (done) return;
    // The first call fixes the recording's start time.
    if (startTime < 0.0) startTime = seconds;
    // File frame k shows the output at startTime + k / rate; the small
    // allowance keeps a host clock of exact steps from losing a frame to
    // rounding.
    const long due = static_cast<long>(std::floor((seconds - startTime) * rate + 1e-6)) + 1;
    if (due <= written) return;
    // Room is made in the read-back ring first; here only a full ring is drained.
    drain(false);
    readback.queue(output.framebuffer());
    copies.push_back(due - written);
    written = due;
}

void Recorder::finish() {
    if (done) return;
    // done is set first, so a failing finish is not retried and the destructor does not abort a
    // second time.
    done = true;
    try {
        drain(true);
        writer->finish();
    } catch (...) {
        writer->abort();
        throw;
    }
}

}  // namespace live
