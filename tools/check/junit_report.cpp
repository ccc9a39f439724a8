// The JUnit XML report CI dashboards read.
#include <cstdio>
#include <fstream>

#include "tools/check/run_report.h"
#include "tools/check/supervisor_parts.h"

namespace ffglcheck {

namespace {

// Bytes of one valid UTF-8 sequence at `i` (0 when there is none).
std::size_t utf8Length(const std::string& s, std::size_t i) {
    // Bytes are read as unsigned so that 0x80 to 0xFF compare as large values in the tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4; a
    // continuation byte or 0xF8 and up gives 0. Example: 0xE2 >> 4 is 0xE, so 3.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the string is rejected.
    if (n == 0 || i + n > s.size()) return 0;
    std::uint32_t code = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
        // Each following byte must be 10xxxxxx; its low six bits are appended to the code point.
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // The smallest code point each length may carry: below it is an overlong form, e.g. C0 80
    // decodes to 0, under 0x80, and is rejected; surrogates, points past U+10FFFF, and U+FFFE and
    // U+FFFF are rejected too.
    static const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
        return 0;
    return n;
}

std::string attribute(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + xmlText(value) + "\"";
}

std::string number(const std::string& name, std::size_t value) { return attribute(name, std::to_string(value)); }

// The call a finding is about: the part before " -> ".
std::string callOf(const std::string& line) {
    // A finding with no arrow is used whole as the test case name.
    const auto arrow = line.find(" -> ");
    return arrow == std::string::npos ? line : line.substr(0, arrow);
}

}  // namespace

// Makes text fit for XML content and attributes: a byte that starts no valid UTF-8 sequence, any
// control byte other than tab and newline (carriage return included), and DEL are written as the
// four visible characters \xHH; markup characters become entities. Example: a lone 0xFF becomes
// \xFF.
std::string xmlText(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8Length(text, i);
        // A rejected byte advances the scan by one byte only, so the next byte is tested afresh as
        // a possible lead byte.
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
            ++i;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Appending n bytes copies a whole multibyte sequence at once.
        default: out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

bool writeJunit(const std::string& path, const std::string& plugin, bool strict, const std::vector<JunitGroup>& groups,
                std::string& error) {
    // Each group is one test for its passes plus one per finding; warnings count as failures under
    // strict and as skipped otherwise. Example: 2 failures and 3 warnings give 6 tests, and either
    // 5 failures and 0 skipped, or 2 failures and 3 skipped.
    std::size_t tests = 0, failed = 0, skipped = 0;
    for (const JunitGroup& g : groups) {
        tests += 1 + g.failures.size() + g.warnings.size();
        failed += g.failures.size() + (strict ? g.warnings.size() : 0);
        skipped += strict ? 0 : g.warnings.size();
    }
    // Binary mode keeps "\n" unchanged on every platform.
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        error = "cannot write '" + path + "'";
        return false;
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" << attribute("name", "ffgl-check " + plugin)
        << number("tests", tests) << number("failures", failed) << number("errors", 0) << number("skipped", skipped)
        << ">\n";
    for (const JunitGroup& g : groups) {
        const std::string classname = "ffgl-check." + g.name;
        const std::size_t groupFailed = g.failures.size() + (strict ? g.warnings.size() : 0);
        out << "  <testsuite" << attribute("name", g.name) << number("tests", 1 + g.failures.size() + g.warnings.size())
            << number("failures", groupFailed) << number("errors", 0)
            << number("skipped", strict ? 0 : g.warnings.size()) << ">\n";
        // The properties carry the raw counts whatever strict says.
        out << "    <properties>" << "<property name=\"passed\"" << number("value", static_cast<std::size_t>(g.passed))
            << "/><property name=\"failed\"" << number("value", g.failures.size())
            << "/><property name=\"warnings\"" << number("value", g.warnings.size()) << "/></properties>\n";
        // All of a group's passed checks collapse into a single test case named by their count.
        out << "    <testcase" << attribute("classname", classname)
            << attribute("name", std::to_string(g.passed) + " checks passed") << "/>\n";
        // The test case is named by the call part of the finding; the full line goes in the
        // message and the body.
        for (const std::string& f : g.failures)
            out << "    <testcase" << attribute("classname", classname) << attribute("name", callOf(f)) << ">\n"
                << "      <failure" << attribute("type", "failure") << attribute("message", f) << ">" << xmlText(f)
                << "</failure>\n    </testcase>\n";
        for (const std::string& w : g.warnings) {
            out << "    <testcase" << attribute("classname", classname) << attribute("name", callOf(w)) << ">\n";
            if (strict)
                out << "      <failure" << attribute("type", "warning") << attribute("message", "warning (--strict): " + w)
                    << ">" << xmlText(w) << "</failure>\n";
            else
                out << "      <skipped" << attribute("message", "warning: " + w) << "/>\n";
            out << "    </testcase>\n";
        }
        out << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
    // Flushing before the final check lets a write error that surfaces only on flush still be
    // reported.
    out.flush();
    if (!out) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

void writeJunitReport(const std::string& path, const Options& options, const RunOutcome& outcome,
                      const std::vector<GroupResult>& results) {
    std::vector<JunitGroup> groups;
    for (const GroupResult& r : results) groups.push_back({r.name, r.passed, r.failures, r.warnings});
    // A run whose plugin never ran gets an extra "load" group with no passes and one failure, so
    // the report shows a failing test; the GL context message is used when set, otherwise the
    // unloadable one.
    if (!outcome.noContext.empty() || !outcome.unloadable.empty())
        groups.push_back({"load", 0, {"loading the plugin -> " + (outcome.noContext.empty() ? outcome.unloadable : "no GL context: " + outcome.noContext) +
                                      "; expected a plugin the host can load"}, {}});
    std::string error;
    // A write failure is only printed to stderr; the run's result is not changed by it.
    if (!writeJunit(path, outcome.plugin + " (" + outcome.format + ") on " + glRunsText(outcome), options.strict, groups,
                    error))
        std::fprintf(stderr, "ffgl-check: %s\n", error.c_str());
}

}  // namespace ffglcheck
