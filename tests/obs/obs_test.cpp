// The "Caldrift Fire" filter in the real libobs: libobs started with its
// OpenGL module (under Xvfb, on Mesa), the module found and loaded from
// the per-user folder layout OBS reads, the filter put on test sources of
// this program's own, and frames read back through libobs' raw video
// output, as an encoder or virtual camera gets them.
#include <gtest/gtest.h>

#include <obs-module.h>
#include <obs.h>
#include <util/base.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_api.h"
#include "host/host.h"
#include "support/gl_test.h"
#include "support/straight_png.h"
#include "tools/kit/obs/libobs_session.h"
#include "tools/obs/gl_state.h"

namespace {

namespace fs = std::filesystem;
using testsupport::StraightPicture;

constexpr int kCanvasWidth = 320, kCanvasHeight = 180;
constexpr int kSourceWidth = 160, kSourceHeight = 90;
// Every plugin step is one frame at 30 fps, in libobs and in caldrift-render
// (but in the own-clock test, where the plugin measures its time).
constexpr const char* kFixedStep = "0.033333333333333333";  // what caldrift-render sets for 30 fps

// ---- libobs' log -------------------------------------------------------

std::mutex logLock;
std::vector<std::pair<int, std::string>> logLines;

void logHandler(int level, const char* format, va_list args, void*) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> guard(logLock);
    logLines.emplace_back(level, text);
    if (level <= LOG_WARNING || std::strstr(text, "[caldrift-obs]")) std::fprintf(stderr, "libobs: %s\n", text);
}

std::vector<std::string> moduleLines() {
    std::lock_guard<std::mutex> guard(logLock);
    std::vector<std::string> lines;
    for (const auto& line : logLines)
        if (line.second.find("[caldrift-obs]") != std::string::npos) lines.push_back(line.second);
    return lines;
}

// ---- pictures ----------------------------------------------------------

// The moving test picture, frame 1, 2, ...: a dark blue-grey gradient with a
// bright warm block sliding along the lower third. Opaque, straight RGBA,
// rows top-down.
StraightPicture movingPicture(int frame, int width = kSourceWidth, int height = kSourceHeight) {
    StraightPicture p;
    p.width = width;
    p.height = height;
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    const int blockX = 20 * width / 160 + (frame * 2) % (100 * width / 160), blockY = 58 * height / 90;
    const int blockW = 36 * width / 160, blockH = 20 * height / 90;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            const bool block = x >= blockX && x < blockX + blockW && y >= blockY && y < blockY + blockH;
            px[0] = block ? 250 : static_cast<std::uint8_t>(20 + x / 8);
            px[1] = block ? 220 : static_cast<std::uint8_t>(22 + y / 6);
            px[2] = block ? 160 : 48;
            px[3] = 255;
        }
    return p;
}

// A fixed pattern every channel of which varies: drawn after the filter, it
// must come out exactly.
StraightPicture patternPicture() {
    StraightPicture p;
    p.width = kSourceWidth;
    p.height = kSourceHeight;
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            px[0] = static_cast<std::uint8_t>(x * 255 / (p.width - 1));
            px[1] = static_cast<std::uint8_t>(y * 255 / (p.height - 1));
            px[2] = static_cast<std::uint8_t>((x ^ y) * 3);
            px[3] = 255;
        }
    return p;
}

// A frame of `width` x `height`: dark grey with a one-pixel white border, so
// that its first and last rows and columns show where the picture ends.
StraightPicture borderPicture(int width, int height) {
    StraightPicture p;
    p.width = width;
    p.height = height;
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            px[0] = px[1] = px[2] = edge ? 250 : 30;
            px[3] = 255;
        }
    return p;
}

// ---- the test sources --------------------------------------------------

// "caldrift_test_picture": setting "pattern" false shows the moving picture,
// advancing one frame in each OBS frame it is drawn in; true shows the fixed
// pattern. Settings "width" and "height" size the moving picture; "border"
// shows the border picture at that size instead (counting frames as well).
struct PictureSource {
    bool pattern = false;
    bool border = false;
    gs_texture_t* texture = nullptr;
    std::atomic<int> frame{0};  // the picture last drawn
    bool advance = true;
    std::atomic<int> width{kSourceWidth}, height{kSourceHeight};

    // OBS's times, as libobs hands them to every source: the seconds of
    // all its video_tick calls so far, and for picture n (at [n - 1]) the
    // OBS frame it was drawn in and those seconds at that time.
    struct Drawn {
        std::uint64_t obsFrameTime;
        double tickedSeconds;
    };
    double tickedSeconds = 0.0;
    std::mutex historyLock;
    std::vector<Drawn> history;

    void upload(const StraightPicture& p) {
        if (texture && (gs_texture_get_width(texture) != static_cast<std::uint32_t>(p.width) ||
                        gs_texture_get_height(texture) != static_cast<std::uint32_t>(p.height))) {
            gs_texture_destroy(texture);
            texture = nullptr;
        }
        if (!texture) texture = gs_texture_create(p.width, p.height, GS_RGBA_UNORM, 1, nullptr, GS_DYNAMIC);
        gs_texture_set_image(texture, p.rgba.data(), static_cast<std::uint32_t>(p.width * 4), false);
    }
};

void pictureUpdate(void* data, obs_data_t* settings) {
    auto* s = static_cast<PictureSource*>(data);
    if (obs_data_has_user_value(settings, "width")) s->width = static_cast<int>(obs_data_get_int(settings, "width"));
    if (obs_data_has_user_value(settings, "height")) s->height = static_cast<int>(obs_data_get_int(settings, "height"));
}

void* pictureCreate(obs_data_t* settings, obs_source_t*) {
    auto* s = new PictureSource;
    s->pattern = obs_data_get_bool(settings, "pattern");
    s->border = obs_data_get_bool(settings, "border");
    pictureUpdate(s, settings);
    return s;
}

void pictureDestroy(void* data) {
    auto* s = static_cast<PictureSource*>(data);
    obs_enter_graphics();
    if (s->texture) gs_texture_destroy(s->texture);
    obs_leave_graphics();
    delete s;
}

std::uint32_t pictureWidth(void* data) { return static_cast<std::uint32_t>(static_cast<PictureSource*>(data)->width.load()); }
std::uint32_t pictureHeight(void* data) { return static_cast<std::uint32_t>(static_cast<PictureSource*>(data)->height.load()); }
void pictureTick(void* data, float seconds) {
    auto* s = static_cast<PictureSource*>(data);
    s->advance = true;
    s->tickedSeconds += seconds;
}

// Drawn as libobs draws plain sources: inside its default effect, already begun.
void pictureRender(void* data, gs_effect_t* effect) {
    auto* s = static_cast<PictureSource*>(data);
    if (s->pattern) {
        if (!s->texture) s->upload(patternPicture());
    } else if (s->advance) {
        s->advance = false;
        s->upload(s->border ? borderPicture(s->width, s->height) : movingPicture(s->frame + 1, s->width, s->height));
        {
            std::lock_guard<std::mutex> guard(s->historyLock);
            s->history.push_back({obs_get_video_frame_time(), s->tickedSeconds});
        }
        ++s->frame;
    }
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), s->texture);
    gs_draw_sprite(s->texture, 0, gs_texture_get_width(s->texture), gs_texture_get_height(s->texture));
}

void registerTestSources() {
    obs_source_info info = {};
    info.id = "caldrift_test_picture";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = [](void*) { return "Caldrift test picture"; };
    info.create = pictureCreate;
    info.destroy = pictureDestroy;
    info.get_width = pictureWidth;
    info.get_height = pictureHeight;
    info.video_tick = pictureTick;
    info.video_render = pictureRender;
    info.update = pictureUpdate;
    obs_register_source(&info);
}

// ---- frames from libobs' raw video output ---------------------------------

// libobs' raw output is I444 (full chroma) converted on the GPU, the way
// OBS hands frames to encoders; this program turns it back into RGB with
// libobs' own matrix for the colour space and range in use. (On this GL
// device libobs leaves RGBA output frames empty: its RGBA path is not used.)
struct Frame {
    int width = 0, height = 0;  // the raw output's, as libobs delivered the frame
    int lineBytes = 0;          // the Y plane's row stride libobs delivered
    std::uint64_t timestamp = 0;  // the video time of the OBS frame it was drawn in, unless a repeat
    // The same bytes as the frame before: libobs, lagging behind, hands a
    // frame on again for the frames it could not draw, with their times.
    bool repeat = false;
    std::vector<std::uint8_t> planes[3];  // Y, U, V as libobs delivered them, rows top-down
    std::vector<std::uint8_t> rgba;       // decoded, rows top-down
    const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    StraightPicture crop(int x0, int y0, int w, int h) const {
        StraightPicture p;
        if (x0 < 0 || y0 < 0 || x0 + w > width || y0 + h > height) return p;  // beyond the frame: an empty picture
        p.width = w;
        p.height = h;
        p.rgba.resize(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            std::memcpy(&p.rgba[static_cast<std::size_t>(y) * w * 4], at(x0, y0 + y), static_cast<std::size_t>(w) * 4);
        return p;
    }
    // The delivered bytes of a region, plane after plane.
    std::vector<std::uint8_t> bytes(int x0, int y0, int w, int h) const {
        std::vector<std::uint8_t> out;
        for (const auto& plane : planes)
            for (int y = y0; y < y0 + h; ++y)
                out.insert(out.end(), plane.begin() + (static_cast<std::ptrdiff_t>(y) * width + x0),
                           plane.begin() + (static_cast<std::ptrdiff_t>(y) * width + x0 + w));
        return out;
    }
};

std::mutex frameLock;
std::condition_variable frameArrived;
Frame lastFrame;
std::uint64_t framesDelivered = 0;
// Sees every frame that comes out, with libobs' timestamp (ns), under frameLock.
std::function<void(std::uint64_t, const Frame&)> frameWatch;
float yuvToRgb[16], rangeMin[3], rangeMax[3];

void rawVideo(void*, video_data* frame) {
    // The frame's size is the raw output's, whatever the canvas was asked to be.
    const video_output_info* output = video_output_get_info(obs_get_video());
    std::lock_guard<std::mutex> guard(frameLock);
    Frame& f = lastFrame;
    f.width = static_cast<int>(output->width);
    f.height = static_cast<int>(output->height);
    f.lineBytes = static_cast<int>(frame->linesize[0]);
    f.timestamp = frame->timestamp;
    const std::size_t pixels = static_cast<std::size_t>(f.width) * f.height;
    const std::vector<std::uint8_t> before[3] = {f.planes[0], f.planes[1], f.planes[2]};
    for (int p = 0; p < 3; ++p) {
        f.planes[p].resize(pixels);
        for (int y = 0; y < f.height; ++y)
            std::memcpy(&f.planes[p][static_cast<std::size_t>(y) * f.width],
                        frame->data[p] + static_cast<std::size_t>(y) * frame->linesize[p],
                        std::min<std::size_t>(static_cast<std::size_t>(f.width), frame->linesize[p]));
    }
    f.repeat = before[0] == f.planes[0] && before[1] == f.planes[1] && before[2] == f.planes[2];
    f.rgba.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        float yuv[4] = {f.planes[0][i] / 255.0f, f.planes[1][i] / 255.0f, f.planes[2][i] / 255.0f, 1.0f};
        for (int c = 0; c < 3; ++c) yuv[c] = std::clamp(yuv[c], rangeMin[c], rangeMax[c]);
        for (int c = 0; c < 3; ++c) {
            float v = 0.0f;
            for (int j = 0; j < 4; ++j) v += yuvToRgb[c * 4 + j] * yuv[j];
            f.rgba[i * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        }
        f.rgba[i * 4 + 3] = 255;
    }
    ++framesDelivered;
    if (frameWatch) frameWatch(frame->timestamp, f);
    frameArrived.notify_all();
}

// Waits until `count` more frames have come out, and returns the last.
Frame waitFrames(int count) {
    std::unique_lock<std::mutex> guard(frameLock);
    const std::uint64_t target = framesDelivered + static_cast<std::uint64_t>(count);
    const bool arrived = frameArrived.wait_for(guard, std::chrono::seconds(60 + count),
                                               [&] { return framesDelivered >= target; });
    EXPECT_TRUE(arrived) << "libobs stopped delivering frames";
    return lastFrame;
}

// ---- libobs, started once per process ------------------------------------

// The folder holding caldrift-obs/ as OBS reads it: the build's, or another
// (CALDRIFT_OBS_PLUGINS: a release folder, checked by scripts/check-packages.sh).
std::string pluginsDir() {
    const char* other = std::getenv("CALDRIFT_OBS_PLUGINS");
    return fs::canonical(other && *other ? other : CALDRIFT_OBS_PLUGINS_DIR).string();
}

// The plugin the module runs by default: the Caldrift.so beside it.
std::string modulePlugin() { return pluginsDir() + "/caldrift-obs/bin/64bit/Caldrift.so"; }

class Libobs : public ::testing::Environment {
public:
    void SetUp() override {
        kit::LibobsSettings settings;
        settings.width = kCanvasWidth;
        settings.height = kCanvasHeight;
        settings.range = VIDEO_RANGE_FULL;
        settings.pluginsDir = pluginsDir();
        settings.log = logHandler;
        std::string problem;
        ASSERT_TRUE(session.start(settings, problem)) << problem
                                                      << (session.moduleAnswer().empty() ? "" : ": " + session.moduleAnswer());
        registerTestSources();

        obs_video_info used = {};
        ASSERT_TRUE(obs_get_video_info(&used));
        ASSERT_EQ(used.output_format, VIDEO_FORMAT_I444);
        // libobs 29's GPU conversion writes I444 in partial ("TV") range
        // whatever range the settings name (measured here: full-range black
        // comes out as 16); the pattern check below shows the decoding right.
        ASSERT_TRUE(video_format_get_parameters(used.colorspace, VIDEO_RANGE_PARTIAL, yuvToRgb, rangeMin, rangeMax));
        obs_add_raw_video_callback(nullptr, rawVideo, nullptr);
    }

