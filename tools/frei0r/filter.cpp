#include "tools/frei0r/filter.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <EGL/egl.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/host_gl.h"
#include "imageio/png_io.h"
#include "tools/kit/frame_clock_hook.h"

namespace frei0r {

namespace {

// Buffer names beyond those the plugin's GL toolkit declares.
constexpr GLenum kStreamDraw = 0x88E0;            // GL_STREAM_DRAW
constexpr GLbitfield kMapWrite = 0x0002;          // GL_MAP_WRITE_BIT
constexpr GLbitfield kMapInvalidateAll = 0x0008;  // GL_MAP_INVALIDATE_BUFFER_BIT

// Copies `h` rows of `row` bytes, the last row of `from` first (GL's rows
// run bottom-up, frei0r's top-down), converting every pixel that is not
// opaque with `convert`: an opaque pixel is the same bytes either way, and
// copying it skips the arithmetic.
void flipRows(const std::uint8_t* from, std::uint8_t* to, int h, std::size_t row,
              void (*convert)(const std::uint8_t*, std::uint8_t*)) {
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* source = from + static_cast<std::size_t>(h - 1 - y) * row;
        std::uint8_t* target = to + static_cast<std::size_t>(y) * row;
        for (std::size_t x = 0; x < row; x += 4) {
            if (source[x + 3] == 255)
                std::memcpy(target + x, source + x, 4);
            else
                convert(source + x, target + x);
        }
    }
}

}  // namespace

void say(const std::string& line) { std::fprintf(stderr, "caldrift: %s\n", line.c_str()); }

#ifdef _WIN32
// WGL: the thread's device context and rendering context.
KeepCurrent::KeepCurrent() : saved{wglGetCurrentDC(), wglGetCurrentContext(), nullptr, nullptr} {}

KeepCurrent::~KeepCurrent() {
    if (saved[1])
        wglMakeCurrent(static_cast<HDC>(saved[0]), static_cast<HGLRC>(saved[1]));
    else if (wglGetCurrentContext())
        wglMakeCurrent(nullptr, nullptr);
}
#else
KeepCurrent::KeepCurrent()
    : saved{eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), eglGetCurrentSurface(EGL_READ),
            eglGetCurrentContext()} {}

KeepCurrent::~KeepCurrent() {
    if (saved[3] != EGL_NO_CONTEXT) {
        eglMakeCurrent(static_cast<EGLDisplay>(saved[0]), static_cast<EGLSurface>(saved[1]),
                       static_cast<EGLSurface>(saved[2]), static_cast<EGLContext>(saved[3]));
    } else {
        const EGLDisplay now = eglGetCurrentDisplay();
        if (now != EGL_NO_DISPLAY) eglMakeCurrent(now, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // The caller uses no EGL on this thread: leave it no EGL state at
        // all. A host's worker thread (GStreamer's streaming thread) may end
        // while the host exits; libEGL then frees that thread's state both
        // from the ending thread and from its own teardown at exit, a
        // double free ("double free or corruption" at gst-launch's exit).
        eglReleaseThread();
    }
}
#endif

Filter::Filter(const fxhost::PluginLibrary& plugin, const std::vector<Parameter>& parameters, int width, int height,
               int gpu)
    : library(plugin), list(parameters), w(width), h(height), values(parameters) {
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
        const GLsizeiptr size = static_cast<GLsizeiptr>(bytes());
        glApi.glGenBuffers(2, buffers);
        glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
        glApi.glBufferData(GL_PIXEL_UNPACK_BUFFER, size, nullptr, kStreamDraw);
        glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
        glApi.glBufferData(GL_PIXEL_PACK_BUFFER, size, nullptr, GL_STREAM_READ);
        glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        startPlugin();
    } catch (...) {
        releaseGl();
        throw;
    }
}

Filter::~Filter() {
    try {
        context->makeCurrent();
        releaseGl();
    } catch (const std::exception& e) {
        say(std::string("releasing the instance: ") + e.what());
    }
}

