// caldrift.so: Caldrift as a frei0r filter, for ffmpeg's frei0r filter,
// MLT (Kdenlive, Shotcut, melt) and GStreamer's frei0r elements. Each
// instance runs the FFGL plugin beside this library (or CALDRIFT_PLUGIN) in
// its own headless GL context on the host library: the host's straight
// RGBA frame goes up premultiplied, the plugin draws one frame, and the
// result comes back with the renderer's alpha rule.
#include <dlfcn.h>
#include <EGL/egl.h>
extern "C" {
#include <frei0r.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_gl.h"
#include "imageio/png_io.h"
#include "tools/frei0r/frame_clock_hook.h"
#include "tools/frei0r/parameters.h"
#include "tools/frei0r/timeline.h"

namespace frei0r {
namespace {

// Buffer names beyond those the plugin's GL toolkit declares.
constexpr GLenum kStreamDraw = 0x88E0;          // kStreamDraw
constexpr GLbitfield kMapWrite = 0x0002;        // GL_MAP_WRITE_BIT
constexpr GLbitfield kMapInvalidateAll = 0x0008; // GL_MAP_INVALIDATE_BUFFER_BIT

// The plugin is written for one host thread; hosts such as MLT call from
// several. Every call into the plugin or GL goes through this lock.
std::mutex lock;

struct Module {
    std::string pluginPath;
    std::unique_ptr<fxhost::PluginLibrary> plugin;
    std::unique_ptr<FrameClockHook> clockHook;
    std::vector<Parameter> parameters;
    std::string problem;  // why there is no plugin
    std::string description;
};
Module* module = nullptr;

void say(const std::string& line) { std::fprintf(stderr, "caldrift: %s\n", line.c_str()); }

std::string folderOfThisLibrary() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&say), &info) || !info.dli_fname) return ".";
    const std::string self = info.dli_fname;
    const std::size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