    void TearDown() override {
        obs_remove_raw_video_callback(rawVideo, nullptr);
        obs_set_output_source(0, nullptr);
        session.stop();
    }

private:
    kit::LibobsSession session;
};

// ---- scenes --------------------------------------------------------------

obs_source_t* makePicture(const char* name, bool pattern = false) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_bool(settings, "pattern", pattern);
    obs_source_t* source = obs_source_create("caldrift_test_picture", name, settings, nullptr);
    obs_data_release(settings);
    return source;
}

// A "Caldrift Fire" filter with these settings ("Name" -> text or number).
obs_source_t* addFire(obs_source_t* source, const std::map<std::string, std::string>& values = {}) {
    obs_data_t* settings = obs_data_create();
    for (const auto& [name, value] : values) {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (end && *end == '\0' && !value.empty())
            obs_data_set_double(settings, name.c_str(), number);
        else
            obs_data_set_string(settings, name.c_str(), value.c_str());
    }
    obs_source_t* filter = obs_source_create("caldrift_fire_filter", "fire", settings, nullptr);
    obs_data_release(settings);
    obs_source_filter_add(source, filter);
    return filter;
}

PictureSource* pictureOf(obs_source_t* source) { return static_cast<PictureSource*>(obs_obj_get_data(source)); }

// The picture of `source` a frame shows: the one drawn in the OBS frame the
// output frame was drawn in (libobs hands its output frames on a few frames
// later, more when it lags behind on a busy machine); 0 if none was.
int pictureShown(obs_source_t* source, const Frame& frame) {
    PictureSource* s = pictureOf(source);
    std::lock_guard<std::mutex> guard(s->historyLock);
    for (std::size_t i = 0; i < s->history.size(); ++i)
        if (s->history[i].obsFrameTime == frame.timestamp) return static_cast<int>(i) + 1;
    return 0;
}

// The first frame to come out that shows picture `atLeast` of `source` or a
// later one; `shown` gets the picture it shows (0 if none came out). A
// repeated frame's time is not the time it was drawn at: with a moving
// picture in the scene (`moving`) a frame that repeats the one before is
// passed over.
Frame frameShowing(obs_source_t* source, int atLeast, int* shown, bool moving = true) {
    *shown = 0;
    Frame frame;
    for (int i = 0; i < 3000; ++i) {
        frame = waitFrames(1);
        if (moving && frame.repeat) continue;
        if ((*shown = pictureShown(source, frame)) >= atLeast) return frame;
    }
    ADD_FAILURE() << "no frame came out showing picture " << atLeast << " or later";
    *shown = 0;
    return frame;
}

// Waits until `source` has drawn `count` more pictures (OBS frames it was
// rendered in: a slow first frame, while the plugin compiles its shaders on
// llvmpipe, makes libobs repeat frames on its output meanwhile) and returns
// the first frame that comes out showing the last of them or a later one;
// `drawn` gets the pictures drawn by then. A null source: waits `count` frames.
Frame waitPictures(obs_source_t* source, int count, int* drawn = nullptr) {
    if (!source) return waitFrames(count);
    int shown = 0;
    const Frame frame = frameShowing(source, pictureOf(source)->frame + count, &shown);
    if (drawn) *drawn = pictureOf(source)->frame;
    return frame;
}

// A scene shown on the output, with its sources and filters released at the end.
class Scene {
public:
    Scene() : scene(obs_scene_create_private("test scene")) {}
    ~Scene() {
        obs_set_output_source(0, nullptr);
        for (auto& [source, filter] : filters) {
            obs_source_filter_remove(source, filter);
            obs_source_release(filter);
        }
        obs_scene_release(scene);
        for (obs_source_t* source : sources) obs_source_release(source);
        waitFrames(3);
    }
    obs_source_t* add(obs_source_t* source, float x, float y) {
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
        obs_sceneitem_t* item = obs_scene_add(scene, source);
        const vec2 position{{{x, y}}};
        obs_sceneitem_set_pos(item, &position);
        items[source] = item;
        return source;
    }
    // Draws the source's (last added) item after all others.
    void raise(obs_source_t* source) { obs_sceneitem_set_order(items[source], OBS_ORDER_MOVE_TOP); }
    void keep(obs_source_t* source, obs_source_t* filter) { filters.emplace_back(source, filter); }
    // Takes a source (without filters kept) out of the scene and out of OBS,
    // as a user deleting it does, and lets go of it.
    void drop(obs_source_t* source) {
        obs_sceneitem_remove(items[source]);
        items.erase(source);
        sources.erase(std::find(sources.begin(), sources.end(), source));
        obs_source_remove(source);
        obs_source_release(source);
    }
    void show() { obs_set_output_source(0, obs_scene_get_source(scene)); }

private:
    obs_scene_t* scene;
    std::vector<obs_source_t*> sources;
    std::vector<std::pair<obs_source_t*, obs_source_t*>> filters;
    std::map<obs_source_t*, obs_sceneitem_t*> items;
};

// ---- comparing pictures ----------------------------------------------------

struct Difference {
    int largest = 0;
    double mean = 0.0;
    double beyondRoundTrip = 0.0;  // share of pixels off by more than 3 levels
};

Difference compare(const StraightPicture& a, const StraightPicture& b) {
    Difference d;
    if (a.width != b.width || a.height != b.height) return {255, 255.0, 1.0};
    double sum = 0.0;
    std::size_t count = 0, beyond = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        int pixel = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const int diff = std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c]));
            pixel = std::max(pixel, diff);
            sum += diff;
            ++count;
        }
        d.largest = std::max(d.largest, pixel);
        if (pixel > 3) ++beyond;
    }
    d.mean = sum / static_cast<double>(count);
    d.beyondRoundTrip = static_cast<double>(beyond) / static_cast<double>(a.rgba.size() / 4);
    return d;
}

// Pixels that are flame: bright, and red well above blue (or, for blue
// flames, blue well above red), above row `bottom`.
struct FireCount {
    int warm = 0, blue = 0;
};
FireCount countFire(const StraightPicture& p, int bottom) {
    FireCount c;
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            if (px[0] > 120 && px[0] > px[2] + 50) ++c.warm;
            if (px[2] > 120 && px[2] > px[0] + 50) ++c.blue;
        }
    return c;
}

std::string outputDir() {
    const fs::path dir = fs::path(CALDRIFT_TEST_OUTPUT_DIR) / "obs";
    fs::create_directories(dir);
    return dir.string();
}

// caldrift-render's frames 1..count of the moving picture with these settings.
std::vector<StraightPicture> rendererFrames(const std::string& tag, int count,
                                            const std::vector<std::string>& sets) {
    const fs::path dir = fs::path(outputDir()) / ("reference-" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.png", i);
        testsupport::writeStraightPng((dir / "in" / name).string(), movingPicture(i));
    }
    std::string command = std::string("FXZEV_FIXED_DT=") + kFixedStep + " '" + CALDRIFT_RENDER_EXE + "' '" +
                          (dir / "in" / "%04d.png").string() + "' -o '" + (dir / "%04d.png").string() +
                          "' --fps 30 --quiet --force";
    for (const std::string& set : sets) command += " --set '" + set + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<StraightPicture> frames;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.png", i);
        frames.push_back(testsupport::readStraightPng((dir / name).string()));
    }
    return frames;
}

// The renderer's frame nearest to `picture`, among frames first..last (1-based).
struct Match {
    int frame = 0;
    Difference difference{255, 255.0};
};
Match nearest(const std::vector<StraightPicture>& frames, const StraightPicture& picture, int first, int last) {
    Match best;
    for (int i = std::max(first, 1); i <= std::min<int>(last, static_cast<int>(frames.size())); ++i) {
        const Difference d = compare(frames[static_cast<std::size_t>(i - 1)], picture);
        if (d.mean < best.difference.mean) best = {i, d};
    }
    return best;
}

// ---- the scene most cases look at ------------------------------------------
//
//   (0,0)   "left":  the moving picture, "Classic Fire"   | (160,0):  "right": the same
//   (0,90)  "left" again: a second view in the same frame | (160,90): the pattern, drawn last
//   picture, "Blue Gas"
struct Shared {
    Frame plain;  // the same scene before the filters were added
    Frame frame;
    int leftPicture = 0;                // the picture of "left" last drawn when the frame came out
    int leftShown = 0, rightShown = 0;  // the pictures the frame shows
};

class FireScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new Shared;
        scene = new Scene;
        obs_source_t* pattern = scene->add(makePicture("pattern", true), kSourceWidth, kSourceHeight);
        scene->show();
        shared->plain = waitPictures(nullptr, 3);
        // The filters are on their sources before these are first drawn:
        // the plugin's frame n is picture n.
        obs_source_t* left = makePicture("left");
        obs_source_t* right = makePicture("right");
        scene->keep(left, addFire(left));
        scene->keep(right, addFire(right, {{"Style", "Blue Gas"}}));
        scene->add(left, 0, 0);
        scene->add(left, 0, kSourceHeight);
        scene->add(right, kSourceWidth, 0);
        // The pattern goes back on top, drawn after the filters.
        scene->raise(pattern);
        // A second and a half of frames.
        shared->frame = frameShowing(left, 45, &shared->leftShown);
        shared->leftPicture = pictureOf(left)->frame;
        shared->rightShown = pictureShown(right, shared->frame);
        testsupport::writeStraightPng(outputDir() + "/obs-filter.png", shared->frame.crop(0, 0, kCanvasWidth, kCanvasHeight));
    }
    static void TearDownTestSuite() {
        delete scene;
        delete shared;
        scene = nullptr;
        shared = nullptr;
    }
    static Scene* scene;
    static Shared* shared;
};
Scene* FireScene::scene = nullptr;
Shared* FireScene::shared = nullptr;

// What the output's 8-bit partial-range I444 round trip changes: RGB -> YUV
// -> RGB moves a channel by up to about three levels (Y and chroma in
// steps of 1.14-1.16 levels, chroma scaled by up to 1.86 on the way back),
// and saturated colours (a channel at 255 beside one at 0) several more.
// Measured on the fixed pattern, which passes through libobs alone: largest
// 8, mean 0.59, 1.6% of pixels beyond 3 levels. The fire against
// caldrift-render's (the same plugin on the same llvmpipe, the same input
// bytes and fixed steps, drawn texel for texel by OBS) must stay within
// the same bounds: the filter adds no difference of its own. Neighbouring
// frames of the renderer differ from each other by a mean of 3.7 levels and
// more, so a match also names the frame.
constexpr Difference kRoundTrip{10, 0.8, 0.025};
constexpr Difference kFireMatch = kRoundTrip;

// Frames travel from render to the raw output through libobs' copy
// surfaces: the frame that comes out was drawn a few OBS frames before, more
// when libobs lags behind; the pictures it shows are named by its time.

