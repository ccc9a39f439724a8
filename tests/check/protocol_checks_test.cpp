// ffgl-check's thumbnail, display-name and parameter-event checks, the
// careless host's GL-error verdict and the JUnit report, through the real
// binary: a fixture plugin per defect, each named by its check, the fixture
// without one passing --strict, and the JUnit file read back with libxml2
// against the JSON report's counts.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "support/straight_png.h"

namespace {

// Holds one run of the checker: the exit code is -1 when the process did not exit normally (for
// example, killed by a signal), and output holds stdout and stderr together as read back from the
// log file.
struct CheckerRun {
    int exitCode = -1;
    std::string output;
};

// Reads the whole file into a string through the stream buffer, so newlines and spacing are kept;
// a file that cannot be opened gives an empty string rather than an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file a test writes goes under the build's test output directory, so runs leave their logs
// and reports side by side for inspection.
std::string outputPath(const std::string& name) { return std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/" + name; }

// Runs the checker through the shell with stdout and stderr sent to a log named after the case, so
// parallel or repeated cases do not overwrite each other's output; std::system returns a wait
// status, which WIFEXITED and WEXITSTATUS turn into the process's exit code.
CheckerRun runChecker(const std::string& arguments, const std::string& name) {
    const std::string log = outputPath("ffgl-check-" + name + ".txt");
    const int status = std::system((std::string(FFGL_CHECK_EXE) + " " + arguments + " > " + log + " 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(log)};
}

// A fixture name such as "protocol_none" becomes that fixture's shared object under the fixture
// directory.
std::string fixture(const std::string& name) { return std::string(FFGL_CHECK_FIXTURE_DIR) + "/" + name + ".so"; }

// One row of the findings table: the fixture to load, the check groups to pass after --checks,
// whether the finding is a warning, and the report lines it must produce.
struct ProtocolCase {
    const char* plugin;  // a file in check-fixtures, without ".so"
    const char* checks;  // the groups to run
    bool warning;        // the finding's kind: a warning (exit 0, 1 under --strict) or a failure
    std::vector<std::string> named;  // lines after "FAIL " or "WARN "
};

// Tells GoogleTest to print a case by its plugin name in failure messages instead of dumping the
// struct's bytes.
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.plugin; }

class ProtocolFindings : public ::testing::TestWithParam<ProtocolCase> {};

// A failure must exit 1 and a warning 0. Every expected line must appear after its tag. A warning
// case is then run again with --strict, where the same lines must come back tagged FAIL and the
// exit code becomes 1.
TEST_P(ProtocolFindings, NamedByTheirCheckWithTheirKind) {
    const ProtocolCase& c = GetParam();
    // The size and frame count are fixed because the expected texts quote them, as in "frame 0 at
    // 64x36".
    const std::string args = fixture(c.plugin) + " --size 64x36 --frames 3 --checks " + c.checks;
    const CheckerRun run = runChecker(args, c.plugin);
    // The output is streamed into each expectation so that a failed check shows the checker's
    // whole report.
    EXPECT_EQ(run.exitCode, c.warning ? 0 : 1) << run.output;
    const std::string tag = c.warning ? "WARN " : "FAIL ";
    for (const std::string& text : c.named)
        EXPECT_NE(run.output.find(tag + text), std::string::npos) << tag << text << "\n" << run.output;
    // For a warning, no FAIL may appear anywhere in the normal run, so a warning that is also
    // reported as a failure is caught.
    if (c.warning) {
        EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
        // The strict run gets its own log name with a "strict-" prefix, so it does not replace the
        // first run's log.
        const CheckerRun strict = runChecker(args + " --strict", std::string("strict-") + c.plugin);
        EXPECT_EQ(strict.exitCode, 1) << strict.output;
        for (const std::string& text : c.named)
            EXPECT_NE(strict.output.find("FAIL " + text), std::string::npos) << text << "\n" << strict.output;
    }
}

// The name generator uses the plugin name as the test name, so each plugin may appear only once in
// this table, and its name must be a valid GoogleTest identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtocolFindings,
    ::testing::Values(
        ProtocolCase{"protocol_thumbnail_overflow", "thumbnail", false,
                     {"thumbnail: thumbnail (code 42) copy into the host's 192 bytes for 8x6 -> wrote 32 byte(s) past "
                      "the 192 bytes of width x height x 4; expected exactly width x height x 4 bytes written"}},
        // A size with no width or no height is no thumbnail (a plugin with
        // none answers fail); each side on its own.
        ProtocolCase{"protocol_thumbnail_no_width", "thumbnail", false,
                     {"thumbnail: thumbnail (code 42) with a null pixel pointer -> a size of 0x6; expected a width and "
                      "height from 1 to 4096"}},
        ProtocolCase{"protocol_thumbnail_no_height", "thumbnail", false,
                     {"thumbnail: thumbnail (code 42) with a null pixel pointer -> a size of 8x0; expected a width and "
                      "height from 1 to 4096"}},
        ProtocolCase{"protocol_thumbnail_null_crash", "thumbnail", true,
                     {"thumbnail: thumbnail (code 42) with a null record -> crashed: signal 11"}},
        ProtocolCase{"protocol_name_overflow", "display-names", false,
                     {"display names: parameter display name (code 51) of parameter 0 \"Amount\" with maxToWrite 6 (the "
                      "name's length) -> wrote 1 byte(s) past the 6 allowed; expected at most maxToWrite bytes written",
                      "display names: parameter display name (code 51) of parameter 0 \"Amount\" with maxToWrite 3 -> "
                      "wrote 4 byte(s) past the 3 allowed"}},
        ProtocolCase{"protocol_event_bad_param", "events", false,
                     {"parameter events: parameter events (code 46) after press event \"Flash\" (code 8) -> an event "
                      "for parameter 7 with flags 0x1, a parameter that does not exist; expected events for "
                      "parameters 0 to 2"}},
        // Parameter 3 of three: one past the last.
        ProtocolCase{"protocol_event_past_last", "events", false,
                     {"parameter events: parameter events (code 46) after press event \"Flash\" (code 8) -> an event "
                      "for parameter 3 with flags 0x1, a parameter that does not exist; expected events for "
                      "parameters 0 to 2"}},
        // Takes the one event the host has room for and forgets the other.
        ProtocolCase{"protocol_event_drop", "events", false,
                     {"parameter events: parameter events (code 46), the count after the host took 1 of 2 after press "
                      "event \"Flash\" (code 8) -> 0 pending; expected 1 (the events not taken stay pending)"}},
        ProtocolCase{"protocol_event_unknown_flag", "events", false,
                     {"parameter events: parameter events (code 46) after press event \"Flash\" (code 8) -> an event "
                      "for parameter 1 with flags 0x44 (parameter 1 \"Mode\"), unknown flag bits; expected only the "
                      "flags 0x1, 0x2, 0x4 and 0x8"}},
        ProtocolCase{"protocol_event_overflow", "events", false,
                     {"parameter events: parameter events (code 46) into the host's array of 1 after press event "
                      "\"Flash\" (code 8) -> wrote 16 byte(s) past the host's array of 1 events"}},
        ProtocolCase{"protocol_event_no_change", "events", true,
                     {"parameter events: parameter events (code 46) after press event \"Flash\" (code 8) -> a "
                      "value-changed event (flag 0x4) for parameter 0 \"Amount\" whose value is still \"0.5\" as at "
                      "the previous events query"}},
        ProtocolCase{"protocol_elements_on_slider", "events", true,
                     {"parameter events: parameter events (code 46) after press event \"Flash\" (code 8) -> an "
                      "option-elements event (flag 0x8) for parameter 0 \"Amount\", a standard parameter; expected "
                      "option-elements events only for option parameters"}},
        // "Amount of the effect" for "Amount": longer than 16 characters,
        // but only a name of 16 or more can have been cut by the host.
        ProtocolCase{"protocol_name_longer", "display-names", true,
                     {"display names: parameter display name (code 51) of parameter 0 \"Amount\" with maxToWrite 256 -> "
                      "\"Amount of the effect\", not the parameter's name \"Amount\", with no display-name event "
                      "(flag 0x2) on the events query after instantiation"}},
        ProtocolCase{"protocol_name_no_event", "display-names", true,
                     {"display names: parameter display name (code 51) of parameter 0 \"Amount\" after set option "
                      "parameter \"Mode\" to \"Fancy\" (code 8) -> \"Fancy Amount\", changed from \"Amount\" with no "
                      "display-name event (flag 0x2) on the events query after the frame"}},
        ProtocolCase{"protocol_option_unannounced", "events", true,
                     {"parameter events: get parameter (code 9) of option parameter \"Mode\" after press event "
                      "\"Flash\" (code 8) -> changed by the plugin from 0 to 1 with no value-changed event (flag 0x4)"}},
        // The same GL error, once only under the careless host's habits
        // (a warning naming the habit), once under every host (failures).
        ProtocolCase{"protocol_careless_upload", "profiles", true,
                     {"profile careless: process OpenGL (code 17), frame 0 at 64x36 -> GL error GL_INVALID_OPERATION "
                      "left pending (the careless host's stale GL_INVALID_ENUM was cleared just before the call, so "
                      "this one is the plugin's) only under the careless host's habit: a pixel-unpack buffer left "
                      "bound; expected no GL error"}},
        ProtocolCase{"protocol_upload_error", "profiles", false,
                     {"profile book: process OpenGL (code 17), frame 0 at 64x36 -> GL error GL_INVALID_OPERATION left "
                      "pending; expected no GL error made by the plugin",
                      "profile careless: process OpenGL (code 17), frame 0 at 64x36 -> GL error GL_INVALID_OPERATION "
                      "left pending (the careless host's stale GL_INVALID_ENUM was cleared just before the call, so "
                      "this one is the plugin's); expected no GL error made by the plugin"}},
        ProtocolCase{"fixture_careless_error", "profiles", true,
                     {"profile careless: process OpenGL (code 17), frame 0 at 64x36 -> GL error GL_INVALID_ENUM left "
                      "pending (the careless host's stale GL_INVALID_ENUM was cleared just before the call, so this "
                      "one is the plugin's) only under the careless host's habit: blending left on"}}),
    [](const ::testing::TestParamInfo<ProtocolCase>& info) { return std::string(info.param.plugin); });

// The plugin that answers all three codes correctly passes --strict, and
// its thumbnail comes out as the PNG it drew: red across, green down.
TEST(ProtocolWithoutDefect, PassesStrictAndWritesItsThumbnail) {
    // The thumbnail PNG is deleted first, so a file left by an earlier run cannot make the pixel
    // checks pass when the checker wrote nothing.
    const std::string png = outputPath("protocol_none-thumbnail.png");
    std::remove(png.c_str());
    // No --checks is given here, so the default groups run, and --strict makes any warning fail
    // the exit code.
    const CheckerRun run = runChecker(fixture("protocol_none") + " --size 64x36 --frames 3 --strict --thumbnail " + png,
                                      "protocol_none");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("WARN"), std::string::npos) << run.output;
    // Each group must report "ok" followed by three spaces and the group's label with a colon,
    // which is the layout the checker uses for a passing group.
    for (const char* group : {"thumbnail", "display names", "parameter events", "profile careless", "lifecycle"})
        EXPECT_NE(run.output.find(std::string("ok   ") + group + ":"), std::string::npos) << group << "\n" << run.output;
    // The thumbnail is read through the test support reader, which this loop indexes row by row
    // from the top: entry (y * 8 + x) * 4 is pixel x, y.
    const testsupport::StraightPicture thumb = testsupport::readStraightPng(png);
    ASSERT_EQ(thumb.width, 8);
    ASSERT_EQ(thumb.height, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const std::uint8_t* p = &thumb.rgba[static_cast<std::size_t>(y * 8 + x) * 4];
            // Red rises across the 8 columns as x * 255 / 7 with integer division: x = 0 gives 0,
            // x = 3 gives 109 and x = 7 gives 255.
            EXPECT_EQ(p[0], x * 255 / 7) << x << "," << y;
            // Green rises down the 6 rows as y * 255 / 5: y = 2 gives 102 and y = 5 gives 255.
            // Blue stays at 64 and alpha at 255 in every pixel.
            EXPECT_EQ(p[1], y * 255 / 5) << x << "," << y;
            EXPECT_EQ(p[2], 64);
            EXPECT_EQ(p[3], 255);
        }
}

// ---- the JUnit report against the JSON report ----

std::string attribute(xmlNode* node, const char* name) {
    // xmlGetProp returns a new copy that the caller must free, or null when the attribute is
    // absent; a missing attribute therefore reads as an empty string.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

// atol turns a missing or non-numeric attribute into 0, so a count that is absent compares as
// zero.
long number(xmlNode* node, const char* name) { return std::atol(attribute(node, name).c_str()); }

// libxml2 keeps whitespace text and comment nodes among an element's children, so a node counts
// only when it is an element with this exact name.
bool named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(node->name)) == name;
}

