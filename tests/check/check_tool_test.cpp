// ffgl-check through the real binary: each fixture plugin carries one
// deliberate defect that the checker must name (and fail on, or warn about
// when it shows only outside the contract), the fixture without one passes
// --strict, plugins in the style of SDK-built ones pass with warnings and
// fail --strict, and a file that is no plugin or a host without a GL
// context gives exit code 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct CheckerRun {
    int exitCode = -1;
    std::string output;
};

CheckerRun runChecker(const std::string& arguments, const std::string& name) {
    const std::string log = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-" + name + ".txt";
    const std::string command = std::string(FFGL_CHECK_EXE) + " " + arguments + " > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    CheckerRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

std::string fixture(const std::string& defect) {
    if (defect.rfind("sdk_style_", 0) == 0) return std::string(FFGL_CHECK_FIXTURE_DIR) + "/" + defect + ".so";
    return std::string(FFGL_CHECK_FIXTURE_DIR) + "/fixture_" + defect + ".so";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct DefectCase {
    const char* defect;
    // Lines that must appear in the checker's output, each naming the defect.
    std::vector<std::string> named;
    // Texts that must not: findings the defect must not be taken for.
    std::vector<std::string> absent = {};
};

void PrintTo(const DefectCase& c, std::ostream* os) { *os << c.defect; }

class FixtureDefects : public ::testing::TestWithParam<DefectCase> {};

TEST_P(FixtureDefects, CheckerNamesTheDefectAndFails) {
    const DefectCase& c = GetParam();
    const std::string json = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-" + c.defect + ".json";
    const CheckerRun run = runChecker(fixture(c.defect) + " --size 64x36 --frames 3 --json " + json, c.defect);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const std::string& text : c.named) EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    for (const std::string& text : c.absent) EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    // A fault is reported on the call that made it; the state is put back,
    // so the plugin's own texture is never taken for the host's afterwards.
    const std::regex leftBound("texture ([0-9]+) left bound");
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), leftBound); it != std::sregex_iterator(); ++it)
        EXPECT_EQ(run.output.find("(or the host's " + (*it)[1].str() + ")"), std::string::npos) << run.output;
    std::ifstream report(json);
    std::stringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("\"result\": \"fail\""), std::string::npos) << text.str();
    // The report holds the same line, without the group prefix, as a JSON string.
    std::string line = c.named.front();
    if (line.rfind("FAIL ", 0) == 0) line = line.substr(line.find(": ") + 2);
    std::string escaped;
    for (char ch : line) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    EXPECT_NE(text.str().find(escaped), std::string::npos) << escaped << "\n" << text.str();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FixtureDefects,
    ::testing::Values(
        DefectCase{"texture_bound",
                   {"FAIL profile book: process OpenGL (code 17), frame 0 at 64x36 -> texture",
                    "left bound on unit 2 (GL_TEXTURE_2D); expected no texture bound on any unit"}},
        DefectCase{"viewport",
                   {"-> viewport (0, 0, 16, 16); expected the host's viewport (0, 0, 64, 36) restored"}},
        DefectCase{"leak", {"FAIL lifecycle: 3 instantiate/deinstantiate cycles (codes 18, 17, 19) -> GL objects alive "
                            "afterwards: 3 more textures (a leak)"}},
        DefectCase{"record_overflow",
                   {"parameter group (code 50) of parameter 0 \"Amount\" with maxToWrite 4 -> wrote 1 byte(s) past "
                    "the 4 allowed; expected at most maxToWrite bytes written"}},
        DefectCase{"bad_range",
                   {"FAIL description: parameter range (code 41) of parameter 0 \"Amount\" -> minimum 1, maximum 0; "
                    "expected a finite minimum below the maximum"}},
        DefectCase{"undrawn", {"FAIL profile book: process OpenGL (code 17), frame 0 at 64x36 -> the output framebuffer "
                               "left undrawn; expected the frame drawn into the host's framebuffer",
                               "FAIL picture: process OpenGL (code 17), 60 frames -> the output framebuffer never drawn"}},
        DefectCase{"gl_error", {"FAIL profile book: process OpenGL (code 17), frame 0 at 64x36 -> GL error "
                                "GL_INVALID_OPERATION left pending; expected no GL error made by the plugin"}},
        DefectCase{"option_event",
                   {"FAIL lifecycle: get parameter (code 9) of option parameter \"Mode\" after press event \"Flash\" "
                    "(code 8) -> 5, not among its option values; expected one of 0, 1"}},
        DefectCase{"text_overflow",
                   {"FAIL lifecycle: get parameter (code 9) of text parameter \"Label\" after a 600-byte ASCII text -> "
                    "a text of 511 bytes, the first 511 as set; expected the 600-byte ASCII text as set",
                    "after a 704-byte UTF-8 text -> a text of 511 bytes"}},
        DefectCase{"uninit",
                   {"FAIL memory: the same calls (instantiate, time, frames, get and display of every parameter) run "
                    "with the heap filled with byte 85 and then 51 -> the picture:",
                    "expected the same answers and picture (the plugin reads memory it never set)"}},
        DefectCase{"stale",
                   {"FAIL lifecycle: process OpenGL (code 17) on two fresh instances, the output cleared to two "
                    "colours -> 1152 of 2304 pixels still hold the host's clear colour (the frame does not draw over "
                    "them); expected every pixel of the output drawn"},
                   // Pixels left as the host cleared them are no picture that moved.
                   {"the wall clock"}},
        DefectCase{"raster_state",
                   {"FAIL profile book: process OpenGL (code 17), frame 0 at 64x36 -> polygon mode GL_LINE; expected "
                    "polygon mode GL_FILL",
                    "-> front face GL_CW; expected front face GL_CCW",
                    "-> depth write mask left off; expected depth writes on (the default)",
                    "-> depth function GL_GREATER; expected depth function GL_LESS",
                    "-> rasterizer discard left enabled; expected rasterizer discard disabled",
                    "-> primitive restart left enabled; expected primitive restart disabled",
                    "-> point size 4; expected point size 1 (the default)"}},
        // Moves the option off its list while drawing the frame after a press.
        DefectCase{"option_frame",
                   {"FAIL lifecycle: get parameter (code 9) of option parameter \"Mode\" after process OpenGL (code 17) "
                    "after press event \"Flash\" (code 8) -> 5, not among its option values; expected one of 0, 1"}}),
    [](const ::testing::TestParamInfo<DefectCase>& info) { return std::string(info.param.defect); });

