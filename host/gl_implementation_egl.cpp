// Picking one of Mesa's GL implementations by name (Linux). Mesa reads
// GALLIUM_DRIVER, MESA_LOADER_DRIVER_OVERRIDE, LIBGL_ALWAYS_SOFTWARE and the
// version overrides when EGL (or GLX) opens its display, which this process
// does at its first context: setting them before that is enough, no re-exec.
#include "host/gl_implementation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/host.h"

namespace fxhost {

namespace {

std::atomic<bool> contextMade{false};

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Mesa's Vulkan driver for the CPU (lavapipe), as the Vulkan loader finds it.
bool lavapipeInstalled() {
    for (const char* folder : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d", "/usr/local/share/vulkan/icd.d"})
        for (const char* file : {"lvp_icd.x86_64.json", "lvp_icd.aarch64.json", "lvp_icd.i686.json", "lvp_icd.json"})
            if (fileExists(std::string(folder) + "/" + file)) return true;
    return false;
}

void sleepMilliseconds(long ms) {
    timespec wait{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&wait, nullptr);
}

// True when a server accepts a connection on the vtest socket.
bool socketAnswers(const char* path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

std::string readTail(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 400) text = "..." + text.substr(text.size() - 400);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string exitText(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                    strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

}  // namespace

void noteGlContextMade() { contextMade = true; }

std::vector<std::pair<std::string, std::string>> glImplementationEnvironment(const std::string& name) {
    // Every named one is a software rasteriser: LIBGL_ALWAYS_SOFTWARE keeps
    // a machine's GPU driver out of the way (and makes Mesa 22.3's zink
    // accept lavapipe, a CPU Vulkan device).
    if (name == "llvmpipe")
        return {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "llvmpipe"}, {"MESA_LOADER_DRIVER_OVERRIDE", ""},
                {"MESA_GL_VERSION_OVERRIDE", ""}, {"MESA_GLSL_VERSION_OVERRIDE", ""}};
    if (name == "zink")
        return {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "zink"}, {"MESA_LOADER_DRIVER_OVERRIDE", "zink"},
                {"MESA_GL_VERSION_OVERRIDE", ""}, {"MESA_GLSL_VERSION_OVERRIDE", ""}};
    // softpipe offers only GL 3.3 core unless told; it has everything of 4.1
    // that Caldrift uses (it lacks tessellation and sample shading).
    if (name == "softpipe")
        return {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "softpipe"}, {"MESA_LOADER_DRIVER_OVERRIDE", ""},
                {"MESA_GL_VERSION_OVERRIDE", "4.1"}, {"MESA_GLSL_VERSION_OVERRIDE", "410"}};
    if (name == "virgl")
        return {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "virpipe"}, {"MESA_LOADER_DRIVER_OVERRIDE", ""},
                {"MESA_GL_VERSION_OVERRIDE", ""}, {"MESA_GLSL_VERSION_OVERRIDE", ""}};
    return {};
}

std::string glImplementationMissing(const std::string& name) {
    if (name == "zink" && !lavapipeInstalled())
        return "zink needs Mesa's Vulkan driver lavapipe (Debian package mesa-vulkan-drivers)";
    if (name == "virgl" && findOnPath("virgl_test_server").empty())
        return "virgl needs virgl_test_server on PATH (Debian package virgl-server)";
    return {};
}

// ---- the virgl server ----

// Mesa 22.3's client connects only to this path (it ignores VTEST_SOCKET_NAME).
const char* VirglServer::socketPath() { return "/tmp/.virgl_test"; }

