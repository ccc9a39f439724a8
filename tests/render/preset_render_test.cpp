// caldrift-render --preset through the real binary, with the pass-through
// test plugin: its "Gain" scales every pixel, so the output tells which
// value the plugin got.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "imageio/ffmpeg_pipe.h"
#include "imageio/png_io.h"

namespace fs = std::filesystem;

namespace {

// Exit status and standard error of one renderer run; the status stays -1 until wait() fills it
// in.
struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the built renderer binary with args and keeps only its exit status and error text. Standard
// output is read to the end and dropped before waiting, so the child cannot stall on a full pipe
// while wait() runs.
Outcome render(const std::vector<std::string>& args) {
    imageio::ChildProcess process;
    process.start(CALDRIFT_RENDER_EXE, args, false, true);
    process.readAll();
    Outcome r;
    r.status = process.wait();
    r.err = process.errorOutput();
    return r;
}

struct Folder {
    std::string path;
    Folder() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // array and not a string literal; the destructor removes the whole tree.
        char name[] = "/tmp/caldrift-preset-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Renders one frame of an opaque (200, 100, 50) picture; the output's
// centre pixel, or -1s when there is no output.
std::vector<int> renderedColour(const Folder& dir, const std::vector<std::string>& extra, Outcome& run) {
    fxhost::Image picture;
    picture.width = 32;
    picture.height = 18;
    // Every pixel is (200, 100, 50, 255), so the centre pixel alone shows the gain the plugin got:
    // at Gain 0.5 it reads (100, 50, 25).
    for (int i = 0; i < picture.width * picture.height; ++i) picture.rgba.insert(picture.rgba.end(), {200, 100, 50, 255});
    imageio::writePng(dir / "in.png", picture);
    // The previous output is removed first so that a run that writes nothing is seen as missing
    // output, not as a stale picture from an earlier call.
    fs::remove(dir / "out.png");
    std::vector<std::string> args = {dir / "in.png", "-o", dir / "out.png", "--plugin", CALDRIFT_PASSTHROUGH_PLUGIN};
    args.insert(args.end(), extra.begin(), extra.end());
    run = render(args);
    if (!fs::exists(dir / "out.png")) return {-1, -1, -1};
    const fxhost::Image out = imageio::readPng(dir / "out.png");
    // (16, 9) is the centre of the 32x18 picture.
    const std::uint8_t* p = out.pixel(16, 9);
    return {p[0], p[1], p[2]};
}

TEST(RenderPreset, ValuesComeFromThePresetAndSetOverridesThem) {
    Folder dir;
    writeText(dir / "half.json",
              R"({"format": "caldrift-preset", "version": 1, "plugin": {"name": "Passthrough", "id": "QZPT"},
                  "parameters": {"Gain": 0.5, "Mode": "Copy"}})");
    // The second render puts --set Gain=1.5 ahead of --preset and still wins over the preset's
    // 0.5: 200 × 1.5 = 300 is held at the alpha of 1.0 by the shader, so red reads 255, then 150
    // and 75.
    Outcome run;
    EXPECT_EQ(renderedColour(dir, {"--preset", dir / "half.json"}, run), (std::vector<int>{100, 50, 25})) << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");  // the plugin's own preset: nothing to say
    // --set comes after the preset, whatever the order on the line.
    EXPECT_EQ(renderedColour(dir, {"--set", "Gain=1.5", "--preset", dir / "half.json"}, run),
              (std::vector<int>{255, 150, 75}))
        << run.err;
}

TEST(RenderPreset, AnotherPluginsPresetIsNamedAndWhatMatchesIsUsed) {
    Folder dir;
    writeText(dir / "fire.json", R"({"plugin": {"name": "ZEV FX Caldrift", "id": "QZCD"},
                                     "parameters": {"Style": "Blue Gas", "Gain": 0.5}})");
    Outcome run;
    // The preset names another plugin, yet its matching Gain 0.5 is still applied and halves the
    // pixel as before; the unmatched Style is skipped with a warning of its own.
    EXPECT_EQ(renderedColour(dir, {"--preset", dir / "fire.json"}, run), (std::vector<int>{100, 50, 25})) << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("caldrift-render: warning: preset '" + (dir / "fire.json") +
                           "' was saved for \"ZEV FX Caldrift\" (QZCD), not \"Passthrough\" (QZPT)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("caldrift-render: warning: unknown parameter \"Style\" skipped"), std::string::npos)
        << run.err;
}

TEST(RenderPreset, ABadPresetStopsTheRenderWithOneLineAndNoOutput) {
    Folder dir;
    // broken.json has a trailing comma, list.json is a JSON array rather than an object, and
    // missing.json is never written at all.
    writeText(dir / "broken.json", "{\"parameters\": {\"Gain\": 0.5,}}");
    writeText(dir / "list.json", "[0.5]");
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {dir / "broken.json", "preset '" + (dir / "broken.json") + "' is not valid JSON: parse error at line 1"},
        {dir / "list.json", "preset '" + (dir / "list.json") + "' is not a preset"},
        {dir / "missing.json", "cannot read preset '" + (dir / "missing.json") + "'"},
    };
    for (const auto& c : cases) {
        Outcome run;
        EXPECT_EQ(renderedColour(dir, {"--preset", c.file}, run), (std::vector<int>{-1, -1, -1})) << c.file;
        EXPECT_EQ(run.status, 1) << run.err;
        // rfind from position 0 can only match at the very start, so this requires the message to
        // open the error text; the newline count then requires it to be the only line.
        EXPECT_EQ(run.err.rfind("caldrift-render: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