TEST_F(FireScene, FireRisesOverThePictureAndMatchesTheRenderer) {
    const StraightPicture out = shared->frame.crop(0, 0, kSourceWidth, kSourceHeight);
    const int drawn = shared->leftShown;
    ASSERT_GE(drawn, 30) << "the frame shows picture " << drawn << ", drawn " << shared->leftPicture;

    // The block sits at rows 58..77: flames stand above it, none in the
    // picture itself.
    const FireCount fire = countFire(out, 56);
    const FireCount before = countFire(movingPicture(drawn), 56);
    EXPECT_EQ(before.warm, 0);
    EXPECT_GT(fire.warm, 150) << "no fire above the block";

    const auto reference = rendererFrames("classic", drawn, {});
    const Match match = nearest(reference, out, drawn, drawn);
    // The same plugin on the same llvmpipe, the same input bytes and the
    // same fixed steps, and OBS draws the output texture texel for texel:
    // the frame is the renderer's up to the output's YUV round trip.
    EXPECT_LE(match.difference.largest, kFireMatch.largest) << "nearest renderer frame " << match.frame;
    EXPECT_LT(match.difference.mean, kFireMatch.mean) << "nearest renderer frame " << match.frame;
    EXPECT_LE(match.difference.beyondRoundTrip, kFireMatch.beyondRoundTrip);
    testsupport::writeStraightPng(outputDir() + "/classic-obs.png", out);
    if (match.frame > 0)
        testsupport::writeStraightPng(outputDir() + "/classic-renderer.png", reference[match.frame - 1]);
}

TEST_F(FireScene, ARenderInSeveralViewsAdvancesOncePerFrameAndShowsTheSamePicture) {
    // Both views of "left" in the same frame: identical.
    // (Bytes of the whole view but its last column: libobs' conversion to
    // YUV blends a column with its neighbour, and the neighbours differ.)
    EXPECT_TRUE(shared->frame.bytes(0, 0, kSourceWidth - 1, kSourceHeight) ==
                shared->frame.bytes(0, kSourceHeight, kSourceWidth - 1, kSourceHeight));
    // The source was drawn once per frame (its picture counts frames), and
    // the fire matches the renderer at that many steps, not twice as many.
    const int drawn = shared->leftShown;
    ASSERT_GT(drawn, 0) << "the frame shows no picture of \"left\"";
    const auto reference = rendererFrames("classic", std::min(2 * drawn, 120), {});
    const Match match = nearest(reference, shared->frame.crop(0, 0, kSourceWidth, kSourceHeight), 1,
                                static_cast<int>(reference.size()));
    EXPECT_EQ(match.frame, drawn);
}

TEST_F(FireScene, TwoFiltersOnTwoSourcesEachDrawTheirOwnFire) {
    // "right" has "Blue Gas": its frames are the renderer's Blue Gas frames,
    // and "left" (Classic Fire) keeps its own; each would match the other's
    // settings if they shared anything.
    const StraightPicture right = shared->frame.crop(kSourceWidth, 0, kSourceWidth, kSourceHeight);
    const StraightPicture left = shared->frame.crop(0, 0, kSourceWidth, kSourceHeight);
    const int drawn = shared->rightShown;
    ASSERT_GT(drawn, 0) << "the frame shows no picture of \"right\"";
    const auto blue = rendererFrames("blue-gas", drawn, {"Style=Blue Gas"});
    const Match match = nearest(blue, right, drawn, drawn);
    EXPECT_LE(match.difference.largest, kFireMatch.largest) << "nearest renderer frame " << match.frame;
    EXPECT_LT(match.difference.mean, kFireMatch.mean);
    EXPECT_LE(match.difference.beyondRoundTrip, kFireMatch.beyondRoundTrip);
    // The styles look as they should: blue flames on the right, warm ones on the left.
    const FireCount rightFire = countFire(right, 56), leftFire = countFire(left, 56);
    EXPECT_GT(rightFire.blue, 100);
    EXPECT_GT(rightFire.blue, 4 * rightFire.warm);
    EXPECT_GT(leftFire.warm, 4 * leftFire.blue);
}

TEST_F(FireScene, LibobsDrawsTheSourceAfterTheFiltersExactly) {
    // The pattern is drawn after both filters ran: its bytes are those of
    // the scene without filters, to the bit.
    // (Its first row and column aside: libobs' conversion blends them with
    // the neighbours, which the scene without filters lacks.)
    const auto now = shared->frame.bytes(kSourceWidth + 1, kSourceHeight + 1, kSourceWidth - 1, kSourceHeight - 1);
    const auto before = shared->plain.bytes(kSourceWidth + 1, kSourceHeight + 1, kSourceWidth - 1, kSourceHeight - 1);
    std::size_t differing = 0, first = now.size();
    for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i] != before[i]) {
            ++differing;
            first = std::min(first, i);
        }
    EXPECT_EQ(differing, 0u) << "first at byte " << first << " of " << now.size() << " (planes Y, U, V)";
    // And it is the pattern, up to the 8-bit YUV round trip of the output.
    StraightPicture expected = patternPicture();
    StraightPicture got = shared->frame.crop(kSourceWidth, kSourceHeight, kSourceWidth, kSourceHeight);
    for (int y = 0; y < kSourceHeight; ++y)  // the blended first column again
        std::memcpy(&got.rgba[static_cast<std::size_t>(y) * kSourceWidth * 4],
                    &expected.rgba[static_cast<std::size_t>(y) * kSourceWidth * 4], 4);
    const Difference d = compare(got, expected);
    EXPECT_LE(d.largest, kRoundTrip.largest);
    EXPECT_LT(d.mean, kRoundTrip.mean);
    EXPECT_LE(d.beyondRoundTrip, kRoundTrip.beyondRoundTrip);
}

// What the filter puts back around the plugin's frame, in libobs' own
// context: every texture unit's textures and sampler and the active unit
// as they were (libobs binds a texture only when its record says another
// is bound on that unit). libobs 29 itself unbinds every unit whenever it
// changes shaders, so none of its draws shows a unit left empty: the state
// is read back directly.
TEST(LibobsState, TheFilterGivesBackEveryTextureUnitAsItWas) {
    using Enum = unsigned;
    constexpr Enum kTexture0 = 0x84C0, kTexture2D = 0x0DE1, kTexture2DArray = 0x8C1A;
    constexpr Enum kBinding2D = 0x8069, kBinding2DArray = 0x8C1D, kSamplerBinding = 0x8919, kActiveTexture = 0x84E0;
    constexpr int kUnits = obsfilter::GlState::kUnits;
    const auto get = [](const char* name) { return gl::getGlProc(name); };
    obs_enter_graphics();
    std::string problem;
    const bool loaded = obsfilter::loadGlEntryPoints(problem);
    auto genTextures = reinterpret_cast<void (*)(int, unsigned*)>(get("glGenTextures"));
    auto deleteTextures = reinterpret_cast<void (*)(int, const unsigned*)>(get("glDeleteTextures"));
    auto genSamplers = reinterpret_cast<void (*)(int, unsigned*)>(get("glGenSamplers"));
    auto deleteSamplers = reinterpret_cast<void (*)(int, const unsigned*)>(get("glDeleteSamplers"));
    auto bindTexture = reinterpret_cast<void (*)(Enum, unsigned)>(get("glBindTexture"));
    auto bindSampler = reinterpret_cast<void (*)(unsigned, unsigned)>(get("glBindSampler"));
    auto activeTexture = reinterpret_cast<void (*)(Enum)>(get("glActiveTexture"));
    auto getIntegerv = reinterpret_cast<void (*)(Enum, int*)>(get("glGetIntegerv"));
    unsigned textures[kUnits] = {}, arrays[kUnits] = {}, samplers[kUnits] = {};
    int had[kUnits][3] = {}, after[kUnits][3] = {}, activeAfter = 0;
    if (loaded) {
        genTextures(kUnits, textures);
        genTextures(kUnits, arrays);
        genSamplers(kUnits, samplers);
        // A 2D texture and a sampler on every unit, a 2D array texture on the odd ones; unit 5 active.
        for (int unit = 0; unit < kUnits; ++unit) {
            activeTexture(kTexture0 + unit);
            bindTexture(kTexture2D, textures[unit]);
            if (unit % 2) bindTexture(kTexture2DArray, arrays[unit]);
            bindSampler(static_cast<unsigned>(unit), samplers[unit]);
            had[unit][0] = static_cast<int>(textures[unit]);
            had[unit][1] = unit % 2 ? static_cast<int>(arrays[unit]) : 0;
            had[unit][2] = static_cast<int>(samplers[unit]);
        }
        activeTexture(kTexture0 + 5);
        obsfilter::GlState state;
        state.save();
        obsfilter::GlState::handToPlugin(0, 16, 16);
        state.restore();
        getIntegerv(kActiveTexture, &activeAfter);
        for (int unit = 0; unit < kUnits; ++unit) {
            activeTexture(kTexture0 + unit);
            getIntegerv(kBinding2D, &after[unit][0]);
            getIntegerv(kBinding2DArray, &after[unit][1]);
            getIntegerv(kSamplerBinding, &after[unit][2]);
            bindTexture(kTexture2D, 0);
            bindTexture(kTexture2DArray, 0);
            bindSampler(static_cast<unsigned>(unit), 0);
        }
        activeTexture(kTexture0);
        deleteTextures(kUnits, textures);
        deleteTextures(kUnits, arrays);
        deleteSamplers(kUnits, samplers);
    }
    obs_leave_graphics();
    ASSERT_TRUE(loaded) << problem;
    EXPECT_EQ(activeAfter, static_cast<int>(kTexture0 + 5));
    for (int unit = 0; unit < kUnits; ++unit) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        EXPECT_EQ(after[unit][0], had[unit][0]) << "2D texture";
        EXPECT_EQ(after[unit][1], had[unit][1]) << "2D array texture";
        EXPECT_EQ(after[unit][2], had[unit][2]) << "sampler";
    }
}

// ---- properties and settings ---------------------------------------------------

obs_property_t* findProperty(obs_properties_t* properties, const std::string& name, std::string* group = nullptr) {
    for (obs_property_t* p = obs_properties_first(properties); p; obs_property_next(&p)) {
        if (name == obs_property_name(p)) return p;
        if (obs_property_get_type(p) == OBS_PROPERTY_GROUP) {
            if (obs_property_t* inner = findProperty(obs_property_group_content(p), name)) {
                if (group) *group = obs_property_description(p);
                return inner;
            }
        }
    }
    return nullptr;
}

TEST(Properties, EveryParameterIsAPropertyOfItsKindWithItsDefault) {
    fxhost::PluginLibrary plugin(modulePlugin());
    obs_source_t* source = makePicture("properties");
    obs_source_t* filter = addFire(source);
    obs_properties_t* properties = obs_source_properties(filter);
    obs_data_t* settings = obs_source_get_settings(filter);
    ASSERT_NE(properties, nullptr);
    for (const fxhost::ParameterInfo& p : plugin.parameters()) {
        SCOPED_TRACE(p.name);
        std::string group;
        obs_property_t* property = findProperty(properties, p.name, &group);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(obs_property_description(property), p.name);  // en-US names are the plugin's
        EXPECT_EQ(group, p.group);
        if (p.isEvent()) {
            EXPECT_EQ(obs_property_get_type(property), OBS_PROPERTY_BUTTON);
        } else if (p.isOption()) {
            ASSERT_EQ(obs_property_get_type(property), OBS_PROPERTY_LIST);
            ASSERT_EQ(obs_property_list_item_count(property), p.options.size());
            for (std::size_t i = 0; i < p.options.size(); ++i) {
                EXPECT_EQ(obs_property_list_item_name(property, i), p.options[i]);
                EXPECT_EQ(obs_property_list_item_string(property, i), p.options[i]);
            }
            const auto it = std::find(p.optionValues.begin(), p.optionValues.end(), p.defaultValue);
            ASSERT_NE(it, p.optionValues.end());
            EXPECT_EQ(obs_data_get_default_string(settings, p.name.c_str()),
                      p.options[static_cast<std::size_t>(it - p.optionValues.begin())]);
        } else {
            ASSERT_EQ(obs_property_get_type(property), OBS_PROPERTY_FLOAT);
            EXPECT_FLOAT_EQ(static_cast<float>(obs_property_float_min(property)), p.minimum);
            EXPECT_FLOAT_EQ(static_cast<float>(obs_property_float_max(property)), p.maximum);
            EXPECT_FLOAT_EQ(static_cast<float>(obs_data_get_default_double(settings, p.name.c_str())), p.defaultValue);
        }
    }
    obs_data_release(settings);
    obs_properties_destroy(properties);
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
    obs_source_release(source);
}

