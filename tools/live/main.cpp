// caldrift-live: plays an FFGL 2.x effect plugin live on a camera, a video
// or the built-in demo scene, in a window with a panel of the plugin's own
// parameters.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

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
    try {
        return live::runLive(options);
    } catch (const std::exception& e) {
        std::string message = e.what();
        for (char& c : message)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr, "caldrift-live: %s\n", message.c_str());
        return 1;
    }
}