// Findings that show only outside the contract: exit 0 with the warning
// named, counted in the report; --strict makes them failures.
struct WarningCase {
    const char* plugin;
    const char* checks;  // the groups to run (the warnings' own)
    std::vector<std::string> named;  // after "WARN " (or "FAIL " under --strict); "~" first: anywhere
    const char* more = "";  // further options
};

std::string expectedLine(const char* tag, const std::string& text) {
    return text.rfind("~", 0) == 0 ? text.substr(1) : tag + text;
}

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.plugin; }

class OutOfContractFindings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(OutOfContractFindings, WarnedAndFailedOnlyUnderStrict) {
    const WarningCase& c = GetParam();
    const std::string json = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-warn-" + c.plugin + ".json";
    const std::string args = fixture(c.plugin) + " --size 64x36 --frames 3 --checks " + c.checks + " " + c.more;
    const CheckerRun run = runChecker(args + " --json " + json, std::string("warn-") + c.plugin);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    for (const std::string& text : c.named)
        EXPECT_NE(run.output.find(expectedLine("WARN ", text)), std::string::npos) << text << "\n" << run.output;
    const std::string report = readFile(json);
    EXPECT_NE(report.find("\"result\": \"pass\""), std::string::npos) << report;
    EXPECT_EQ(report.find("\"warnings\": 0,"), std::string::npos) << "the warnings are counted\n" << report;

    const CheckerRun strict = runChecker(args + " --strict", std::string("strict-") + c.plugin);
    EXPECT_EQ(strict.exitCode, 1) << strict.output;
    for (const std::string& text : c.named)
        EXPECT_NE(strict.output.find(expectedLine("FAIL ", text)), std::string::npos) << text << "\n" << strict.output;
    // A group whose warnings became failures says so in its summary line.
    for (const std::string& text : c.named) {
        if (text.rfind("~", 0) == 0) continue;
        const std::string summary = "FAIL " + text.substr(0, text.find(": ")) + ": [0-9]+ checks passed";
        EXPECT_TRUE(std::regex_search(strict.output, std::regex("(^|\n)" + summary))) << summary << "\n" << strict.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutOfContractFindings,
    ::testing::Values(
        WarningCase{"null_crash", "bad-input",
                    {"bad input: null records on an instance: set beat info (code 38) with a null record -> crashed: "
                     "signal 11"}},
        WarningCase{"wall_clock", "lifecycle",
                    {"lifecycle: two fresh instances given host time 1.25 and the same input, 120 ms apart -> 2304 "
                     "pixels differ (the plugin follows the wall clock"}},
        // Trusts instance pointers and records, deletes its instance: every
        // bad-input case runs, each crash named on its own.
        WarningCase{"sdk_style_copy", "description,profiles,lifecycle,bad-input,picture",
                    {"bad input: null global records: parameter range (code 41) with a null record -> crashed: signal 11",
                     "bad input: a null instance pointer: process OpenGL (code 17) on a null instance -> crashed: signal 11",
                     "bad input: a deinstantiated instance pointer: process OpenGL (code 17) on a deinstantiated "
                     "instance -> 0 (success); expected 0xFFFFFFFF (fail)",
                     "bad input: an instance pointer the plugin never handed out: process OpenGL (code 17) on an "
                     "instance pointer the plugin never gave out",
                     "profiles compared: profile careless, first frame of a fresh instance at 64x36 ->",
                     "~under the careless host's habits: blending left on"}},
        // Says success to calls on instance pointers it refused: wrong
        // answers without a crash, found by a hostile sequence (seed 1's
        // deinstantiates a pointer never handed out).
        WarningCase{"false_success", "description",
                    {"fuzz: seed 1 step ",
                     "~: deinstantiate GL (code 19) on a pointer the plugin never handed out -> 0 (success); expected "
                     "0xFFFFFFFF (fail)"},
                    "--fuzz-hostile --fuzz 0.01 --seed 1"}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.plugin); });

