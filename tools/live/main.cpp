// caldrift-live: plays an FFGL 2.x effect plugin live on a camera, a video
// or the built-in demo scene, in a window with a panel of the plugin's own
// parameters.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <memory>
#include <string>

#include "host/gl_implementation.h"
#include "tools/live/live_app.h"

namespace {
void onSignal(int) { live::stopRequested = true; }
}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows as a failed write, not a silent exit
    struct sigaction action {};
    action.sa_handler = &onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    live::LiveOptions options;
    try {
        options = live::parseLiveOptions(argc, argv);
    } catch (const live::UsageError& e) {
        std::fprintf(stderr, "caldrift-live: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(live::liveUsageText(), stdout);
        return 0;
    }
    if (options.listGpus) {
        std::printf("GL implementations (--gl NAME):\n");
        for (const std::string& name : fxhost::glImplementationNames()) {
            const fxhost::GlImplementationReport r = fxhost::probeGlImplementation(name);
            if (r.usable)
                std::printf("  %-9s %s, OpenGL %s\n", name.c_str(), r.renderer.c_str(), r.version.c_str());
            else
                std::printf("  %-9s unavailable: %s\n", name.c_str(), r.problem.c_str());
        }
        return 0;
    }
    try {
        // Before the window system's GL library reads Mesa's variables; a
        // virgl server lives until the program ends, on error too.
        std::unique_ptr<fxhost::GlSelection> implementation;
        if (!options.gl.empty()) {
            try {
                implementation = std::make_unique<fxhost::GlSelection>(options.gl);
            } catch (const std::exception& e) {
                throw std::runtime_error("--gl " + options.gl + ": " + e.what());
            }
        }
        return live::runLive(options);
    } catch (const std::exception& e) {
        std::string message = e.what();
        for (char& c : message)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr, "caldrift-live: %s\n", message.c_str());
        return 1;
    }
}