VirglServer::VirglServer() {
    if (socketAnswers(socketPath())) return;  // someone else's server: use it, leave it
    const std::string program = findOnPath("virgl_test_server");
    if (program.empty()) throw HostError(glImplementationMissing("virgl"));
    char logName[] = "/tmp/caldrift-virgl-XXXXXX";
    const int log = ::mkstemp(logName);
    if (log < 0) throw HostError(std::string("cannot make the virgl server's log file: ") + std::strerror(errno));
    logPath = logName;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log);
        ::unlink(logPath.c_str());
        throw HostError(std::string("cannot start virgl_test_server: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The server ends with this process, even when it is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        const int none = ::open("/dev/null", O_RDONLY);
        if (none >= 0) ::dup2(none, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // The server draws with the host's own GL, never with its own client.
        const char* driver = std::getenv("GALLIUM_DRIVER");
        if (driver && std::strcmp(driver, "virpipe") == 0) ::unsetenv("GALLIUM_DRIVER");
        const char* args[] = {"virgl_test_server", "--use-egl-surfaceless", nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(args));
        ::_exit(127);
    }
    ::close(log);
    child = pid;
    // Ready once the socket takes a connection; a server that dies first
    // (or another process's server that won the socket) ends the wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!socketAnswers(socketPath())) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            child = 0;
            if (socketAnswers(socketPath())) break;
            const std::string said = readTail(logPath);
            ::unlink(logPath.c_str());
            throw HostError("virgl_test_server ended before it answered on " + std::string(socketPath()) + " (" +
                            exitText(status) + (said.empty() ? "" : ": " + said) + ")");
        }
        if (std::chrono::steady_clock::now() > limit) {
            const std::string said = readTail(logPath);
            stop();
            throw HostError("virgl_test_server did not answer on " + std::string(socketPath()) + " within 60 s" +
                            (said.empty() ? "" : " (" + said + ")"));
        }
        sleepMilliseconds(10);
    }
}

VirglServer::~VirglServer() { stop(); }

void VirglServer::stop() {
    if (child > 0) {
        ::kill(child, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended) sleepMilliseconds(10);
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        child = 0;
        // The server leaves its socket file behind; a stale one answers nobody.
        if (!socketAnswers(socketPath())) ::unlink(socketPath());
    }
    if (!logPath.empty()) ::unlink(logPath.c_str());
    logPath.clear();
}

// ---- the selection ----

GlSelection::GlSelection(const std::string& name) : chosen(name) {
    if (!isGlImplementationName(name))
        throw HostError("unknown GL implementation '" + name + "'; choose " + glImplementationChoices());
    if (name == "default") return;
    if (contextMade)
        throw HostError("the GL implementation must be chosen before the first GL context of the process");
    const std::string missing = glImplementationMissing(name);
    if (!missing.empty()) throw HostError(missing);
    if (name == "virgl") server = std::make_unique<VirglServer>();
    for (const auto& [variable, value] : glImplementationEnvironment(name)) {
        if (value.empty())
            ::unsetenv(variable.c_str());
        else
            ::setenv(variable.c_str(), value.c_str(), 1);
    }
}

GlSelection::~GlSelection() = default;

// ---- probing in a child process ----

GlImplementationReport probeGlImplementation(const std::string& name) {
    GlImplementationReport report;
    report.name = name;
    if (!isGlImplementationName(name)) {
        report.problem = "unknown GL implementation; choose " + glImplementationChoices();
        return report;
    }
    report.problem = glImplementationMissing(name);
    if (!report.problem.empty()) return report;
    if (contextMade) {
        report.problem = "not probed: this process already made a GL context";
        return report;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        report.problem = std::string("cannot probe: ") + std::strerror(errno);
        return report;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        report.problem = std::string("cannot probe: ") + std::strerror(errno);
        return report;
    }
    if (pid == 0) {
        ::close(ends[0]);
        // What the drivers print while they start (the Vulkan loader's
        // complaints, say) is no part of the answer.
        const int none = ::open("/dev/null", O_WRONLY);
        if (none >= 0) ::dup2(none, 2);
        std::string answer;
        try {
            GlSelection selection(name);
            GlContext context;
            answer = "ok\n" + context.renderer() + "\n" + context.version() + "\n";
        } catch (const std::exception& e) {
            answer = std::string("error\n") + e.what() + "\n";
        }
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(ends[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[512];
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool timedOut = false;
    for (;;) {
        pollfd wait{ends[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, 200);
        if (ready > 0) {
            const ssize_t n = ::read(ends[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (ready < 0 && errno != EINTR) {
            break;
        }
        if (std::chrono::steady_clock::now() > limit) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream lines(text);
    std::string first;
    std::getline(lines, first);
    if (first == "ok") {
        std::getline(lines, report.renderer);
        std::getline(lines, report.version);
        report.usable = true;
    } else if (first == "error") {
        std::getline(lines, report.problem);
    } else {
        report.problem = timedOut ? "no context within 120 s" : "the probe ended without an answer (" + exitText(status) + ")";
    }
    return report;
}

}  // namespace fxhost
