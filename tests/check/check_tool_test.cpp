// ffgl-check through the real binary: each fixture plugin carries one
// deliberate defect that the checker must name (and fail on), the fixture
// without one passes, and a file that is no plugin gives exit code 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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
    return std::string(FFGL_CHECK_FIXTURE_DIR) + "/fixture_" + defect + ".so";
}

struct DefectCase {
    const char* defect;
    // Lines that must appear in the checker's output, each naming the defect.
    std::vector<std::string> named;
};

void PrintTo(const DefectCase& c, std::ostream* os) { *os << c.defect; }

class FixtureDefects : public ::testing::TestWithParam<DefectCase> {};

TEST_P(FixtureDefects, CheckerNamesTheDefectAndFails) {
    const DefectCase& c = GetParam();
    const std::string json = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-" + c.defect + ".json";
    const CheckerRun run = runChecker(fixture(c.defect) + " --size 64x36 --frames 3 --json " + json, c.defect);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const std::string& text : c.named) EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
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
        DefectCase{"null_crash",
                   {"FAIL bad input: set beat info (code 38) with a null record -> crashed: signal 11"}},
        DefectCase{"undrawn", {"FAIL profile book: process OpenGL (code 17), frame 0 at 64x36 -> the output framebuffer "
                               "left undrawn; expected the frame drawn into the host's framebuffer",
                               "FAIL picture: process OpenGL (code 17), 60 frames -> the output framebuffer never drawn"}},
        DefectCase{"gl_error", {"FAIL profile book: process OpenGL (code 17), frame 0 at 64x36 -> GL error "
                                "GL_INVALID_OPERATION left pending; expected no GL error made by the plugin"}}),
    [](const ::testing::TestParamInfo<DefectCase>& info) { return std::string(info.param.defect); });

TEST(FixtureWithoutDefect, PassesEveryCheck) {
    const std::string json = std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/ffgl-check-none.json";
    const CheckerRun run = runChecker(fixture("none") + " --size 64x36 --frames 3 --fuzz 3 --json " + json, "none");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("PASS"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    for (const char* group : {"description", "profile book", "profile wild", "profile resize", "profile careless",
                              "profiles compared", "lifecycle", "bad input", "picture", "fuzz"})
        EXPECT_NE(run.output.find(std::string("ok   ") + group + ":"), std::string::npos) << group << "\n" << run.output;
    std::ifstream png(std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/fixture_none.png", std::ios::binary);
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG") << "the picture is saved next to the report";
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

}  // namespace

namespace {

// A crash found by a random sequence is reported with its seed and step, and
// the seed replays it.
TEST(CheckerFuzz, CrashIsNamedWithItsSeedAndReplays) {
    const CheckerRun run = runChecker(fixture("null_crash") + " --size 64x36 --checks description --fuzz 1 --seed 2",
                                      "fuzz-replay");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("FAIL fuzz: seed 2 step 13: set beat info (code 38) with a null record -> crashed: signal 11"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("ok   description:"), std::string::npos) << "the other groups still ran\n" << run.output;
}

}  // namespace
