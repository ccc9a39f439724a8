/*
 * Runs ffmpeg and ffprobe as child processes and moves data to and from them through pipes.
 * ChildProcess spawns a program with its stdin and stdout either piped or tied to /dev/null, while
 * its stderr is always piped and drained by a thread into a bounded `errorText`. The expected
 * order is start, then write or read, then closeInput or wait; lastErrorLine gives text only after
 * wait. probeVideo parses ffprobe's key=value output. VideoReader reads fixed-size raw RGBA frames
 * from ffmpeg's stdout, and VideoWriter pipes raw RGBA frames into an ffmpeg encoder chosen by
 * VideoFormat.
 */
#include "imageio/ffmpeg_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/host.h"

// Passed to posix_spawn so the child gets this process's environment.
extern char** environ;

namespace imageio {

namespace {

// Sets the descriptor to -1 after closing, so the destructor, wait and closeInput can each call it
// on the same descriptor without a double close.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// "%.10g" keeps up to ten significant digits and drops trailing zeros: 2.5 gives "2.5" and 30
// gives "30".
std::string numberText(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

// Returns the text from the last dot, including the dot, in lower case, or an empty string. A dot
// before the last slash does not count: "Clip.WEBM" gives ".webm", while "dir.v/clip" gives "".
std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// ffmpeg takes names starting with '-' as options and "proto:..." as
// protocols; a "./" or absolute prefix keeps a name a plain file.
std::string plainFileArgument(const std::string& path) {
    // "/tmp/a.mp4" stays as it is, while "-x.mp4" becomes "./-x.mp4".
    if (!path.empty() && path[0] == '/') return path;
    return "./" + path;
}

}  // namespace

// Searches PATH from left to right and returns the first candidate that is a regular file
// executable by this process. An empty entry, including one left by a trailing ':', means the
// current directory: "/usr/bin:" checks /usr/bin/name and then ./name. Returns an empty string
// when PATH is unset, the name is empty or nothing matches.
std::string findExecutable(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty()) return {};
    std::string all(path);
    std::size_t begin = 0;
    while (begin <= all.size()) {
        std::size_t end = all.find(':', begin);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(begin, end - begin);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

// ---- ChildProcess ----

ChildProcess::~ChildProcess() {
    // Kills and reaps a running child first. The reader thread is joined before errorFd is closed
    // because the thread is still reading it; it ends when the child's stderr closes.
    if (pid > 0) kill();
    closeFd(inputFd);
    closeFd(outputFd);
    if (errorReader.joinable()) errorReader.join();
    closeFd(errorFd);
}

void ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         bool pipeInput, bool pipeOutput) {
    // Every pipe is made with O_CLOEXEC so this process's copies do not leak into the child or
    // other children; the dup2 actions give the child plain descriptors 0, 1 and 2. If any pipe
    // fails, all the ones already made are closed.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {in, out, err})
            for (int k = 0; k < 2; ++k)
                if (p[k] >= 0) ::close(p[k]);
    };
    if ((pipeInput && ::pipe2(in, O_CLOEXEC) != 0) || (pipeOutput && ::pipe2(out, O_CLOEXEC) != 0) ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        closeAll();
        throw fxhost::HostError("cannot create pipes for " + program + ": " + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeInput)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipeOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A process group of its own: Ctrl-C in the terminal reaches only this
    // program, which can then finish what the child is writing in order.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn does not search PATH, so `program` must be a path, such as one from
    // findExecutable. It returns its error number rather than setting errno, hence
    // strerror(result).
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        pid = -1;
        closeAll();
        throw fxhost::HostError("cannot start " + program + ": " + std::strerror(result));
    }
    // This process closes the child's ends of the pipes. Reading outputFd then sees EOF when the
    // child exits, and the child sees EOF on stdin once inputFd is closed.
    if (pipeInput) {
        ::close(in[0]);
        inputFd = in[1];
    }
    if (pipeOutput) {
        ::close(out[1]);
        outputFd = out[0];
    }
    ::close(err[1]);
    errorFd = err[0];
    // Draining stderr continuously keeps the child from blocking on a full pipe. The text is
    // capped: once it passes 16384 bytes, only the last 8192 are kept, so at 16385 bytes the first
    // 8193 are dropped.
    errorReader = std::thread([this] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(errorFd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            errorText.append(buffer, static_cast<std::size_t>(n));
            if (errorText.size() > 16384) errorText.erase(0, errorText.size() - 8192);
        }
    });
}