TEST(Properties, SettingsSaveAndLoadAndAnOptionNoLongerOfferedFallsBackToTheDefault) {
    Scene scene;
    obs_source_t* source = scene.add(makePicture("settings"), 0, 0);
    obs_source_t* filter = addFire(source, {{"Style", "Blue Gas"}, {"Threshold", "0.3"}});
    obs_data_t* saved = obs_save_source(filter);
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);

    obs_source_t* loaded = obs_load_source(saved);
    obs_data_release(saved);
    ASSERT_NE(loaded, nullptr);
    obs_source_filter_add(source, loaded);
    scene.keep(source, loaded);
    scene.show();
    obs_data_t* settings = obs_source_get_settings(loaded);
    EXPECT_STREQ(obs_data_get_string(settings, "Style"), "Blue Gas");
    EXPECT_DOUBLE_EQ(obs_data_get_double(settings, "Threshold"), 0.3);

    // A saved look from a build with other styles.
    obs_data_t* stale = obs_data_create();
    obs_data_set_string(stale, "Style", "Purple Haze");
    obs_source_update(loaded, stale);
    obs_data_release(stale);
    waitPictures(source, 3);  // libobs hands video sources their new settings in its next frame
    EXPECT_STREQ(obs_data_get_string(settings, "Style"), "Classic Fire");
    EXPECT_FALSE(obs_data_has_user_value(settings, "Style"));
    EXPECT_DOUBLE_EQ(obs_data_get_double(settings, "Threshold"), 0.3);
    obs_data_release(settings);
}

TEST(Properties, TheSoundSlotsOfferTheFiresRangesAndEvents) {
    fxhost::PluginLibrary plugin(modulePlugin());
    obs_source_t* source = makePicture("sound slots");
    obs_source_t* filter = addFire(source);
    obs_properties_t* properties = obs_source_properties(filter);
    // Ranges (standard, integer, position) and events; not options, switches, texts, colours.
    std::vector<std::string> expected{""};
    for (const fxhost::ParameterInfo& p : plugin.parameters())
        if (p.isEvent() || p.type == ffgl::kTypeStandard || p.type == ffgl::kTypeInteger ||
            p.type == ffgl::kTypeXPos || p.type == ffgl::kTypeYPos)
            expected.push_back(p.name);
    for (const char* name : {"Intensity", "Burst", "Clear Fire"})
        EXPECT_NE(std::find(expected.begin(), expected.end(), name), expected.end()) << name;
    EXPECT_EQ(std::find(expected.begin(), expected.end(), "Style"), expected.end());
    obs_property_t* parameter = findProperty(properties, "sound.row1.parameter");
    ASSERT_NE(parameter, nullptr);
    std::vector<std::string> offered;
    for (std::size_t i = 0; i < obs_property_list_item_count(parameter); ++i)
        offered.push_back(obs_property_list_item_string(parameter, i));
    EXPECT_EQ(offered, expected);
    // "None" listens to nothing, by default.
    obs_data_t* settings = obs_source_get_settings(filter);
    EXPECT_STREQ(obs_data_get_string(settings, "sound.source"), "");
    obs_data_release(settings);
    obs_properties_destroy(properties);
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
    obs_source_release(source);
}

// ---- live changes: "Style" and "Burst" ----------------------------------------------

TEST(LiveChanges, ChangingStyleTurnsTheFlamesBlueAndBurstMakesMoreFire) {
    Scene scene;
    obs_source_t* steady = scene.add(makePicture("steady"), 0, 0);
    obs_source_t* burst = scene.add(makePicture("burst"), kSourceWidth, 0);
    obs_source_t* restyled = scene.add(makePicture("restyled"), 0, kSourceHeight);
    obs_source_t* steadyFire = addFire(steady, {{"Sparks", "0"}});
    obs_source_t* burstFire = addFire(burst, {{"Sparks", "0"}});
    obs_source_t* restyledFire = addFire(restyled);
    scene.keep(steady, steadyFire);
    scene.keep(burst, burstFire);
    scene.keep(restyled, restyledFire);
    scene.show();
    const Frame classic = waitPictures(steady, 30);

    obs_properties_t* properties = obs_source_properties(burstFire);
    obs_property_t* button = findProperty(properties, "Burst");
    ASSERT_NE(button, nullptr);
    obs_property_button_clicked(button, burstFire);
    obs_properties_destroy(properties);

    obs_data_t* change = obs_data_create();
    obs_data_set_string(change, "Style", "Blue Gas");
    obs_source_update(restyledFire, change);
    obs_data_release(change);

    // Burst lasts 0.6 s: look half a second after the press.
    const Frame after = waitPictures(steady, 15);
    testsupport::writeStraightPng(outputDir() + "/live-changes.png", after.crop(0, 0, kCanvasWidth, kCanvasHeight));

    const FireCount before = countFire(classic.crop(0, kSourceHeight, kSourceWidth, kSourceHeight), 56);
    const FireCount restyledNow = countFire(after.crop(0, kSourceHeight, kSourceWidth, kSourceHeight), 56);
    EXPECT_GT(before.warm, 4 * before.blue);
    EXPECT_GT(restyledNow.blue, 100);
    EXPECT_GT(restyledNow.blue, 4 * restyledNow.warm);

    // The same picture and settings side by side; only one was pressed.
    auto heat = [](const StraightPicture& p) {
        double sum = 0.0;
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) sum += p.rgba[i] + p.rgba[i + 1] + p.rgba[i + 2];
        return sum;
    };
    // Before the press the two were the same picture.
    EXPECT_EQ(heat(classic.crop(0, 0, kSourceWidth, kSourceHeight)),
              heat(classic.crop(kSourceWidth, 0, kSourceWidth, kSourceHeight)));
    const double plain = heat(after.crop(0, 0, kSourceWidth, kSourceHeight));
    const double pressed = heat(after.crop(kSourceWidth, 0, kSourceWidth, kSourceHeight));
    // caldrift-render, pressing at 1 s with these settings: +8% ten frames
    // later, +19% fifteen frames later.
    EXPECT_GT(pressed, 1.1 * plain) << "Burst made no more fire";
}

double heatOf(const StraightPicture& p) {
    double sum = 0.0;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) sum += p.rgba[i] + p.rgba[i + 1] + p.rgba[i + 2];
    return sum;
}

// Clicks each filter's button in the same OBS frame: the graphics thread,
// which takes the presses when it draws a filter, waits meanwhile.
void pressTogether(const std::vector<std::pair<obs_source_t*, const char*>>& buttons) {
    std::vector<obs_properties_t*> properties;
    std::vector<obs_property_t*> found;
    for (const auto& [filter, name] : buttons) {
        properties.push_back(obs_source_properties(filter));
        found.push_back(findProperty(properties.back(), name));
        ASSERT_NE(found.back(), nullptr) << name;
    }
    obs_enter_graphics();
    for (std::size_t i = 0; i < buttons.size(); ++i) obs_property_button_clicked(found[i], buttons[i].first);
    obs_leave_graphics();
    for (obs_properties_t* p : properties) obs_properties_destroy(p);
}

TEST(LiveChanges, EveryPressOfBurstAndClearFireCounts) {
    // Two pairs of twins: the same picture and settings, so each pair is
    // the same picture for as long as both are pressed alike. All four
    // are pressed once; then one of each pair again.
    Scene scene;
    const char* names[4] = {"burst twice", "burst once", "clear twice", "clear once"};
    obs_source_t* sources[4];
    obs_source_t* fires[4];
    for (int i = 0; i < 4; ++i) {
        sources[i] = scene.add(makePicture(names[i]), (i % 2) * kSourceWidth, (i / 2) * kSourceHeight);
        fires[i] = addFire(sources[i], {{"Sparks", "0"}});
        scene.keep(sources[i], fires[i]);
    }
    scene.show();
    // (Without the first and last columns: libobs' conversion to YUV blends
    // a column with its neighbour, and the neighbours differ.)
    const auto quarter = [](const Frame& f, int i) {
        return f.crop((i % 2) * kSourceWidth + 1, (i / 2) * kSourceHeight, kSourceWidth - 2, kSourceHeight);
    };
    waitPictures(sources[0], 20);
    pressTogether({{fires[0], "Burst"}, {fires[1], "Burst"}, {fires[2], "Clear Fire"}, {fires[3], "Clear Fire"}});
    // Long after the first presses: Burst is over, the cleared fire has grown again.
    const Frame between = waitPictures(sources[0], 24);
    EXPECT_EQ(heatOf(quarter(between, 0)), heatOf(quarter(between, 1))) << "the twins were pressed in different frames";
    EXPECT_EQ(heatOf(quarter(between, 2)), heatOf(quarter(between, 3))) << "the twins were pressed in different frames";
    pressTogether({{fires[0], "Burst"}, {fires[2], "Clear Fire"}});
    // The cleared fire soon after (it grows back within a second), the
    // burst once it has grown.
    const Frame soon = waitPictures(sources[0], 8);
    const Frame after = waitPictures(sources[0], 12);
    testsupport::writeStraightPng(outputDir() + "/second-clear.png", soon.crop(0, 0, kCanvasWidth, kCanvasHeight));
    testsupport::writeStraightPng(outputDir() + "/second-burst.png", after.crop(0, 0, kCanvasWidth, kCanvasHeight));
    const FireCount clearTwice = countFire(quarter(soon, 2), 56), clearOnce = countFire(quarter(soon, 3), 56);
    const double burstTwice = heatOf(quarter(after, 0)), burstOnce = heatOf(quarter(after, 1));
    EXPECT_GT(burstTwice, 1.1 * burstOnce) << "the second Burst made no more fire";
    EXPECT_LT(clearTwice.warm, clearOnce.warm / 2) << "the second Clear Fire left the fire";
}

// ---- size ----------------------------------------------------------------------------

