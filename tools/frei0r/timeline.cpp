/*
 * Turns the times a host passes per frame into the fire's steps, and picks the unit a calling host
 * uses for those times.
 */
#include "tools/frei0r/timeline.h"

#include <cmath>

namespace frei0r {

FrameKind Timeline::advance(double seconds, double& step) {
    step = kFirstStep;
    // A NaN or infinite time repeats the last time, giving a zero Step; before any frame it counts
    // as 0.
    if (!std::isfinite(seconds)) seconds = started ? last : 0.0;
    if (!started) {
        started = true;
        last = seconds;
        return FrameKind::First;
    }
    const double d = seconds - last;
    last = seconds;
    if (d < 0.0 || d > kLongestStep) return FrameKind::Seek;
    step = d;
    return FrameKind::Step;
}

double secondsPerHostUnit(const std::string& callerFile, bool definesAvfilter) {
    const std::size_t slash = callerFile.find_last_of('/');
    const std::string name = slash == std::string::npos ? callerFile : callerFile.substr(slash + 1);
    // rfind at position 0 is a prefix test, so "libavfilter.so" matches.
    const bool ffmpeg = name.rfind("libavfilter", 0) == 0 || name == "ffmpeg" || name == "ffplay";
    return ffmpeg || definesAvfilter ? 0.001 : 1.0;
}

}  // namespace frei0r
