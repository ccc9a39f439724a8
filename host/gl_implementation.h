#pragma once
// Mesa's GL implementations, picked by name instead of by environment
// variables: llvmpipe, zink (GL on Vulkan, over lavapipe), softpipe, virgl
// (through a virgl_test_server this process starts), or the default (the
// environment as it is). Mesa reads its variables when EGL or GLX opens its
// display, so the choice must come before the process's first GL context
// (for a window: before the window system's GL library is initialised).
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {

// "llvmpipe", "zink", "softpipe", "virgl", "default", in that order.
const std::vector<std::string>& glImplementationNames();
bool isGlImplementationName(const std::string& name);
// "llvmpipe, zink, softpipe, virgl or default", for messages.
std::string glImplementationChoices();

// The variables an implementation sets: a pair with an empty value is unset.
std::vector<std::pair<std::string, std::string>> glImplementationEnvironment(const std::string& name);

// Why an implementation cannot run on this machine (a package missing), or
// "" when it is installed. Looks only at files, makes no context.
std::string glImplementationMissing(const std::string& name);

// A virgl_test_server owned by this process: started, waited for until its
// socket answers, stopped (and reaped) by the destructor. When a server
// already answers on the socket, that one is used and left alone.
class VirglServer {
public:
    VirglServer();  // throws HostError with the reason (not installed, died, no answer)
    ~VirglServer();
    VirglServer(const VirglServer&) = delete;
    VirglServer& operator=(const VirglServer&) = delete;
    // The server's process id; 0 when another process's server is used.
    int pid() const { return child; }
    static const char* socketPath();

private:
    void stop();
    int child = 0;
    std::string logPath;
};

// The implementation this process draws with: its variables set, and for
// virgl a server running for as long as the selection lives. Throws
// HostError for an unknown name, an implementation that is not installed,
// or a selection after the process already made a GL context.
class GlSelection {
public:
    explicit GlSelection(const std::string& name);
    ~GlSelection();
    GlSelection(const GlSelection&) = delete;
    GlSelection& operator=(const GlSelection&) = delete;
    const std::string& name() const { return chosen; }
    // The virgl server this selection started (0: none, or another process's).
    int serverPid() const { return server ? server->pid() : 0; }

private:
    std::string chosen;
    std::unique_ptr<VirglServer> server;
};

// What an implementation gives here, found in a child process so that the
// caller's own choice stays open: the renderer and version strings of an
// OpenGL 4.1 core context on it, or why there is none.
struct GlImplementationReport {
    std::string name;
    std::string renderer;
    std::string version;
    std::string problem;
    bool usable = false;
};
GlImplementationReport probeGlImplementation(const std::string& name);

// Set by the context code the first time a GL context is made: from then
// on a selection can no longer take effect in this process.
void noteGlContextMade();

}  // namespace fxhost