TEST(Size, TheFilterFollowsItsSourceWhenTheSizeChanges) {
    Scene scene;
    obs_source_t* source = scene.add(makePicture("resized"), 0, 0);
    scene.keep(source, addFire(source));
    scene.show();
    waitPictures(source, 20);
    for (const auto& [w, h] : {std::pair{120, 68}, std::pair{200, 112}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        obs_data_t* size = obs_data_create();
        obs_data_set_int(size, "width", w);
        obs_data_set_int(size, "height", h);
        obs_source_update(source, size);
        obs_data_release(size);
        // The frame showing the 25th picture drawn at the new size.
        int shown = 0;
        const Frame frame = frameShowing(source, pictureOf(source)->frame + 25, &shown);
        ASSERT_GT(shown, 0);
        testsupport::writeStraightPng(outputDir() + "/resized-" + std::to_string(w) + ".png",
                                      frame.crop(0, 0, kCanvasWidth, kCanvasHeight));
        // Fire over the picture at its new size, and the canvas's black
        // beside and below it: the output is the source's size, not the old one.
        EXPECT_GT(countFire(frame.crop(0, 0, w, h), 58 * h / 90 - 2).warm, 60);
        const StraightPicture right = frame.crop(w + 2, 0, kCanvasWidth - w - 2, kCanvasHeight);
        const StraightPicture below = frame.crop(0, h + 2, w, kCanvasHeight - h - 2);
        for (const StraightPicture* beside : {&right, &below}) {
            int brightest = 0;
            for (std::size_t i = 0; i < beside->rgba.size(); i += 4)
                brightest = std::max({brightest, int(beside->rgba[i]), int(beside->rgba[i + 1]), int(beside->rgba[i + 2])});
            EXPECT_LE(brightest, kRoundTrip.largest);
        }
    }
}

// ---- the canvas ----------------------------------------------------------------------

// The canvas asked of the libobs session is the one libobs runs and the
// frames come out at: its video settings read back, the raw output's frame
// size and row stride, and a source of exactly the canvas's size drawn at
// the origin filling the frame, its one-pixel border on the frame's first
// and last rows and columns (a canvas scaled to another output size moves
// or blurs it; a smaller one cuts it off).
TEST(Canvas, LibobsRunsTheAskedCanvasAndItsFramesComeOutThatSize) {
    obs_video_info used = {};
    ASSERT_TRUE(obs_get_video_info(&used));
    const struct {
        const char* what;
        std::uint32_t got, asked;
    } sizes[] = {
        {"base (canvas) width", used.base_width, kCanvasWidth},
        {"base (canvas) height", used.base_height, kCanvasHeight},
        {"output width", used.output_width, kCanvasWidth},
        {"output height", used.output_height, kCanvasHeight},
        {"raw output width", video_output_get_width(obs_get_video()), kCanvasWidth},
        {"raw output height", video_output_get_height(obs_get_video()), kCanvasHeight},
    };
    for (const auto& size : sizes) EXPECT_EQ(size.got, size.asked) << size.what;

    Scene scene;
    obs_data_t* settings = obs_data_create();
    obs_data_set_bool(settings, "border", true);
    obs_data_set_int(settings, "width", kCanvasWidth);
    obs_data_set_int(settings, "height", kCanvasHeight);
    obs_source_t* bordered = scene.add(obs_source_create("caldrift_test_picture", "bordered", settings, nullptr), 0, 0);
    obs_data_release(settings);
    scene.show();
    int shown = 0;
    const Frame frame = frameShowing(bordered, 1, &shown, false);
    ASSERT_GT(shown, 0);
    ASSERT_EQ(frame.width, kCanvasWidth);
    ASSERT_EQ(frame.height, kCanvasHeight);
    // An I444 plane's rows are the frame's width apart.
    EXPECT_EQ(frame.lineBytes, kCanvasWidth);
    testsupport::writeStraightPng(outputDir() + "/canvas-border.png", frame.crop(0, 0, frame.width, frame.height));
    // Each edge of the frame is the border, the row or column two pixels
    // inside is the dark inside (the one between may blend the two).
    const int w = frame.width, h = frame.height;
    std::vector<std::string> wrong;
    auto expect = [&](int x, int y, bool bright) {
        const std::uint8_t* px = frame.at(x, y);
        const bool ok = bright ? std::min({px[0], px[1], px[2]}) >= 200 : std::max({px[0], px[1], px[2]}) <= 80;
        if (!ok && wrong.size() < 8)
            wrong.push_back("(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(px[0]) +
                            "," + std::to_string(px[1]) + "," + std::to_string(px[2]));
    };
    for (int x = 2; x < w - 2; ++x) {
        expect(x, 0, true);
        expect(x, h - 1, true);
        expect(x, 2, false);
        expect(x, h - 3, false);
    }
    for (int y = 2; y < h - 2; ++y) {
        expect(0, y, true);
        expect(w - 1, y, true);
        expect(2, y, false);
        expect(w - 3, y, false);
    }
    EXPECT_TRUE(wrong.empty()) << "the border is not on the frame's edges: " << testing::PrintToString(wrong);
}

// ---- GL objects and memory -----------------------------------------------------------

// Live GL objects of the context, by kind, counted by name.
std::vector<int> glObjects() {
    using IsFn = unsigned char (*)(unsigned);
    static const char* names[] = {"glIsTexture", "glIsFramebuffer", "glIsBuffer", "glIsProgram",
                                  "glIsVertexArray", "glIsSampler", "glIsShader"};
    std::vector<int> counts;
    obs_enter_graphics();
    for (const char* name : names) {
        auto is = reinterpret_cast<IsFn>(gl::getGlProc(name));
        int count = 0;
        for (unsigned id = 1; is && id < 20000; ++id) count += is(id) ? 1 : 0;
        counts.push_back(count);
    }
    obs_leave_graphics();
    return counts;
}

// The counts once a removed filter is gone: libobs may destroy a released
// source a few frames later, on its own schedule.
std::vector<int> settledGlObjects() {
    std::vector<int> counts = glObjects();
    for (int i = 0; i < 40; ++i) {
        waitFrames(3);
        std::vector<int> again = glObjects();
        if (again == counts) break;
        counts = again;
    }
    return counts;
}

// Resident memory, after giving freed heap back to the system.
long residentKilobytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(Lifecycle, AddingAndRemovingFiltersManyTimesLeavesGlObjectsAndMemoryFlat) {
    Scene scene;
    obs_source_t* source = scene.add(makePicture("cycled"), 0, 0);
    scene.show();
    auto cycle = [&] {
        obs_source_t* filter = addFire(source);
        waitPictures(source, 2);  // the filter draws: its instance and GL objects exist
        obs_weak_source_t* weak = obs_source_get_weak_source(filter);
        obs_source_filter_remove(source, filter);
        obs_source_release(filter);
        // Gone: libobs' video thread drops the reference it may hold for a
        // frame, and then destroys the filter on its destruction thread.
        bool released = false;
        for (int i = 0; i < 3000 && !released; ++i) {
            obs_source_t* still = obs_weak_source_get_source(weak);
            released = still == nullptr;
            if (still) {
                obs_source_release(still);
                waitFrames(1);
            }
        }
        obs_weak_source_release(weak);
        ASSERT_TRUE(released) << "the removed filter is still held";
        // libobs queued its destruction on its destruction thread; a task
        // queued after it runs once it is done.
        struct Done {
            std::mutex lock;
            std::condition_variable signal;
            bool done = false;
        } done;
        obs_queue_task(
            OBS_TASK_DESTROY,
            [](void* param) {
                auto* d = static_cast<Done*>(param);
                std::lock_guard<std::mutex> guard(d->lock);
                d->done = true;
                d->signal.notify_all();
            },
            &done, false);
        std::unique_lock<std::mutex> guard(done.lock);
        ASSERT_TRUE(done.signal.wait_for(guard, std::chrono::minutes(2), [&] { return done.done; }))
            << "libobs did not destroy the removed filter";
    };
    for (int i = 0; i < 3; ++i) cycle();
    const std::vector<int> objects = settledGlObjects();
    const long memory = residentKilobytes();
    for (int i = 0; i < 25; ++i) cycle();
    EXPECT_EQ(settledGlObjects(), objects);
    // Measured with no filter alive (the GL objects settled). An instance
    // holds its fluid grids, spark buffers and compiled shaders: 15-20 MB in
    // llvmpipe's memory at this size, so 25 left behind would be hundreds;
    // the allowance is for the allocators' and llvmpipe's caches (2-9 MB
    // measured).
    EXPECT_LT(residentKilobytes() - memory, 32 * 1024);
}

// ---- the plugin's clock ------------------------------------------------------------

// Run with CALDRIFT_OBS_OWN_CLOCK set and CALDRIFT_PLUGIN naming the test
// plugin that draws its clock (red: effect time / 2.55 s, green: the frame's
// step / 0.255 s), with no fixed step: the plugin measures time, and the
// filter's clock follows the times libobs hands its sources.
TEST(OwnClock, ThePluginsTimeIsTheTimeOBSGaveItsFrames) {
    if (!std::getenv("CALDRIFT_OBS_OWN_CLOCK")) GTEST_SKIP() << "run by the obs_filter_own_clock test";
    ASSERT_EQ(std::getenv("FXZEV_FIXED_DT"), nullptr);
    Scene scene;
    obs_source_t* clocked = scene.add(makePicture("clocked"), 0, 0);
    obs_source_t* beside = scene.add(makePicture("beside"), kSourceWidth, 0);
    scene.keep(clocked, addFire(clocked, {{"Mode", "Clock"}}));
    scene.show();
    for (const std::string& line : moduleLines())
        EXPECT_EQ(line.find("cannot follow OBS's frame times"), std::string::npos) << line;
    for (int sample = 0; sample < 3; ++sample) {
        SCOPED_TRACE("sample " + std::to_string(sample));
        // A frame that came out, and the picture of "beside" drawn in the
        // OBS frame it was drawn in: the frame shows it.
        Match shown;
        const Frame frame = frameShowing(beside, pictureOf(beside)->frame + 12, &shown.frame);
        ASSERT_GT(shown.frame, 0);
        shown.difference = compare(frame.crop(kSourceWidth, 0, kSourceWidth, kSourceHeight), movingPicture(shown.frame));
        ASSERT_LT(shown.difference.mean, kRoundTrip.mean) << "the frame does not show picture " << shown.frame << " of \"beside\"";
        std::uint64_t obsFrame = 0;
        std::vector<PictureSource::Drawn> history;
        {
            PictureSource* b = pictureOf(beside);
            std::lock_guard<std::mutex> guard(b->historyLock);
            obsFrame = b->history.at(static_cast<std::size_t>(shown.frame - 1)).obsFrameTime;
        }
        {
            PictureSource* c = pictureOf(clocked);
            std::lock_guard<std::mutex> guard(c->historyLock);
            history = c->history;
        }
        // The plugin's time at the frame "clocked" drew in that OBS frame:
        // its first step 1/60 s, each later one the seconds OBS ticked
        // since the frame before (at most 0.1 s, as the plugin takes them).
        double time = 0.0, step = 0.0;
        bool found = false;
        for (std::size_t k = 0; k < history.size() && !found; ++k) {
            step = k == 0 ? 1.0 / 60.0 : std::min(history[k].tickedSeconds - history[k - 1].tickedSeconds, 0.1);
            time += step;
            found = history[k].obsFrameTime == obsFrame;
        }
        ASSERT_TRUE(found) << "\"clocked\" drew nothing in the OBS frame shown";
        // Its colour, averaged over the picture.
        const StraightPicture clock = frame.crop(2, 2, kSourceWidth - 4, kSourceHeight - 4);
        double red = 0.0, green = 0.0;
        for (std::size_t i = 0; i < clock.rgba.size(); i += 4) {
            red += clock.rgba[i];
            green += clock.rgba[i + 1];
        }
        red /= static_cast<double>(clock.rgba.size() / 4);
        green /= static_cast<double>(clock.rgba.size() / 4);
        // One level is 10 ms of time, 1 ms of step; the round trip moves a few.
        EXPECT_NEAR(red, std::min(time / 2.55, 1.0) * 255.0, 4.0) << "effect time " << time << " s";
        EXPECT_NEAR(green, std::min(step / 0.255, 1.0) * 255.0, 4.0) << "time step " << step << " s";
    }
}

// ---- sound ------------------------------------------------------------------------

// Run with CALDRIFT_OBS_SOUND naming OBS's media source module (obs-ffmpeg),
// CALDRIFT_FFMPEG the ffmpeg program and CALDRIFT_PLUGIN the test plugin:
// its "Gain" (0..2) scales the picture and is read back from the instance
// the filter drives; its event "Flash" turns one frame white.
class Sound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* module = std::getenv("CALDRIFT_OBS_SOUND");
        if (!module || opened) return;
        // Where Debian puts the module's texts.
        const std::string data = "/usr/share/obs/obs-plugins/obs-ffmpeg";
        obs_module_t* m = nullptr;
        opened = obs_open_module(&m, module, fs::exists(data) ? data.c_str() : nullptr) == MODULE_SUCCESS &&
                 obs_init_module(m);
    }
    void SetUp() override {
        if (!std::getenv("CALDRIFT_OBS_SOUND") || std::getenv("CALDRIFT_OBS_SOUND_FIRE"))
            GTEST_SKIP() << "run by the obs_filter_sound test";
        ASSERT_TRUE(opened) << "OBS's media source (obs-ffmpeg) did not load";
    }
    static bool opened;
};
bool Sound::opened = false;

// The same with the fire itself (CALDRIFT_OBS_SOUND_FIRE set, no CALDRIFT_PLUGIN).
class SoundFire : public Sound {
protected:
    void SetUp() override {
        if (!std::getenv("CALDRIFT_OBS_SOUND_FIRE")) GTEST_SKIP() << "run by the obs_filter_sound_fire test";
        ASSERT_TRUE(opened) << "OBS's media source (obs-ffmpeg) did not load";
    }
};

// A stereo 48 kHz 16-bit WAV file made by ffmpeg from an expression of t
// (both channels the same, so mixing them to mono changes nothing).
std::string soundFile(const std::string& name, const std::string& expression, double seconds) {
    const std::string path = outputDir() + "/" + name + ".wav";
    const std::string command = std::string("'") + std::getenv("CALDRIFT_FFMPEG") +
                                "' -v error -y -f lavfi -i \"aevalsrc=exprs='" + expression + "|" + expression +
                                "':s=48000:d=" + std::to_string(seconds) + "\" -c:a pcm_s16le '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

// A square wave of 100 Hz, +-1: |x| is the same at every sample, so the
// level envelope settles on exactly the amplitude it is multiplied by.
const std::string kSquare = "(2*lt(mod(t*100,1),0.5)-1)";

// OBS's media source playing a file; it starts when shown.
obs_source_t* makeSound(const char* name, const std::string& path, bool looping) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_bool(settings, "is_local_file", true);
    obs_data_set_string(settings, "local_file", path.c_str());
    obs_data_set_bool(settings, "looping", looping);
    obs_data_set_bool(settings, "hw_decode", false);
    obs_source_t* source = obs_source_create("ffmpeg_source", name, settings, nullptr);
    obs_data_release(settings);
    return source;
}

