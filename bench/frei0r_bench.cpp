// The frei0r filter against caldrift-render, on the same input frames, size,
// step and encoder: ffmpeg with `-vf frei0r=filter_name=caldrift` and
// caldrift-render each turn a PNG sequence into an .mp4 (libx264, the
// renderer's settings). Per-frame times come from a long run minus a short
// one, so start-up and the encoder's flush drop out. Beside them: ffmpeg
// alone (decode and encode, no filter), the filter's frame in this process,
// and its upload and read-back alone (a pass-through plugin). Writes its
// section of docs/benchmarks.md, between its own markers.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/side_bench.h"
#include "host/host.h"
#include "imageio/ffmpeg_pipe.h"
#include "imageio/png_io.h"
#include "tools/frei0r/filter.h"
#include "tools/frei0r/parameters.h"
#include "tools/kit/frame_clock_hook.h"

namespace {

using bench::fixed;
using bench::median;
using bench::nowMs;
using bench::writePageSection;

// Starts the program with args and waits for it. Any non-zero status throws HostError carrying the
// status and the child's last error line, so a failed run stops the whole benchmark instead of
// producing a time.
void run(const std::string& program, const std::vector<std::string>& args) {
    imageio::ChildProcess child;
    child.start(program, args, false, false);
    const int status = child.wait();
    if (status != 0) throw fxhost::HostError(program + " exited with " + std::to_string(status) + ": " + child.lastErrorLine());
}

// Gives the wall time in milliseconds of one complete run, including start-up and exit; callers
// subtract two such runs to cancel those costs.
double timed(const std::string& program, const std::vector<std::string>& args) {
    const double t0 = nowMs();
    run(program, args);
    return nowMs() - t0;
}

// Holds the paths of the renderer, the frei0r plugin directory, the filter and pass-through plugin
// files, and the optional page to write; main fills the paths from build-time macros.
struct Options {
    std::string render, frei0rDir, caldrift, passthrough, markdown;
    bool quick = false;
};

// One table row per picture size; every time in it is a median over rounds.
struct Row {
    int width = 0, height = 0;
    double renderMs = 0, ffmpegFilterMs = 0, ffmpegAloneMs = 0;  // per frame, wall
    double filterFrameMs = 0;   // the filter's whole frame in this process (Caldrift)
    double transferMs = 0;      // upload + read-back with conversions (pass-through plugin)
};

// One filter instance in this process on the benchmark's input frames
// (straight, top-down, as a host hands them, taken in turn): median wall time
// of update() over frames first .. count-1, the span the long runs add.
double filterFrameMs(const std::string& pluginPath, const std::vector<std::vector<std::uint32_t>>& frames, int w,
                     int h, int first, int count) {
    // Construction order matters for teardown: locals are destroyed in reverse, so the filter goes
    // first, then keep, the hook and finally the library.
    fxhost::PluginLibrary plugin(pluginPath);
    const std::vector<frei0r::Parameter> parameters = frei0r::describe(plugin.parameters());
    const kit::FrameClockHook clock(pluginPath);  // the frames' times drive the plugin, as in a host
    frei0r::KeepCurrent keep;
    frei0r::Filter filter(plugin, parameters, w, h, -1);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    std::vector<double> times;
    // With the full settings (first 20, count 80), the first 20 updates only warm up and the
    // median is taken over 60 samples; frames repeat cyclically because only 24 (or 8) are held.
    for (int f = 0; f < count; ++f) {
        const double t0 = nowMs();
        // The frame time f/60 matches the 60 fps used by both command-line runs.
        filter.update(f / 60.0, frames[static_cast<std::size_t>(f) % frames.size()].data(), out.data());
        if (f >= first) times.push_back(nowMs() - t0);
    }
    return median(times);
}

// Reads in_0001.png onwards, the numbering the generating ffmpeg run uses, and returns each
// picture as tightly packed 32-bit pixels.
std::vector<std::vector<std::uint32_t>> readFrames(const std::string& dir, int count) {
    std::vector<std::vector<std::uint32_t>> frames;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/in_%04d.png", i);
        const fxhost::Image image = imageio::readPng(dir + name);  // premultiplied, bottom-up; opaque here
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(image.width) * image.height);
        const std::size_t row = static_cast<std::size_t>(image.width) * 4;
        // Output row y is PNG row height-1-y, which turns bottom-up into top-down; at 640 pixels
        // wide each memcpy moves 2560 bytes.
        for (int y = 0; y < image.height; ++y)
            std::memcpy(reinterpret_cast<std::uint8_t*>(rows.data()) + static_cast<std::size_t>(y) * row,
                        &image.rgba[static_cast<std::size_t>(image.height - 1 - y) * row], row);
        frames.push_back(std::move(rows));
    }
    return frames;
}

