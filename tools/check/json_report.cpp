// The JSON report a CI keeps: the run's verdict and counts, every group's
// findings, and the PNG files written next to it.
#include <cstdio>
#include <fstream>

#include "tools/check/run_report.h"

namespace ffglcheck {

namespace {

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

// Writes the whole report in one pass, keys in a fixed order: verdict and counts, an error when
// the plugin never ran, the GL implementations, every group, the pictures, then the fuzz summary.
void writeJsonReport(const std::string& path, const Options& options, const RunOutcome& outcome,
                     const std::vector<GroupResult>& results) {
    std::ofstream json(path);
    // Precedence: a missing GL context outranks an unloadable plugin, which outranks the exit
    // code; only exit code 1 reads "fail", so any other code with neither message reads "pass".
    const char* result = !outcome.noContext.empty() ? "no-gl-context" : !outcome.unloadable.empty() ? "unloadable"
                         : outcome.exitCode == 1 ? "fail" : "pass";
    json << "{\n  \"tool\": \"ffgl-check\",\n  \"plugin\": " << jsonText(outcome.plugin)
         << ",\n  \"format\": " << jsonText(outcome.format) << ",\n  \"result\": " << jsonText(result) << ",\n  \"exitCode\": " << outcome.exitCode
         << ",\n  \"strict\": " << (options.strict ? "true" : "false") << ",\n  \"size\": [" << options.width << ", "
         << options.height << "],\n  \"frames\": " << options.frames << ",\n  \"passed\": " << outcome.passed
         << ",\n  \"failed\": " << outcome.failed << ",\n  \"warnings\": " << outcome.warned;
    // The error key is written only when one of the two messages is set, chosen with the same
    // precedence as "result".
    if (!outcome.noContext.empty()) json << ",\n  \"error\": " << jsonText("the host could not make a GL context: " + outcome.noContext);
    else if (!outcome.unloadable.empty()) json << ",\n  \"error\": " << jsonText(outcome.unloadable);
    json << ",\n  \"implementations\": [";
    for (std::size_t i = 0; i < outcome.implementations.size(); ++i) {
        const GlRun& run = outcome.implementations[i];
        // The comma goes before every element but the first, so the array has no trailing comma;
        // an empty problem or picture is written as JSON null rather than an empty string.
        json << (i ? "," : "") << "\n    {\"name\": " << jsonText(run.name) << ", \"renderer\": " << jsonText(run.renderer)
             << ", \"version\": " << jsonText(run.version) << ", \"skipped\": " << (run.skipped ? "true" : "false")
             << ", \"problem\": " << (run.problem.empty() ? "null" : jsonText(run.problem)) << ", \"passed\": " << run.passed
             << ", \"failed\": " << run.failed << ", \"warned\": " << run.warned
             << ", \"picture\": " << (run.picture.empty() ? "null" : jsonText(run.picture)) << "}";
    }
    json << "\n  ],\n  \"groups\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const GroupResult& r = results[i];
        // A group's "failed" and "warned" are the lengths of its finding lists, while "passed" is
        // the count the group carries.
        json << (i ? "," : "") << "\n    {\"name\": " << jsonText(r.name) << ", \"passed\": " << r.passed
             << ", \"failed\": " << r.failures.size() << ", \"warned\": " << r.warnings.size() << ", \"failures\": [";
        for (std::size_t f = 0; f < r.failures.size(); ++f) json << (f ? ", " : "") << jsonText(r.failures[f]);
        json << "], \"warnings\": [";
        for (std::size_t w = 0; w < r.warnings.size(); ++w) json << (w ? ", " : "") << jsonText(r.warnings[w]);
        json << "]}";
    }
    json << "\n  ],\n  \"picture\": " << (outcome.picture.empty() ? "null" : jsonText(outcome.picture)) << ",\n  \"profilePictures\": [";
    for (std::size_t i = 0; i < outcome.profilePictures.size(); ++i) json << (i ? ", " : "") << jsonText(outcome.profilePictures[i]);
    // The fuzz block echoes the options (seconds, hostile, seed) beside the outcome's counts of
    // sequences run and sequences failed.
    json << "],\n  \"fuzz\": {\"seconds\": " << options.fuzzSeconds << ", \"hostile\": "
         << (options.fuzzHostile ? "true" : "false") << ", \"seed\": " << options.seed
         << ", \"sequences\": " << outcome.fuzzSequences << ", \"failedSequences\": " << outcome.fuzzFailedSequences << "}\n}\n";
}

}  // namespace ffglcheck