// Counts the audio blocks a source hands on (the test's own listener).
void countAudio(void* data, obs_source_t*, const audio_data*, bool) { ++*static_cast<std::atomic<int>*>(data); }

// The test plugin's value of a parameter, read back from the instance by
// the filter's "get_value" procedure.
double pluginValue(obs_source_t* filter, const char* name) {
    calldata_t call;
    calldata_init(&call);
    calldata_set_string(&call, "name", name);
    proc_handler_call(obs_source_get_proc_handler(filter), "get_value", &call);
    const double value = calldata_bool(&call, "found") ? calldata_float(&call, "value") : std::nan("");
    calldata_free(&call);
    return value;
}

struct HeardNow {
    bool hearing = false;
    long long onsets = 0;
    double bpm = 0.0;
};
HeardNow heardBy(obs_source_t* filter) {
    calldata_t call;
    calldata_init(&call);
    proc_handler_call(obs_source_get_proc_handler(filter), "get_sound", &call);
    HeardNow h{calldata_bool(&call, "hearing"), calldata_int(&call, "onsets"), calldata_float(&call, "bpm")};
    calldata_free(&call);
    return h;
}

// Waits frame by frame (a minute at most) until `ok(value)` holds for the
// plugin's value of `name`; false if it never did.
template <class Ok>
bool waitValue(obs_source_t* filter, const char* name, Ok ok, double* last = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    double value = std::nan("");
    bool met = false;
    while (!met && std::chrono::steady_clock::now() < deadline) {
        waitFrames(1);
        value = pluginValue(filter, name);
        met = ok(value);
    }
    if (last) *last = value;
    return met;
}

bool waitAudio(const std::atomic<int>& blocks, int count) {
    const int target = blocks + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blocks < target && std::chrono::steady_clock::now() < deadline) waitFrames(1);
    return blocks >= target;
}

// A filter listening to `sound`, moving "Gain" (base 0.5) by the level.
obs_source_t* addListeningFire(obs_source_t* picture, const char* sound, const std::string& amount = "1") {
    return addFire(picture, {{"Gain", "0.5"},
                             {"sound.source", sound},
                             {"sound.row1.source", "level"},
                             {"sound.row1.parameter", "Gain"},
                             {"sound.row1.amount", amount},
                             {"sound.row1.smoothing", "0.05"}});
}

constexpr float kBase = 0.5f;
// How far the read-back "Gain" may be from base + amount * amplitude while a
// steady square plays: its level envelope settles on the amplitude itself
// (no ripple: |x| is constant) within e^-10 after 0.1 s of 10 ms attack,
// and the 0.05 s smoothing within e^-10 after 0.5 s; the 16-bit file holds
// the amplitude to 3e-5 and "Gain" is a float. 0.002 covers that a hundred
// times over and is 1/175 of the step the test makes (0.35).
constexpr double kLevelBound = 0.002;

TEST_F(Sound, TheParameterFollowsTheLevelAndReturnsToItsBase) {
    // Silence, a square at 0.25 for 3 s, at 0.6 for 3 s, then the file ends.
    const std::string file = soundFile(
        "steps", "(gte(t,0.3)*lt(t,3.3)*0.25+gte(t,3.3)*lt(t,6.3)*0.6)*" + kSquare, 6.5);
    std::atomic<int> blocks{0};
    Scene scene;
    obs_source_t* picture = scene.add(makePicture("lit", true), 0, 0);
    obs_source_t* music = scene.add(makeSound("steps", file, false), kSourceWidth, 0);
    obs_source_add_audio_capture_callback(music, countAudio, &blocks);
    obs_source_t* fire = addListeningFire(picture, "steps");
    scene.keep(picture, fire);
    scene.show();
    EXPECT_TRUE(waitAudio(blocks, 1)) << "the media source sent no audio";

    // The picture the plugin draws: the pattern times "Gain" (the left
    // columns, whose red stays below 255 at either gain).
    const auto red = [](const Frame& f) {
        double sum = 0.0;
        for (int y = 0; y < kSourceHeight; ++y)
            for (int x = 1; x < 100; ++x) sum += f.at(x, y)[0];
        return sum;
    };
    std::vector<double> reds;
    for (const double amplitude : {0.25, 0.6}) {
        SCOPED_TRACE("amplitude " + std::to_string(amplitude));
        const double expected = kBase + amplitude;
        double value = 0.0;
        const bool reached =
            waitValue(fire, "Gain", [&](double v) { return std::fabs(v - expected) <= kLevelBound; }, &value);
        EXPECT_TRUE(reached) << "\"Gain\" is " << value << ", not near " << expected;
        // It stays there while the square plays (a second of the three).
        double worst = 0.0;
        for (int i = 0; reached && i < 30; ++i) {
            waitFrames(1);
            worst = std::max(worst, std::fabs(pluginValue(fire, "Gain") - expected));
        }
        EXPECT_LE(worst, kLevelBound);
        EXPECT_TRUE(heardBy(fire).hearing);
        // A second at this gain: the frame coming out was drawn at it too.
        const Frame frame = waitFrames(1);
        reds.push_back(red(frame));
        testsupport::writeStraightPng(outputDir() + "/sound-gain-" + std::to_string(reds.size()) + ".png",
                                      frame.crop(0, 0, kSourceWidth, kSourceHeight));
    }
    // 0.75 and 1.1 times the pattern: the 8-bit output's rounding moves the
    // sums by well under 2%.
    ASSERT_EQ(reds.size(), 2u);
    EXPECT_NEAR(reds[1] / reds[0], (kBase + 0.6) / (kBase + 0.25), 0.02 * 1.47);
    // The file ends: the level falls, then nothing comes; the base exactly.
    double value = 0.0;
    EXPECT_TRUE(waitValue(fire, "Gain", [](double v) { return v == kBase; }, &value)) << value;
    EXPECT_FALSE(heardBy(fire).hearing);
    obs_source_remove_audio_capture_callback(music, countAudio, &blocks);
}

// The filter's presses of an event, and the OBS frame time (s) of the last.
int pressesOf(obs_source_t* filter, const char* name, double* lastFrameTime = nullptr) {
    calldata_t call;
    calldata_init(&call);
    calldata_set_string(&call, "name", name);
    proc_handler_call(obs_source_get_proc_handler(filter), "get_presses", &call);
    const int count = static_cast<int>(calldata_int(&call, "count"));
    if (lastFrameTime) *lastFrameTime = static_cast<double>(calldata_int(&call, "frame_time")) * 1e-9;
    calldata_free(&call);
    return count;
}

// Eight clicks at 120 BPM (20 ms of a 1 kHz square at 0.8, every 0.5 s), then silence.
constexpr int kClicks = 8;
constexpr double kInterval = 0.5;
std::string clicksFile() {
    return soundFile("clicks", "gte(t,0.5)*lt(t,4.4)*lt(mod(t-0.5,0.5),0.02)*0.8*(2*lt(mod(t*1000,1),0.5)-1)", 5.5);
}

// The presses as they come out of OBS, by their frames' timestamps. Each
// lands in the first frame after the click's onset reaches the filter: a
// frame (1/30 s) of rounding, and the time the audio takes to come and the
// frame to be drawn, which varies: the media source hands on blocks of about
// 21 ms, and on a busy machine several at once, and OBS's drawing thread can
// be late by a fifth of a second (measured: intervals of 0.3 s then 0.7 s
// while three busy loops ran). A late press makes one interval short and
// the next long, so the tempo is judged by the median of the slopes
// between every pair of presses (Theil-Sen), which a few late presses don't
// move, and the median interval; a press per frame, one every other beat or
// another tempo is far outside either. That each press answers its own
// onset is checked frame by frame at the filter (below).
void expectTempo(const std::vector<double>& presses) {
    ASSERT_EQ(presses.size(), static_cast<std::size_t>(kClicks)) << "one press per click";
    std::vector<double> intervals, slopes;
    std::string list;
    for (std::size_t i = 1; i < presses.size(); ++i) {
        intervals.push_back(presses[i] - presses[i - 1]);
        list += " " + std::to_string(intervals.back());
    }
    for (std::size_t i = 0; i < presses.size(); ++i)
        for (std::size_t j = i + 1; j < presses.size(); ++j)
            slopes.push_back((presses[j] - presses[i]) / static_cast<double>(j - i));
    std::printf("press intervals (s):%s\n", list.c_str());
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    EXPECT_NEAR(median(intervals), kInterval, 1.0 / 30.0 + 0.002) << "median of" << list;
    EXPECT_NEAR(median(slopes), kInterval, 0.02) << "median slope of" << list;
}

TEST_F(Sound, BeatsPressTheEventAtTheTempo) {
    const std::string file = clicksFile();
    std::atomic<int> blocks{0};
    // Output frames in which the filtered picture is white: a Flash.
    std::vector<std::pair<std::uint64_t, bool>> seen;
    {
        std::lock_guard<std::mutex> guard(frameLock);
        frameWatch = [&](std::uint64_t timestamp, const Frame& f) {
            int white = 0;
            for (int y = 0; y < kSourceHeight; ++y)
                for (int x = 1; x < kSourceWidth - 1; ++x) {
                    const std::uint8_t* px = f.at(x, y);
                    white += px[0] >= 235 && px[1] >= 235 && px[2] >= 235;
                }
            seen.emplace_back(timestamp, white > kSourceHeight * (kSourceWidth - 2) * 95 / 100);
        };
    }
    Scene scene;
    obs_source_t* picture = scene.add(makePicture("flashed", true), 0, 0);
    // Made now, so the filter finds it; it plays once shown, after the first frames.
    obs_source_t* music = makeSound("clicks", file, false);
    obs_source_add_audio_capture_callback(music, countAudio, &blocks);
    obs_source_t* fire = addFire(picture, {{"sound.source", "clicks"},
                                           {"sound.row1.source", "beat"},
                                           {"sound.row1.parameter", "Flash"}});
    scene.keep(picture, fire);
    scene.show();
    waitFrames(10);
    scene.add(music, kSourceWidth, 0);
    EXPECT_TRUE(waitAudio(blocks, 1)) << "the media source sent no audio";
    // Frame by frame at the filter: it presses once for each onset it has
    // heard, in the frame it hears it. Read in this order (the filter counts
    // the onset before the press in the same frame), presses never exceed
    // onsets, and trail them by at most the frame being drawn. A press per
    // frame, one every other beat, or a press without a click breaks this
    // at the frame it happens, whatever the machine's load.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    long long mostBehind = 0, mostAhead = 0;
    const auto compare = [&] {
        const int filterPresses = pressesOf(fire, "Flash");
        const long long onsets = heardBy(fire).onsets;
        mostBehind = std::max(mostBehind, onsets - filterPresses);
        mostAhead = std::max(mostAhead, filterPresses - onsets);
        return std::make_pair(onsets, filterPresses);
    };
    while (compare().second < kClicks && std::chrono::steady_clock::now() < deadline) waitFrames(1);
    waitFrames(10);
    const auto [onsets, filterPresses] = compare();
    EXPECT_EQ(onsets, kClicks);
    EXPECT_EQ(filterPresses, kClicks) << "one press per onset heard";
    EXPECT_EQ(mostAhead, 0) << "a press without an onset";
    EXPECT_LE(mostBehind, 1) << "an onset left without its press";
    const HeardNow heard = heardBy(fire);
    EXPECT_NEAR(heard.bpm, 120.0, 1.0);
    // A press is a run of white frames (libobs repeats a frame when it falls behind).
    const auto pressesSeen = [&] {
        std::lock_guard<std::mutex> guard(frameLock);
        std::vector<double> presses;
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i].second && (i == 0 || !seen[i - 1].second)) presses.push_back(seen[i].first * 1e-9);
        return presses;
    };
    // The last press comes out (the output runs some frames behind, more
    // when libobs lags), and a few frames after it show no further one.
    const auto outDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pressesSeen().size() < static_cast<std::size_t>(kClicks) && std::chrono::steady_clock::now() < outDeadline)
        waitFrames(1);
    waitFrames(10);
    const std::vector<double> presses = pressesSeen();
    {
        std::lock_guard<std::mutex> guard(frameLock);
        frameWatch = nullptr;
    }
    obs_source_remove_audio_capture_callback(music, countAudio, &blocks);
    expectTempo(presses);
}

