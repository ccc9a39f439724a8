// The OBS filter against the plugin alone: what "Caldrift Fire" adds to a
// frame inside libobs (its OpenGL module, this machine's OpenGL) at 640x360,
// against the plugin's own frame through the host library at the same size,
// step, parameters and input. Both alternate between the same two pictures
// every frame, so the motion source fires everywhere they differ. Needs an X
// display (run under xvfb-run). Writes its section of docs/benchmarks.md,
// between its own markers.
#include <obs-module.h>
#include <obs.h>
#include <util/base.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_api.h"
#include "bench/side_bench.h"
#include "host/host.h"
#include "tools/kit/obs/libobs_session.h"

namespace {

using bench::fixed;
using bench::median;
using bench::nowMs;
using bench::writePageSection;

constexpr int kWidth = 640, kHeight = 360;
// Both measurements drop the first kWarmUp frames and take the median of the next kTimed.
constexpr int kWarmUp = 30, kTimed = 60;
// main exports this as FXZEV_FIXED_DT before any plugin loads, so the --alone children inherit it
// too.
constexpr const char* kStep = "0.016666666666666666";  // one fluid step per frame, as at 60 fps

// Picture 0 or 1: straight RGBA, rows top-down; the second has its bright
// shapes moved, so every frame differs from the one before.
std::vector<std::uint8_t> picture(int which) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            // The second picture shifts the 80-pixel stripe pattern by 24. At x=70, for example,
            // picture 0 has sx=70, 70/80=0, even, so bright; picture 1 has sx=94, 94/80=1, odd, so
            // dark. Stripes only light up between half and three quarters of the height.
            const int sx = x + which * 24;
            const bool bright = ((sx / 80) % 2 == 0) && y > kHeight / 2 && y < kHeight * 3 / 4;
            // Outside the stripes, red grows with x (30 to 69) and green grows with y (30 to 59).
            px[0] = bright ? 240 : static_cast<std::uint8_t>(30 + x / 16);
            px[1] = bright ? 200 : static_cast<std::uint8_t>(30 + y / 12);
            px[2] = bright ? 150 : 50;
            px[3] = 255;
        }
    return p;
}

using FinishFn = void (*)();
// Resolved through the same GL loader as the plugin; it is called only while a context is current.
FinishFn glFinishFn() { return reinterpret_cast<FinishFn>(gl::getGlProc("glFinish")); }

// ---- the plugin alone, through the host library ----------------------------------

struct Alone {
    double frameMs = 0.0;
    std::string renderer;
};

Alone pluginAlone(const std::string& path) {
    // Locals are destroyed in reverse order, so the textures, target and instance are released
    // while the library and GL context still exist.
    fxhost::GlContext context;
    fxhost::PluginLibrary library(path);
    fxhost::Instance instance(library, kWidth, kHeight);
    fxhost::OutputTarget output(kWidth, kHeight);
    fxhost::InputTexture inputs[2] = {fxhost::InputTexture(kWidth, kHeight), fxhost::InputTexture(kWidth, kHeight)};
    for (int i = 0; i < 2; ++i) {
        // The host library takes rows bottom-up, premultiplied (opaque here).
        std::vector<std::uint8_t> p = picture(i), flipped(p.size());
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(&flipped[static_cast<std::size_t>(kHeight - 1 - y) * kWidth * 4],
                        &p[static_cast<std::size_t>(y) * kWidth * 4], static_cast<std::size_t>(kWidth) * 4);
        inputs[i].upload(flipped.data());
    }
    const FinishFn finish = glFinishFn();
    std::vector<double> times;
    for (int frame = 0; frame < kWarmUp + kTimed; ++frame) {
        // Finishing before the clock starts keeps earlier queued GPU work out of the frame.
        // Finishing after it makes sure the frame's own GPU work is counted.
        finish();
        const double start = nowMs();
        // frame % 2 alternates the two pictures, so the motion source sees a change every frame.
        instance.process(inputs[frame % 2], output);
        finish();
        if (frame >= kWarmUp) times.push_back(nowMs() - start);
    }
    return {median(times), context.renderer()};
}

