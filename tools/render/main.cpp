// caldrift-render: renders pictures and video through an FFGL 2.x effect
// plugin, headless, on the host library. The output timeline drives the
// plugin's clock (a fixed step of 1/fps), so the same command always gives
// the same frames.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/gl_implementation.h"
#include "host/host.h"
#include "imageio/ffmpeg_pipe.h"
#include "imageio/image_file.h"
#include "tools/kit/console.h"
#include "tools/kit/media.h"
#include "tools/kit/plugin_location.h"
#include "tools/kit/preset.h"
#include "tools/kit/readback.h"
#include "tools/render/options.h"

namespace render {
namespace {

// Set by onSignal on SIGINT or SIGTERM. renderFrame checks it before every frame, and run checks
// it again before finishing the writer. Once it is set, main replaces whatever error message comes
// out with the interrupted one.
std::atomic<bool> interrupted{false};

// The handler only stores the flag. The render stops at its next frame by throwing, so the writer
// is aborted and any made folders are removed through the same unwinding as any other failure.
void onSignal(int) { interrupted = true; }

// Errors run raises with finished, user-facing text. main catches any std::exception, prints its
// message on one line and returns 1, so Failure needs no handling of its own.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Demo when --input is empty. Otherwise run picks Still, Sequence or Video from the input's name
// and contents.
enum class InputKind { Demo, Still, Sequence, Video };
// Png is one frame, PngSequence a numbered pattern, and Video any name videoFormatForName accepts.
enum class OutputKind { Png, PngSequence, Video };

// True for anything stat can see, folders included. A stat failure for any reason, permission as
// well as absence, counts as missing.
bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Text before the last slash: "a/b/c.png" gives "a/b", "c.png" gives "." and "/c.png" gives "/". A
// trailing slash yields the path without it, so "a/b/" gives "a/b".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Checks that a file can be opened for reading; the reason otherwise. A
// macOS plugin's .bundle folder stands for its binary, Contents/MacOS/<name>.
void requireReadable(const std::string& path, const std::string& what) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw Failure("cannot read " + what + " '" + path + "': " + std::strerror(errno));
    // Trailing slashes are dropped so that "fx/Glow.bundle/" is recognised as a bundle too; a lone
    // "/" is kept.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string bundle = ".bundle";
    // Only a plugin gets the bundle rule. For example, "fx/Glow.bundle" leads to checking
    // "fx/Glow.bundle/Contents/MacOS/Glow".
    if (what == "plugin" && S_ISDIR(info.st_mode) && folder.size() > bundle.size() &&
        folder.compare(folder.size() - bundle.size(), bundle.size(), bundle) == 0) {
        // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so a bare "Glow.bundle"
        // is taken whole.
        const std::string name = folder.substr(folder.find_last_of('/') + 1);
        // The recursive call checks the binary with the same rules; it is not a folder ending in
        // .bundle, so it takes the ordinary path.
        requireReadable(folder + "/Contents/MacOS/" + name.substr(0, name.size() - bundle.size()), what);
        return;
    }
    // A folder that is not a bundle is refused here, before fopen, so it gets a reason of its own.
    if (S_ISDIR(info.st_mode)) throw Failure("cannot read " + what + " '" + path + "': it is a folder");
    // Opening the file catches permission problems that stat does not show. The handle is closed
    // at once.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw Failure("cannot read " + what + " '" + path + "': " + std::strerror(errno));
    std::fclose(file);
}

// An absolute name that is the same for every way of writing the path; a
// file that does not exist yet is named through its folder.
std::string canonicalName(const std::string& path) {
    // realpath writes into a caller buffer of PATH_MAX bytes.
    char resolved[PATH_MAX];
    // This succeeds only for a path that exists, with symlinks, "." and ".." resolved.
    if (::realpath(path.c_str(), resolved)) return resolved;
    const std::string folder = folderOf(path);
    // Returns empty when the folder cannot be resolved either.
    if (!::realpath(folder.c_str(), resolved)) return {};
    const std::size_t slash = path.find_last_of('/');
    // A file not yet written is named as its resolved folder plus its last component. For example,
    // "out/new.png" in an existing "out" gives the resolved "out" path followed by "/new.png".
    return std::string(resolved) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// Returns the last extension with its dot, lower-cased. "Clip.MP4" gives ".mp4". "dir.v2/clip"
// gives "" because the last dot lies before the last slash, and a name with no dot also gives "".
std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    // The char is cast to unsigned char first because tolower takes only unsigned char values or
    // EOF.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The classic locale keeps '.' as the decimal point whatever the user's locale, so 2.5 is written
// as "2.5 s" in messages.
std::string seconds(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value << " s";
    return text.str();
}

// Uses the same locale rule with the stream's default precision of 6 significant digits. The
// result is used for ranges, defaults and clamp warnings.
std::string numberText(float value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

void listParameters(const fxhost::PluginLibrary& plugin) {
    const fxhost::PluginInfo& info = plugin.info();
    std::printf("%s (%s), FFGL %u.%u, version %u.%u: %zu parameters\n", info.name.c_str(), info.uniqueId.c_str(),
                info.apiMajor, info.apiMinor, info.pluginMajor, info.pluginMinor, plugin.parameters().size());
    // The name column is as wide as the longest parameter name, and never narrower than the
    // heading "name".
    std::size_t nameWidth = 4;
    for (const fxhost::ParameterInfo& p : plugin.parameters()) nameWidth = std::max(nameWidth, p.name.size());
    // "%-*s" takes its width as an int argument, hence the cast from size_t.
    std::printf("%3s  %-*s  %-8s  %-14s  %-24s  %-14s  %s\n", "#", static_cast<int>(nameWidth), "name", "type",
                "range", "default", "group", "options");
    for (const fxhost::ParameterInfo& p : plugin.parameters()) {
        std::string range, def, options;
        // Text parameters have no numeric range; their default is shown in quotes.
        if (p.isText()) {
            range = "text";
            def = "\"" + p.defaultText + "\"";
        } else {
            range = numberText(p.minimum) + " .. " + numberText(p.maximum);
            def = numberText(p.defaultValue);
            // For option parameters, every option name is listed. The name of the option whose
            // value equals the default is appended to it, for example "1 (Soft)".
            if (p.isOption()) {
                for (std::size_t e = 0; e < p.options.size(); ++e) {
                    options += (e ? ", \"" : "\"") + p.options[e] + "\"";
                    if (p.optionValues[e] == p.defaultValue) def += " (" + p.options[e] + ")";
                }
            }
        }
        // An empty group is shown as "-" so the columns stay aligned.
        std::printf("%3u  %-*s  %-8s  %-14s  %-24s  %-14s  %s\n", p.index, static_cast<int>(nameWidth),
                    p.name.c_str(), fxhost::parameterTypeName(p.type), range.c_str(), def.c_str(),
                    p.group.empty() ? "-" : p.group.c_str(), options.c_str());
    }
}

// A number outside a parameter's range is clamped by the plugin; say what
// it became.
void warnWhenClamped(const fxhost::Instance& instance, const std::string& name, const std::string& value) {
    // Runs only after instance.set has accepted the name, so the lookup finds it.
    const fxhost::ParameterInfo& p = instance.library().parameter(name);
    float number = 0.0f;
    // Text and event parameters, and values that do not parse as numbers, are left alone. Only a
    // number outside [minimum, maximum] warns, quoting the value read back from the instance after
    // it was clamped.
    if (p.isText() || p.isEvent() || !fxhost::parseNumber(value, number)) return;
    if (number >= p.minimum && number <= p.maximum) return;
    std::string now = numberText(instance.get(name));
    // For option parameters the warning also shows the option the clamped value selects.
    if (p.isOption()) now += " (\"" + instance.display(name) + "\")";
    kit::printWarning("--set " + name + "=" + value + ": outside the range " + numberText(p.minimum) + " to " +
                 numberText(p.maximum) + ", clamped to " + now);
}

// Folders made for the output; removed again (when still empty) unless
// the render succeeds.
class MadeFolders {
public:
    // missing: innermost first, as found.
    void make(const std::vector<std::string>& missing, bool quiet) {
        // Walks from the outermost missing folder inwards, so each parent exists before its child.
        // For example, missing {"a/b/c", "a/b"} makes "a/b" and then "a/b/c".
        for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
            // EEXIST is accepted, and such a folder is still recorded. The destructor's rmdir
            // removes a folder only when it is empty.
            if (::mkdir(folder->c_str(), 0777) != 0 && errno != EEXIST)
                throw Failure("cannot make the folder '" + *folder + "': " + std::strerror(errno));
            made.push_back(*folder);
        }
        // Only the innermost folder, the one that holds the output, is named in the message.
        if (!missing.empty() && !quiet)
            std::fprintf(stderr, "caldrift-render: made the folder '%s' for the output\n", missing.front().c_str());
    }
    // Called only after the writer finished; with the list empty, the destructor removes nothing.
    void keep() { made.clear(); }
    ~MadeFolders() {
        // Removes innermost first, so each parent is already empty when its turn comes. rmdir
        // fails on a folder holding files, and its errors are ignored.
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
    }

private:
    std::vector<std::string> made;
};

// Returns the full path found on PATH, or throws with `why` in the message, for example "ffprobe
// is needed to read the video 'clip.mkv' but ...".
std::string requireTool(const std::string& name, const std::string& why) {
    const std::string path = imageio::findExecutable(name);
    if (path.empty())
        throw Failure(name + " is needed " + why + " but was not found on PATH (install the Debian package ffmpeg)");
    return path;
}

// Each implementation tried in a process of its own (Mesa reads its
// choice once per process), before this process opens EGL itself.
void listImplementations() {
    std::printf("GL implementations (--gl NAME):\n");
    // Each name is printed with its renderer and OpenGL version, or with the reason it is
    // unavailable.
    for (const std::string& name : fxhost::glImplementationNames()) {
        const fxhost::GlImplementationReport r = fxhost::probeGlImplementation(name);
        if (r.usable)
            std::printf("  %-9s %s, OpenGL %s\n", name.c_str(), r.renderer.c_str(), r.version.c_str());
        else
            std::printf("  %-9s unavailable: %s\n", name.c_str(), r.problem.c_str());
    }
}

void listGpus() {
    const std::vector<fxhost::GpuDevice> devices = fxhost::GlContext::devices();
    // An empty device list is reported rather than treated as an error; rendering still goes ahead
    // on the surfaceless platform.
    if (devices.empty()) {
        std::printf("no GPU is listed (no EGL devices); renders use Mesa's surfaceless EGL platform\n");
        return;
    }
    std::printf("GPUs (--gpu N); without --gpu the first that works is used:\n");
    // Each device's index is the number to pass to --gpu. An unusable one still shows its index,
    // with the problem.
    for (const fxhost::GpuDevice& d : devices) {
        const std::string detail = d.detail.empty() ? std::string() : "  [" + d.detail + "]";
        if (d.usable)
            std::printf("%3d  %s%s\n", d.index, d.renderer.c_str(), detail.c_str());
        else
            std::printf("%3d  (unusable: %s)%s\n", d.index, d.problem.c_str(), detail.c_str());
    }
}

// The GL context on the asked GPU, or the first that works.
std::unique_ptr<fxhost::GlContext> makeContext(int gpu) {
    try {
        // A negative gpu means --gpu was not given, so the default constructor chooses.
        return gpu >= 0 ? std::make_unique<fxhost::GlContext>(gpu) : std::make_unique<fxhost::GlContext>();
    } catch (const fxhost::HostError& e) {
        // The HostError text gets the --gpu prefix and a pointer to --list-gpus only when a GPU
        // was asked for.
        throw Failure(std::string(gpu >= 0 ? "--gpu " + std::to_string(gpu) + ": " : std::string()) + e.what() +
                      (gpu >= 0 ? "; see --list-gpus" : ""));
    }
}

int run(const Options& options) {
    // An empty --plugin falls back to kit::defaultPluginPath.
    const std::string pluginPath = options.plugin.empty() ? kit::defaultPluginPath() : options.plugin;

    // Probing runs before any GlSelection is made or EGL is opened here, because each probe needs
    // a fresh process choice.
    if (options.listGpus && options.gl.empty()) listImplementations();
    // Before anything opens EGL; a virgl server lives as long as this.
    std::unique_ptr<fxhost::GlSelection> implementation;
    // The GlSelection lives in run's scope. Any virgl server it started therefore runs until run
    // returns or throws.
    if (!options.gl.empty()) {
        try {
            implementation = std::make_unique<fxhost::GlSelection>(options.gl);
        } catch (const fxhost::HostError& e) {
            throw Failure("--gl " + options.gl + ": " + e.what());
        }
        // serverPid is positive only when a server was started.
        if (implementation->serverPid() > 0 && !options.quiet)
            std::fprintf(stderr, "caldrift-render: started virgl_test_server (pid %d); it stops with this program\n",
                         implementation->serverPid());
    }
    // --list-gpus lists devices with any --gl choice already in effect, then returns without
    // rendering.
    if (options.listGpus) {
        listGpus();
        return 0;
    }

    // --list needs only the plugin library; no GL context is made.
    if (options.list) {
        requireReadable(pluginPath, "plugin");
        fxhost::PluginLibrary plugin(pluginPath);
        listParameters(plugin);
        return 0;
    }

    // ---- the input ----
    InputKind inputKind = InputKind::Demo;
    imageio::SequencePattern inputPattern;
    long sequenceFirst = 0, sequenceEnd = 0;
    fxhost::Image still;
    imageio::VideoInfo video;
    std::string ffmpeg, ffprobe;
    // 640x360 is the size used when there is no input, i.e. for the demo.
    int inputWidth = 640, inputHeight = 360;
    if (!options.input.empty()) {
        // A name with '%' is a sequence pattern unless a file has that very name.
        if (imageio::SequencePattern::looksLikePattern(options.input) && !fileExists(options.input)) {
            std::string error;
            if (!imageio::SequencePattern::parse(options.input, inputPattern, error)) throw Failure(error);
            inputKind = InputKind::Sequence;
            // Numbering starts at the first existing file among 0 .. 9999.
            sequenceFirst = -1;
            // Scans at most indices 0 to 9999 for the first file. For example, files 5..120 give
            // sequenceFirst 5.
            for (long i = 0; i < 10000 && sequenceFirst < 0; ++i)
                if (fileExists(inputPattern.name(i))) sequenceFirst = i;
            if (sequenceFirst < 0)
                throw Failure("cannot read input '" + options.input + "': no file matches it (looked for " +
                              inputPattern.name(0) + " to " + inputPattern.name(9999) + ")");
            // sequenceEnd is one past the last file of the unbroken run. Files 5..120 with 121
            // missing give sequenceEnd 121, i.e. 116 frames; files after a gap are ignored.
            sequenceEnd = sequenceFirst;
            while (fileExists(inputPattern.name(sequenceEnd))) ++sequenceEnd;
            const std::string first = inputPattern.name(sequenceFirst);
            // The first file's size becomes the input size.
            requireReadable(first, "input");
            const fxhost::Image picture = imageio::readImage(first);
            inputWidth = picture.width;
            inputHeight = picture.height;
        } else {
            requireReadable(options.input, "input");
            // A still is anything whose contents sniff as a known format, or any .png, .jpg or
            // .jpeg name. Everything else is treated as video and read through ffmpeg.
            const imageio::ImageFormat format = imageio::sniffImageFormat(options.input);
            const std::string ext = lowerExtension(options.input);
            if (format != imageio::ImageFormat::Unknown || ext == ".png" || ext == ".jpg" || ext == ".jpeg") {
                inputKind = InputKind::Still;
                still = imageio::readImage(options.input);
                inputWidth = still.width;
                inputHeight = still.height;
            } else {
                inputKind = InputKind::Video;
                // Video input needs both ffmpeg and ffprobe; probeVideo supplies the size, fps and
                // duration used below.
                ffmpeg = requireTool("ffmpeg", "to read the video '" + options.input + "'");
                ffprobe = requireTool("ffprobe", "to read the video '" + options.input + "'");
                video = imageio::probeVideo(ffprobe, options.input);
                inputWidth = video.width;
                inputHeight = video.height;
            }
        }
    }

    // ---- the output ----
    OutputKind outputKind;
    imageio::SequencePattern outputPattern;
    imageio::VideoFormat videoFormat = imageio::VideoFormat::Mp4;
    // The output type comes from the lower-cased extension, so "OUT.PNG" counts as PNG.
    const std::string outputExt = lowerExtension(options.output);
    if (outputExt == ".png") {
        if (imageio::SequencePattern::looksLikePattern(options.output)) {
            std::string error;
            if (!imageio::SequencePattern::parse(options.output, outputPattern, error)) throw Failure(error);
            outputKind = OutputKind::PngSequence;
        } else {
            outputKind = OutputKind::Png;
        }
    } else if (imageio::videoFormatForName(options.output, videoFormat)) {
        // videoFormatForName sets videoFormat. A frame-number field in a video name is refused,
        // since a video is a single file.
        if (imageio::SequencePattern::looksLikePattern(options.output))
            throw Failure("output '" + options.output + "': a video takes no frame-number field");
        outputKind = OutputKind::Video;
    } else {
        throw Failure("output '" + options.output +
                      "': unknown type; use .png (one frame or a %04d sequence), .mp4, .mov, .webm or .gif");
    }

    // ---- the timeline ----
    const double fps = options.fps > 0.0 ? options.fps
                       : (inputKind == InputKind::Video && video.fps > 0.0 && video.fps <= 240.0) ? video.fps
                                                                                                  : 30.0;
    // Width and height each fall back to the input's value on their own.
    const int width = options.width > 0 ? options.width : inputWidth;
    const int height = options.height > 0 ? options.height : inputHeight;
    // Start and pre-roll are rounded to whole frames: --start 1.26 at 30 fps gives 37.8, which
    // rounds to 38.
    const long startFrames = std::lround(options.start * fps);
    const long prerollFrames = std::lround(options.preroll * fps);
    // -1 means render until the input ends. In that case estimate, when known, only sizes the
    // progress bar and the PNG names checked below.
    long frames = -1;  // -1: until the input ends
    long estimate = -1;
    // Precedence: --frames; then --seconds (at least one frame); then one frame for a single PNG;
    // then the rest of a sequence after the start; then -1 for video; and 5 seconds for the demo.
    if (options.frames > 0) {
        frames = options.frames;
    } else if (options.seconds > 0.0) {
        frames = std::max(1L, std::lround(options.seconds * fps));
    } else if (outputKind == OutputKind::Png) {
        frames = 1;
    } else if (inputKind == InputKind::Sequence) {
        // For example, 116 files with a start of 38 frames leave 78 frames.
        frames = sequenceEnd - sequenceFirst - startFrames;
        if (frames <= 0)
            throw Failure("--start " + seconds(options.start) + " is past the end of '" + options.input + "' (" +
                          std::to_string(sequenceEnd - sequenceFirst) + " frames)");
    } else if (inputKind == InputKind::Video) {
        // For example, a duration of 10 s, --start 2 and 30 fps give an estimate of 240.
        if (video.duration > 0.0) estimate = std::max(1L, std::lround((video.duration - options.start) * fps));
    } else {
        frames = std::lround(5.0 * fps);
    }
    // A single PNG allows exactly one frame; -1, a video played to its end, is reported as "a
    // video".
    if (outputKind == OutputKind::Png && frames != 1) {
        const std::string count = frames > 0 ? std::to_string(frames) + " frames" : "a video";
        throw Failure("output '" + options.output + "' holds one frame; for " + count +
                      " use a numbered name such as frame_%04d.png or a video name");
    }
    // A start at or past a known duration fails here. With an unknown duration (0), the render
    // loop ends with written == 0 instead.
    if (inputKind == InputKind::Video && video.duration > 0.0 && options.start >= video.duration)
        throw Failure("--start " + seconds(options.start) + " is past the end of '" + options.input + "' (" +
                      seconds(video.duration) + ")");
    // The pre-roll of footage plays the frames before the start; where the
    // input has fewer, its first frame is held for the rest, before them.
    long playedPreroll = 0;
    // A sequence can play at most startFrames of pre-roll. For example, a 60-frame pre-roll with a
    // start of 38 gives 38 played and 22 held.
    if (inputKind == InputKind::Sequence) playedPreroll = std::min(prerollFrames, startFrames);
    // Video uses floor with a small epsilon so that a start such as 1.0 s at 30 fps does not lose
    // a frame to rounding. startFrames uses lround instead.
    if (inputKind == InputKind::Video)
        playedPreroll = std::min(prerollFrames, static_cast<long>(std::floor(options.start * fps + 1e-9)));
    // The demo holds nothing. A still never advances, so its whole pre-roll counts as held.
    const long heldPreroll = inputKind == InputKind::Demo ? 0 : prerollFrames - playedPreroll;

    // ---- the output files: not the input, not existing unless --force ----
    // A missing output folder is made (with any missing parents) just
    // before the render; its nearest existing ancestor must be a writable folder.
    const std::string outputFolder = folderOf(options.output);
    // Collects every missing folder from the output's folder upwards, innermost first.
    std::vector<std::string> missingFolders;  // innermost first
    std::string existingFolder = outputFolder;
    struct stat folderInfo {};
    // Stops at the first path that exists or that stat rejects for a reason other than ENOENT.
    while (::stat(existingFolder.c_str(), &folderInfo) != 0 && errno == ENOENT) {
        missingFolders.push_back(existingFolder);
        existingFolder = folderOf(existingFolder);
    }
    // stat is repeated here, so a non-ENOENT error and an existing non-folder both end up reported
    // as "not a folder".
    if (::stat(existingFolder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        throw Failure("cannot write '" + options.output + "': '" + existingFolder + "' is not a folder");
    // Only the nearest existing folder is checked for writing; every folder below it will be made
    // by this process.
    if (::access(existingFolder.c_str(), W_OK) != 0)
        throw Failure("cannot write '" + options.output + "': the folder '" + existingFolder + "' is not writable");
    std::vector<std::string> outputNames;
    if (outputKind == OutputKind::PngSequence) {
        // A sequence of unknown length checks the estimate's names, at least one. Numbering starts
        // at 1, as the PngSink below does.
        const long count = frames > 0 ? frames : std::max(1L, estimate);
        for (long i = 0; i < count; ++i) outputNames.push_back(outputPattern.name(i + 1));
    } else {
        outputNames.push_back(options.output);
    }
    // Names are compared after canonicalName, so "./in.png", "in.png" and a symlink to it all
    // match.
    std::set<std::string> inputNames;
    if (inputKind == InputKind::Still || inputKind == InputKind::Video) inputNames.insert(canonicalName(options.input));
    if (inputKind == InputKind::Sequence)
        for (long i = sequenceFirst; i < sequenceEnd; ++i) inputNames.insert(canonicalName(inputPattern.name(i)));
    // The plugin is included, so no output can overwrite it either.
    if (fileExists(pluginPath)) inputNames.insert(canonicalName(pluginPath));
    for (const std::string& name : outputNames)
        if (inputNames.count(canonicalName(name)))
            throw Failure("output '" + name + "' would overwrite an input file; choose another output name");
    // Existing outputs are refused only without --force, but overwriting an input is refused even
    // with it.
    if (!options.force)
        for (const std::string& name : outputNames)
            if (fileExists(name)) throw Failure("'" + name + "' exists; add --force to overwrite it");
    // An ffmpeg already found for video input is reused here.
    if (outputKind == OutputKind::Video && ffmpeg.empty())
        ffmpeg = requireTool("ffmpeg", std::string("to write ") + imageio::videoFormatName(videoFormat) + " video");

    // ---- the plugin, on the output's clock ----
    requireReadable(pluginPath, "plugin");
    // %.17g keeps enough digits for the double to round-trip: 30 fps gives "0.033333333333333333".
    char step[64];
    std::snprintf(step, sizeof(step), "%.17g", 1.0 / fps);
    ::setenv("FXZEV_FIXED_DT", step, 1);  // read by the plugin once per process
    // Loaded only after the step is in the environment, since the plugin reads it once.
    fxhost::PluginLibrary plugin(pluginPath);

    // A --press moved onto the render's frame count, which starts with the pre-roll.
    struct TimedPress {
        long frame;
        std::string name;
    };
    std::vector<TimedPress> presses;
    for (const Press& press : options.presses) {
        // For an unknown name, plugin.parameter is called only for the HostError it throws, whose
        // text goes into the --press message.
        const int index = plugin.parameterIndex(press.name);
        if (index < 0) {
            try {
                plugin.parameter(press.name);
            } catch (const fxhost::HostError& e) {
                throw Failure("--press " + press.text + ": " + e.what());
            }
        }
        // Only event parameters can be pressed. The message lists every event the plugin has, or
        // "none".
        if (!plugin.parameters()[static_cast<std::size_t>(index)].isEvent()) {
            std::string events;
            for (const fxhost::ParameterInfo& p : plugin.parameters())
                if (p.isEvent()) events += (events.empty() ? "\"" : ", \"") + p.name + "\"";
            throw Failure("--press " + press.text + ": '" + press.name + "' is not an event parameter; events: " +
                          (events.empty() ? "none" : events));
        }
        // Seconds count from the first written frame, rounded: 1.5 s at 30 fps is frame 45. With a
        // known length, the frame must come before the end.
        const long frame = std::lround(press.seconds * fps);
        if (frames > 0 && frame >= frames)
            throw Failure("--press " + press.text + ": " + seconds(press.seconds) + " is after the last frame (at " +
                          seconds(static_cast<double>(frames - 1) / fps) + ")");
        // With a 60-frame pre-roll, that press fires at global frame 105.
        presses.push_back({prerollFrames + frame, press.name});
    }

    // The context is made only after every argument and file check above, so those errors come out
    // without touching a GPU.
    const std::unique_ptr<fxhost::GlContext> context = makeContext(options.gpu);
    // The renderer line is printed on a terminal, or whenever --gl was given, unless --quiet.
    if (!options.quiet && (::isatty(2) == 1 || implementation))
        std::fprintf(stderr, "caldrift-render: rendering on %s (%s)\n", context->renderer().c_str(),
                     context->platform().c_str());
    fxhost::InputTexture input(width, height);
    fxhost::OutputTarget output(width, height);
    fxhost::Instance instance(plugin, width, height);
    // The preset is applied first, then each --set in order, so a --set overrides the preset and a
    // later --set overrides an earlier one.
    if (!options.preset.empty())
        for (const std::string& note : kit::loadPresetFile(options.preset, instance).notes) kit::printWarning(note);
    for (const auto& [name, value] : options.sets) {
        try {
            instance.set(name, value);
        } catch (const fxhost::HostError& e) {
            throw Failure("--set " + name + "=" + value + ": " + e.what());
        }
        // Comes after set because the warning reports the clamped value read back from the
        // instance.
        warnWhenClamped(instance, name, value);
    }

    // A background asked to be transparent cannot survive a format without
    // alpha: say so once, before the render.
    if (outputKind == OutputKind::Video && !imageio::videoFormatHasAlpha(videoFormat)) {
        // Any option parameter whose shown option contains "transparent", in any case, triggers
        // the warning. The break keeps it to one warning.
        for (const fxhost::ParameterInfo& p : plugin.parameters()) {
            if (!p.isOption()) continue;
            std::string text = instance.display(p.name);
            for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (text.find("transparent") == std::string::npos) continue;
            kit::printWarning("'" + options.output + "' is " + imageio::videoFormatName(videoFormat) +
                         ", which has no alpha channel: the transparent background (" + p.name + " = " +
                         instance.display(p.name) + ") is written over black; use .mov, .webm or .png to keep it");
            break;
        }
    }

    // ---- source and sink ----
    // Footage starts early by the pre-roll it plays (see playedPreroll).
    std::unique_ptr<kit::FrameSource> source;
    switch (inputKind) {
    case InputKind::Demo: source = std::make_unique<kit::DemoSource>(startFrames - prerollFrames, fps, width, height); break;
    // A still is resized to the output size once, here.
    case InputKind::Still: source = std::make_unique<kit::StillSource>(imageio::resizeImage(still, width, height)); break;
    case InputKind::Sequence:
        // The sequence begins playedPreroll files before the start. For example, first 5, start 38
        // and 38 played give file 5.
        source = std::make_unique<kit::SequenceSource>(inputPattern, sequenceFirst + startFrames - playedPreroll,
                                                  sequenceEnd, width, height);
        break;
    case InputKind::Video:
        // The seek time is the start less the played pre-roll, never below 0 s.
        source = std::make_unique<kit::VideoSource>(ffmpeg, options.input,
                                               std::max(0.0, options.start - static_cast<double>(playedPreroll) / fps),
                                               fps, width, height);
        break;
    }
    // A still is read once; everything else is read ahead on its own thread.
    const bool stillInput = inputKind == InputKind::Still;
    // fetch reads through the reader when there is one, and from the source directly for a still.
    std::unique_ptr<kit::AsyncReader> reader = stillInput ? nullptr : std::make_unique<kit::AsyncReader>(*source);
    // Folders are made only now, after every check. They are removed again unless keep() runs,
    // since any throw below unwinds through this object.
    MadeFolders folders;
    folders.make(missingFolders, options.quiet);
    std::unique_ptr<kit::FrameSink> sink;
    switch (outputKind) {
    // --force is handed on to the sink as well.
    case OutputKind::Png: sink = std::make_unique<kit::PngSink>(width, height, options.output, options.force); break;
    case OutputKind::PngSequence:
        // Numbering starts at 1, matching the names checked for existence above.
        sink = std::make_unique<kit::PngSink>(width, height, outputPattern, 1, options.force);
        break;
    case OutputKind::Video:
        sink = std::make_unique<kit::VideoSink>(ffmpeg, options.output, videoFormat, width, height, fps);
        break;
    }
    // Declared outside the try so that the catch can still abort it.
    kit::AsyncWriter writer(*sink);
    try {
        // Frames flow through three stages at once: the reader thread decodes
        // ahead, this thread (the only one with GL) uploads and renders and
        // starts each frame's read-back, and the writer thread converts and
        // encodes frames whose read-back finished a few frames earlier.
        kit::PboReadback readback(width, height, 3);
        // The progress total includes the pre-roll; -1 when the length is unknown.
        kit::Progress progress(frames > 0 ? prerollFrames + frames : (estimate > 0 ? prerollFrames + estimate : -1),
                          !options.quiet);
        // -1 until the first upload, which is how the "has no frames" checks recognise an input
        // that never delivered a frame.
        long position = -1;  // the input frame on the texture, counted from the source's first
        std::vector<std::uint8_t> pixels;

        // Brings in the input of output frame `global`: the first frame is
        // held for heldPreroll frames, then every frame advances (a still
        // never does). False when the input has ended; its last frame stays.
        auto fetch = [&](long global) -> bool {
            // Example: with heldPreroll 22, global frames 0..22 want input 0, and global 30 wants
            // input 8. A still always wants 0, so it is uploaded once.
            const long wanted = stillInput ? 0 : std::max(0L, global - heldPreroll);
            // When the wanted frame is already on the texture nothing is read; this is how held
            // frames repeat.
            if (wanted == position) return true;
            fxhost::Image next;
            // Each read advances by exactly one frame. On end of input, both position and the
            // texture keep the last frame.
            if (!(reader ? reader->next(next) : source->next(next))) return false;
            input.upload(next);
            position = wanted;
            return true;
        };
        auto renderFrame = [&](long global) {
            if (interrupted) throw Failure("interrupted");
            // Presses are matched by global frame, so several at the same frame all fire.
            for (const TimedPress& press : presses)
                if (press.frame == global) instance.press(press.name);
            // Time is global / fps, so the plugin's clock starts at 0 at the first pre-roll frame.
            instance.setTime(static_cast<double>(global) / fps);
            // Cleared to transparent black before each process call.
            output.clear(0.0f, 0.0f, 0.0f, 0.0f);
            instance.process(input, output);
        };

        // Pre-roll frames are rendered only to advance the plugin; they are never read back or
        // written.
        for (long g = 0; g < prerollFrames; ++g) {
            // An input that ends during the pre-roll keeps its last frame; only one with no frame
            // at all fails.
            if (!fetch(g) && position < 0) throw Failure("input '" + options.input + "' has no frames");
            renderFrame(g);
            progress.update(g + 1);
        }
        long written = 0;
        for (long k = 0; frames < 0 || k < frames; ++k) {
            // When the input ends and the count is fixed, its last frame keeps being rendered.
            // With no count, the loop ends there.
            if (!fetch(prerollFrames + k)) {
                if (position < 0) throw Failure("input '" + options.input + "' has no frames");
                if (frames < 0) break;  // the input's own length
            }
            renderFrame(prerollFrames + k);
            // With 3 read-backs in flight, the oldest is taken once all are busy, before the new
            // frame is queued, so the GPU stays a few frames ahead.
            if (readback.full()) {
                readback.take(pixels);
                writer.push(pixels);
            }
            readback.queue(output.framebuffer());
            ++written;
            // An unknown-length render that runs past its estimate switches the progress to having
            // no total.
            if (frames < 0 && estimate > 0 && prerollFrames + written > prerollFrames + estimate)
                progress.setTotal(-1);
            progress.update(prerollFrames + written);
        }
        // Happens, for example, when --start lies past the end of a video whose duration was
        // unknown.
        if (written == 0)
            throw Failure("--start " + seconds(options.start) + " is past the end of '" + options.input + "'");
        // Drains the read-backs still pending after the last frame, in order.
        while (!readback.empty()) {
            readback.take(pixels);
            writer.push(pixels);
        }
        // Checked again so that a signal during the drain keeps the output from being finished.
        if (interrupted) throw Failure("interrupted");
        writer.finish();
        // Folders are kept only after finish returned without throwing.
        folders.keep();
        progress.finish();
        if (!options.quiet && ::isatty(2) == 1)
            std::fprintf(stderr, "wrote '%s': %ld frame%s, %dx%d, %g fps\n", options.output.c_str(),
                         written, written == 1 ? "" : "s", width, height, fps);
    } catch (...) {
        // Any failure aborts the writer before the exception goes on to main.
        writer.abort();
        throw;
    }
    return 0;
}

}  // namespace
}  // namespace render

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows as a failed write, not a silent exit
    // The mask is empty and no flags are set, so SA_RESTART is not set for SIGINT and SIGTERM.
    struct sigaction action {};
    action.sa_handler = &render::onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    render::Options options;
    try {
        // Usage errors exit with 2, failures in run with 1, and help or success with 0.
        options = render::parseOptions(argc, argv);
    } catch (const render::UsageError& e) {
        std::fprintf(stderr, "caldrift-render: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(render::usageText(), stdout);
        return 0;
    }
    try {
        return render::run(options);
    } catch (const std::exception& e) {
        std::string message = e.what();
        // Line breaks become spaces so each error prints as one line.
        for (char& c : message)
            if (c == '\n' || c == '\r') c = ' ';
        // After a signal, any exception, whether the interrupted Failure or one caused by it, is
        // reported as this one message.
        if (render::interrupted) message = "interrupted; no output written";
        std::fprintf(stderr, "caldrift-render: %s\n", message.c_str());
        return 1;
    }
}
