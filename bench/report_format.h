#pragma once
// How the report writes numbers and text, shared by its sections: times in
// milliseconds for the page, and JSON strings, numbers and records.
#include <string>

#include "bench/report.h"

namespace bench::format {

std::string fixed(double v, int digits);  // v with this many digits after the point
std::string ms(double v);                 // milliseconds with three significant figures or so
std::string signedMs(double v);           // the same, for a difference that may be negative
std::string percent(double share);        // "42 %", or "-" for a share not measured (negative)

std::string jsonString(const std::string& text);  // quoted, escaped
std::string jsonNumber(double v);                 // six significant figures; null when not finite
std::string jsonStats(const Stats& s);            // an object of the order statistics, in ms
std::string jsonConfig(const Configuration& c);   // the configuration's fields, without braces

}  // namespace bench::format
