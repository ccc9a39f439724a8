#pragma once
// Clocks and how busy the machine was: wall time, CPU time of this process
// and of its finished children, and the share of the cores that other
// processes took while something was timed.
namespace bench {

double nowMs();
double threadCpuMs();    // the calling thread
double processCpuMs();   // every thread of this process, the driver's included
double childrenCpuMs();  // user + system time of the children already waited for
// All CPUs' busy time from /proc/stat (in USER_HZ ticks, so only good summed
// over many samples); negative when unknown.
double busyMs();

struct OtherLoad {
    double othersMs = 0;
    double wallMs = 0;
    // Share of all cores, 0..1; negative when unknown.
    double share() const;
};

// Brackets something timed (outside its timed interval): the machine's busy
// time less this process's own CPU time and that of the children it waited
// for meanwhile is booked as other processes' load.
class LoadWindow {
public:
    explicit LoadWindow(OtherLoad& into);
    ~LoadWindow();
    LoadWindow(const LoadWindow&) = delete;
    LoadWindow& operator=(const LoadWindow&) = delete;

private:
    OtherLoad& load;
    double busy0, own0, wall0;
};

}  // namespace bench