// The thread's current EGL context on entry, given back on exit: hosts may
// have GL of their own on the calling thread.
class KeepCurrent {
public:
    KeepCurrent()
        : display(eglGetCurrentDisplay()), draw(eglGetCurrentSurface(EGL_DRAW)),
          read(eglGetCurrentSurface(EGL_READ)), context(eglGetCurrentContext()) {}
    ~KeepCurrent() {
        if (context != EGL_NO_CONTEXT) {
            eglMakeCurrent(display, draw, read, context);
        } else {
            const EGLDisplay now = eglGetCurrentDisplay();
            if (now != EGL_NO_DISPLAY) eglMakeCurrent(now, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    KeepCurrent(const KeepCurrent&) = delete;
    KeepCurrent& operator=(const KeepCurrent&) = delete;

private:
    EGLDisplay display;
    EGLSurface draw, read;
    EGLContext context;
};

class Filter {
public:
    Filter(int width, int height) : w(width), h(height), values(module->parameters) {
        const char* gpuText = std::getenv("CALDRIFT_GPU");
        int gpu = -1;
        if (gpuText && *gpuText) {
            double number = 0.0;
            if (!fxhost::parseNumber(gpuText, number) || number < 0 || number != std::floor(number) || number > 1e6)
                throw fxhost::HostError("CALDRIFT_GPU=" + std::string(gpuText) + " is not a GPU number (0, 1, ...)");
            gpu = static_cast<int>(number);
        }
        try {
            context = gpu >= 0 ? std::make_unique<fxhost::GlContext>(gpu) : std::make_unique<fxhost::GlContext>();
        } catch (const fxhost::HostError& e) {
            throw fxhost::HostError(std::string("no GL context") +
                                    (gpu >= 0 ? " on CALDRIFT_GPU=" + std::to_string(gpu) : std::string()) + ": " +
                                    e.what());
        }
        try {
            input = std::make_unique<fxhost::InputTexture>(w, h);
            output = std::make_unique<fxhost::OutputTarget>(w, h);
            const GLsizeiptr bytes = static_cast<GLsizeiptr>(w) * h * 4;
            glApi.glGenBuffers(2, buffers);
            glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
            glApi.glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, kStreamDraw);
            glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
            glApi.glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
            glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            startPlugin();
        } catch (...) {
            releaseGl();
            throw;
        }
    }

    ~Filter() {
        context->makeCurrent();
        releaseGl();
    }

    void update(double hostTime, const std::uint32_t* in, std::uint32_t* out) {
        context->makeCurrent();
        double step = 0.0;
        const FrameKind kind = timeline.advance(hostTime, step);
        if (kind == FrameKind::Seek) {
            // A seek: fire that belongs elsewhere must not show. A new
            // plugin instance starts from nothing, as a render from here does.
            plugin.reset();
            startPlugin();
        }
        applyValues();
        // The plugin takes its own first step on its first frame; after that
        // its clock advances by the host's steps. Whole nanoseconds, rounded
        // up, so a step of 1/60 s is never less than one fixed fluid step.
        if (kind == FrameKind::Step) clockNanoseconds += static_cast<std::int64_t>(std::ceil(step * 1e9 - 1e-3));
        upload(in);
        plugin->setTime(hostTime);
        output->clear(0.0f, 0.0f, 0.0f, 0.0f);
        FrameClockHook::hold(clockNanoseconds);
        try {
            plugin->process(*input, *output);
        } catch (const fxhost::HostError& e) {
            FrameClockHook::release();
            throw;
        }
        FrameClockHook::release();
        download(out);
    }

    Values& parameters() { return values; }
    std::size_t bytes() const { return static_cast<std::size_t>(w) * h * 4; }

    // Prints a note once per instance.
    void note(const std::string& text) {
        if (!text.empty() && notes.insert(text).second) say(text);
    }

private:
    void startPlugin() {
        try {
            plugin = std::make_unique<fxhost::Instance>(*module->plugin, w, h);
        } catch (const fxhost::HostError& e) {
            throw fxhost::HostError("the FFGL plugin '" + module->pluginPath + "' failed to start: " + e.what());
        }
        applied.assign(module->parameters.size(), std::nanf(""));
        appliedText.assign(module->parameters.size(), std::string());
        textSent.assign(module->parameters.size(), false);
        clockNanoseconds = FrameClockHook::realNanoseconds();
    }

    void applyValues() {
        for (std::size_t i = 0; i < module->parameters.size(); ++i) {
            const Parameter& p = module->parameters[i];
            switch (p.kind) {
            case Kind::Event:
                if (values.takePress(i)) plugin->press(p.name);
                break;
            case Kind::Text:
                if (!textSent[i] || appliedText[i] != values.pluginText(i)) {
                    plugin->set(p.name, values.pluginText(i));
                    appliedText[i] = values.pluginText(i);
                    textSent[i] = true;
                }
                break;
            default:
                if (!(applied[i] == values.pluginValue(i))) {
                    plugin->setIndex(p.index, values.pluginValue(i));
                    applied[i] = values.pluginValue(i);
                }
                break;
            }
        }
    }

    // Straight RGBA rows top-down in, premultiplied rows bottom-up on the texture.
    void upload(const std::uint32_t* in) {
        const std::size_t row = static_cast<std::size_t>(w) * 4;
        glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
        auto* mapped = static_cast<std::uint8_t*>(glApi.glMapBufferRange(
            GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(row * h), kMapWrite | kMapInvalidateAll));
        if (!mapped) {
            glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            throw fxhost::HostError("GL: cannot map the upload buffer");
        }
        const auto* source = reinterpret_cast<const std::uint8_t*>(in);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* from = source + static_cast<std::size_t>(h - 1 - y) * row;
            std::uint8_t* to = mapped + static_cast<std::size_t>(y) * row;
            for (std::size_t x = 0; x < row; x += 4) imageio::premultipliedFromStraight(from + x, to + x);
        }
        glApi.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        input->upload(nullptr);  // from the bound buffer
        glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }

    // Premultiplied rows bottom-up from the framebuffer, straight rows
    // top-down out (alpha raised to the brightest channel first).
    void download(std::uint32_t* out) {
        const std::size_t row = static_cast<std::size_t>(w) * 4;
        glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, output->framebuffer());
        glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        const auto* mapped = static_cast<const std::uint8_t*>(
            glApi.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(row * h), GL_MAP_READ_BIT));
        if (!mapped) {
            glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            throw fxhost::HostError("GL: cannot map the read-back buffer");
        }
        auto* target = reinterpret_cast<std::uint8_t*>(out);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* from = mapped + static_cast<std::size_t>(h - 1 - y) * row;
            std::uint8_t* to = target + static_cast<std::size_t>(y) * row;
            for (std::size_t x = 0; x < row; x += 4) imageio::straightFromPremultiplied(from + x, to + x);
        }
        glApi.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }

    void releaseGl() {
        plugin.reset();
        if (buffers[0] || buffers[1]) glApi.glDeleteBuffers(2, buffers);
        buffers[0] = buffers[1] = 0;
        output.reset();
        input.reset();
        glFinish();
    }

    int w, h;
    Values values;
    std::unique_ptr<fxhost::GlContext> context;
    std::unique_ptr<fxhost::InputTexture> input;
    std::unique_ptr<fxhost::OutputTarget> output;
    GLuint buffers[2] = {0, 0};  // upload, read-back
    std::unique_ptr<fxhost::Instance> plugin;
    std::vector<float> applied;
    std::vector<std::string> appliedText;
    std::vector<bool> textSent;
    Timeline timeline;
    std::int64_t clockNanoseconds = 0;
    std::set<std::string> notes;

