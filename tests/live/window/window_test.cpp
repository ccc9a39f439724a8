// caldrift-live as a person meets it: the real program in a real window
// under Xvfb (OpenGL 4.x core from llvmpipe through GLX), driven by its
// scripted mode. Screenshots go to the test-output folder to be looked at.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/gl_implementation.h"
#include "host/host.h"
#include "imageio/ffmpeg_pipe.h"
#include "imageio/png_io.h"
#include "live_driver.h"

namespace {

// Counts pixels of the window's output rectangle (from the report) that
// pass a test; the screenshot's rows are bottom-up, the rectangle top-down.
template <typename Test>
long countInOutput(const fxhost::Image& shot, const Json& report, Test test) {
    // The rectangle is read from the panel report as x, y, width and height in window pixels,
    // counted from the top-left corner.
    const Json& r = report["output_rect"];
    const int x0 = r["x"], y0 = r["y"], w = r["width"], h = r["height"];
    long n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            // Rows are flipped because the screenshot stores the bottom row first: with a height
            // of 640, rectangle row 0 is image row 639.
            const std::uint8_t* p = shot.pixel(x, shot.height - 1 - y);
            n += test(p[0], p[1], p[2]) ? 1 : 0;
        }
    return n;
}

// Each side is cast to long before multiplying, so the product is not an int multiplication. It is
// the denominator for the percentage thresholds the tests apply to the counts from countInOutput.
long outputArea(const Json& report) {
    return static_cast<long>(report["output_rect"]["width"]) * static_cast<long>(report["output_rect"]["height"]);
}

// Flame colours: bright, red well above blue. The demo scene under the
// default "Black & White" background is grey, its lamp white.
bool warm(int r, int g, int b) { return r >= 190 && g >= 50 && r - b >= 90; }

// Frames in a video file, counted by decoding every one.
long decodedFrames(const std::string& path) {
    // ffprobe's -count_frames decodes the whole first video stream, so nb_read_frames is the real
    // number of frames and not the count the container header claims.
    imageio::ChildProcess probe;
    probe.start(imageio::findExecutable("ffprobe"),
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_frames,pix_fmt", "-of", "default=noprint_wrappers=1", path},
                false, true);
    const std::string text = probe.readAll();
    // A failed probe gives -1, so a missing or broken file never equals an expected count.
    if (probe.wait() != 0) return -1;
    const std::size_t at = text.find("nb_read_frames=");
    // The 15 skips the length of "nb_read_frames=". atol stops at the newline after the digits,
    // and the result is -1 when the key is absent.
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 15);
}

