/*
 * Measures one row of per-frame costs. It covers an external renderer writing an MP4 and writing a
 * PNG sequence, the plugin alone in this process, and each encoder alone on the renderer's frames.
 * Each renderer cost is the difference between a long run and a short run, divided by the extra
 * frames, which cancels start-up and per-run fixed costs. Each timed span sits inside a LoadWindow
 * whose OtherLoad records how much of the cores other processes took. Files live in a temporary
 * folder that is removed when the row is done.
 */
#include "bench/render_row.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/machine_load.h"
#include "host/host_gl.h"
#include "imageio/ffmpeg_pipe.h"
#include "imageio/png_io.h"
#include "tools/kit/demo_source.h"

namespace bench {
namespace {

struct TemporaryFolder {
    std::string path;
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        // Uses TMPDIR when it is set and non-empty, else /tmp. mkdtemp rewrites the XXXXXX in
        // place, hence the writable, terminated buffer.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/caldrift_bench.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) throw fxhost::HostError("cannot make a temporary folder under " + pattern);
        path = buffer.data();
    }
    ~TemporaryFolder() {
        // Removal errors are ignored, so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
};

std::string numbered(const std::string& folder, int index) {
    char name[32];
    // For example, index 7 gives "/0007.png", matching the "%04d.png" pattern handed to the
    // renderer. This file reads frames from 1.
    std::snprintf(name, sizeof name, "/%04d.png", index);
    return folder + name;
}

std::string number(double v) {
    std::ostringstream s;
    // The classic locale keeps the decimal point, so an fps of 29.97 never prints with a comma.
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

struct ChildCost {
    double wallMs = 0;
    double cpuMs = 0;  // the child's and its own children's (ffmpeg), once waited for
};

// Also used with "OUTPUT" as the path to show the command in the row.
std::vector<std::string> rendererArguments(const RendererRowSettings& s, const std::string& output, int frames) {
    return {"-o", output, "--size", std::to_string(s.width) + "x" + std::to_string(s.height), "--fps",
            number(s.fps), "--frames", std::to_string(frames), "--set", "Quality=" + s.qualityName, "--quiet",
            "--force"};
}

ChildCost runRenderer(const RendererRowSettings& s, const std::string& output, int frames, OtherLoad& load) {
    // The window closes when the function returns, after wait, so the reaped renderer's CPU counts
    // as this process's own rather than as other load.
    LoadWindow window(load);
    ChildCost cost;
    const double c0 = childrenCpuMs();
    const double t0 = nowMs();
    imageio::ChildProcess child;
    child.start(s.renderer, rendererArguments(s, output, frames), false, false);
    const int status = child.wait();
    cost.wallMs = nowMs() - t0;
    // The growth in reaped children's CPU covers the renderer and the ffmpeg it ran.
    cost.cpuMs = childrenCpuMs() - c0;
    if (status != 0)
        throw fxhost::HostError("caldrift-render exited with " + std::to_string(status) + ": " +
                                child.lastErrorLine());
    return cost;
}

// The plugin alone on the demo frames the renderer draws: the first
// shortFrames warm up (the first creates the targets), the rest are timed
// one by one, from the process call to the end of glFinish; the upload of
// each input frame happens before its timing starts.
struct PluginCost {
    double ms = 0;         // per timed frame
    double cpuMs = 0;      // per timed frame, every thread of this process
    double demoCpuMs = 0;  // drawing one demo frame (not part of the timed frame)
};

PluginCost runPluginAlone(const RendererRowSettings& s, const fxhost::PluginLibrary& library, OtherLoad& load) {
    fxhost::InputTexture input(s.width, s.height);
    fxhost::OutputTarget output(s.width, s.height);
    fxhost::Instance instance(library, s.width, s.height);
    // Uses the same quality the renderer gets through --set.
    instance.set("Quality", s.qualityName);
    LoadWindow window(load);
    double wall = 0, cpu = 0, demo = 0;
    for (int i = 0; i < s.longFrames; ++i) {
        // Drawing the demo frame is charged to thread CPU and kept out of the timed span.
        const double d0 = threadCpuMs();
        const fxhost::Image picture = kit::demoFrame(i, s.fps, s.width, s.height);
        demo += threadCpuMs() - d0;
        input.upload(picture);
        // Ensures the upload is done before the clock starts.
        glFinish();
        const double c0 = processCpuMs();
        const double t0 = nowMs();
        instance.setTime(static_cast<double>(i) / s.fps);
        instance.process(input, output);
        glFinish();
        // For example, with shortFrames 10 and longFrames 40, frames 0 to 9 warm up and 30 are
        // timed; the demo cost is averaged over all 40.
        if (i >= s.shortFrames) {
            wall += nowMs() - t0;
            cpu += processCpuMs() - c0;
        }
    }
    const int timed = s.longFrames - s.shortFrames;
    // These are means over the timed frames; the medians are taken later, across rounds.
    return {wall / timed, cpu / timed, demo / s.longFrames};
}

// The renderer's frames (read back from its PNG sequence) through the same
// video writer the renderer uses, as the renderer hands them over: top-down,
// premultiplied colour over black. The result is ffmpeg's CPU time.
double encodeVideoAlone(const std::string& ffmpeg, const std::string& frames, int count, const std::string& path,
                        const RendererRowSettings& s) {
    const double c0 = childrenCpuMs();
    {
        imageio::VideoWriter writer(ffmpeg, path, imageio::VideoFormat::Mp4, s.width, s.height, s.fps);
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(s.width) * s.height * 4);
        const std::size_t row = static_cast<std::size_t>(s.width) * 4;
        for (int i = 1; i <= count; ++i) {
            const fxhost::Image image = imageio::readPng(numbered(frames, i));  // premultiplied, bottom-up
            for (int y = 0; y < s.height; ++y) {
                // Reads rows bottom-up and writes them top-down. Alpha is forced to 255 because
                // premultiplied colour over black is just the colour channels.
                const std::uint8_t* in = &image.rgba[static_cast<std::size_t>(s.height - 1 - y) * row];
                std::uint8_t* out = &rows[static_cast<std::size_t>(y) * row];
                for (int x = 0; x < s.width; ++x) {
                    out[x * 4 + 0] = in[x * 4 + 0];
                    out[x * 4 + 1] = in[x * 4 + 1];
                    out[x * 4 + 2] = in[x * 4 + 2];
                    out[x * 4 + 3] = 255;
                }
            }
            writer.write(rows.data());
        }
        writer.finish();
    }
    // The writer's block has ended before this second sample, so the encoder is finished and
    // waited for when children's CPU is read again.
    return childrenCpuMs() - c0;
}

double median(std::vector<double> v) { return summarize(std::move(v)).median; }

}  // namespace

RendererRow measureRendererRow(const RendererRowSettings& s, const fxhost::PluginLibrary& library,
                               const Configuration& config) {
    RendererRow row;
    row.config = config;
    row.fps = s.fps;
    row.shortFrames = s.shortFrames;
    row.longFrames = s.longFrames;
    row.rounds = s.rounds;
    // hardware_concurrency may return 0, so at least one core is assumed.
    row.cores = std::max(1u, std::thread::hardware_concurrency());
    {
        std::string command = "caldrift-render";
        for (const std::string& a : rendererArguments(s, "OUTPUT", s.longFrames)) command += " " + a;
        row.command = command;
    }
    const std::string ffmpeg = imageio::findExecutable("ffmpeg");
    if (ffmpeg.empty()) throw fxhost::HostError("ffmpeg is not on PATH");

    TemporaryFolder folder;
    // For example, a 700 ms short run and a 1900 ms long run with 60 extra frames give 20 ms per
    // frame.
    const double extra = s.longFrames - s.shortFrames;
    RendererOutput mp4, png;
    mp4.name = ".mp4 (H.264)";
    mp4.encoder = "ffmpeg, libx264, through the renderer's video writer";
    png.name = "PNG sequence";
    png.encoder = "libpng, through the renderer's PNG writer";
    OtherLoad mp4Load, pngLoad, pluginLoad;

    auto pngFolder = [&](const std::string& name) {
        const std::string path = folder.path + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    };
    // Every round pairs its own short and long runs, close in time, so that
    // a change of the machine's load between rounds cancels out.
    std::vector<double> mp4Ms, mp4Cpu, pngMs, pngCpu, pluginMs, pluginCpu, demoCpu;
    std::string lastPngFolder;
    // Each round runs, in order: MP4 short and long, the plugin alone, then PNG short and long.
    for (int r = 0; r < s.rounds; ++r) {
        const ChildCost mShort = runRenderer(s, folder.path + "/short.mp4", s.shortFrames, mp4Load);
        const ChildCost m = runRenderer(s, folder.path + "/long.mp4", s.longFrames, mp4Load);
        mp4Ms.push_back((m.wallMs - mShort.wallMs) / extra);
        mp4Cpu.push_back((m.cpuMs - mShort.cpuMs) / extra);

        const PluginCost p = runPluginAlone(s, library, pluginLoad);
        pluginMs.push_back(p.ms);
        pluginCpu.push_back(p.cpuMs);
        demoCpu.push_back(p.demoCpuMs);

        // Only the newest long PNG sequence is kept; the encoder-alone measurements below read it.
        if (!lastPngFolder.empty()) std::filesystem::remove_all(lastPngFolder);
        const std::string shortFolder = pngFolder("short");
        const ChildCost gShort = runRenderer(s, shortFolder + "/%04d.png", s.shortFrames, pngLoad);
        std::filesystem::remove_all(shortFolder);
        lastPngFolder = pngFolder("long" + std::to_string(r));
        const ChildCost g = runRenderer(s, lastPngFolder + "/%04d.png", s.longFrames, pngLoad);
        pngMs.push_back((g.wallMs - gShort.wallMs) / extra);
        pngCpu.push_back((g.cpuMs - gShort.cpuMs) / extra);
    }
    // Medians across rounds. Each share comes from its load, summed over all rounds.
    row.pluginMs = median(pluginMs);
    row.pluginCpuMs = median(pluginCpu);
    row.pluginOtherLoad = pluginLoad.share();
    row.demoFrameCpuMs = median(demoCpu);
    mp4.rendererMs = median(mp4Ms);
    mp4.rendererCpuMs = median(mp4Cpu);
    mp4.otherLoad = mp4Load.share();
    png.rendererMs = median(pngMs);
    png.rendererCpuMs = median(pngCpu);
    png.otherLoad = pngLoad.share();

    // The encoders alone, on the frames the renderer wrote.
    const double encodedShort =
        encodeVideoAlone(ffmpeg, lastPngFolder, s.shortFrames, folder.path + "/alone_short.mp4", s);
    const double encodedLong = encodeVideoAlone(ffmpeg, lastPngFolder, s.longFrames, folder.path + "/alone.mp4", s);
    // The same short/long difference as for the renderer, on ffmpeg's CPU only; -1 marks that no
    // wall time exists for it.
    mp4.encoderCpuMs = (encodedLong - encodedShort) / extra;
    mp4.encoderMs = -1;

    const std::string alone = pngFolder("alone");
    double pngWall = 0, pngCpuAlone = 0;
    // Only the extra frames are written, so no subtraction is needed. Reading each PNG stays
    // outside the timing.
    for (int i = s.shortFrames + 1; i <= s.longFrames; ++i) {
        const fxhost::Image image = imageio::readPng(numbered(lastPngFolder, i));
        const double c0 = threadCpuMs();
        const double t0 = nowMs();
        imageio::writePng(numbered(alone, i), image);
        pngWall += nowMs() - t0;
        pngCpuAlone += threadCpuMs() - c0;
    }
    png.encoderCpuMs = pngCpuAlone / extra;
    png.encoderMs = pngWall / extra;

    row.outputs = {mp4, png};
    return row;
}

}  // namespace bench