// The plugin alone in a child process: this program with --alone.
Alone aloneInChild() {
    // Reruns this very binary through /proc/self/exe. The quotes keep a path with spaces as one
    // word for the shell.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' --alone";
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) throw std::runtime_error("cannot start " + self);
    char line[512] = {0};
    // Only the first line is read: "<ms> <renderer>", as printed by the --alone branch of main.
    // Its nonzero exit on error makes pclose fail.
    const bool read = std::fgets(line, sizeof line, child) != nullptr;
    if (::pclose(child) != 0 || !read) throw std::runtime_error("the plugin-alone run failed");
    Alone alone;
    char* rest = nullptr;
    // strtod takes the leading number and leaves rest just after it. The loops then strip the
    // separating space and the trailing newline from the renderer text.
    alone.frameMs = std::strtod(line, &rest);
    alone.renderer = rest ? std::string(rest) : std::string();
    while (!alone.renderer.empty() && (alone.renderer.back() == '\n' || alone.renderer.back() == ' ')) alone.renderer.pop_back();
    while (!alone.renderer.empty() && alone.renderer.front() == ' ') alone.renderer.erase(0, 1);
    return alone;
}

// ---- libobs -----------------------------------------------------------------------

void quietLog(int level, const char* format, va_list args, void*) {
    // In libobs, larger levels are less severe, so only warnings and errors reach stderr.
    if (level > LOG_WARNING) return;
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "libobs: %s\n", text);
}

// "bench_picture": the two pictures, one per OBS frame.
struct PictureSource {
    // Created lazily in video_render, where the graphics context is current. The frame counter
    // picks which of the two is drawn.
    gs_texture_t* textures[2] = {nullptr, nullptr};
    int frame = 0;
};

// "bench_timer": draws its child with the GPU idle before and after, and
// keeps the time it took while `recording`.
std::atomic<obs_source_t*> timedChild{nullptr};
std::mutex timesLock;
std::vector<double> childTimes;
std::atomic<bool> recording{false};
// Counts every timer render, recorded or not, so waitTimerFrames also advances during warm-up.
std::atomic<int> timerFrames{0};

void registerSources() {
    obs_source_info pictureInfo = {};
    pictureInfo.id = "bench_picture";
    pictureInfo.type = OBS_SOURCE_TYPE_INPUT;
    pictureInfo.output_flags = OBS_SOURCE_VIDEO;
    pictureInfo.get_name = [](void*) { return "bench picture"; };
    pictureInfo.create = [](obs_data_t*, obs_source_t*) -> void* { return new PictureSource; };
    pictureInfo.destroy = [](void* data) {
        auto* s = static_cast<PictureSource*>(data);
        // The textures belong to the graphics context, so they are destroyed inside it.
        obs_enter_graphics();
        for (gs_texture_t* t : s->textures)
            if (t) gs_texture_destroy(t);
        obs_leave_graphics();
        delete s;
    };
    pictureInfo.get_width = [](void*) -> std::uint32_t { return kWidth; };
    pictureInfo.get_height = [](void*) -> std::uint32_t { return kHeight; };
    // Ticks once per OBS frame, which makes the source alternate the two pictures frame by frame.
    pictureInfo.video_tick = [](void* data, float) { ++static_cast<PictureSource*>(data)->frame; };
    pictureInfo.video_render = [](void* data, gs_effect_t* effect) {
        auto* s = static_cast<PictureSource*>(data);
        for (int i = 0; i < 2; ++i)
            if (!s->textures[i]) {
                const std::vector<std::uint8_t> p = picture(i);
                const std::uint8_t* rows = p.data();
                s->textures[i] = gs_texture_create(kWidth, kHeight, GS_RGBA_UNORM, 1, &rows, 0);
            }
        gs_texture_t* t = s->textures[s->frame % 2];
        // Without OBS_SOURCE_CUSTOM_DRAW, libobs hands this source an effect, and the texture is
        // bound to its "image" parameter.
        gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), t);
        gs_draw_sprite(t, 0, kWidth, kHeight);
    };
    obs_register_source(&pictureInfo);

    obs_source_info timerInfo = {};
    timerInfo.id = "bench_timer";
    timerInfo.type = OBS_SOURCE_TYPE_INPUT;
    // Custom draw lets the timer render its child directly, with nothing drawn around it by
    // libobs.
    timerInfo.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    timerInfo.get_name = [](void*) { return "bench timer"; };
    timerInfo.create = [](obs_data_t*, obs_source_t*) -> void* { return new int(0); };
    timerInfo.destroy = [](void* data) { delete static_cast<int*>(data); };
    timerInfo.get_width = [](void*) -> std::uint32_t { return kWidth; };
    timerInfo.get_height = [](void*) -> std::uint32_t { return kHeight; };
    timerInfo.video_render = [](void*, gs_effect_t*) {
        obs_source_t* child = timedChild.load();
        // Renders before timedChild is set, or after it is cleared, do nothing and count no frame.
        if (!child) return;
        // A function-local static, so it is resolved once, on the first render on the graphics
        // thread.
        static const FinishFn finish = glFinishFn();
        finish();
        const double start = nowMs();
        obs_source_video_render(child);
        finish();
        const double took = nowMs() - start;
        if (recording) {
            std::lock_guard<std::mutex> guard(timesLock);
            childTimes.push_back(took);
        }
        ++timerFrames;
    };
    obs_register_source(&timerInfo);
}