// A mixer gets the two inputs it asks for, a source none and a bound
// framebuffer: neither draws a false alarm (nor does their option parameter,
// whose values 10, 20, 30 lie outside the {0, 1} range it answers).
TEST(PluginKinds, MixerAndSourceGetWhatTheyAskFor) {
    for (const char* kind : {"sdk_style_mixer", "sdk_style_source"}) {
        const CheckerRun run = runChecker(fixture(kind) + " --size 64x36 --frames 3 --fuzz 2", kind);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
        for (const char* group : {"profile book", "lifecycle", "picture", "fuzz"})
            EXPECT_NE(run.output.find(std::string("ok   ") + group + ":"), std::string::npos) << group << "\n" << run.output;
    }
}

TEST(FixtureWithoutDefect, PassesEveryCheck) {
    const std::string json = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-none.json";
    const CheckerRun run = runChecker(fixture("none") + " --size 64x36 --frames 3 --fuzz 3 --strict --json " + json, "none");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("PASS"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("WARN"), std::string::npos) << run.output;
    EXPECT_NE(readFile(json).find("\"warnings\": 0,"), std::string::npos);
    for (const char* group : {"description", "profile book", "profile wild", "profile resize", "profile careless",
                              "profiles compared", "lifecycle", "bad input", "picture", "memory", "fuzz"})
        EXPECT_NE(run.output.find(std::string("ok   ") + group + ":"), std::string::npos) << group << "\n" << run.output;
    std::ifstream png(std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/fixture_none.png", std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG") << "the picture is saved next to the report";
}

// --gl all: every implementation installed here runs the checks, each named
// in the text, the JSON and the JUnit report, and each picture is compared
// with llvmpipe's: a plugin with a path of its own for one driver fails.
TEST(CheckerGl, EachImplementationIsNamedEverywhereAndPicturesAreComparedAcrossThem) {
    struct Row {
        const char* plugin;
        int exitCode;
        const char* agreement;  // the agreement group's line
    };
    for (const Row& row : {Row{"none", 0, "ok   agreement with llvmpipe: "},
                           Row{"renderer", 1, "FAIL agreement with llvmpipe: the picture on softpipe against llvmpipe -> "}}) {
        SCOPED_TRACE(row.plugin);
        const std::string out = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-gl-" + row.plugin;
        const CheckerRun run = runChecker(fixture(row.plugin) + " --gl all --checks description,picture --size 32x18 --json " +
                                              out + ".json --junit " + out + ".xml",
                                          std::string("gl-") + row.plugin);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
        EXPECT_NE(run.output.find(row.agreement), std::string::npos) << run.output;
        const std::string json = readFile(out + ".json");
        const std::string junit = readFile(out + ".xml");
        for (const char* name : {"llvmpipe", "softpipe", "zink", "virgl"}) {
            const std::string skipped = std::string("ffgl-check: on ") + name + ": skipped, ";
            if (run.output.find(skipped) != std::string::npos) {
                EXPECT_NE(json.find(std::string("{\"name\": \"") + name + "\", \"renderer\": \"\", \"version\": \"\", \"skipped\": true"),
                          std::string::npos) << json;
                continue;
            }
            EXPECT_NE(run.output.find(std::string("ffgl-check: on ") + name + ": "), std::string::npos) << run.output;
            EXPECT_NE(run.output.find(std::string("ok   ") + name + ": picture: "), std::string::npos) << run.output;
            EXPECT_NE(json.find(std::string("{\"name\": \"") + name + "\", \"renderer\": \""), std::string::npos) << json;
            EXPECT_NE(json.find(std::string("\"name\": \"") + name + ": picture\""), std::string::npos) << json;
            EXPECT_NE(junit.find(std::string("<testsuite name=\"") + name + ": description\""), std::string::npos) << junit;
        }
        EXPECT_NE(junit.find(" on llvmpipe (llvmpipe"), std::string::npos) << junit;
    }
}