Row measure(const Options& o, int w, int h) {
    Row row;
    row.width = w;
    row.height = h;
    // Quick mode trades accuracy for speed: 4 and 12 frames and one round, so there are 8 extra
    // frames to divide by instead of 60.
    const int shortFrames = o.quick ? 4 : 20, longFrames = o.quick ? 12 : 80, rounds = o.quick ? 1 : 3;
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/caldrift_frei0r_bench.XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string ffmpeg = imageio::findExecutable("ffmpeg");
    if (ffmpeg.empty()) throw fxhost::HostError("ffmpeg is not on PATH");
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Generates longFrames PNGs once; every run below reads this same set, so all tools see
    // identical input.
    run(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=60", "-frames:v",
                 std::to_string(longFrames), dir + "/in_%04d.png"});
    ::setenv("FREI0R_PATH", o.frei0rDir.c_str(), 1);
    // Encoder settings shared by both ffmpeg runs; the page text names them as the renderer's
    // settings.
    const std::vector<std::string> encoder{"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                                           "-movflags", "+faststart", "-f", "mp4"};
    auto renderRun = [&](int n) {
        // --force lets each run overwrite the render.mp4 left by the previous one.
        return timed(o.render, {dir + "/in_%04d.png", "-o", dir + "/render.mp4", "--fps", "60", "--frames",
                                std::to_string(n), "--quiet", "--force"});
    };
    auto ffmpegRun = [&](int n, bool filter) {
        std::vector<std::string> args{"-v", "error", "-y", "-framerate", "60", "-i", dir + "/in_%04d.png", "-frames:v",
                                      std::to_string(n)};
        // Only this flag differs between ffmpeg with the filter and ffmpeg alone, so the
        // difference between the two is what the filter costs inside ffmpeg.
        if (filter) args.insert(args.end(), {"-vf", "frei0r=filter_name=caldrift"});
        args.insert(args.end(), encoder.begin(), encoder.end());
        args.push_back(dir + "/ffmpeg.mp4");
        return timed(ffmpeg, args);
    };
    // Decoded once, outside all timing, so PNG reading never enters the in-process numbers.
    const std::vector<std::vector<std::uint32_t>> frames = readFrames(dir, o.quick ? 8 : 24);
    // Every round measures everything once, close in time, so that a change
    // of the machine's load between rounds falls on all of them alike.
    std::vector<double> render, withFilter, alone, filterFrame, transfer;
    // Per-frame time is (long run - short run) / extra. For example, 5000 ms for 80 frames and
    // 2000 ms for 20 frames gives 3000 / 60 = 50 ms a frame, with start-up and the encoder's flush
    // cancelled.
    const double extra = longFrames - shortFrames;
    for (int r = 0; r < rounds; ++r) {
        render.push_back((renderRun(longFrames) - renderRun(shortFrames)) / extra);
        withFilter.push_back((ffmpegRun(longFrames, true) - ffmpegRun(shortFrames, true)) / extra);
        alone.push_back((ffmpegRun(longFrames, false) - ffmpegRun(shortFrames, false)) / extra);
        // Passing shortFrames as first and longFrames as count makes the in-process samples cover
        // the same span of frames that the subtraction measures.
        filterFrame.push_back(filterFrameMs(o.caldrift, frames, w, h, shortFrames, longFrames));
        // The same loop with the pass-through plugin; what remains is upload, read-back and
        // conversions.
        transfer.push_back(filterFrameMs(o.passthrough, frames, w, h, shortFrames, longFrames));
    }
    // Removed only after all rounds, since every round reads the PNGs and rewrites its outputs in
    // this directory.
    std::filesystem::remove_all(dir);
    row.renderMs = median(render);
    row.ffmpegFilterMs = median(withFilter);
    row.ffmpegAloneMs = median(alone);
    row.filterFrameMs = median(filterFrame);
    row.transferMs = median(transfer);
    return row;
}