// The tempo the test plugin last got (its "Mode" "Beat" draws it: red is
// (BPM - 60) / 120, blue 1 once the host sent one), averaged over the
// picture at x0 in a frame.
struct DrawnTempo {
    double bpm = 0.0;
    double sent = 0.0;  // blue, 0..1
};
DrawnTempo drawnTempo(const Frame& frame, int x0) {
    const StraightPicture p = frame.crop(x0 + 2, 2, kSourceWidth - 4, kSourceHeight - 4);
    double red = 0.0, blue = 0.0;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        red += p.rgba[i];
        blue += p.rgba[i + 2];
    }
    const double n = static_cast<double>(p.rgba.size() / 4);
    return {60.0 + red / n / 255.0 * 120.0, blue / n / 255.0};
}

// Two filters hear eight clicks at 150 BPM (every 0.4 s; not 120, which is
// what a tempo no beat ever set would say): with "Follow the sound" the
// plugin gets the sound's tempo; with "None" it gets no setBeat at all.
// The bound: the analyser's tempo within 1.5 BPM of 150 (its clicks land
// on audio blocks of about 21 ms, and the mean of seven intervals is
// taken), and the drawn red within 4 levels of the sent value through the
// output's round trip (as for the clock), 4 * 120 / 255 = 1.9 BPM.
TEST_F(Sound, FollowingTheSoundSendsThePluginItsTempo) {
    const std::string file =
        soundFile("clicks150", "gte(t,0.5)*lt(t,3.6)*lt(mod(t-0.5,0.4),0.02)*0.8*(2*lt(mod(t*1000,1),0.5)-1)", 4.5);
    std::atomic<int> blocks{0};
    Scene scene;
    obs_source_t* followed = scene.add(makePicture("followed"), 0, 0);
    obs_source_t* unfollowed = scene.add(makePicture("unfollowed"), kSourceWidth, 0);
    obs_source_t* music = makeSound("clicks150", file, false);
    obs_source_add_audio_capture_callback(music, countAudio, &blocks);
    obs_source_t* following = addFire(followed, {{"Mode", "Beat"}, {"sound.source", "clicks150"}, {"sound.tempo", "follow"}});
    obs_source_t* notFollowing = addFire(unfollowed, {{"Mode", "Beat"}, {"sound.source", "clicks150"}});
    scene.keep(followed, following);
    scene.keep(unfollowed, notFollowing);
    scene.show();
    waitFrames(10);
    scene.add(music, 0, kSourceHeight);
    EXPECT_TRUE(waitAudio(blocks, 1)) << "the media source sent no audio";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((heardBy(following).onsets < kClicks || heardBy(notFollowing).onsets < kClicks) &&
           std::chrono::steady_clock::now() < deadline)
        waitFrames(1);
    const HeardNow heard = heardBy(following);
    EXPECT_EQ(heard.onsets, kClicks);
    EXPECT_EQ(heardBy(notFollowing).onsets, kClicks);
    EXPECT_NEAR(heard.bpm, 150.0, 1.5);
    // The output runs some frames behind (more when libobs lags): frames
    // until one shows the tempo set at the last click, a minute at most;
    // the unfollowing filter's plugin never shows a setBeat in any of them.
    const auto outDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Frame frame;
    DrawnTempo sent;
    double noneSent = 0.0;
    do {
        frame = waitFrames(1);
        sent = drawnTempo(frame, 0);
        noneSent = std::max(noneSent, drawnTempo(frame, kSourceWidth).sent);
    } while (!(sent.sent > 0.9 && std::fabs(sent.bpm - heard.bpm) <= 1.9) &&
             std::chrono::steady_clock::now() < outDeadline);
    obs_source_remove_audio_capture_callback(music, countAudio, &blocks);
    testsupport::writeStraightPng(outputDir() + "/sound-tempo.png", frame.crop(0, 0, kCanvasWidth, kCanvasHeight));
    std::printf("heard %.2f BPM; the plugin drew %.2f BPM (sent %.2f), with None sent %.2f\n", heard.bpm, sent.bpm,
                sent.sent, noneSent);
    EXPECT_GT(sent.sent, 0.9) << "the plugin got no setBeat";
    EXPECT_NEAR(sent.bpm, heard.bpm, 1.9);
    EXPECT_NEAR(sent.bpm, 150.0, 1.5 + 1.9);
    EXPECT_LT(noneSent, 0.1) << "with \"None\" the plugin got a setBeat";
}

TEST_F(SoundFire, BeatsPressBurstAtTheTempoAndTheFireBurnsHigher) {
    const std::string file = clicksFile();
    // Twins: the same picture and settings, both listening; one presses "Burst" on beats.
    Scene scene;
    obs_source_t* beaten = scene.add(makePicture("beaten"), 0, 0);
    obs_source_t* still = scene.add(makePicture("still"), kSourceWidth, 0);
    // Made now, so the filters find it; it plays once shown.
    obs_source_t* music = makeSound("fire clicks", file, false);
    obs_source_t* pressing = addFire(beaten, {{"Sparks", "0"},
                                              {"sound.source", "fire clicks"},
                                              {"sound.row1.source", "beat"},
                                              {"sound.row1.parameter", "Burst"}});
    obs_source_t* twin = addFire(still, {{"Sparks", "0"}, {"sound.source", "fire clicks"}});
    scene.keep(beaten, pressing);
    scene.keep(still, twin);
    scene.show();
    // The fire's first frames (its shaders compile on llvmpipe) before the sound.
    waitPictures(beaten, 10);
    scene.add(music, 0, kSourceHeight);
    // The OBS frame times of the presses, as they come (a press seen late
    // still has its own frame's time; the first and the last give the mean).
    std::map<int, double> pressed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (heardBy(pressing).onsets < kClicks && std::chrono::steady_clock::now() < deadline) {
        waitFrames(1);
        double time = 0.0;
        if (const int count = pressesOf(pressing, "Burst", &time); count > 0) pressed[count] = time;
    }
    EXPECT_EQ(heardBy(pressing).onsets, kClicks);
    EXPECT_NEAR(heardBy(pressing).bpm, 120.0, 1.0);
    // The last beat's press is in the next frame the fire draws. Burst
    // lasts 0.6 s of the fire's time: look a third of a second (ten fixed
    // steps) after it.
    waitPictures(beaten, 1);
    double time = 0.0;
    const int presses = pressesOf(pressing, "Burst", &time);
    pressed[presses] = time;
    const Frame after = waitPictures(beaten, 10);
    EXPECT_EQ(pressesOf(twin, "Burst"), 0);
    // One press per frame in which new beats arrived: every beat when the
    // fire draws faster than the beats come, fewer when llvmpipe on a busy
    // machine takes longer than a beat for a frame (two beats, one press).
    EXPECT_GE(presses, 1);
    EXPECT_LE(presses, kClicks);
    ASSERT_GE(pressed.size(), 2u);
    const auto first = pressed.begin(), last = std::prev(pressed.end());
    const double mean = (last->second - first->second) / (last->first - first->first);
    // How fast the fire drew while the beats came: the OBS frames it drew in.
    int framesDrawn = 0;
    {
        PictureSource* p = pictureOf(beaten);
        std::lock_guard<std::mutex> guard(p->historyLock);
        for (const PictureSource::Drawn& d : p->history) {
            const double t = static_cast<double>(d.obsFrameTime) * 1e-9;
            framesDrawn += t >= first->second && t <= last->second;
        }
    }
    const double frameInterval = (last->second - first->second) / std::max(1, framesDrawn - 1);
    std::printf("Burst presses: %d, mean interval %.3f s; the fire drew a frame every %.3f s\n", presses, mean,
                frameInterval);
    if (frameInterval < kInterval / 2) {
        // Over two frames a beat: a press per beat, at the tempo (a press
        // waits for the next frame the fire draws, up to a quarter beat).
        EXPECT_EQ(presses, kClicks) << "one Burst per click";
        EXPECT_NEAR(mean, kInterval, 0.1);
    } else {
        std::printf("the fire drew too slowly here to press on every beat: the tempo is checked with the test plugin\n");
    }
    testsupport::writeStraightPng(outputDir() + "/sound-burst.png", after.crop(0, 0, 2 * kSourceWidth, kSourceHeight));
    // (Without the first and last columns: libobs' conversion blends neighbours.)
    const double burnt = heatOf(after.crop(1, 0, kSourceWidth - 2, kSourceHeight));
    const double calm = heatOf(after.crop(kSourceWidth + 1, 0, kSourceWidth - 2, kSourceHeight));
    EXPECT_GT(burnt, 1.1 * calm) << "the beats' Bursts made no more fire";
}

TEST_F(Sound, NoneOrARemovedSourceGivesTheBaseAndNothingBreaks) {
    const std::string file = soundFile("tone", "0.5*" + kSquare, 2.0);
    const double heard = kBase + 0.5;
    const auto near = [&](double v) { return std::fabs(v - heard) <= kLevelBound; };
    const auto base = [](double v) { return v == kBase; };
    std::atomic<int> blocks{0};
    Scene scene;
    obs_source_t* first = scene.add(makePicture("first listener"), 0, 0);
    obs_source_t* second = scene.add(makePicture("second listener"), kSourceWidth, 0);
    obs_source_t* tone = scene.add(makeSound("tone", file, true), 0, kSourceHeight);
    obs_source_add_audio_capture_callback(tone, countAudio, &blocks);
    obs_source_t* kept = addListeningFire(first, "tone");
    scene.keep(first, kept);
    obs_source_t* removed = addListeningFire(second, "tone");
    // A filter on the sound's own source, listening to it: it goes with the
    // source, before the source stops sending audio.
    obs_source_release(addListeningFire(tone, "tone"));
    scene.show();
    EXPECT_TRUE(waitValue(kept, "Gain", near));
    EXPECT_TRUE(waitValue(removed, "Gain", near));

    // "None": the base, while the other filter still hears the tone.
    auto listenTo = [&](const char* name) {
        obs_data_t* change = obs_data_create();
        obs_data_set_string(change, "sound.source", name);
        obs_source_update(kept, change);
        obs_data_release(change);
    };
    listenTo("");
    EXPECT_TRUE(waitValue(kept, "Gain", base));
    EXPECT_FALSE(heardBy(kept).hearing);
    EXPECT_TRUE(near(pluginValue(removed, "Gain")));
    listenTo("tone");
    EXPECT_TRUE(waitValue(kept, "Gain", near)) << "the filter did not listen again";

    // Renamed, the source is still the one listened to, by its new name.
    const auto chosen = [&] {
        obs_data_t* settings = obs_source_get_settings(kept);
        const std::string name = obs_data_get_string(settings, "sound.source");
        obs_data_release(settings);
        return name;
    };
    obs_source_set_name(tone, "tone renamed");
    EXPECT_EQ(chosen(), "tone renamed");
    waitFrames(3);
    EXPECT_TRUE(heardBy(kept).hearing);
    obs_source_set_name(tone, "tone");
    EXPECT_EQ(chosen(), "tone");

    // A filter removed while the tone plays: its callback goes with it.
    obs_source_filter_remove(second, removed);
    obs_source_release(removed);
    EXPECT_TRUE(waitAudio(blocks, 20));
    EXPECT_TRUE(near(pluginValue(kept, "Gain")));

    // The tone's source deleted while the filter listens: the base, and
    // the filter draws on.
    obs_source_remove_audio_capture_callback(tone, countAudio, &blocks);
    obs_weak_source_t* gone = obs_source_get_weak_source(tone);
    scene.drop(tone);
    EXPECT_TRUE(waitValue(kept, "Gain", base));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    obs_source_t* still = nullptr;
    while ((still = obs_weak_source_get_source(gone)) && std::chrono::steady_clock::now() < deadline) {
        obs_source_release(still);
        waitFrames(1);
    }
    EXPECT_EQ(still, nullptr) << "the tone's source was never destroyed";
    obs_weak_source_release(gone);
    const int before = pictureOf(first)->frame;
    waitPictures(first, 10);
    EXPECT_GE(pictureOf(first)->frame, before + 10);
    EXPECT_EQ(pluginValue(kept, "Gain"), kBase);

    // A source of that name made again (as when a scene collection loads
    // the filter before the sound): the filter finds it.
    obs_source_t* again = scene.add(makeSound("tone", file, true), 0, kSourceHeight);
    (void)again;
    EXPECT_TRUE(waitValue(kept, "Gain", near)) << "the filter did not find the new source";
}