void waitTimerFrames(int count) {
    // The target is relative to the frames already counted, so each call waits for count new
    // renders, polling every 2 ms.
    const int target = timerFrames + count;
    while (timerFrames < target) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

double timeChild() {
    // Warm-up frames are rendered but never recorded. The samples are cleared before recording
    // starts, so each call yields only its own kTimed frames.
    waitTimerFrames(kWarmUp);
    {
        std::lock_guard<std::mutex> guard(timesLock);
        childTimes.clear();
    }
    recording = true;
    waitTimerFrames(kTimed);
    recording = false;
    std::lock_guard<std::mutex> guard(timesLock);
    // The lock is held for the median because the graphics thread appends under the same mutex.
    return median(childTimes);
}

struct InObs {
    double withoutMs = 0.0, withMs = 0.0, averageFrameMs = 0.0;
    std::string version;
};

InObs filterInObs(const std::string& pluginsDir) {
    kit::LibobsSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.range = VIDEO_RANGE_PARTIAL;
    settings.pluginsDir = pluginsDir;
    settings.log = quietLog;
    kit::LibobsSession session;
    std::string problem;
    if (!session.start(settings, problem)) throw std::runtime_error(problem);
    // The figures are for the canvas the section names: libobs' own answer.
    obs_video_info used = {};
    // The figures must be for the 640x360 canvas the section names, so libobs' actual base and
    // output sizes are checked, and a mismatch throws with both sizes.
    if (!obs_get_video_info(&used) || used.base_width != kWidth || used.base_height != kHeight ||
        used.output_width != kWidth || used.output_height != kHeight)
        throw std::runtime_error("libobs runs a " + std::to_string(used.base_width) + "x" +
                                 std::to_string(used.base_height) + " canvas (output " +
                                 std::to_string(used.output_width) + "x" + std::to_string(used.output_height) +
                                 "), not the " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " asked");
    // Registered after libobs has started and before any source is created by these ids.
    registerSources();

    InObs result;
    // glGetString needs libobs' GL context current, hence the enter/leave pair around it.
    obs_enter_graphics();
    const auto* version = reinterpret_cast<const char*>(
        reinterpret_cast<const unsigned char* (*)(unsigned)>(gl::getGlProc("glGetString"))(0x1F02));
    result.version = version ? version : "";
    obs_leave_graphics();

    obs_source_t* child = obs_source_create("bench_picture", "picture", nullptr, nullptr);
    obs_source_t* timer = obs_source_create("bench_timer", "timer", nullptr, nullptr);
    // The picture becomes the timer's active child; the timer is what goes to output channel 0.
    obs_source_add_active_child(timer, child);
    // Set before the output source, so the timer's first renders already have a child to time.
    timedChild = child;
    obs_set_output_source(0, timer);

    // First the bare picture, then the same picture with the filter attached. Rendering the child
    // then goes through its filter chain, so the difference is what the filter adds.
    result.withoutMs = timeChild();
    obs_source_t* filter = obs_source_create("caldrift_fire_filter", "fire", nullptr, nullptr);
    obs_source_filter_add(child, filter);
    result.withMs = timeChild();
    // Averaged by libobs over its whole run, both phases included.
    result.averageFrameMs = static_cast<double>(obs_get_average_frame_time_ns()) / 1e6;

    // Teardown begins by removing the output and clearing timedChild, so the graphics thread stops
    // touching the sources before they are released.
    obs_set_output_source(0, nullptr);
    timedChild = nullptr;
    obs_source_filter_remove(child, filter);
    obs_source_release(filter);
    obs_source_remove_active_child(timer, child);
    obs_source_release(timer);
    obs_source_release(child);
    session.stop();
    return result;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    // Three space-separated fields. section parses the first, the 1-minute average, with strtod.
    return one + " " + five + " " + fifteen;
}

std::string section(const Alone& alone, const InObs& obs, const std::string& before, const std::string& after) {
    // For example, with 0.5 ms without the filter, 5.5 ms with it, and the plugin alone at 4.0 ms,
    // the filter adds 5.0 and the ratio is 0.80.
    const double added = obs.withMs - obs.withoutMs;
    std::ostringstream s;
    s << "<!-- obs begin: written by caldrift_obs_bench (scripts/bench.sh) -->\n";
    s << "## The OBS filter against the plugin alone\n\n";
    s << "\"Caldrift Fire\" on a 640x360 source inside libobs 29 (its OpenGL module, OpenGL " << obs.version
      << ", under Xvfb), against the plugin's own frame through the host library in this process (a headless "
         "EGL context on the same driver, " << alone.renderer << "): the same two pictures alternating every frame, "
         "the default parameters and the same fixed step (1/60 s, `FXZEV_FIXED_DT`). In libobs a source of the "
         "benchmark's own draws the filtered source with the GPU idle before and after (`glFinish`): *with filter* "
         "minus *without* is what the filter adds to OBS's frame (drawing the source into its texture, the "
         "plugin's frame, drawing the result, and putting OBS's GL state back). *Plugin alone* is a process call "
         "and `glFinish`, measured before and after libobs' run and averaged. Medians of " << kTimed
      << " frames after " << kWarmUp << ". Goal: the plugin alone over "
         "what the filter adds at least 0.9 (the filter copies nothing: the plugin reads OBS's texture and draws "
         "into one). Load average (1, 5, 15 minutes) before: " << before << "; after: " << after << " on "
      << std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)) << " cores.";
    // Warns when the 1-minute load before the run exceeds the online cores; for example, 6.2 on 4
    // cores.
    if (std::strtod(before.c_str(), nullptr) > static_cast<double>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN))))
        s << " **This run shared the machine with other work (a load average above the number of cores): the "
             "software renderer's frames then move by a factor of two or more from one run to the next, and the "
             "ratio says little. Run `scripts/bench.sh` on an idle machine for a number that means something.**";
    s << "\n\n";
    s << "| Size | Plugin alone ms | libobs, source without filter ms | with filter ms | Filter adds ms | "
         "**Plugin alone / filter adds** | libobs average frame ms |\n|---|---:|---:|---:|---:|---:|---:|\n";
    // The divisor is floored at 1e-9, so a zero or negative difference never divides by zero.
    s << "| " << kWidth << "x" << kHeight << " | " << fixed(alone.frameMs) << " | " << fixed(obs.withoutMs, 2) << " | "
      << fixed(obs.withMs) << " | " << fixed(added) << " | **" << fixed(alone.frameMs / std::max(1e-9, added), 2)
      << "** | " << fixed(obs.averageFrameMs) << " |\n";
    s << "<!-- obs end -->\n";
    return s.str();
}


}  // namespace