// Returns the first three fields of /proc/loadavg, the 1, 5 and 15 minute averages; if the file
// cannot be read, the result is just two spaces.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string section(const std::vector<Row>& rows, bool quick, const std::string& loadBefore,
                    const std::string& loadAfter) {
    std::ostringstream s;
    s << "<!-- frei0r begin: written by caldrift_frei0r_bench (scripts/bench.sh --frei0r) -->\n";
    s << "## The frei0r filter in ffmpeg against caldrift-render\n\n";
    s << "The same 60 fps PNG frames (ffmpeg's `testsrc2`), the same step, the default parameters and the same "
         "encoder (libx264 `-preset medium -crf 18`, the renderer's settings): `ffmpeg -framerate 60 -i in_%04d.png "
         "-vf frei0r=filter_name=caldrift ... out.mp4` against `caldrift-render in_%04d.png -o out.mp4 --fps 60`. "
         "Wall time per frame from a long run minus a short one. *ffmpeg alone* is the same ffmpeg command "
         "without the filter (decoding and encoding); *filter frame* is the filter's whole frame in one process "
         "(upload, the plugin's frame, read-back, conversions); *upload + read-back* is that frame with a "
         "pass-through plugin, what the filter adds to the plugin. Goal: the filter at least 0.9 of the "
         "renderer's rate.";
    if (quick) s << " (A `--quick` run: the numbers say nothing.)";
    // sysconf returns -1 on failure; std::max keeps the printed core count at 1 or more.
    s << " Load average (1, 5, 15 minutes) before the run: " << loadBefore << "; after: " << loadAfter
      << " on " << std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))
      << " cores: with other work on the machine the rates move by tens of percent.";
    s << "\n\n| Size | caldrift-render ms/frame | ffmpeg + filter ms/frame | rate vs renderer | ffmpeg alone ms/frame | "
         "filter frame ms | upload + read-back ms |\n|---|---|---|---|---|---|---|\n";
    // The rate column is renderMs / ffmpegFilterMs: 10 ms against 11 ms gives 0.91, above the 0.9
    // goal; below 1 means the filter is slower than the renderer.
    for (const Row& r : rows)
        s << "| " << r.width << "x" << r.height << " | " << fixed(r.renderMs) << " | " << fixed(r.ffmpegFilterMs)
          << " | " << fixed(r.renderMs / r.ffmpegFilterMs, 2) << " | " << fixed(r.ffmpegAloneMs) << " | "
          << fixed(r.filterFrameMs) << " | " << fixed(r.transferMs, 2) << " |\n";
    s << "\nWhere the time goes: frei0r hands the filter one frame and waits for it, so the filter's frame "
         "(upload, the plugin's frame, read-back) cannot overlap its own upload and read-back; decoding and "
         "encoding run on ffmpeg's other threads, as caldrift-render reads ahead and encodes on its own. ";
    // The divisor is floored at 1e-9 so a zero filter frame cannot divide by zero; for example, 2
    // ms of transfer in an 8 ms frame prints 25 %.
    for (const Row& r : rows)
        s << "At " << r.width << "x" << r.height << " the upload and read-back are "
          << fixed(100.0 * r.transferMs / std::max(1e-9, r.filterFrameMs), 0)
          << " % of the filter's frame, and ffmpeg with the filter takes " << fixed(r.ffmpegFilterMs - r.filterFrameMs)
          << " ms a frame more than the filter's frame alone, where decoding and encoding alone take "
          << fixed(r.ffmpegAloneMs) << " ms. ";
    s << "On llvmpipe the plugin's shading already keeps both cores busy, so decoding and encoding are not "
         "hidden behind it, in ffmpeg as in caldrift-render; on a GPU they would be.\n";
    s << "<!-- frei0r end -->\n";
    return s.str();
}


}  // namespace

// Exits 2 on an unknown argument, 1 when any measurement or the page write throws, and 0
// otherwise.
int main(int argc, char** argv) {
    Options o;
    o.render = CALDRIFT_BENCH_RENDER;
    o.frei0rDir = CALDRIFT_BENCH_FREI0R_DIR;
    o.caldrift = CALDRIFT_PLUGIN_PATH;
    o.passthrough = CALDRIFT_BENCH_PASSTHROUGH;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") o.quick = true;
        else if (a.rfind("--markdown=", 0) == 0) o.markdown = a.substr(11);
        else {
            std::fprintf(stderr, "usage: caldrift_frei0r_bench [--quick] [--markdown=PAGE]\n");
            return 2;
        }
    }
    try {
        const std::string loadBefore = loadAverage();
        std::vector<Row> rows;
        // Sizes are measured in this order, and each row is printed as soon as it is done, before
        // any page is written.
        for (auto [w, h] : {std::pair{640, 360}, std::pair{1280, 720}}) {
            rows.push_back(measure(o, w, h));
            const Row& r = rows.back();
            std::printf("%dx%d: caldrift-render %.1f ms/frame, ffmpeg + filter %.1f (rate %.2f of the renderer's), "
                        "ffmpeg alone %.1f, filter frame %.1f, upload + read-back %.2f\n",
                        w, h, r.renderMs, r.ffmpegFilterMs, r.renderMs / r.ffmpegFilterMs, r.ffmpegAloneMs,
                        r.filterFrameMs, r.transferMs);
        }
        // The second loadAverage call runs here, after all measurements, giving the "after"
        // figure; without --markdown nothing is written.
        if (!o.markdown.empty()) writePageSection(o.markdown, "frei0r", section(rows, o.quick, loadBefore, loadAverage()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caldrift_frei0r_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