public:
    // The unit of the host's time, found once per calling object file.
    const void* unitCaller = nullptr;
    double secondsPerUnit = 1.0;
};

double hostUnit(Filter& filter, const void* caller) {
    if (caller == filter.unitCaller) return filter.secondsPerUnit;
    Dl_info info{};
    std::string file;
    bool definesAvfilter = false;
    if (caller && ::dladdr(caller, &info) && info.dli_fname) {
        file = info.dli_fname;
        if (void* object = ::dlopen(info.dli_fname[0] ? info.dli_fname : nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
            void* symbol = ::dlsym(object, "avfilter_version");
            Dl_info where{};
            definesAvfilter = symbol && ::dladdr(symbol, &where) && where.dli_fbase == info.dli_fbase;
            ::dlclose(object);
        }
    }
    filter.unitCaller = caller;
    filter.secondsPerUnit = secondsPerHostUnit(file, definesAvfilter);
    return filter.secondsPerUnit;
}

void update(f0r_instance_t instance, double time, const std::uint32_t* in, std::uint32_t* out, const void* caller) {
    if (!instance || !in || !out) return;
    auto* filter = static_cast<Filter*>(instance);
    std::lock_guard<std::mutex> guard(lock);
    KeepCurrent keep;
    try {
        filter->update(time * hostUnit(*filter, caller), in, out);
    } catch (const std::exception& e) {
        filter->note(std::string("frame failed, passed through unchanged: ") + e.what());
        if (in != out) std::memcpy(out, in, filter->bytes());
    }
}

}  // namespace
}  // namespace frei0r

using frei0r::module;

// The frei0r entry points, the only symbols this library shows.
extern "C" {

__attribute__((visibility("default"))) int f0r_init() {
    std::lock_guard<std::mutex> guard(frei0r::lock);
    if (module) return 1;
    module = new frei0r::Module;
    const char* chosen = std::getenv("CALDRIFT_PLUGIN");
    module->pluginPath = chosen && *chosen ? chosen : frei0r::folderOfThisLibrary() + "/Caldrift.so";
    try {
        module->plugin = std::make_unique<fxhost::PluginLibrary>(module->pluginPath);
        module->parameters = frei0r::describe(module->plugin->parameters());
        module->clockHook = std::make_unique<frei0r::FrameClockHook>(module->pluginPath);
        module->description = module->plugin->info().name + ": " + module->plugin->info().description;
    } catch (const std::exception& e) {
        module->plugin.reset();
        module->parameters.clear();
        module->problem = std::string("no FFGL plugin: ") + e.what() +
                          (chosen && *chosen ? std::string(" (CALDRIFT_PLUGIN)")
                                             : " (Caldrift.so belongs beside caldrift.so; CALDRIFT_PLUGIN=PATH names another)");
    }
    return 1;
}

__attribute__((visibility("default"))) void f0r_deinit() {
    std::lock_guard<std::mutex> guard(frei0r::lock);
    if (!module) return;
    module->clockHook.reset();
    module->plugin.reset();
    delete module;
    module = nullptr;
}

__attribute__((visibility("default"))) void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) return;
    info->name = "caldrift";
    info->author = "ZEV FX";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = module && module->plugin ? static_cast<int>(module->plugin->info().pluginMajor) : 1;
    info->minor_version = module && module->plugin ? static_cast<int>(module->plugin->info().pluginMinor) : 0;
    info->num_params = module ? static_cast<int>(module->parameters.size()) : 0;
    info->explanation =
        "Fire rising out of the picture, simulated on the GPU: runs the FFGL plugin Caldrift.so beside this "
        "filter (CALDRIFT_PLUGIN=PATH for another, CALDRIFT_GPU=N for the GPU). Shows the fire built up since "
        "the start or the last seek.";
}

