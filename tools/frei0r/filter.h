#pragma once
// One frei0r instance: its own headless GL context, the input texture and
// output framebuffer at the host's frame size, two pixel buffers (upload,
// read-back) and one instance of the FFGL plugin. Every GL call happens
// with the instance's context current; the caller's context is given back.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/frei0r/parameters.h"
#include "tools/frei0r/timeline.h"

namespace frei0r {

class Filter {
public:
    // gpu: -1 for the first that works. Throws fxhost::HostError naming the
    // cause (no GL context, the plugin failed to start).
    Filter(const fxhost::PluginLibrary& plugin, const std::vector<Parameter>& parameters, int width, int height,
           int gpu);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // One frame: `seconds` is the host's frame time; `in` and `out` are
    // straight RGBA rows top-down, width x height.
    void update(double seconds, const std::uint32_t* in, std::uint32_t* out);

    Values& parameters() { return values; }
    std::size_t bytes() const { return static_cast<std::size_t>(w) * h * 4; }
    // Prints a note on stderr, once per instance.
    void note(const std::string& text);
    // The instance's context, for tests that count its GL objects.
    fxhost::GlContext& glContext() { return *context; }

    // The unit of the host's time, found once per calling object file.
    const void* unitCaller = nullptr;
    double secondsPerUnit = 1.0;

private:
    void startPlugin();
    void applyValues();
    void upload(const std::uint32_t* in);
    void download(std::uint32_t* out);
    void releaseGl();

    const fxhost::PluginLibrary& library;
    const std::vector<Parameter>& list;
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
};

// The thread's current EGL (WGL on Windows) context on entry, given back on exit: hosts may
// have GL of their own on the calling thread. A thread that had none is left
// with no EGL state (eglReleaseThread).
class KeepCurrent {
public:
    KeepCurrent();
    ~KeepCurrent();
    KeepCurrent(const KeepCurrent&) = delete;
    KeepCurrent& operator=(const KeepCurrent&) = delete;

private:
    void* saved[4];
};

// "caldrift: TEXT" on stderr.
void say(const std::string& line);

}  // namespace frei0r
