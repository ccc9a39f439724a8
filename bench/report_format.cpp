/*
 * Formatting helpers used by every report section: fixed-point and millisecond text for the
 * Markdown page, and JSON escaping, numbers, statistics objects and configuration fields for the
 * JSON file. Each returns a new string and keeps no state.
 */
#include "bench/report_format.h"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace bench::format {

std::string fixed(double v, int digits) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(digits) << v;
    return s.str();
}

// Milliseconds with three significant figures or so.
std::string ms(double v) {
    // Digits after the point shrink as the value grows: 123.4 gives "123", 12.34 gives "12.3",
    // 1.234 gives "1.23" and 0.1234 gives "0.123"; values below 1, negatives included, keep three.
    if (v >= 100) return fixed(v, 0);
    if (v >= 10) return fixed(v, 1);
    if (v >= 1) return fixed(v, 2);
    return fixed(v, 3);
}

// Milliseconds that may be negative (a difference of two measurements).
std::string signedMs(double v) { return v < 0 ? "-" + ms(-v) : ms(v); }

// Negative shares, such as the -1 of a load not measured, print as a dash; 0.423 prints as "42 %".
std::string percent(double share) { return share < 0 ? "-" : fixed(share * 100.0, 0) + " %"; }

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // Iterating as unsigned char keeps bytes of 0x80 and above out of the control-character test,
    // so multibyte UTF-8 passes through as is.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    // NaN and infinities, such as a ratio over a zero time, become null, since JSON has no literal
    // for them.
    if (!std::isfinite(v)) return "null";
    std::ostringstream s;
    s << std::setprecision(6) << v;
    return s.str();
}

std::string jsonStats(const Stats& s) {
    std::ostringstream o;
    o << "{\"samples\": " << s.count << ", \"median_ms\": " << jsonNumber(s.median)
      << ", \"mean_ms\": " << jsonNumber(s.mean) << ", \"stddev_ms\": " << jsonNumber(s.stddev)
      << ", \"min_ms\": " << jsonNumber(s.min) << ", \"p10_ms\": " << jsonNumber(s.p10)
      << ", \"p90_ms\": " << jsonNumber(s.p90) << ", \"max_ms\": " << jsonNumber(s.max) << "}";
    return o.str();
}

std::string jsonConfig(const Configuration& c) {
    std::ostringstream o;
    o << "\"width\": " << c.width << ", \"height\": " << c.height << ", \"quality\": "
      << jsonString(c.qualityName) << ", \"grid\": [" << c.gridWidth << ", " << c.gridHeight
      << "], \"grid_cells\": " << c.cells() << ", \"output_pixels\": " << c.pixels();
    return o.str();
}

}  // namespace bench::format