// Returns the pixel format name of the first video stream. The csv=p=0 output is the bare value,
// with trailing newline and carriage return removed.
std::string pixelFormat(const std::string& path) {
    imageio::ChildProcess probe;
    probe.start(imageio::findExecutable("ffprobe"),
                {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0", path},
                false, true);
    std::string text = probe.readAll();
    // The exit status is not checked, so a failed probe yields whatever text was read, possibly
    // empty.
    probe.wait();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Searches every section's widgets in order and returns the first whose label matches exactly, or
// nullptr when none does.
const Json* widget(const Json& report, const std::string& label) {
    for (const Json& section : report["sections"])
        for (const Json& w : section["widgets"])
            if (w["label"] == label) return &w;
    return nullptr;
}

// rfind(prefix, 0) == 0 is a starts-with test, so "BPM" matches any host panel line that begins
// with BPM, whatever follows.
bool hostShows(const Json& report, const std::string& prefix) {
    for (const Json& label : report["host"])
        if (label.get<std::string>().rfind(prefix, 0) == 0) return true;
    return false;
}

// Every bad start must exit with its status and write exactly one stderr line, beginning
// "caldrift-live: " and then the expected message.
TEST(LiveErrors, EachBadStartGivesOneClearLineAndItsExitCode) {
    REQUIRE_LIVE();
    Folder dir;
    // The preset file is cut off before its closing brace, so it fails to parse.
    std::ofstream(dir / "bad.json") << "{\"parameters\": 1";
    const struct {
        std::vector<std::string> args;
        bool window;  // the failure comes after the window opened
        int status;
        std::string message;
    } cases[] = {
        {{"--frames", "0"}, false, 2, "--frames: '0' is not a whole number from 1"},
        {{"--screenshot", "a.png"}, false, 2, "--screenshot, --panel-report and --at belong to a scripted run"},
        {{"--frames", "5", "--at", "3:set:Nope=1"}, false, 1, "--at 3:set:Nope=1: unknown parameter 'Nope'"},
        {{"--frames", "5", "--at", "3:press:Style"}, false, 1, "--at 3:press:Style: 'Style' is not an event parameter"},
        {{dir / "missing.mp4"}, false, 1, "cannot read input '" + (dir / "missing.mp4") + "': No such file"},
        {{"--frames", "1"}, false, 1, "cannot open a window: "},  // no DISPLAY
        {{"--frames", "2", "--preset", dir / "bad.json"}, true, 1, "preset '" + (dir / "bad.json") + "' is not valid JSON"},
        {{"--frames", "2", "--set", "Style=Lava"}, true, 1, "--set Style=Lava: parameter 'Style' does not take 'Lava'"},
        {{"--frames", "2", "--modulate", "level:Style:1"}, true, 1,
         "--modulate level:Style: \"Style\" is an option parameter: only ranges and events follow the sound"},
        {{"--modulate", "treble:Wind:1"}, false, 2, "--modulate: 'treble' is not a sound source"},
        {{"--osc", "http"}, false, 2, "--osc: 'http' is not a UDP port"},
    };
    // Cases that fail before any window opens run without DISPLAY. Because they still get their
    // own message, the argument error is caught before a window is needed, and not hidden behind
    // "cannot open a window".
    for (const auto& c : cases) {
        Outcome o;
        if (c.window) {
            o = live(c.args);
        } else {
            // env -u DISPLAY removes the variable from the child's environment and then runs kLive
            // with the case's arguments.
            std::vector<std::string> args = {"-u", "DISPLAY", kLive};
            args.insert(args.end(), c.args.begin(), c.args.end());
            imageio::ChildProcess process;
            process.start("/usr/bin/env", args, false, true);
            // Standard output is drained before waiting, and then stderr is read for the message.
            process.readAll();
            o.status = process.wait();
            o.err = process.errorOutput();
        }
        EXPECT_EQ(o.status, c.status) << o.err;
        // The message must sit at the very start of stderr, after the program-name prefix.
        EXPECT_EQ(o.err.rfind("caldrift-live: " + c.message, 0), 0u) << o.err;
        // Exactly one newline means the whole failure is a single line, with no usage text or
        // extra warnings.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

// Two scripted runs are made: 40 frames to let the fire grow, and 1 frame as a baseline before any
// flame shows.
TEST(LiveWindow, PanelShowsTheTwentyParametersByGroupAndTheOutputShowsFire) {
    REQUIRE_LIVE();
    Folder dir;
    // The effect renders at 320x180 inside a 1024x640 window, so the output rectangle is scaled up
    // to fit beside the panel.
    const std::vector<std::string> common = {"--size", "320x180", "--window", "1024x640"};
    // Each run gets the shared size and window options, followed by its own extra arguments.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const Outcome burning = live(with({"--frames", "40", "--screenshot", dir / "fire.png", "--panel-report",
                                       dir / "fire.json"}));
    ASSERT_EQ(burning.status, 0) << burning.err;
    const Outcome first = live(with({"--frames", "1", "--screenshot", dir / "first.png", "--panel-report",
                                     dir / "first.json"}));
    ASSERT_EQ(first.status, 0) << first.err;
    keepForViewing(dir / "fire.png", "live_window_fire.png");
    keepForViewing(dir / "first.png", "live_window_first_frame.png");

    // Only the 40-frame report is checked for layout. The first-frame report is used only for its
    // output rectangle.
    const Json report = readJson(dir / "fire.json");
    EXPECT_EQ(report["window"]["width"], 1024);
    EXPECT_EQ(report["window"]["height"], 640);
    // Sections and widgets are compared by index, so both the group order and the order within
    // each group are part of the expectation.
    const struct {
        const char* group;
        std::vector<std::pair<const char*, const char*>> widgets;  // label, kind
    } expected[] = {
        {"Fire",
         {{"Style", "combo"}, {"Source Mode", "combo"}, {"Threshold", "slider"}, {"Emission", "slider"},
          {"Flame Height", "slider"}, {"Turbulence", "slider"}, {"Swirl", "slider"}, {"Flame Detail", "slider"},
          {"Speed", "slider"}, {"Wind", "slider"}}},
        {"Sparks & Glow",
         {{"Sparks", "slider"}, {"Spark Size", "slider"}, {"Smoke", "slider"}, {"Glow", "slider"},
          {"Heat Haze", "slider"}, {"Intensity", "slider"}}},
        {"Output", {{"Background", "combo"}, {"Quality", "combo"}, {"Burst", "button"}, {"Clear Fire", "button"}}},
    };
    // Three groups in all. Twenty widgets follow from the table: ten in Fire, six in Sparks & Glow
    // and four in Output.
    ASSERT_EQ(report["sections"].size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
        const Json& section = report["sections"][s];
        EXPECT_EQ(section["title"], expected[s].group);
        ASSERT_EQ(section["widgets"].size(), expected[s].widgets.size()) << expected[s].group;
        for (std::size_t i = 0; i < expected[s].widgets.size(); ++i) {
            const Json& w = section["widgets"][i];
            EXPECT_EQ(w["label"], expected[s].widgets[i].first);
            EXPECT_EQ(w["kind"], expected[s].widgets[i].second) << w["label"];
            // "visible" false would mean the widget is outside the panel's drawn area in this
            // window size.
            EXPECT_TRUE(w["visible"].get<bool>()) << w["label"] << " is off the panel";
        }
    }
    // Values in their own units, with the plugin's display text.
    EXPECT_FLOAT_EQ(widget(report, "Threshold")->at("value").get<float>(), 0.65f);
    // The display text is checked apart from the value, because it is the string the plugin
    // formats for the value.
    EXPECT_EQ(widget(report, "Threshold")->at("display"), "0.65");
    EXPECT_EQ(widget(report, "Background")->at("value"), "Black & White");
    EXPECT_EQ(widget(report, "Style")->at("value"), "Classic Fire");
    // Host panel: tempo, rate and renderer, and every key in the help.
    EXPECT_TRUE(hostShows(report, "Frame ")) << report["host"];
    EXPECT_TRUE(hostShows(report, "GL: " + report["renderer"].get<std::string>()));
    EXPECT_FALSE(report["renderer"].get<std::string>().empty());
    // Each help and button line only needs to start some host panel entry.
    for (const char* line : {"BPM", "Tap", "Save preset", "Load preset", "Record (R)", "Screenshot (S)",
                             "Fullscreen (F)", "Keys", "Space  pause / play", "F  fullscreen output",
                             "Esc  leave fullscreen", "S  screenshot (PNG)", "R  record / stop", "B  \"Burst\"",
                             "C  \"Clear Fire\""})
        EXPECT_TRUE(hostShows(report, line)) << line;

    // Fire in the output rectangle after 40 frames, none on the first.
    const fxhost::Image fire = imageio::readPng(dir / "fire.png");
    // The screenshot covers the whole window, not just the output.
    ASSERT_EQ(fire.width, 1024);
    ASSERT_EQ(fire.height, 640);
    const long area = outputArea(report);
    // The rectangle must be larger than the 320x180 render, so the picture was scaled up and not
    // drawn at native size.
    ASSERT_GT(area, 320L * 180L);
    const long burningPixels = countInOutput(fire, report, warm);
    const long firstPixels = countInOutput(imageio::readPng(dir / "first.png"), readJson(dir / "first.json"), warm);
    // With an area of 600000, for example, more than 12000 warm pixels (2%) are needed after 40
    // frames, and fewer than 600 (0.1%) on the first frame.
    EXPECT_GT(burningPixels, area / 50) << "warm pixels: " << burningPixels << " of " << area;
    EXPECT_LT(firstPixels, area / 1000) << "warm pixels on the first frame: " << firstPixels;
    // The panel is not part of the picture: left of the rectangle stays UI.
    const long panelWarm = [&] {
        long n = 0;
        for (int y = 0; y < fire.height; ++y)
            for (int x = 0; x < static_cast<int>(report["output_rect"]["x"]) - 2; ++x) {
                const std::uint8_t* p = fire.pixel(x, y);
                n += warm(p[0], p[1], p[2]);
            }
        return n;
    }();
    EXPECT_EQ(panelWarm, 0);
}

// --gl: the window's GL comes from the implementation named (chosen before
// GLFW loads GLX), as the panel's renderer says, and the output is drawn.
TEST(LiveWindow, EachGlImplementationByNameDrawsTheWindow) {
    // Each named GL implementation gets a short run, and the renderer the panel reports must start
    // with the expected prefix.
    REQUIRE_LIVE();
    Folder dir;
    // Pairs of --gl name and expected renderer prefix. For zink and virgl the prefix ends in " (",
    // so the renderer name is followed by the driver in parentheses.
    const std::pair<const char*, const char*> rows[] = {
        {"llvmpipe", "llvmpipe"}, {"zink", "zink ("}, {"softpipe", "softpipe"}, {"virgl", "virgl ("}};
    for (const auto& [name, renderer] : rows) {
        SCOPED_TRACE(name);
        // An implementation that glImplementationMissing reports (a non-empty answer) is skipped
        // and not failed.
        if (!fxhost::glImplementationMissing(name).empty()) continue;  // its package is not installed
        const std::string json = dir / (std::string(name) + ".json");
        const std::string shot = dir / (std::string(name) + ".png");
        // Tiny sizes and three frames keep the run short on slow software renderers.
        const Outcome o = live({"--gl", name, "--size", "64x36", "--window", "640x400", "--frames", "3",
                                "--screenshot", shot, "--panel-report", json});
        ASSERT_EQ(o.status, 0) << o.err;
        const Json report = readJson(json);
        EXPECT_EQ(report["renderer"].get<std::string>().rfind(renderer, 0), 0u) << report["renderer"];
        keepForViewing(shot, std::string("live_window_gl_") + name + ".png");
        const fxhost::Image picture = imageio::readPng(shot);
        // The output was drawn: the night scene's dark and the moon's and the fire's bright.
        EXPECT_GT(countInOutput(picture, report, [](int r, int g, int b) { return std::max({r, g, b}) < 40; }), 0);
        EXPECT_GT(countInOutput(picture, report, [](int r, int g, int b) { return std::min({r, g, b}) > 200; }), 0);
    }
    // An unknown name is a usage error, status 2. The message only has to appear somewhere in
    // stderr.
    const Outcome unknown = live({"--gl", "metal", "--frames", "1"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--gl: 'metal' is not a GL implementation"), std::string::npos) << unknown.err;
}

// The script runs, frame by frame: set Style and Threshold, save, reset all, load the save back,
// set Wind to 0.5, try a broken file, press Burst, load another plugin's preset (Wind -0.25,
// Density unknown), then set Flame Detail and reset it to 0.8, and set 90 BPM.
TEST(LiveWindow, ScriptedActionsDriveParametersAndPresetsAndTheRendererRepeatsTheLook) {
    REQUIRE_LIVE();
    Folder dir;
    // The trailing comma makes this invalid JSON, so loading it must leave every value as it was.
    std::ofstream(dir / "bad.json") << "{\"parameters\": {\"Wind\": 1,}";
    // A preset stamped with a different plugin name and id. Its Wind is applied, and Density,
    // which this plugin lacks, is skipped.
    std::ofstream(dir / "other.json")
        << R"({"plugin": {"name": "Other Smoke", "id": "OTHS"}, "parameters": {"Wind": -0.25, "Density": 1}})";
    const Outcome run = live({"--size", "160x90", "--window", "900x640", "--frames", "12", "--panel-report",
                              dir / "report.json", "--at", "1:set:Style=Blue Gas", "--at", "1:set:Threshold=0.3",
                              "--at", "2:save:" + (dir / "look.json"), "--at", "3:reset-all", "--at",
                              "4:load:" + (dir / "look.json"), "--at", "5:set:Wind=0.5", "--at",
                              "6:load:" + (dir / "bad.json"), "--at", "7:press:Burst", "--at",
                              "8:load:" + (dir / "other.json"), "--at", "9:reset:Flame Detail", "--at",
                              "9:set:Flame Detail=0.1", "--at", "10:reset:Flame Detail", "--at", "10:bpm:90"});
    // Warnings about the bad and foreign presets are not failures, so the run still exits 0.
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = readJson(dir / "report.json");
    // Style survives only because the frame-4 load restored what the frame-3 reset-all cleared.
    EXPECT_EQ(widget(report, "Style")->at("value"), "Blue Gas");                     // set, saved, reset, loaded
    EXPECT_FLOAT_EQ(widget(report, "Threshold")->at("value").get<float>(), 0.3f);
    EXPECT_FLOAT_EQ(widget(report, "Wind")->at("value").get<float>(), -0.25f);       // from the other plugin's preset
    // The second reset undoes the frame-9 set, so Flame Detail is back at its default of 0.8.
    EXPECT_FLOAT_EQ(widget(report, "Flame Detail")->at("value").get<float>(), 0.8f);  // reset to its default
    EXPECT_EQ(report["bpm"], 90.0);

    // The saved file holds every value but the events, by name and text.
    const Json look = readJson(dir / "look.json");
    // The saved preset names this plugin, so loading it elsewhere can detect a mismatch as the
    // other.json case does.
    EXPECT_EQ(look["plugin"]["name"], "ZEV FX Caldrift");
    EXPECT_EQ(look["plugin"]["id"], "QZCD");
    EXPECT_EQ(look["parameters"]["Style"], "Blue Gas");
    EXPECT_EQ(look["parameters"]["Background"], "Black & White");
    EXPECT_DOUBLE_EQ(look["parameters"]["Threshold"].get<double>(), 0.3);
    // 18 values: the 20 parameters less the two buttons, Burst and Clear Fire, which are events
    // with no stored value.
    EXPECT_EQ(look["parameters"].size(), 18u);
    EXPECT_FALSE(look["parameters"].contains("Burst"));

    // What the person was told: the bad file changed nothing (Wind stayed
    // 0.5 until the next load), the other plugin's preset was named.
    for (const std::string& line : std::vector<std::string>{
             "caldrift-live: saved preset '" + (dir / "look.json") + "'",
          "caldrift-live: loaded preset '" + (dir / "look.json") + "': 18 values",
          "caldrift-live: preset '" + (dir / "bad.json") + "' is not valid JSON",
          "; nothing changed",
          "was saved for \"Other Smoke\" (OTHS), not \"ZEV FX Caldrift\" (QZCD)",
          "unknown parameter \"Density\" skipped"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;

    // caldrift-render --preset renders exactly the look tuned live.
    const std::vector<std::string> frame = {"--size", "160x90", "--frames", "1", "--preroll", "0.5", "--quiet"};
    // Each call renders one frame with caldrift-render, with a half-second preroll, into the test
    // folder and checks that it exited 0.
    auto renderWith = [&](std::vector<std::string> settings, const std::string& out) {
        std::vector<std::string> args = {"-o", dir / out};
        args.insert(args.end(), frame.begin(), frame.end());
        args.insert(args.end(), settings.begin(), settings.end());
        imageio::ChildProcess process;
        process.start(CALDRIFT_RENDER_EXE, args, false, true);
        process.readAll();
        EXPECT_EQ(process.wait(), 0) << process.errorOutput();
    };
    // The same look is rendered three ways: from the saved preset, from the two equivalent --set
    // options, and with no settings.
    renderWith({"--preset", dir / "look.json"}, "preset.png");
    renderWith({"--set", "Style=Blue Gas", "--set", "Threshold=0.3"}, "set.png");
    renderWith({}, "default.png");
    const fxhost::Image fromPreset = imageio::readPng(dir / "preset.png");
    // Byte-for-byte equal RGBA means the preset carried exactly the two changed values and nothing
    // else that affects the picture.
    EXPECT_EQ(fromPreset.rgba, imageio::readPng(dir / "set.png").rgba);
    // Differing from the default proves the two settings change the picture, so the equality above
    // is not trivial.
    EXPECT_NE(fromPreset.rgba, imageio::readPng(dir / "default.png").rgba);
}

// One recording is started and stopped by script; the second is started by the R key and finished
// by the end of the run.
TEST(LiveWindow, RecordingsPlayBackWithTheirFramesAndKeepAlphaWhereTheFormatHasIt) {
    REQUIRE_LIVE();
    Folder dir;
    // --save-to points key-triggered outputs at this folder, so the R-key recording is the only
    // file expected there.
    fs::create_directory(dir / "keys");
    // Frames 2..13 go to take.mov; the R key at 16 starts a .webm that the
    // end of the run (frame 23) finishes.
    const Outcome run = live({"--size", "160x90", "--window", "800x600", "--frames", "24", "--set",
                              "Background=Transparent (fire only)", "--record-format", "webm", "--save-to",
                              dir / "keys", "--at", "2:record:" + (dir / "take.mov"), "--at", "14:stop", "--at",
                              "16:key:r"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Recording starts at frame 2 and stops at 14, so frames 2 through 13 give 12 frames.
    EXPECT_EQ(decodedFrames(dir / "take.mov"), 12);
    // A yuva pixel format keeps an alpha plane, which the transparent background needs.
    EXPECT_EQ(pixelFormat(dir / "take.mov").find("yuva"), 0u) << pixelFormat(dir / "take.mov");
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir / "keys")) made.push_back(entry.path().string());
    // Exactly one entry: the finished .webm, with no partial or temporary file beside it.
    ASSERT_EQ(made.size(), 1u) << "no temporary file may stay behind";
    EXPECT_EQ(fs::path(made[0]).filename().string().rfind("caldrift-live-", 0), 0u) << made[0];
    EXPECT_EQ(fs::path(made[0]).extension(), ".webm");
    // Frames 16 through 23 make 8, and the program's own stderr report must give the same count.
    EXPECT_EQ(decodedFrames(made[0]), 8);
    EXPECT_NE(run.err.find("recorded '" + made[0] + "': 8 frames"), std::string::npos) << run.err;

    // Transparency survives in the .mov: its last frame has see-through pixels.
    imageio::ChildProcess extract;
    // -sseof -0.1 seeks to a tenth of a second before the end, and one frame is written as an RGBA
    // PNG so its alpha can be inspected.
    extract.start(imageio::findExecutable("ffmpeg"),
                  {"-nostdin", "-loglevel", "error", "-sseof", "-0.1", "-i", dir / "take.mov", "-frames:v", "1",
                   "-pix_fmt", "rgba", dir / "last.png"},
                  false, false);
    ASSERT_EQ(extract.wait(), 0) << extract.errorOutput();
    const fxhost::Image last = imageio::readPng(dir / "last.png");
    int clear = 0;
    // Starting at index 3 and stepping by 4 visits only the alpha byte of each pixel. Below 8
    // counts as see-through.
    for (std::size_t i = 3; i < last.rgba.size(); i += 4) {
        clear += last.rgba[i] < 8;
    }
    EXPECT_GT(clear, 0);
}

// A named pipe fed by ffmpeg stands in for a camera that stops: the program must keep running, say
// so, and keep recording.
TEST(LiveWindow, ALostStreamShowsAMessageAndTheLastPictureAndTheRecordingStaysPlayable) {
    REQUIRE_LIVE();
    Folder dir;
    // A stream that gives eight frames of colour bars and ends, as an
    // unplugged camera does.
    const std::string pipe = dir / "camera";
    // The FIFO is readable only by this user. Each side's open blocks until the other end is
    // opened.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    imageio::ChildProcess camera;
    // ffmpeg writes eight 160x90 colour-bar frames in NUT format into the pipe and exits, closing
    // the writing end, which the reader sees as end of stream.
    camera.start(imageio::findExecutable("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "smptebars=size=160x90:rate=30", "-frames:v",
                  "8", "-f", "nut", "-y", pipe},
                 false, false);
    // Recording starts at frame 0 and the run goes to 30 frames, well past the eighth frame, after
    // which input is lost.
    const Outcome run = live({pipe, "--size", "160x90", "--window", "800x600", "--frames", "30", "--set",
                              "Background=Original", "--at", "0:record:" + (dir / "lost.mp4"), "--screenshot",
                              dir / "lost.png", "--panel-report", dir / "lost.json"});
    // The camera is reaped only after the program has run, since its write to the FIFO needs the
    // program reading at the other end.
    EXPECT_EQ(camera.wait(), 0) << camera.errorOutput();
    ASSERT_EQ(run.status, 0) << run.err;
    keepForViewing(dir / "lost.png", "live_window_lost_input.png");

    const Json report = readJson(dir / "lost.json");
    // input_lost is a string when the stream was lost. The dump prints the whole report if it is
    // not.
    ASSERT_TRUE(report["input_lost"].is_string()) << report.dump(1);
    EXPECT_TRUE(hostShows(report, "Input lost: the stream ended. Showing the last picture.")) << report["host"];
    EXPECT_NE(run.err.find("caldrift-live: input lost: the stream ended; showing the last picture"), std::string::npos)
        << run.err;
    // Thirty frames, though the input gave eight: recording kept going on the held last picture
    // until the run ended.
    EXPECT_EQ(decodedFrames(dir / "lost.mp4"), 30);  // the recording went on to the end and was finished

    // The bars are still there, over "Original": strongly blue and strongly
    // green pixels, which neither fire nor a black picture has.
    const fxhost::Image shot = imageio::readPng(dir / "lost.png");
    const long area = outputArea(report);
    // These thresholds pick the bars' pure blue and pure green, colours the fire and a black
    // picture lack. Each must fill over 2% of the output.
    const long blue = countInOutput(shot, report, [](int r, int g, int b) { return b > 150 && r < 100 && g < 100; });
    const long green = countInOutput(shot, report, [](int r, int g, int b) { return g > 150 && r < 100 && b < 100; });
    EXPECT_GT(blue, area / 50);
    EXPECT_GT(green, area / 50);
}

// Keys in order: Esc leaves fullscreen at frame 2, F reopens it at 4, and at 5 Space pauses and S
// takes a picture.
TEST(LiveWindow, FullscreenOutputOpensOnTheAskedMonitorAndKeysToggleIt) {
    REQUIRE_LIVE();
    Folder dir;
    // Xvfb has one monitor: asking for the third says so and uses it.
    const Outcome run = live({"--size", "160x90", "--window", "800x600", "--frames", "7", "--fullscreen", "3",
                              "--at", "2:key:escape", "--at", "4:key:f", "--at", "5:key:space", "--at", "5:key:s",
                              "--save-to", dir.path, "--panel-report", dir / "report.json"});
    // A monitor number beyond those present is a warning, not an error.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("caldrift-live: there is no monitor 3 (1 found); using monitor 1"), std::string::npos)
        << run.err;
    std::size_t opened = 0;
    // Each match restarts the search one character later, so every occurrence is counted.
    for (std::size_t at = run.err.find("output fullscreen on monitor 1"); at != std::string::npos;
         at = run.err.find("output fullscreen on monitor 1", at + 1))
        ++opened;
    EXPECT_EQ(opened, 2u) << run.err;  // at the start, and again with F after Esc
    const Json report = readJson(dir / "report.json");
    EXPECT_EQ(report["output_window"]["monitor"], 1);
    // The report reflects the end of the run, so paused is the Space press at frame 5 and the open
    // fullscreen output is the F at frame 4.
    EXPECT_EQ(report["paused"], true);
    // While the output is fullscreen, the host panel offers the way back to a window.
    EXPECT_TRUE(hostShows(report, "Windowed (Esc)"));
    // S wrote the output picture itself, at the output's size.
    std::vector<std::string> pictures;
    // Only .png files are collected, so the JSON report in the same folder is not counted.
    for (const auto& entry : fs::directory_iterator(dir.path))
        if (entry.path().extension() == ".png") pictures.push_back(entry.path().string());
    ASSERT_EQ(pictures.size(), 1u);
    const fxhost::Image picture = imageio::readPng(pictures[0]);
    // The S picture has the render size, 160x90, and not the 800x600 window size, so it is the
    // output image and not a screenshot of the window.
    EXPECT_EQ(picture.width, 160);
    EXPECT_EQ(picture.height, 90);
}

// The test plugin fills its output with one colour; the host must still show that fill whole and
// draw its panel normally.
TEST(LiveWindow, APluginThatLeavesStateBehindDisturbsNeitherThePictureNorThePanel) {
    REQUIRE_LIVE();
    Folder dir;
    const Outcome run = live({"--plugin", CALDRIFT_CARELESS_PLUGIN, "--size", "160x90", "--window", "800x600",
                              "--frames", "3", "--screenshot", dir / "careless.png", "--panel-report",
                              dir / "careless.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    keepForViewing(dir / "careless.png", "live_window_careless_plugin.png");
    const Json report = readJson(dir / "careless.json");
    const fxhost::Image shot = imageio::readPng(dir / "careless.png");
    // The whole output rectangle in the plugin's colour (a scissor left on
    // would clip it to nothing, a colour mask would drop its red) ...
    const long painted =
        countInOutput(shot, report, [](int r, int g, int b) { return r == 200 && g == 60 && b == 30; });
    EXPECT_EQ(painted, outputArea(report));
    // ... and the panel's white text keeps its red.
    long white = 0;
    // The whole panel strip left of the rectangle is scanned, so row order does not matter.
    // Near-white text needs red of 200 or more.
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < static_cast<int>(report["output_rect"]["x"]); ++x) {
            const std::uint8_t* p = shot.pixel(x, y);
            white += p[0] >= 200 && p[1] >= 200 && p[2] >= 200;
        }
    EXPECT_GT(white, 100);
    // A single section titled "Test" shows the panel is built from this plugin's parameters and
    // not the default one's.
    ASSERT_EQ(report["sections"].size(), 1u);
    EXPECT_EQ(report["sections"][0]["title"], "Test");
}

// Interrupting the program mid-recording must still finish the file, with a frame count that
// matches the stderr report.
TEST(LiveWindow, CtrlCFinishesARecordingInProgress) {
    REQUIRE_LIVE();
    Folder dir;
    // As a terminal does: SIGINT to the program's whole process group, once
    // the recording has started.
    const std::string script =
        "set -m\n"
        "\"$0\" \"$@\" 2>\"$LOG\" &\n"
        "pid=$!\n"
        "for i in $(seq 600); do grep -q 'recording to' \"$LOG\" && break; sleep 0.1; done\n"
        "sleep 1\n"
        "kill -INT -- -$pid\n"
        "wait $pid\n";
    ::setenv("LOG", (dir / "log.txt").c_str(), 1);
    // bash runs the script with kLive as $0 and the remaining arguments as "$@". set -m makes the
    // background job its own process group, so kill -INT -- -$pid signals the whole group. The
    // script waits up to 60 seconds for "recording to", then one more second. With 100000 frames
    // only the signal ends the run.
    const Outcome run = underXvfb("/bin/bash", {"-c", script, kLive, "--size", "160x90", "--window", "800x600",
                                                "--frames", "100000", "--at", "1:record:" + (dir / "ctrl-c.mp4")});
    ::unsetenv("LOG");
    const std::string log = readText(dir / "log.txt");
    // The status is what wait returned for the program, so an interrupted program must exit 0.
    ASSERT_EQ(run.status, 0) << log << run.err;
    EXPECT_NE(log.find("caldrift-live: stopped"), std::string::npos) << log;
    const std::size_t at = log.find("recorded '" + (dir / "ctrl-c.mp4") + "': ");
    ASSERT_NE(at, std::string::npos) << log;
    // The frame count is parsed from just after the "recorded '<path>': " prefix, and at least one
    // frame must have been written.
    const long said = std::atol(log.c_str() + at + ("recorded '" + (dir / "ctrl-c.mp4") + "': ").size());
    EXPECT_GE(said, 1);
    // Decoding the file must give the same count the program reported, so the file was finished
    // and is complete.
    EXPECT_EQ(decodedFrames(dir / "ctrl-c.mp4"), said);
}

}  // namespace
