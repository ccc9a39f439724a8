// How cost grows: least-squares lines through the frame medians, against
// output pixels, grid cells and cell-passes, as JSON and as the page's tables.
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/report_format.h"
#include "bench/report_sections.h"

namespace bench {

using namespace format;

namespace {

// Result of a least-squares line fit; points counts the samples even when they are too few or too
// alike to fit, and the other fields then stay zero.
struct Fit {
    double slope = 0, intercept = 0, r2 = 0;
    int points = 0;
};

Fit fitLine(const std::vector<std::pair<double, double>>& xy) {
    Fit f;
    f.points = static_cast<int>(xy.size());
    // With fewer than two points no line exists, so the zero fit is returned with its point count.
    if (xy.size() < 2) return f;
    double sx = 0, sy = 0;
    for (auto& p : xy) { sx += p.first; sy += p.second; }
    const double n = static_cast<double>(xy.size());
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0, syy = 0;
    for (auto& p : xy) {
        sxx += (p.first - mx) * (p.first - mx);
        sxy += (p.first - mx) * (p.second - my);
        syy += (p.second - my) * (p.second - my);
    }
    // When every x is equal (sxx zero) the slope is undefined, so the zero fit is returned.
    if (sxx <= 0) return f;
    f.slope = sxy / sxx;
    f.intercept = my - f.slope * mx;
    // R² is the squared correlation; when every y is equal the line fits exactly and it is 1.
    // Example: (1,2), (2,4), (3,6) give mx 2, my 4, sxx 2, sxy 4, so slope 2, intercept 0, syy 8
    // and R² 16/16 = 1.
    f.r2 = syy > 0 ? (sxy * sxy) / (sxx * syy) : 1.0;
    return f;
}

// Frame time against output pixels, one line per "Quality".
std::map<int, std::pair<std::string, Fit>> fitsByPixels(const Report& r) {
    // Keyed by the quality index, so lines come out in index order; the name kept is that of the
    // last frame with that index.
    std::map<int, std::vector<std::pair<double, double>>> points;
    std::map<int, std::string> names;
    for (const auto& f : r.frames) {
        // x is in megapixels, so the slope reads as ms per megapixel: 640x360 gives 0.2304.
        points[f.config.quality].push_back({static_cast<double>(f.config.pixels()) / 1e6, f.frame.median});
        names[f.config.quality] = f.config.qualityName;
    }
    std::map<int, std::pair<std::string, Fit>> out;
    for (auto& [q, xy] : points) out[q] = {names[q], fitLine(xy)};
    return out;
}

// Frame time against grid cells, one line per output size.
std::map<long long, std::pair<std::string, Fit>> fitsByCells(const Report& r) {
    std::map<long long, std::vector<std::pair<double, double>>> points;
    std::map<long long, std::string> names;
    for (const auto& f : r.frames) {
        // Keyed by pixel count, so outputs come out smallest first.
        const long long key = f.config.pixels();
        // x is in units of 100k cells, matching the per-100k-cells column and JSON key.
        points[key].push_back({static_cast<double>(f.config.cells()) / 1e5, f.frame.median});
        names[key] = std::to_string(f.config.width) + "x" + std::to_string(f.config.height);
    }
    std::map<long long, std::pair<std::string, Fit>> out;
    for (auto& [k, xy] : points) out[k] = {names[k], fitLine(xy)};
    return out;
}

// Frame time against cell-passes (cells times grid-size passes), per output.
std::map<long long, std::pair<std::string, Fit>> fitsByCellPasses(const Report& r) {
    std::map<long long, std::vector<std::pair<double, double>>> points;
    std::map<long long, std::string> names;
    for (const auto& f : r.frames) {
        const long long key = f.config.pixels();
        // Example: a 160x90 grid (14400 cells) at a quality below 2 has 14400 × (10 + 20 + 0.5) =
        // 439200 cell-passes, giving x = 0.4392.
        points[key].push_back({f.config.cellPasses() / 1e6, f.frame.median});
        names[key] = std::to_string(f.config.width) + "x" + std::to_string(f.config.height);
    }
    std::map<long long, std::pair<std::string, Fit>> out;
    for (auto& [k, xy] : points) out[k] = {names[k], fitLine(xy)};
    return out;
}

std::string jsonFit(const Fit& f) {
    std::ostringstream o;
    o << "{\"points\": " << f.points << ", \"slope_ms\": " << jsonNumber(f.slope)
      << ", \"intercept_ms\": " << jsonNumber(f.intercept) << ", \"r2\": " << jsonNumber(f.r2) << "}";
    return o.str();
}

}  // namespace

void jsonGrowth(std::ostream& o, const Report& r) {
    // Each array tracks its first element so commas go only between elements; the object ends
    // without a trailing comma because writeJson writes it last.
    o << "  \"growth\": {\n    \"ms_per_megapixel\": [";
    {
        bool first = true;
        for (auto& [q, named] : fitsByPixels(r)) {
            (void)q;
            o << (first ? "" : ",") << "\n      {\"quality\": " << jsonString(named.first)
              << ", \"fit\": " << jsonFit(named.second) << "}";
            first = false;
        }
    }
    o << "\n    ],\n    \"ms_per_100k_cells\": [";
    {
        bool first = true;
        for (auto& [k, named] : fitsByCells(r)) {
            (void)k;
            o << (first ? "" : ",") << "\n      {\"output\": " << jsonString(named.first)
              << ", \"fit\": " << jsonFit(named.second) << "}";
            first = false;
        }
    }
    o << "\n    ],\n    \"ms_per_million_cell_passes\": [";
    {
        bool first = true;
        for (auto& [k, named] : fitsByCellPasses(r)) {
            (void)k;
            o << (first ? "" : ",") << "\n      {\"output\": " << jsonString(named.first)
              << ", \"fit\": " << jsonFit(named.second) << "}";
            first = false;
        }
    }
    o << "\n    ]\n  }";
}

void markdownGrowth(std::ostream& o, const Report& r) {
    // Without frame timings the whole section is left out of the page.
    if (!r.frames.empty()) {
        o << "\n## How cost grows\n\n";
        o << "Least-squares lines through the medians above. Against output pixels, per "
             "\"Quality\" (fire layer, composite and sparks run at output size):\n\n";
        o << "| Quality | ms per megapixel | ms at 0 pixels | R² | Points |\n|---|---:|---:|---:|---:|\n";
        for (auto& [q, named] : fitsByPixels(r)) {
            (void)q;
            // Slopes and intercepts go through ms(), so a negative intercept falls through to
            // three decimals with its sign.
            o << "| " << named.first << " | " << ms(named.second.slope) << " | "
              << ms(named.second.intercept) << " | " << fixed(named.second.r2, 3) << " | "
              << named.second.points << " |\n";
        }
        o << "\nA line that fits badly (R² well below 1) means the medians were disturbed, "
             "usually by other work on the machine.\n";
        o << "\nAgainst grid cells, per output size (emission, history, the fluid step and the "
             "glow run at grid size; \"High\" and \"Ultra\" also run 30 Jacobi iterations "
             "instead of 20, so the line mixes both):\n\n";
        o << "| Output | ms per 100k cells | ms at 0 cells | R² | Points |\n|---|---:|---:|---:|---:|\n";
        for (auto& [k, named] : fitsByCells(r)) {
            (void)k;
            o << "| " << named.first << " | " << ms(named.second.slope) << " | "
              << ms(named.second.intercept) << " | " << fixed(named.second.r2, 3) << " | "
              << named.second.points << " |\n";
        }
        o << "\nThe same against cell-passes (grid cells times the passes run at grid size: "
             "emission, history, the step's passes with their Jacobi iterations, and the two "
             "quarter-size blur passes), which takes the change of iteration count out:\n\n";
        o << "| Output | ms per million cell-passes | ms at 0 | R² | Points |\n|---|---:|---:|---:|---:|\n";
        for (auto& [k, named] : fitsByCellPasses(r)) {
            (void)k;
            o << "| " << named.first << " | " << ms(named.second.slope) << " | "
              << ms(named.second.intercept) << " | " << fixed(named.second.r2, 3) << " | "
              << named.second.points << " |\n";
        }
    }
}

}  // namespace bench
