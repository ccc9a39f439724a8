#pragma once
// libobs started in a program of its own, as the OBS filter's tests and its
// benchmark run it: on the X display (libobs' OpenGL module through EGL),
// a canvas of the caller's size, and the caldrift-obs module found and
// loaded from the per-user folder layout OBS Studio reads on Linux. libobs
// is one per process, and so is a started session.
#include <obs.h>
#include <util/base.h>

#include <string>

struct _XDisplay;

namespace kit {

struct LibobsSettings {
    int width = 0;   // the canvas: base and output size
    int height = 0;
    // The colour range the video settings name (libobs 29's GPU conversion
    // writes I444 in partial range whatever this says).
    video_range_type range = VIDEO_RANGE_PARTIAL;
    // Holds <module>/bin/64bit/<module>.so and <module>/data, as
    // ~/.config/obs-studio/plugins/ does.
    std::string pluginsDir;
    log_handler_t log = nullptr;  // libobs' log lines go here
};

class LibobsSession {
public:
    LibobsSession() = default;
    // It owns the display connection: a copy would close it twice.
    LibobsSession(const LibobsSession&) = delete;
    LibobsSession& operator=(const LibobsSession&) = delete;

    // Opens the display, starts libobs with its OpenGL module at 30 fps
    // (I444 output converted on the GPU, BT.709, bilinear scaling) and its
    // audio at 48 kHz stereo, and loads caldrift-obs. False with `problem` set to the step that failed; stop()
    // still ends what was started.
    bool start(const LibobsSettings& settings, std::string& problem);
    // What libobs answered for caldrift-obs when it did not load: "not
    // found", "obs_open_module: CODE" or "obs_init_module failed"; "" when it loaded.
    const std::string& moduleAnswer() const { return answer; }
    // Shuts libobs down, then closes the display. Sources, filters and the
    // output source the caller made are released by the caller first.
    void stop();

private:
    _XDisplay* display = nullptr;
    std::string answer;
};

}  // namespace kit
