/*
 * Works out what an input path is and delivers its frames from a worker thread. identifyInput
 * classifies the path as a sequence pattern, a device or pipe, a still image, or else a video, and
 * reads its size. LiveInput opens the matching FrameSource, reads the first frame in its
 * constructor, and gives the source to a thread running run. run and take share newest, fresh,
 * ended, reason and running under one mutex, with the condition variable changed waking either
 * side. FfmpegFrames converts ffmpeg's raw output into host images.
 */
#include "tools/live/live_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "imageio/image_file.h"
#include "imageio/png_io.h"

namespace live {

namespace {

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

InputIdentity identifyInput(const std::string& path) {
    InputIdentity identity;
    identity.path = path;
    if (path.empty()) return identity;
    // A pattern that names an existing file is read as that file. The size comes from frame 0.
    if (imageio::SequencePattern::looksLikePattern(path) && !exists(path)) {
        imageio::SequencePattern pattern;
        std::string error;
        if (!imageio::SequencePattern::parse(path, pattern, error)) throw fxhost::HostError(error);
        identity.kind = InputKind::Sequence;
        const fxhost::Image first = imageio::readImage(pattern.name(0));
        identity.width = first.width;
        identity.height = first.height;
        return identity;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw fxhost::HostError("cannot read input '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw fxhost::HostError("cannot read input '" + path + "': it is a folder");
    // Devices, pipes and sockets get no size here.
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        // Devices named video* are cameras; any other device or pipe is a
        // stream in a format ffmpeg recognises by its contents.
        const std::size_t slash = path.find_last_of('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        // A prefix test: a character device /dev/video0 is a camera, while a pipe named video1 is
        // a stream.
        identity.kind = S_ISCHR(info.st_mode) && base.rfind("video", 0) == 0 ? InputKind::Camera : InputKind::Stream;
        return identity;
    }
    // Decided by the file's contents, not by its extension.
    if (imageio::sniffImageFormat(path) != imageio::ImageFormat::Unknown) {
        identity.kind = InputKind::Still;
        const fxhost::Image picture = imageio::readImage(path);
        identity.width = picture.width;
        identity.height = picture.height;
        return identity;
    }
    // Anything else is taken to be a video and probed.
    identity.kind = InputKind::Video;
    const std::string ffprobe = imageio::findExecutable("ffprobe");
    if (ffprobe.empty())
        throw fxhost::HostError("ffprobe is needed to read the video '" + path +
                                "' but was not found on PATH (install the Debian package ffmpeg)");
    const imageio::VideoInfo video = imageio::probeVideo(ffprobe, path);
    identity.width = video.width;
    identity.height = video.height;
    return identity;
}

// ---- FfmpegFrames ----

FfmpegFrames::FfmpegFrames(const std::string& ffmpeg, const InputIdentity& identity, int width, int height,
                           bool realTime)
    : name(identity.path), w(width), h(height), buffer(static_cast<std::size_t>(width) * height * 4) {
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error"};
    // Live video is read at its own rate; scripted runs read as fast as frames are taken.
    if (identity.kind == InputKind::Video && realTime) args.push_back("-re");
    if (identity.kind == InputKind::Camera) args.insert(args.end(), {"-f", "video4linux2"});
    // ffmpeg reads "-x" as an option and "proto:x" as a protocol: keep the
    // name a plain path.
    const std::string file = !identity.path.empty() && identity.path[0] == '/' ? identity.path : "./" + identity.path;
    // Only the first video stream, scaled to the host size, written as raw RGBA to standard
    // output.
    args.insert(args.end(), {"-i", file, "-map", "0:v:0", "-vf",
                             "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic",
                             "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    process.start(ffmpeg, args, false, true);
}

bool FfmpegFrames::next(fxhost::Image& frame) {
    // A short read means ffmpeg ended. A non-zero status throws with its last error line, and zero
    // is a normal end.
    if (!process.readExactly(buffer.data(), buffer.size())) {
        const int status = process.wait();
        if (status != 0) {
            std::string why = process.lastErrorLine();
            if (why.empty()) why = "ffmpeg ended with status " + std::to_string(status);
            throw fxhost::HostError(why);
        }
        return false;
    }
    // ffmpeg gives rows top-down with straight alpha; the host wants
    // bottom-up, premultiplied.
    frame.width = w;
    frame.height = h;
    frame.rgba.resize(buffer.size());
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
        std::memcpy(&frame.rgba[static_cast<std::size_t>(h - 1 - y) * row], &buffer[static_cast<std::size_t>(y) * row], row);
    imageio::premultiply(frame);
    return true;
}

// ---- LiveInput ----

LiveInput::LiveInput(const InputIdentity& what, int width, int height, double fps, bool scripted)
    : identity(what), w(width), h(height), rate(fps), waitForEach(scripted) {
    // ffmpeg is looked up once, here, so a missing one fails at start.
    if (identity.kind == InputKind::Video || identity.kind == InputKind::Camera || identity.kind == InputKind::Stream) {
        ffmpeg = imageio::findExecutable("ffmpeg");
        if (ffmpeg.empty())
            throw fxhost::HostError("ffmpeg is needed to read '" + identity.path +
                                    "' but was not found on PATH (install the Debian package ffmpeg)");
    }
    // The first frame is read here, so that a bad input fails at start.
    std::unique_ptr<kit::FrameSource> first = open();
    if (!first->next(newest)) throw fxhost::HostError("input '" + identity.path + "' has no frames");
    fresh = true;
    // Non-null only for ffmpeg sources, so that the destructor can stop them.
    running = dynamic_cast<FfmpegFrames*>(first.get());
    // The raw pointer moves ownership into the thread, where it is wrapped again.
    worker = std::thread([this, source = first.release()] { run(std::unique_ptr<kit::FrameSource>(source)); });
}

LiveInput::~LiveInput() {
    {
        // Stopping happens under the lock so run cannot swap running meanwhile. The join happens
        // outside it because run takes the same lock.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        if (running) running->stop();
        changed.notify_all();
    }
    if (worker.joinable()) worker.join();
}

std::unique_ptr<kit::FrameSource> LiveInput::open() {
    switch (identity.kind) {
    case InputKind::Demo: return std::make_unique<kit::DemoSource>(0, rate, w, h);
    case InputKind::Still:
        return std::make_unique<kit::StillSource>(imageio::resizeImage(imageio::readImage(identity.path), w, h));
    case InputKind::Sequence: {
        imageio::SequencePattern pattern;
        std::string error;
        // identifyInput already parsed this same path successfully.
        imageio::SequencePattern::parse(identity.path, pattern, error);
        long end = 0;
        while (exists(pattern.name(end))) ++end;
        return std::make_unique<kit::SequenceSource>(pattern, 0, end, w, h);
    }
    case InputKind::Video:
    case InputKind::Camera:
    case InputKind::Stream: return std::make_unique<FfmpegFrames>(ffmpeg, identity, w, h, !waitForEach);
    }
    return nullptr;
}

void LiveInput::run(std::unique_ptr<kit::FrameSource> source) {
    // Files that end start again; a camera or stream that ends is lost.
    // Live, the newest frame wins: a camera is read as fast as it delivers,
    // so a slow window shows it late by one frame at most, not by a queue.
    // The demo scene and sequences are made at their frame rate; a still
    // picture has nothing more to give.
    if (!waitForEach && identity.kind == InputKind::Still) return;
    // Live video relies on -re, and cameras and streams are read unpaced.
    const bool paced = !waitForEach && (identity.kind == InputKind::Demo || identity.kind == InputKind::Sequence);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / rate));
    // due advances by whole periods from the start, so one late frame does not shift the later
    // ones.
    auto due = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            if (waitForEach) {
                // Scripted: waits until the previous frame has been taken.
                changed.wait(guard, [this] { return stopping || !fresh; });
            } else if (paced) {
                due += period;
                changed.wait_until(guard, due, [this] { return stopping; });
            }
            if (stopping) return;
        }
        fxhost::Image frame;
        std::string failure;
        bool got = false;
        try {
            // A file that ended is reopened here. If stopping was set meanwhile, the new ffmpeg is
            // stopped at once, since the destructor could not see it.
            if (!source) {
                source = open();
                std::lock_guard<std::mutex> guard(lock);
                running = dynamic_cast<FfmpegFrames*>(source.get());
                if (stopping && running) running->stop();
            }
            got = source->next(frame);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) return;
        if (got) {
            // Live, this replaces a frame not yet taken.
            newest = std::move(frame);
            fresh = true;
            changed.notify_all();
            continue;
        }
        const bool stream = identity.kind == InputKind::Camera || identity.kind == InputKind::Stream;
        // A camera or stream that ends, or any exception, ends the input for good.
        if (stream || !failure.empty()) {
            ended = true;
            reason = failure.empty() ? "the stream ended" : failure;
            running = nullptr;
            changed.notify_all();
            return;
        }
        // A file at its end: start it again.
        running = nullptr;
        source.reset();
    }
}

bool LiveInput::take(fxhost::Image& frame) {
    std::unique_lock<std::mutex> guard(lock);
    // A scripted take blocks until a frame arrives or the input ends; a live take returns false at
    // once.
    if (waitForEach) changed.wait(guard, [this] { return fresh || ended; });
    if (!fresh) return false;
    frame = std::move(newest);
    // Clearing fresh lets run, in scripted mode, read the next frame.
    fresh = false;
    changed.notify_all();
    return true;
}

bool LiveInput::lost() const {
    std::lock_guard<std::mutex> guard(lock);
    return ended;
}

std::string LiveInput::lostMessage() const {
    std::lock_guard<std::mutex> guard(lock);
    return reason;
}

}  // namespace live
