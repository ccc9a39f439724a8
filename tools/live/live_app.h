#pragma once
// The live program: one window with the output picture and the panels,
// an optional fullscreen output window on another monitor, the plugin
// driven through the host library, and the scripted mode.
#include <atomic>

#include "tools/live/live_options.h"

namespace live {

// Set from a signal handler (Ctrl-C, SIGTERM): the program ends at the next
// frame, finishing a recording in progress.
extern std::atomic<bool> stopRequested;

// Throws std::exception with one line for the person when it cannot start.
int runLive(const LiveOptions& options);

}  // namespace live
