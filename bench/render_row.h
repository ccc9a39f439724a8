#pragma once
// caldrift-render against the plugin alone, measured in one run: the
// renderer runs as a child process on its built-in demo scene (wall time,
// and its CPU time with the ffmpeg it starts); the plugin alone runs here,
// in this process's GL context, on the same demo frames at the same size,
// step and "Quality"; the encoder alone gets the renderer's own frames
// through the same writer code the renderer uses.
#include <string>

#include "bench/report.h"
#include "host/host.h"

namespace bench {

struct RendererRowSettings {
    std::string renderer;  // the caldrift-render executable
    int width = 640;
    int height = 360;
    std::string qualityName = "Balanced";
    double fps = 60;       // one fluid step per frame, as the plugin-alone frames
    int shortFrames = 20;
    int longFrames = 140;
    int rounds = 2;
};

// Throws fxhost::HostError when something cannot be run; the GL context of
// the calling thread must be current (for the plugin alone).
RendererRow measureRendererRow(const RendererRowSettings& settings, const fxhost::PluginLibrary& library,
                               const Configuration& config);

}  // namespace bench
