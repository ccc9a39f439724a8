/*
 * Reads clocks for the benchmarks: steady wall time, thread and process CPU time from POSIX
 * clocks, the CPU time of reaped children from getrusage, and the machine-wide busy time from the
 * aggregate line of /proc/stat. A LoadWindow samples these values when it is built. When it is
 * destroyed, it adds the growth in busy time, less its own growth, to its OtherLoad. One OtherLoad
 * can sum many windows before share() divides by wall time and cores.
 */
#include "bench/machine_load.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace bench {
namespace {

double clockMs(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Children count here only once they have been waited for, so a window must close after its
// children are reaped.
double ownAndChildrenMs() { return processCpuMs() + childrenCpuMs(); }

}  // namespace

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double threadCpuMs() { return clockMs(CLOCK_THREAD_CPUTIME_ID); }

double processCpuMs() { return clockMs(CLOCK_PROCESS_CPUTIME_ID); }

double childrenCpuMs() {
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0;
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double busyMs() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || cpu != "cpu")
        return -1;
    static const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<double>(user + nice + system + irq + softirq + steal) * msPerTick;
}

double OtherLoad::share() const {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // For example, othersMs 4000 over wallMs 1000 on 8 cores gives 0.5. If no window has
    // completed, wallMs stays 0 and the result is -1.
    return wallMs > 0 ? std::clamp(othersMs / (wallMs * cores), 0.0, 1.0) : -1.0;
}

LoadWindow::LoadWindow(OtherLoad& into) : load(into), busy0(busyMs()), own0(ownAndChildrenMs()), wall0(nowMs()) {}

LoadWindow::~LoadWindow() {
    const double busy1 = busyMs();
    if (busy0 < 0 || busy1 < 0) return;
    load.othersMs += std::max(0.0, (busy1 - busy0) - (ownAndChildrenMs() - own0));
    load.wallMs += nowMs() - wall0;
}

}  // namespace bench
