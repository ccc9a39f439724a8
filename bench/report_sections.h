#pragma once
// The report's sections, each written by the file named for it: its part of
// the JSON file and its section of the Markdown page. report.cpp puts them
// in order.
#include <ostream>

#include "bench/report.h"

namespace bench {

// Timings (report_timing.cpp): the copy, the steady frame, the process call
// alone and instantiation.
void jsonTimings(std::ostream& o, const Report& r);
void markdownFrameTime(std::ostream& o, const Report& r);
void markdownCallTime(std::ostream& o, const Report& r);
void markdownLifecycle(std::ostream& o, const Report& r);

// caldrift-render against the plugin alone (report_renderer.cpp).
void jsonRenderers(std::ostream& o, const Report& r);
void markdownRenderers(std::ostream& o, const Report& r);

// The work of a steady frame: counted calls, waste and where the time goes
// (report_work.cpp).
void jsonWork(std::ostream& o, const Report& r);
void markdownWork(std::ostream& o, const Report& r);
void markdownTimeByProgram(std::ostream& o, const Report& r);

// How cost grows: lines fitted through the frame medians (report_growth.cpp).
void jsonGrowth(std::ostream& o, const Report& r);
void markdownGrowth(std::ostream& o, const Report& r);

}  // namespace bench