int main(int argc, char** argv) {
    std::string markdown;
    ::setenv("FXZEV_FIXED_DT", kStep, 1);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Child mode for aloneInChild: one line of output on success, exit 1 with the message on
        // stderr on failure.
        if (a == "--alone") {
            try {
                const Alone alone = pluginAlone(CALDRIFT_BENCH_OBS_DIR "/caldrift-obs/bin/64bit/Caldrift.so");
                std::printf("%.6f %s\n", alone.frameMs, alone.renderer.c_str());
                return 0;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "caldrift_obs_bench: %s\n", e.what());
                return 1;
            }
        } else if (a.rfind("--markdown=", 0) == 0) {
            // 11 is the length of "--markdown=".
            markdown = a.substr(11);
        } else {
            std::fprintf(stderr, "usage: caldrift_obs_bench [--markdown=PAGE]   (under xvfb-run)\n");
            return 2;
        }
    }
    try {
        const std::string before = loadAverage();
        // The plugin alone before and after libobs' run, averaged: on a shared
        // machine the load moves while the benchmark runs.
        // Each in a process of its own (this program again, with --alone):
        // a headless context beside libobs' in one process is not what is measured.
        Alone alone = aloneInChild();
        // canonical resolves the plugin folder to an absolute path and throws if it does not
        // exist; the catch below reports that.
        const InObs obs = filterInObs(std::filesystem::canonical(CALDRIFT_BENCH_OBS_DIR).string());
        const Alone after = aloneInChild();
        std::printf("plugin alone before libobs %.1f ms, after %.1f ms\n", alone.frameMs, after.frameMs);
        // The reported plugin-alone figure is the mean of the run before libobs and the run after
        // it.
        alone.frameMs = 0.5 * (alone.frameMs + after.frameMs);
        const double added = obs.withMs - obs.withoutMs;
        std::printf("640x360: plugin alone %.1f ms, in libobs without filter %.2f ms, with %.1f ms: the filter adds "
                    "%.1f ms (plugin alone / filter adds %.2f)\n",
                    alone.frameMs, obs.withoutMs, obs.withMs, added, alone.frameMs / std::max(1e-9, added));
        // The load average is read again after all runs. The section replaces the page's text
        // between the "obs" markers.
        if (!markdown.empty()) writePageSection(markdown, "obs", section(alone, obs, before, loadAverage()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caldrift_obs_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
