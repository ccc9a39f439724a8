/*
 * Supplies frames to a render and takes its results away, with threaded wrappers around both ends.
 * Sources hand out images in the host layout; the video source converts the top-down straight RGBA
 * that ffmpeg gives through fromFileOrder. Sinks write under names from temporaryName, rename them
 * in finish, delete them in abort, and their destructors call abort when neither has run.
 * AsyncReader and AsyncWriter each run a worker thread that shares a bounded deque with the
 * caller, guarded by one mutex and woken through one condition variable on every change.
 */
#include "tools/kit/media.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imageio/png_io.h"
#include "tools/kit/console.h"
#include "tools/kit/demo_source.h"

namespace kit {

namespace {

// Top-down straight RGBA (as files and ffmpeg have it) to bottom-up
// premultiplied (as GL and the plugin want it).
void fromFileOrder(const std::uint8_t* in, int width, int height, fxhost::Image& out) {
    // Input row y lands at output row height-1-y: with height 4, file row 0 becomes buffer row 3.
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(&out.rgba[static_cast<std::size_t>(height - 1 - y) * row], in + y * row, row);
    imageio::premultiply(out);
}

// Only '/' splits the path: "out/a.png" gives "a.png", and a path without a slash comes back
// whole.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash so a name can be appended directly: "out/a.png" gives "out/", and a
// bare name gives "".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void renameOrThrow(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw fxhost::HostError("cannot rename '" + from + "' to '" + to + "': " + std::strerror(errno));
}

}  // namespace

// ---- sources ----

DemoSource::DemoSource(long firstIndex, double fps, int width, int height)
    : index(firstIndex), scene(fps, width, height) {}

// Never ends: each call renders the next scene index.
bool DemoSource::next(fxhost::Image& frame) {
    frame = scene.frame(index++);
    return true;
}

// Copies the same picture on every call.
bool StillSource::next(fxhost::Image& frame) {
    frame = image;
    return true;
}

SequenceSource::SequenceSource(imageio::SequencePattern pattern, long first, long end, int width, int height)
    : names(std::move(pattern)), index(first), last(end), w(width), h(height) {}

// Reads the half-open range [first, end) of numbered files, each scaled to the output size.
bool SequenceSource::next(fxhost::Image& frame) {
    if (index >= last) return false;
    frame = imageio::resizeImage(imageio::readImage(names.name(index++)), w, h);
    return true;
}

VideoSource::VideoSource(const std::string& ffmpeg, const std::string& path, double start, double fps,
                         int width, int height)
    : reader(ffmpeg, path, start, fps, width, height),
      buffer(static_cast<std::size_t>(width) * height * 4) {}

bool VideoSource::next(fxhost::Image& frame) {
    // The buffer was sized width*height*4 in the constructor; a false read ends the input.
    if (!reader.read(buffer.data())) return false;
    fromFileOrder(buffer.data(), reader.width(), reader.height(), frame);
    return true;
}

// ---- sinks ----

std::string temporaryName(const std::string& path) {
    // "out/a.png" in process 123 gives "out/.a.png.123.partial": same folder, so the final rename
    // never crosses filesystems, and the process id keeps concurrent runs apart.
    return folderOf(path) + "." + baseName(path) + "." + std::to_string(::getpid()) + ".partial";
}

PngSink::PngSink(int width, int height, std::string single, bool replaceFiles)
    : w(width), h(height), singleName(std::move(single)), replace(replaceFiles) {}

PngSink::PngSink(int width, int height, imageio::SequencePattern pattern, long firstNumber, bool replaceFiles)
    : w(width), h(height), sequence(true), names(std::move(pattern)), number(firstNumber), replace(replaceFiles) {}

PngSink::~PngSink() {
    // Removes the temporaries of a render that never called finish or abort.
    if (!done) abort();
}

void PngSink::write(const std::vector<std::uint8_t>& pixels) {
    // The sequence number advances before the existence check.
    const std::string finalName = sequence ? names.name(number++) : singleName;
    // A sequence may run past the length known before the render (a video
    // of unknown duration): each frame is checked as it comes.
    if (!replace && ::access(finalName.c_str(), F_OK) == 0)
        throw fxhost::HostError("'" + finalName + "' exists; add --force to overwrite it");
    const std::string temporary = temporaryName(finalName);
    // Recorded before writing so that abort also removes a file left half written.
    written.emplace_back(temporary, finalName);
    fxhost::Image image;
    image.width = w;
    image.height = h;
    image.rgba = pixels;
    // Cleared so that the errno read after a failure comes only from writePng; when it stays 0, no
    // reason is appended.
    errno = 0;
    try {
        imageio::writePng(temporary, image);
    } catch (const fxhost::HostError&) {
        const int code = errno;
        std::remove(temporary.c_str());
        throw fxhost::HostError("cannot write '" + finalName + "'" +
                                (code ? std::string(": ") + std::strerror(code) : std::string()));
    }
}

void PngSink::finish() {
    // Renames in write order; if one throws, done stays false and the destructor's abort removes
    // the remaining temporaries.
    for (const auto& [temporary, finalName] : written) renameOrThrow(temporary, finalName);
    done = true;
}

void PngSink::abort() {
    for (const auto& entry : written) std::remove(entry.first.c_str());
    written.clear();
    done = true;
}

VideoSink::VideoSink(const std::string& ffmpeg, const std::string& path, imageio::VideoFormat format, int width,
                     int height, double fps)
    : finalName(path), temporary(temporaryName(path)), kind(format), w(width), h(height) {
    // The encoder writes to the temporary name; only finish moves the file into place.
    writer = std::make_unique<imageio::VideoWriter>(ffmpeg, temporary, format, width, height, fps);
    converted.resize(static_cast<std::size_t>(width) * height * 4);
}

