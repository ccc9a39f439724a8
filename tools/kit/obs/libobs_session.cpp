/*
 * Brings libobs up in a program of its own and takes it down again. start() runs a fixed sequence:
 * X display, log handler, platform, libobs itself, video, audio, module search path, then the
 * search for caldrift-obs. It returns at the first step that fails, with `problem` naming that
 * step. start() and stop() share the display pointer and the module answer, and stop() shuts
 * libobs down before it closes the display that libobs was handed.
 */
#include "tools/kit/obs/libobs_session.h"

#include <X11/Xlib.h>
#include <obs-module.h>
#include <obs-nix-platform.h>

namespace kit {

bool LibobsSession::start(const LibobsSettings& settings, std::string& problem) {
    // A null name opens the display that the DISPLAY environment variable names; without one, no X
    // server is reachable.
    display = XOpenDisplay(nullptr);
    if (!display) {
        problem = "no X display: run under xvfb-run";
        return false;
    }
    base_set_log_handler(settings.log, nullptr);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    // libobs' EGL platform works on this connection, so the connection stays open until stop() has
    // called obs_shutdown().
    obs_set_nix_platform_display(display);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        problem = "obs_startup failed";
        return false;
    }
    obs_video_info ovi = {};
    ovi.graphics_module = "libobs-opengl";
    ovi.fps_num = 30;
    ovi.fps_den = 1;
    ovi.base_width = ovi.output_width = static_cast<std::uint32_t>(settings.width);
    ovi.base_height = ovi.output_height = static_cast<std::uint32_t>(settings.height);
    ovi.output_format = VIDEO_FORMAT_I444;
    ovi.gpu_conversion = true;
    ovi.colorspace = VIDEO_CS_709;
    ovi.range = settings.range;
    ovi.scale_type = OBS_SCALE_BILINEAR;
    if (obs_reset_video(&ovi) != OBS_VIDEO_SUCCESS) {
        problem = "obs_reset_video failed";
        return false;
    }
    // Sources' audio flows (to capture callbacks) only once audio is set up.
    obs_audio_info oai = {};
    oai.samples_per_sec = 48000;
    oai.speakers = SPEAKERS_STEREO;
    if (!obs_reset_audio(&oai)) {
        problem = "obs_reset_audio failed";
        return false;
    }

    // As OBS Studio on Linux looks for a user's plugins:
    // <plugins>/<module>/bin/64bit/<module>.so and <plugins>/<module>/data.
    const std::string& plugins = settings.pluginsDir;
    obs_add_module_path((plugins + "/%module%/bin/64bit").c_str(), (plugins + "/%module%/data").c_str());
    // This starts as a failure and only the callback clears it, so a search that never meets
    // caldrift-obs leaves "not found".
    answer = "not found";
    obs_find_modules2(
        [](void* self, const obs_module_info2* info) {
            if (std::string(info->name) != "caldrift-obs") return;
            std::string& answer = *static_cast<std::string*>(self);
            obs_module_t* module = nullptr;
            const int opened = obs_open_module(&module, info->bin_path, info->data_path);
            if (opened != MODULE_SUCCESS)
                answer = "obs_open_module: " + std::to_string(opened);
            else if (!obs_init_module(module))
                answer = "obs_init_module failed";
            else
                answer.clear();
        },
        &answer);
    if (!answer.empty()) {
        problem = "caldrift-obs did not load from " + plugins;
        return false;
    }
    return true;
}

void LibobsSession::stop() {
    obs_shutdown();
    // The pointer is nulled so that a second stop() does not close the connection again.
    if (display) XCloseDisplay(display);
    display = nullptr;
}

}  // namespace kit
