/*
 * Helpers shared by the stand-alone benchmark programs: a steady millisecond clock, the upper
 * median of a sample list, fixed-point number formatting, and a read-modify-write that swaps one
 * marked section of a page for new text.
 */
#include "bench/side_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    // The copy is sorted, so for samples 4, 1, 3, 2 index 2 picks 3, the upper of the two middle
    // values.
    return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

std::string fixed(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

void writePageSection(const std::string& path, const std::string& name, const std::string& text) {
    std::string page;
    {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        page = all.str();
    }
    const std::string begin = "<!-- " + name + " begin", end = "<!-- " + name + " end -->\n";
    const std::size_t a = page.find(begin), b = page.find(end);
    // Text replaces the section only when both markers exist and the first end follows the first
    // begin; otherwise it is appended after a blank line.
    if (a != std::string::npos && b != std::string::npos && b > a)
        page = page.substr(0, a) + text + page.substr(b + end.size());
    else
        page += (page.empty() || page.back() == '\n' ? "\n" : "\n\n") + text;
    std::ofstream out(path);
    out << page;
}

}  // namespace bench
