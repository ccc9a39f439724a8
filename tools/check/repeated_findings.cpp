// Findings that come back: the same line on every frame of a group, or the
// same fault in many fuzz sequences, told once with how often it came.
#include <cstdlib>
#include <map>
#include <set>

#include "tools/check/supervisor_parts.h"

namespace ffglcheck {

namespace {

// A line with its numbers taken out: lines that differ only in numbers
// (instances, steps, values) have the same shape.
std::string shapeOf(const std::string& line) {
    std::string shape;
    for (char c : line)
        if (c < '0' || c > '9') shape += c;
    return shape;
}

}  // namespace

void collapseRepeats(std::vector<std::string>& failures) {
    std::vector<std::string> kept;
    std::vector<int> repeats;
    std::map<std::string, std::size_t> byShape;
    for (const std::string& f : failures) {
        const std::string shape = shapeOf(f);
        const auto found = byShape.find(shape);
        if (found != byShape.end()) {
            ++repeats[found->second];
            continue;
        }
        byShape[shape] = kept.size();
        kept.push_back(f);
        repeats.push_back(0);
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (repeats[i]) kept[i] += " (and " + std::to_string(repeats[i]) + " more like it)";
    failures = kept;
}

void foldAcrossSeeds(std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::vector<int> seen;
    std::vector<std::set<std::string>> seeds;
    std::map<std::string, std::size_t> byShape;
    const std::string more = " more like it)";
    for (std::string line : lines) {
        // "(and N more like it)" from within a sequence adds to the count.
        int times = 1;
        const auto andAt = line.rfind(" (and ");
        if (andAt != std::string::npos && line.size() > more.size() &&
            line.compare(line.size() - more.size(), more.size(), more) == 0) {
            times += std::atoi(line.c_str() + andAt + 6);
            line.erase(andAt);
        }
        std::string seed, rest = line;
        const auto colon = line.find(": ");
        if (line.rfind("seed ", 0) == 0 && colon != std::string::npos) {
            seed = line.substr(5, line.find(' ', 5) - 5);
            rest = line.substr(colon + 2);
        }
        // The calls before a crash differ from seed to seed; the crash is the same.
        const auto trail = rest.find(" (calls before it: ");
        if (trail != std::string::npos) rest.erase(trail);
        const std::string shape = shapeOf(rest);
        const auto found = byShape.find(shape);
        if (found != byShape.end()) {
            seen[found->second] += times;
            seeds[found->second].insert(seed);
            continue;
        }
        byShape[shape] = kept.size();
        kept.push_back(line);
        seen.push_back(times);
        seeds.push_back({seed});
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (seen[i] > 1)
            kept[i] += " (seen " + std::to_string(seen[i]) + " times, in " + std::to_string(seeds[i].size()) +
                       (seeds[i].size() == 1 ? " seed)" : " seeds)");
    lines = kept;
}

}  // namespace ffglcheck
