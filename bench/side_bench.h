#pragma once
// What the benchmark programs of their own (the frei0r filter in ffmpeg, the
// OBS filter in libobs) share: a clock, a median, numbers for the page, and
// writing their one section of the benchmarks page.
#include <string>
#include <vector>

namespace bench {

double nowMs();  // a steady clock, in milliseconds
double median(std::vector<double> samples);  // the upper median; 0 for none
std::string fixed(double v, int digits = 1);  // v with this many digits after the point

// Replaces the section NAME of the page at path, from "<!-- NAME begin" to
// "<!-- NAME end -->" (text carries both markers itself), or appends text
// when the page has no such section. The rest of the page stays as it was.
void writePageSection(const std::string& path, const std::string& name, const std::string& text);

}  // namespace bench