void Filter::note(const std::string& text) {
    if (!text.empty() && notes.insert(text).second) say(text);
}

void Filter::update(double seconds, const std::uint32_t* in, std::uint32_t* out) {
    context->makeCurrent();
    double step = 0.0;
    const FrameKind kind = timeline.advance(seconds, step);
    if (kind == FrameKind::Seek) {
        // A seek: fire that belongs elsewhere must not show. A new plugin
        // instance starts from nothing, as a render from here does.
        plugin.reset();
        startPlugin();
    }
    applyValues();
    // The plugin takes its own first step on its first frame; after that
    // its clock advances by the host's steps in whole nanoseconds, one
    // nanosecond over. Hosts count time in truncated nanoseconds
    // (GStreamer) or milliseconds times a float (ffmpeg), so a step of
    // 1/60 s arrives as 16666666 or 16666667 ns; the plugin, which sums
    // steps in single precision against its fixed 1/60 s fluid step, then
    // sees exactly the step that 1/60 gives, whatever the host.
    // Where the plugin's clock is coarser (whole microseconds on Windows),
    // the step is rounded up to its tick, never down: a step short of the
    // fluid's 1/60 s would skip a fluid step.
    if (kind == FrameKind::Step) {
        constexpr std::int64_t tick = kit::FrameClockHook::kTickNanoseconds;
        const std::int64_t ns = static_cast<std::int64_t>(std::floor(step * 1e9 + 1e-3)) + 1;
        clockNanoseconds += (ns + tick - 1) / tick * tick;
    }
    upload(in);
    plugin->setTime(seconds);
    output->clear(0.0f, 0.0f, 0.0f, 0.0f);
    kit::FrameClockHook::hold(clockNanoseconds);
    try {
        plugin->process(*input, *output);
    } catch (...) {
        kit::FrameClockHook::release();
        throw;
    }
    kit::FrameClockHook::release();
    download(out);
}

void Filter::startPlugin() {
    try {
        plugin = std::make_unique<fxhost::Instance>(library, w, h);
    } catch (const fxhost::HostError& e) {
        throw fxhost::HostError("the FFGL plugin '" + library.path() + "' failed to start: " + e.what());
    }
    applied.assign(list.size(), std::nanf(""));
    appliedText.assign(list.size(), std::string());
    textSent.assign(list.size(), false);
    clockNanoseconds = kit::FrameClockHook::realNanoseconds();
}

void Filter::applyValues() {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Parameter& p = list[i];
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
void Filter::upload(const std::uint32_t* in) {
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
    auto* mapped = static_cast<std::uint8_t*>(glApi.glMapBufferRange(
        GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes()), kMapWrite | kMapInvalidateAll));
    if (!mapped) {
        glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        throw fxhost::HostError("GL: cannot map the upload buffer");
    }
    flipRows(reinterpret_cast<const std::uint8_t*>(in), mapped, h, row, imageio::premultipliedFromStraight);
    glApi.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    input->upload(nullptr);  // from the bound buffer
    glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

// Premultiplied rows bottom-up from the framebuffer, straight rows top-down
// out, alpha raised to the brightest channel first (so sparks over a
// transparent background survive).
void Filter::download(std::uint32_t* out) {
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, output->framebuffer());
    glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const auto* mapped = static_cast<const std::uint8_t*>(
        glApi.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes()), GL_MAP_READ_BIT));
    if (!mapped) {
        glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        throw fxhost::HostError("GL: cannot map the read-back buffer");
    }
    flipRows(mapped, reinterpret_cast<std::uint8_t*>(out), h, row, imageio::straightFromPremultiplied);
    glApi.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glApi.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void Filter::releaseGl() {
    plugin.reset();
    if (buffers[0] || buffers[1]) glApi.glDeleteBuffers(2, buffers);
    buffers[0] = buffers[1] = 0;
    output.reset();
    input.reset();
}

}  // namespace frei0r