TEST(CheckerExitCodes, NotAPluginIsTwoAndBadUsageIsTwo) {
    const std::string notPlugin = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/not-a-plugin.so";
    std::ofstream(notPlugin) << "not a library";
    const CheckerRun unloadable = runChecker(notPlugin, "not-a-plugin");
    EXPECT_EQ(unloadable.exitCode, 2) << unloadable.output;
    EXPECT_NE(unloadable.output.find("cannot load"), std::string::npos) << unloadable.output;
    EXPECT_EQ(runChecker(std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/missing.so", "missing").exitCode, 2);
    EXPECT_EQ(runChecker(fixture("none") + " --size 0x0", "bad-size").exitCode, 2);
    EXPECT_EQ(runChecker(fixture("none") + " --profile nonsense", "bad-profile").exitCode, 2);
}

// A mixer that answers fail when asked for its minimum inputs still gets
// two: with one it would refuse every frame.
TEST(PluginKinds, MixerThatDoesNotSayItsMinimumGetsTwoInputs) {
    const CheckerRun run = runChecker(
        fixture("sdk_style_mixer_unsaid") + " --size 64x36 --frames 3 --checks profiles,lifecycle,picture", "mixer-unsaid");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    for (const char* group : {"profile book", "profile resize", "lifecycle", "picture"})
        EXPECT_NE(run.output.find(std::string("ok   ") + group + ":"), std::string::npos) << group << "\n" << run.output;
}

// A mixer of more inputs than the checker gives is refused up front.
TEST(PluginKinds, TooManyInputsIsTwoAndSaysSo) {
    const CheckerRun run = runChecker(fixture("sdk_style_wide_mixer") + " --size 64x36", "wide-mixer");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("cannot check"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("it asks for at least 9 inputs; ffgl-check gives at most 8"), std::string::npos) << run.output;
}

// No GL context (EGL finds no driver): exit 2, said as the host's failure,
// not as a plugin that cannot be loaded.
TEST(CheckerExitCodes, NoGlContextIsTwoAndSaysSo) {
    const std::string json = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-no-context.json";
    const std::string command = std::string("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json ") + FFGL_CHECK_EXE + " " +
                                fixture("none") + " --checks description --json " + json;
    const std::string log = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-no-context.txt";
    const int status = std::system((command + " > " + log + " 2>&1").c_str());
    const std::string output = readFile(log);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << output;
    EXPECT_NE(output.find("ffgl-check: the host could not make a GL context"), std::string::npos) << output;
    EXPECT_EQ(output.find("cannot load"), std::string::npos) << output;
    EXPECT_NE(readFile(json).find("\"result\": \"no-gl-context\""), std::string::npos) << readFile(json);
}

}  // namespace

namespace {

// A crash found by a hostile random sequence (a null record: a warning) is
// reported with its seed, step, target and record; the sequence goes on
// past it, and the seed replays it. One sequence (a run makes at least one,
// and a hundredth of a second leaves no time for another) from a seed whose
// sequence sends the null beat record, however busy the machine.
TEST(CheckerFuzz, CrashIsNamedWithItsSeedAndReplays) {
    const std::string args = fixture("null_crash") + " --size 64x36 --checks description --fuzz-hostile --fuzz 0.01 --seed ";
    const CheckerRun run = runChecker(args + "4", "fuzz-hostile");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("ok   description:"), std::string::npos) << "the other groups still ran\n" << run.output;
    const std::regex crash("WARN fuzz: seed ([0-9]+) step ([0-9]+): set beat info \\(code 38\\) on instance #[0-9]+ "
                           "with a null record[^\n]* -> crashed: signal 11");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.output, found, crash)) << run.output;
    const std::string seed = found[1], step = found[2];
    const CheckerRun again = runChecker(args + seed, "fuzz-replay");
    EXPECT_NE(again.output.find("WARN fuzz: seed " + seed + " step " + step + ": set beat info (code 38)"),
              std::string::npos)
        << again.output;
    // In-contract sequences (the default) make no such call.
    const CheckerRun busy = runChecker(fixture("null_crash") + " --size 64x36 --checks description --fuzz 1 --strict",
                                       "fuzz-in-contract");
    EXPECT_EQ(busy.exitCode, 0) << busy.output;
}

}  // namespace