// Returns -1 when the key is missing. The pattern needs exactly one space after the colon, so
// "\"failed\": 2" gives 2. regex_search stops at the first match, which is why the report's own
// total must come before the groups.
long jsonCount(const std::string& json, const std::string& key) {
    std::smatch found;
    // The first occurrence is the report's own total (the groups come after).
    if (!std::regex_search(json, found, std::regex("\"" + key + "\": ([0-9]+)"))) return -1;
    return std::atol(found[1].str().c_str());
}

// One JUnit case: the fixture, its check groups, whether --strict is passed, and a piece of text
// that some failure or skipped message must contain.
struct JunitCase {
    const char* plugin;
    const char* checks;
    bool strict;
    const char* finding;  // a finding the report names
};

void PrintTo(const JunitCase& c, std::ostream* os) { *os << c.plugin << (c.strict ? " strict" : ""); }

class JunitReport : public ::testing::TestWithParam<JunitCase> {};

// The JSON report is the reference. Its totals give the expected exit code, and every count in the
// JUnit file, at the root and in each suite, must agree with them.
TEST_P(JunitReport, CountsMatchTheJsonReport) {
    const JunitCase& c = GetParam();
    const std::string name = std::string(c.plugin) + (c.strict ? "-strict" : "");
    const std::string xmlPath = outputPath("junit-" + name + ".xml"), jsonPath = outputPath("junit-" + name + ".json");
    const CheckerRun run = runChecker(fixture(c.plugin) + " --size 64x36 --frames 3 --checks " + c.checks +
                                          (c.strict ? " --strict" : "") + " --json " + jsonPath + " --junit " + xmlPath,
                                      "junit-" + name);
    const std::string json = readFile(jsonPath);
    const long passed = jsonCount(json, "passed"), failed = jsonCount(json, "failed"), warned = jsonCount(json, "warnings");
    // The case must have at least one passed check and at least one finding, or the comparisons
    // below would prove nothing.
    ASSERT_GE(passed, 1) << json;
    ASSERT_GE(failed + warned, 1) << "the case shows a finding\n" << json;
    // Exit 1 comes from any failure, or from any warning under --strict; otherwise the exit code
    // is 0.
    EXPECT_EQ(run.exitCode, failed > 0 || (c.strict && warned > 0) ? 1 : 0) << run.output;

    // XML_PARSE_NONET stops libxml2 from fetching anything over the network while it parses the
    // report.
    xmlDoc* doc = xmlReadFile(xmlPath.c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << "not well-formed XML: " << readFile(xmlPath);
    xmlNode* root = xmlDocGetRootElement(doc);
    ASSERT_TRUE(named(root, "testsuites"));
    // A warning is skipped when not strict and a failure under --strict. For example, failed 0 and
    // warned 1 gives failures 0 and skipped 1, and under --strict failures 1 and skipped 0.
    const long wantFailures = failed + (c.strict ? warned : 0), wantSkipped = c.strict ? 0 : warned;
    EXPECT_EQ(number(root, "failures"), wantFailures);
    EXPECT_EQ(number(root, "skipped"), wantSkipped);
    // These totals are summed over every suite and checked at the end against the root and the
    // JSON report.
    long suites = 0, cases = 0, failures = 0, skipped = 0, passedProperty = 0, testsAttribute = 0;
    bool findingNamed = false;
    for (xmlNode* suite = root->children; suite; suite = suite->next) {
        if (!named(suite, "testsuite")) continue;
        ++suites;
        testsAttribute += number(suite, "tests");
        long suiteCases = 0, suiteFailures = 0, suiteSkipped = 0;
        for (xmlNode* child = suite->children; child; child = child->next) {
            // The passed checks have no verdict elements of their own. They come through a
            // "passed" property, summed over all suites to match the JSON total.
            if (named(child, "properties"))
                for (xmlNode* p = child->children; p; p = p->next)
                    if (named(p, "property") && attribute(p, "name") == "passed") passedProperty += number(p, "value");
            if (!named(child, "testcase")) continue;
            ++cases;
            ++suiteCases;
            // A test case counts once for each failure or skipped child it has, and the finding
            // text is looked for in the message of either kind.
            for (xmlNode* verdict = child->children; verdict; verdict = verdict->next) {
                if (named(verdict, "failure")) ++suiteFailures;
                if (named(verdict, "skipped")) ++suiteSkipped;
                if ((named(verdict, "failure") || named(verdict, "skipped")) &&
                    attribute(verdict, "message").find(c.finding) != std::string::npos)
                    findingNamed = true;
            }
        }
        // Each suite's own tests, failures and skipped attributes must match what it contains, not
        // just the root's totals.
        EXPECT_EQ(number(suite, "tests"), suiteCases) << attribute(suite, "name");
        // A dashboard shows each suite by its own counts: under --strict
        // its warnings are among its failures.
        EXPECT_EQ(number(suite, "failures"), suiteFailures) << attribute(suite, "name");
        EXPECT_EQ(number(suite, "skipped"), suiteSkipped) << attribute(suite, "name");
        failures += suiteFailures;
        skipped += suiteSkipped;
        // Each suite is a group of the JSON report.
        EXPECT_NE(json.find("{\"name\": \"" + attribute(suite, "name") + "\""), std::string::npos) << attribute(suite, "name");
    }
    // The document is freed here because none of the remaining checks needs the tree.
    xmlFreeDoc(doc);
    EXPECT_EQ(failures, wantFailures);
    EXPECT_EQ(skipped, wantSkipped);
    EXPECT_EQ(passedProperty, passed);
    // One test case for each group's passed checks, one per finding.
    EXPECT_EQ(cases, suites + failed + warned);
    EXPECT_EQ(number(root, "tests"), cases);
    // The suites' tests attributes, added up, must also equal the number of test cases found.
    EXPECT_EQ(testsAttribute, cases);
    EXPECT_TRUE(findingNamed) << c.finding << "\n" << readFile(xmlPath);
}

// Test names add "_strict" for strict rows, so the two protocol_elements_on_slider rows get
// distinct names.
INSTANTIATE_TEST_SUITE_P(
    Table, JunitReport,
    ::testing::Values(
        JunitCase{"protocol_event_bad_param", "description,events", false, "an event for parameter 7 with flags 0x1"},
        JunitCase{"protocol_elements_on_slider", "events,thumbnail", false, "an option-elements event (flag 0x8)"},
        JunitCase{"protocol_elements_on_slider", "events,thumbnail", true, "an option-elements event (flag 0x8)"},
        // Warnings from many child processes, one per bad-input case.
        JunitCase{"sdk_style_copy", "bad-input", false, "crashed: signal 11"}),
    [](const ::testing::TestParamInfo<JunitCase>& info) {
        return std::string(info.param.plugin) + (info.param.strict ? "_strict" : "");
    });

// An unwritable report path must end with exit code 2 and a message, not with a report that is
// silently lost.
TEST(JunitReport, UnwritableFileIsExitTwoBeforeAnyCheck) {
    // A directory that cannot be made: its parent is a file.
    const std::string file = outputPath("junit-not-a-directory");
    // The temporary stream writes the file and closes it at the end of this statement, so the file
    // exists before the checker starts; a directory cannot then be created at that path.
    std::ofstream(file) << "a file";
    const CheckerRun run = runChecker(fixture("protocol_none") + " --junit " + file + "/report.xml", "junit-unwritable");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("cannot write the JUnit report"), std::string::npos) << run.output;
}

}  // namespace