VideoSink::~VideoSink() {
    if (!done) abort();
}

void VideoSink::write(const std::vector<std::uint8_t>& pixels) {
    const bool keepsAlpha = imageio::videoFormatHasAlpha(kind);
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) {
        // Reads rows in reverse, turning GL's bottom-up order into the file's top-down order.
        const std::uint8_t* in = &pixels[static_cast<std::size_t>(h - 1 - y) * row];
        std::uint8_t* out = &converted[static_cast<std::size_t>(y) * row];
        for (int x = 0; x < w; ++x) {
            if (keepsAlpha) {
                // Files keep straight alpha; GL gives premultiplied colour.
                imageio::straightFromPremultiplied(in + x * 4, out + x * 4);
            } else {
                // Premultiplied colour is already the picture over black.
                out[x * 4 + 0] = in[x * 4 + 0];
                out[x * 4 + 1] = in[x * 4 + 1];
                out[x * 4 + 2] = in[x * 4 + 2];
                out[x * 4 + 3] = 255;
            }
        }
    }
    writer->write(converted.data());
}

void VideoSink::finish() {
    // The encoder must close its file before the rename, or the final name would point at an
    // incomplete video.
    writer->finish();
    renameOrThrow(temporary, finalName);
    done = true;
}

void VideoSink::abort() {
    // The encoder is stopped before its output is deleted.
    if (writer) writer->abort();
    std::remove(temporary.c_str());
    done = true;
}

// ---- AsyncReader ----

AsyncReader::AsyncReader(FrameSource& source, std::size_t depth) : origin(source), limit(depth) {
    // Started in the body, after every member is constructed, because run reads them.
    worker = std::thread([this] { run(); });
}

AsyncReader::~AsyncReader() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // The worker sees this at its next wait; a call to origin.next already under way is
        // finished first.
        stopNow = true;
        changed.notify_all();
    }
    if (worker.joinable()) worker.join();
}

void AsyncReader::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            // With depth 3 the worker stays at most three frames ahead of the caller.
            changed.wait(guard, [this] { return stopNow || queue.size() < limit; });
            if (stopNow) return;
        }
        fxhost::Image frame;
        bool more = false;
        std::exception_ptr error;
        try {
            // Runs without the lock, so the caller can take queued frames while the next one
            // decodes.
            more = origin.next(frame);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(lock);
        if (more) queue.push_back(std::move(frame));
        // A false return and an exception both end the input; failure stays empty on a plain end.
        if (!more) {
            ended = true;
            failure = error;
        }
        changed.notify_all();
        if (!more) return;
    }
}

bool AsyncReader::next(fxhost::Image& frame) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return ended || !queue.empty(); });
    // Queued frames are handed out first; the source's error is raised only once they are gone.
    if (queue.empty()) {
        if (failure) std::rethrow_exception(failure);
        return false;
    }
    frame = std::move(queue.front());
    queue.pop_front();
    // Wakes the worker, which may be waiting for room.
    changed.notify_all();
    return true;
}

// ---- AsyncWriter ----

AsyncWriter::AsyncWriter(FrameSink& sink, std::size_t depth) : target(sink), limit(depth) {
    worker = std::thread([this] { run(); });
}

AsyncWriter::~AsyncWriter() { stopThread(); }

void AsyncWriter::run() {
    for (;;) {
        std::vector<std::uint8_t> frame;
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [this] { return stopNow || closing || !queue.empty(); });
            if (stopNow || (queue.empty() && closing)) return;
            // The frame is moved out but stays in the queue until written, so push counts it
            // against the limit.
            frame = std::move(queue.front());
        }
        try {
            target.write(frame);
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock);
            // Queued frames are dropped and waiters woken, so push and finish raise this error
            // instead of blocking.
            failure = std::current_exception();
            queue.clear();
            changed.notify_all();
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        queue.pop_front();
        // Keeps at most `limit` written buffers to hand back through push.
        if (spares.size() < limit) spares.push_back(std::move(frame));
        changed.notify_all();
    }
}

void AsyncWriter::rethrow() {
    if (failure) std::rethrow_exception(failure);
}

void AsyncWriter::push(std::vector<std::uint8_t>& pixels) {
    std::unique_lock<std::mutex> guard(lock);
    // Waits for room or an error; an error is thrown before the frame is queued.
    changed.wait(guard, [this] { return failure || queue.size() < limit; });
    rethrow();
    queue.push_back(std::move(pixels));
    // The moved-from vector is cleared, then replaced with a spare when there is one, so the
    // caller gets a buffer with capacity.
    pixels.clear();
    if (!spares.empty()) {
        pixels = std::move(spares.back());
        spares.pop_back();
    }
    changed.notify_all();
}

void AsyncWriter::stopThread() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopNow = true;
        changed.notify_all();
    }
    if (worker.joinable()) worker.join();
}

void AsyncWriter::finish() {
    {
        std::unique_lock<std::mutex> guard(lock);
        closing = true;
        changed.notify_all();
        // Waits until every queued frame is written, or the sink has failed.
        changed.wait(guard, [this] { return failure || queue.empty(); });
    }
    stopThread();
    // Rethrown before target.finish, so a sink that failed is never finished.
    rethrow();
    target.finish();
}

void AsyncWriter::abort() {
    // stopNow makes the worker quit without writing what is still queued; a write already under
    // way completes first.
    stopThread();
    target.abort();
}

}  // namespace kit