__attribute__((visibility("default"))) void f0r_get_param_info(f0r_param_info_t* info, int index) {
    if (!info || !module || index < 0 || static_cast<std::size_t>(index) >= module->parameters.size()) return;
    const frei0r::Parameter& p = module->parameters[static_cast<std::size_t>(index)];
    info->name = p.name.c_str();
    info->type = p.frei0rType;
    info->explanation = p.explanation.c_str();
}

__attribute__((visibility("default"))) f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    std::lock_guard<std::mutex> guard(frei0r::lock);
    if (!module) {
        frei0r::say("f0r_init was not called");
        return nullptr;
    }
    if (!module->plugin) {
        frei0r::say(module->problem);
        return nullptr;
    }
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        frei0r::say("cannot work on " + std::to_string(width) + "x" + std::to_string(height) + " frames");
        return nullptr;
    }
    frei0r::KeepCurrent keep;
    try {
        return new frei0r::Filter(static_cast<int>(width), static_cast<int>(height));
    } catch (const std::exception& e) {
        frei0r::say(e.what());
        return nullptr;
    }
}

__attribute__((visibility("default"))) void f0r_destruct(f0r_instance_t instance) {
    if (!instance) return;
    std::lock_guard<std::mutex> guard(frei0r::lock);
    frei0r::KeepCurrent keep;
    delete static_cast<frei0r::Filter*>(instance);
}

__attribute__((visibility("default"))) void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param || !module || index < 0 || static_cast<std::size_t>(index) >= module->parameters.size())
        return;
    std::lock_guard<std::mutex> guard(frei0r::lock);
    auto* filter = static_cast<frei0r::Filter*>(instance);
    const auto i = static_cast<std::size_t>(index);
    std::string note;
    if (module->parameters[i].frei0rType == F0R_PARAM_STRING) {
        const char* text = *static_cast<f0r_param_string*>(param);
        filter->parameters().setText(i, text ? text : "", note);
    } else {
        filter->parameters().setNumber(i, *static_cast<double*>(param), note);
    }
    filter->note(note);
}

__attribute__((visibility("default"))) void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param || !module || index < 0 || static_cast<std::size_t>(index) >= module->parameters.size())
        return;
    std::lock_guard<std::mutex> guard(frei0r::lock);
    auto* filter = static_cast<frei0r::Filter*>(instance);
    const auto i = static_cast<std::size_t>(index);
    if (module->parameters[i].frei0rType == F0R_PARAM_STRING)
        *static_cast<f0r_param_string*>(param) = const_cast<char*>(filter->parameters().text(i).c_str());
    else
        *static_cast<double*>(param) = filter->parameters().number(i);
}

__attribute__((visibility("default"))) void f0r_update(f0r_instance_t instance, double time, const std::uint32_t* inframe, std::uint32_t* outframe) {
    frei0r::update(instance, time, inframe, outframe, __builtin_return_address(0));
}

__attribute__((visibility("default"))) void f0r_update2(f0r_instance_t instance, double time, const std::uint32_t* inframe1, const std::uint32_t*,
                 const std::uint32_t*, std::uint32_t* outframe) {
    frei0r::update(instance, time, inframe1, outframe, __builtin_return_address(0));
}

}  // extern "C"