// Loops over partial writes and retries EINTR. It returns false on an error or a zero-byte write,
// such as when the child no longer reads its stdin.
bool ChildProcess::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(inputFd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Returns false if EOF or an error comes before `size` bytes; whatever arrived stays in the
// buffer.
bool ChildProcess::readExactly(void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(outputFd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until EOF, and also stops silently on any error other than EINTR.
std::string ChildProcess::readAll() {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(outputFd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void ChildProcess::closeInput() { closeFd(inputFd); }

// stdin is closed first so that a child waiting for more input can exit. waitpid is retried on
// EINTR. The reader is joined only after the child has exited, because its stderr closes then. The
// result follows shell convention: for example, a child killed by SIGKILL (9) gives 137. The
// result is -1 when there is no child.
int ChildProcess::wait() {
    if (pid <= 0) return -1;
    closeFd(inputFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    closeFd(outputFd);
    if (errorReader.joinable()) errorReader.join();
    closeFd(errorFd);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Sends the signal without reaping; `pid` stays set, so a later wait reaps the child.
void ChildProcess::stop() {
    if (pid > 0) ::kill(pid, SIGKILL);
}

void ChildProcess::kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    wait();
}

// Returns an empty string while the child may still be writing stderr. Otherwise it strips
// trailing newlines, returns and spaces, then keeps the last line: "a\nb\n" gives "b".
std::string ChildProcess::lastErrorLine() {
    if (errorReader.joinable() && pid > 0) return {};  // still being written
    std::string text = errorText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const std::size_t newline = text.find_last_of("\r\n");
    if (newline != std::string::npos) text = text.substr(newline + 1);
    return text;
}

// ---- probing ----

VideoInfo probeVideo(const std::string& ffprobe, const std::string& path) {
    // Selects the first video stream and prints bare key=value lines, with the stream's fields
    // first and then the container's duration.
    ChildProcess probe;
    probe.start(ffprobe,
                {"-v", "error", "-select_streams", "v:0", "-show_entries",
                 "stream=width,height,avg_frame_rate,r_frame_rate,duration:format=duration", "-of",
                 "default=noprint_wrappers=1", plainFileArgument(path)},
                false, true);
    // All output is read to EOF before waiting, so large output cannot block ffprobe on a full
    // pipe.
    const std::string text = probe.readAll();
    const int status = probe.wait();
    VideoInfo info;
    std::istringstream lines(text);
    std::string line;
    double streamDuration = 0.0, formatDuration = 0.0, avgRate = 0.0, baseRate = 0.0;
    // "30000/1001" gives about 29.97 and "25" gives 25. Zero or unparsable parts, as in "0/0",
    // give 0.
    auto rate = [](const std::string& value) {
        const std::size_t slash = value.find('/');
        const double num = std::atof(value.substr(0, slash).c_str());
        const double den = slash == std::string::npos ? 1.0 : std::atof(value.substr(slash + 1).c_str());
        return den > 0.0 && num > 0.0 ? num / den : 0.0;
    };
    bool sawDuration = false;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") info.width = std::atoi(value.c_str());
        else if (key == "height") info.height = std::atoi(value.c_str());
        else if (key == "avg_frame_rate") avgRate = rate(value);
        else if (key == "r_frame_rate") baseRate = rate(value);
        else if (key == "duration") {
            // The stream's duration comes first, the container's after it.
            const double d = value == "N/A" ? 0.0 : std::atof(value.c_str());
            if (!sawDuration) streamDuration = d;
            else formatDuration = d;
            sawDuration = true;
        }
    }
    // Fails on a nonzero exit status or a missing size; ffprobe's last stderr line is used as the
    // reason when there is one.
    if (status != 0 || info.width <= 0 || info.height <= 0) {
        std::string reason = probe.lastErrorLine();
        if (reason.empty()) reason = "no video stream found";
        throw fxhost::HostError("cannot read video '" + path + "': " + reason);
    }
    // The average frame rate is preferred, and r_frame_rate is used when it is 0. Likewise the
    // stream's duration is preferred, and the container's is used when the stream's is 0 or "N/A".
    info.fps = avgRate > 0.0 ? avgRate : baseRate;
    info.duration = streamDuration > 0.0 ? streamDuration : formatDuration;
    return info;
}

// ---- VideoReader ----

VideoReader::VideoReader(const std::string& ffmpeg, const std::string& path, double start, double fps,
                         int width, int height)
    : source(path), w(width), h(height) {
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error"};
    // -ss before -i seeks in the input, so decoding starts near `start`.
    if (start > 0.0) {
        args.push_back("-ss");
        args.push_back(numberText(start));
    }
    // ffmpeg's own VP9 decoder drops the alpha plane that WebM keeps on the
    // side; libvpx reads it.
    if (lowerExtension(path) == ".webm") {
        args.push_back("-c:v");
        args.push_back("libvpx-vp9");
    }
    // The fps filter resamples to the requested rate and scale resizes to width x height. Raw RGBA
    // goes to stdout ("-") at width × height × 4 bytes per frame, so 1920x1080 gives 8294400
    // bytes.
    args.insert(args.end(), {"-i", plainFileArgument(path), "-map", "0:v:0", "-vf",
                             "fps=" + numberText(fps) + ",scale=" + std::to_string(width) + ":" +
                                 std::to_string(height) + ":flags=bicubic",
                             "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    process.start(ffmpeg, args, false, true);
}

VideoReader::~VideoReader() = default;

bool VideoReader::read(std::uint8_t* rgba) {
    if (ended) return false;
    // The width is widened to size_t before the multiplication, so the frame size is computed in
    // size_t. A short read ends the stream: the process is reaped, a nonzero exit status becomes
    // an error, and a clean end returns false. Because `ended` is set, later calls return false
    // without touching the process.
    if (process.readExactly(rgba, static_cast<std::size_t>(w) * h * 4)) return true;
    ended = true;
    const int status = process.wait();
    if (status != 0) {
        std::string reason = process.lastErrorLine();
        if (reason.empty()) reason = "ffmpeg exited with status " + std::to_string(status);
        throw fxhost::HostError("cannot decode '" + source + "': " + reason);
    }
    return false;
}

// ---- VideoWriter ----

bool videoFormatForName(const std::string& path, VideoFormat& format) {
    // The match ignores case because of lowerExtension; `format` is left unchanged when the
    // function returns false.
    const std::string ext = lowerExtension(path);
    if (ext == ".mp4") format = VideoFormat::Mp4;
    else if (ext == ".mov") format = VideoFormat::Mov;
    else if (ext == ".webm") format = VideoFormat::Webm;
    else if (ext == ".gif") format = VideoFormat::Gif;
    else return false;
    return true;
}

// Matches the writer's pixel formats: yuva444p10le for Mov and yuva420p for Webm carry alpha,
// while Mp4's yuv420p and GIF do not.
bool videoFormatHasAlpha(VideoFormat format) {
    return format == VideoFormat::Mov || format == VideoFormat::Webm;
}

const char* videoFormatName(VideoFormat format) {
    switch (format) {
    case VideoFormat::Mp4: return "MP4 (H.264)";
    case VideoFormat::Mov: return "QuickTime (ProRes 4444)";
    case VideoFormat::Webm: return "WebM (VP9)";
    case VideoFormat::Gif: return "GIF";
    }
    // Reached only for a value outside the listed formats.
    return "video";
}

VideoWriter::VideoWriter(const std::string& ffmpeg, const std::string& path, VideoFormat format, int width,
                         int height, double fps)
    : target(path), w(width), h(height) {
    // ffmpeg reads raw RGBA frames of the given size and rate from stdin. -an writes no audio and
    // -y overwrites an existing file.
    std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "rgba",
                                     "-s", std::to_string(width) + "x" + std::to_string(height),
                                     "-r", numberText(fps), "-i", "-", "-an"};
    // 4:2:0 formats need even sizes: pad by one row/column when odd.
    const std::string evenPad = "pad=ceil(iw/2)*2:ceil(ih/2)*2";
    // Mov is not padded because its 4:4:4 format has no size limit. With evenPad, a 101x75 input
    // is encoded as 102x76.
    switch (format) {
    case VideoFormat::Mp4:
        args.insert(args.end(), {"-vf", evenPad, "-c:v", "libx264", "-preset", "medium", "-crf", "18",
                                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
        break;
    case VideoFormat::Mov:
        args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
                                 "-alpha_bits", "16", "-f", "mov"});
        break;
    case VideoFormat::Webm:
        args.insert(args.end(), {"-vf", evenPad, "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0",
                                 "-crf", "24", "-deadline", "good", "-row-mt", "1", "-auto-alt-ref", "0",
                                 "-f", "webm"});
        break;
    case VideoFormat::Gif:
        // Splits the input so one copy builds a palette and the other is mapped to it, all in a
        // single pass.
        args.insert(args.end(), {"-filter_complex",
                                 "[0:v]split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer",
                                 "-f", "gif"});
        break;
    }
    args.push_back(plainFileArgument(path));
    // stdin is piped and stdout goes to /dev/null.
    process.start(ffmpeg, args, true, false);
}

// A writer that was never finished, and never failed, kills ffmpeg instead of waiting for it.
VideoWriter::~VideoWriter() {
    if (!done) abort();
}

void VideoWriter::write(const std::uint8_t* rgba) {
    // A failed write means ffmpeg has stopped. It is reaped to get its status and stderr, and
    // `done` keeps the destructor from killing it again.
    if (!process.write(rgba, static_cast<std::size_t>(w) * h * 4)) {
        const int status = process.wait();
        done = true;
        std::string reason = process.lastErrorLine();
        if (reason.empty()) reason = "ffmpeg stopped (status " + std::to_string(status) + ")";
        throw fxhost::HostError("cannot encode '" + target + "': " + reason);
    }
}

// Closing the input is the end-of-stream signal that lets ffmpeg finish the file. `done` makes
// repeated calls do nothing.
void VideoWriter::finish() {
    if (done) return;
    done = true;
    process.closeInput();
    const int status = process.wait();
    if (status != 0) {
        std::string reason = process.lastErrorLine();
        if (reason.empty()) reason = "ffmpeg exited with status " + std::to_string(status);
        throw fxhost::HostError("cannot encode '" + target + "': " + reason);
    }
}

// kill reaps the process too, so nothing is left running after abort.
void VideoWriter::abort() {
    done = true;
    process.kill();
}

}  // namespace imageio
