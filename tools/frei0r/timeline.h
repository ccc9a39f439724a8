#pragma once
// The steps between a host's frame times.
#include <string>

namespace frei0r {

// What a frame time means for the fire.
enum class FrameKind {
    First,  // nothing before it: the fire starts here
    Step,   // the next frame: the fire advances by `step`
    Seek,   // backwards, or forward by more than a second: the fire restarts
};

class Timeline {
public:
    static constexpr double kFirstStep = 1.0 / 30.0;
    static constexpr double kLongestStep = 1.0;  // more is a seek

    // `seconds` is the host's frame time already in seconds. `step` gets
    // the seconds the fire advances (kFirstStep for First and Seek).
    FrameKind advance(double seconds, double& step);
    void restart() { started = false; }

private:
    bool started = false;
    double last = 0.0;
};

// The unit of the time a host passes to f0r_update: ffmpeg's frei0r filter
// (libavfilter) passes milliseconds although frei0r says seconds; every
// other host passes seconds. `callerFile` is the object file of the caller;
// `definesAvfilter` whether it defines avfilter_version (a program with
// libavfilter linked in).
double secondsPerHostUnit(const std::string& callerFile, bool definesAvfilter);

}  // namespace frei0r