TEST_F(Sound, ThePropertiesOfferSoundSourcesAndTheParametersThatCanFollow) {
    const std::string file = soundFile("offered", "0", 0.5);
    Scene scene;
    obs_source_t* picture = scene.add(makePicture("offered picture"), 0, 0);
    obs_source_t* music = scene.add(makeSound("offered sound", file, false), 0, 0);
    (void)music;
    obs_source_t* fire = addFire(picture);
    scene.keep(picture, fire);
    obs_properties_t* properties = obs_source_properties(fire);
    obs_property_t* sources = findProperty(properties, "sound.source");
    ASSERT_NE(sources, nullptr);
    std::vector<std::string> offered;
    for (std::size_t i = 0; i < obs_property_list_item_count(sources); ++i)
        offered.push_back(obs_property_list_item_string(sources, i));
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered.front(), "") << "\"None\" first";
    EXPECT_NE(std::find(offered.begin(), offered.end(), "offered sound"), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), "offered picture"), offered.end()) << "it makes no sound";
    obs_data_t* settings = obs_source_get_settings(fire);
    EXPECT_STREQ(obs_data_get_string(settings, "sound.source"), "");
    // The tempo: "None" (the default) or "Follow the sound".
    obs_property_t* tempo = findProperty(properties, "sound.tempo");
    ASSERT_NE(tempo, nullptr);
    std::vector<std::string> tempi;
    for (std::size_t i = 0; i < obs_property_list_item_count(tempo); ++i)
        tempi.push_back(obs_property_list_item_string(tempo, i));
    EXPECT_EQ(tempi, (std::vector<std::string>{"", "follow"}));
    EXPECT_STREQ(obs_data_get_string(settings, "sound.tempo"), "");

    for (int slot = 1; slot <= 4; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const std::string row = "sound.row" + std::to_string(slot);
        obs_property_t* from = findProperty(properties, row + ".source");
        obs_property_t* parameter = findProperty(properties, row + ".parameter");
        obs_property_t* amount = findProperty(properties, row + ".amount");
        obs_property_t* smoothing = findProperty(properties, row + ".smoothing");
        ASSERT_TRUE(from && parameter && amount && smoothing);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < obs_property_list_item_count(from); ++i)
            texts.push_back(obs_property_list_item_string(from, i));
        EXPECT_EQ(texts, (std::vector<std::string>{"", "level", "low", "mid", "high", "beat"}));
        std::vector<std::string> names;
        for (std::size_t i = 0; i < obs_property_list_item_count(parameter); ++i)
            names.push_back(obs_property_list_item_string(parameter, i));
        // Ranges and events; "Mode" (an option list) cannot follow a sound.
        EXPECT_EQ(names, (std::vector<std::string>{"", "Gain", "Flash"}));
        // The amount spans minus to plus the parameter's range; an event has none.
        obs_data_set_string(settings, (row + ".parameter").c_str(), "Gain");
        obs_property_modified(parameter, settings);
        EXPECT_TRUE(obs_property_visible(amount));
        EXPECT_DOUBLE_EQ(obs_property_float_min(amount), -2.0);
        EXPECT_DOUBLE_EQ(obs_property_float_max(amount), 2.0);
        obs_data_set_string(settings, (row + ".parameter").c_str(), "Flash");
        obs_property_modified(parameter, settings);
        EXPECT_FALSE(obs_property_visible(amount));
        EXPECT_FALSE(obs_property_visible(smoothing));
    }
    obs_data_release(settings);
    obs_properties_destroy(properties);
}

// A preset as the kit writes it (the page and caldrift-live read and write
// the same), with modulations: one row the filter cannot use ("Mode" is an
// option list), and the sound's tempo followed.
const char* kSoundPreset = R"({
  "format": "caldrift-preset", "version": 1,
  "plugin": { "name": "Passthrough", "id": "QZPT" },
  "parameters": { "Gain": 1.5, "Mode": "Clock" },
  "modulations": [ { "source": "level", "parameter": "Gain", "amount": -0.4, "smoothing": 0.2 },
                   { "source": "beat", "parameter": "Flash" },
                   { "source": "mid", "parameter": "Mode", "amount": 1 } ],
  "sound": { "attack": 0.02, "release": 0.5, "gain": 2.0, "tempo": "follow" }
}
)";

void clickPresetButton(obs_source_t* filter, const char* key, const char* button, const std::string& path) {
    obs_data_t* change = obs_data_create();
    obs_data_set_string(change, key, path.c_str());
    obs_source_update(filter, change);
    obs_data_release(change);
    obs_properties_t* properties = obs_source_properties(filter);
    obs_property_t* found = findProperty(properties, button);
    ASSERT_NE(found, nullptr) << button;
    obs_property_button_clicked(found, filter);
    obs_properties_destroy(properties);
}

// The slots and the parameters of a filter's settings, as text.
std::string soundSettingsText(obs_source_t* filter) {
    obs_data_t* settings = obs_source_get_settings(filter);
    std::string text = "Gain " + std::to_string(obs_data_get_double(settings, "Gain")) + ", Mode " +
                       obs_data_get_string(settings, "Mode");
    for (const char* key : {"sound.gain", "sound.attack", "sound.release"})
        text += std::string(", ") + key + " " + std::to_string(obs_data_get_double(settings, key));
    text += std::string(", sound.tempo ") + obs_data_get_string(settings, "sound.tempo");
    for (int slot = 1; slot <= 4; ++slot) {
        const std::string row = "sound.row" + std::to_string(slot);
        text += "; " + std::string(obs_data_get_string(settings, (row + ".source").c_str())) + " " +
                obs_data_get_string(settings, (row + ".parameter").c_str());
        if (*obs_data_get_string(settings, (row + ".source").c_str()))
            text += " " + std::to_string(obs_data_get_double(settings, (row + ".amount").c_str())) + " " +
                    std::to_string(obs_data_get_double(settings, (row + ".smoothing").c_str()));
    }
    obs_data_release(settings);
    return text;
}

TEST_F(Sound, APresetWithModulationsLoadsIntoTheSlotsAndSavesBack) {
    const std::string preset = outputDir() + "/sound-preset.json";
    {
        std::ofstream file(preset);
        file << kSoundPreset;
    }
    Scene scene;
    obs_source_t* first = scene.add(makePicture("preset loaded"), 0, 0);
    obs_source_t* second = scene.add(makePicture("preset saved"), kSourceWidth, 0);
    // Slot 3 in use before: a preset's rows replace every slot.
    obs_source_t* loaded = addFire(first, {{"sound.row3.source", "high"}, {"sound.row3.parameter", "Gain"}});
    obs_source_t* reloaded = addFire(second);
    scene.keep(first, loaded);
    scene.keep(second, reloaded);
    scene.show();
    clickPresetButton(loaded, "preset.load", "preset.load_button", preset);
    const std::string expected =
        "Gain 1.500000, Mode Clock, sound.gain 2.000000, sound.attack 0.020000, sound.release 0.500000, "
        "sound.tempo follow; "
        "level Gain -0.400000 0.200000; beat Flash 0.000000 0.000000;  ;  ";
    EXPECT_EQ(soundSettingsText(loaded), expected);
    // The instance gets the loaded value (no sound: the base).
    EXPECT_TRUE(waitValue(loaded, "Gain", [](double v) { return v == 1.5; }));
    bool noted = false;
    for (const std::string& line : moduleLines()) noted = noted || line.find("\"Mode\" is an option") != std::string::npos;
    EXPECT_TRUE(noted) << "the row the filter cannot use is said in the log";

    // Saved, it is the kit's preset again, and loads the same into another filter.
    const std::string saved = outputDir() + "/sound-preset-saved.json";
    std::remove(saved.c_str());
    clickPresetButton(loaded, "preset.save", "preset.save_button", saved);
    obs_data_t* document = obs_data_create_from_json_file(saved.c_str());
    ASSERT_NE(document, nullptr) << "no preset saved";
    EXPECT_STREQ(obs_data_get_string(document, "format"), "caldrift-preset");
    obs_data_array_t* rows = obs_data_get_array(document, "modulations");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(obs_data_array_count(rows), 2u);
    obs_data_t* row = obs_data_array_item(rows, 0);
    EXPECT_STREQ(obs_data_get_string(row, "source"), "level");
    EXPECT_STREQ(obs_data_get_string(row, "parameter"), "Gain");
    EXPECT_DOUBLE_EQ(obs_data_get_double(row, "amount"), -0.4);
    EXPECT_DOUBLE_EQ(obs_data_get_double(row, "smoothing"), 0.2);
    obs_data_release(row);
    row = obs_data_array_item(rows, 1);
    EXPECT_STREQ(obs_data_get_string(row, "source"), "beat");
    EXPECT_STREQ(obs_data_get_string(row, "parameter"), "Flash");
    obs_data_release(row);
    obs_data_array_release(rows);
    obs_data_t* sound = obs_data_get_obj(document, "sound");
    ASSERT_NE(sound, nullptr);
    EXPECT_DOUBLE_EQ(obs_data_get_double(sound, "gain"), 2.0);
    EXPECT_STREQ(obs_data_get_string(sound, "tempo"), "follow");
    obs_data_release(sound);
    obs_data_release(document);
    clickPresetButton(reloaded, "preset.load", "preset.load_button", saved);
    EXPECT_EQ(soundSettingsText(reloaded), expected);

    // A tapped tempo (the filter has no tap): "None".
    std::string tapped = kSoundPreset;
    tapped.replace(tapped.find("\"follow\""), 8, "\"tap\"");
    const std::string tapPreset = outputDir() + "/sound-preset-tap.json";
    {
        std::ofstream file(tapPreset);
        file << tapped;
    }
    clickPresetButton(reloaded, "preset.load", "preset.load_button", tapPreset);
    obs_data_t* settings = obs_source_get_settings(reloaded);
    EXPECT_STREQ(obs_data_get_string(settings, "sound.tempo"), "");
    obs_data_release(settings);
}

// ---- the fire cannot run ---------------------------------------------------------

// Run with CALDRIFT_PLUGIN naming a missing or unloadable file, or with an
// OpenGL context older than 4.1 (CALDRIFT_OBS_EXPECT names the reason).
TEST(PassThrough, TheSourceShowsUnchangedAndTheLogSaysWhyOnce) {
    const char* expect = std::getenv("CALDRIFT_OBS_EXPECT");
    if (!expect) GTEST_SKIP() << "run by the obs_filter_plugin_* and obs_filter_old_opengl tests";
    Scene scene;
    obs_source_t* first = scene.add(makePicture("first"), 0, 0);
    obs_source_t* second = scene.add(makePicture("second"), kSourceWidth, 0);
    scene.keep(first, addFire(first));
    scene.keep(second, addFire(second));
    scene.show();
    int shown = 0;
    const Frame frame = frameShowing(first, 20, &shown);
    ASSERT_GT(shown, 0);
    testsupport::writeStraightPng(outputDir() + "/pass-through.png", frame.crop(0, 0, kCanvasWidth, kCanvasHeight));
    // The picture as drawn in the OBS frame that came out.
    const Difference best = compare(frame.crop(0, 0, kSourceWidth, kSourceHeight), movingPicture(shown));
    EXPECT_LE(best.largest, kRoundTrip.largest) << "the source did not pass through unchanged";
    EXPECT_LT(best.mean, kRoundTrip.mean) << "the source did not pass through unchanged";

    int warnings = 0;
    for (const std::string& line : moduleLines())
        if (line.find("shows its source unchanged") != std::string::npos) {
            ++warnings;
            EXPECT_NE(line.find(expect), std::string::npos) << line;
        }
    EXPECT_EQ(warnings, 1) << "the reason is said once, for every filter and frame";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Fixed steps, but where the plugin's own clock is under test.
    if (!std::getenv("CALDRIFT_OBS_OWN_CLOCK")) setenv("FXZEV_FIXED_DT", kFixedStep, 1);
    ::testing::AddGlobalTestEnvironment(new Libobs);
    return RUN_ALL_TESTS();
}
