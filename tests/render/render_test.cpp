// caldrift-render as users run it: the real binary, real files, real ffmpeg.
// Most checks use a pass-through test plugin, so every written pixel can be
// compared with the pixel that went in; the Caldrift plugin is used where
// the product itself matters (its parameter list, repeatable renders).
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <fcntl.h>
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/gl_implementation.h"
#include "host/host.h"
#include "imageio/ffmpeg_pipe.h"
#include "imageio/image_file.h"
#include "imageio/png_io.h"
#include "support/gl_test.h"
#include "support/straight_png.h"

namespace fs = std::filesystem;

namespace {

// Paths of the built renderer and of the copy test plugin, fixed at build time by the two macros.
const std::string kRender = CALDRIFT_RENDER_EXE;
const std::string kPassthrough = CALDRIFT_PASSTHROUGH_PLUGIN;

// status stays -1 until wait() returns; out and err hold the child's two streams as text.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Like the preset test's runner but keeps standard output, which the --list, --help and
// --list-gpus checks read. Output is drained before waiting so the child never blocks on a full
// pipe.
Result run(const std::vector<std::string>& args) {
    imageio::ChildProcess process;
    process.start(kRender, args, false, true);
    Result r;
    r.out = process.readAll();
    r.status = process.wait();
    r.err = process.errorOutput();
    return r;
}

// Counts newline characters only, so text without a final newline counts one short; the one-line
// error checks rely on each message ending in '\n'.
int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the XXXXXX in place, so the name must be a writable array; the
        // destructor deletes the folder and all it holds.
        char name[] = "/tmp/caldrift-render-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Names of the direct entries only, sorted, so tests can compare exact listings; a subfolder
    // shows as one name such as "in".
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string path;
};

// A test picture in straight alpha, as a file holds it, rows top-down:
// a colour ramp that differs per frame number, with the given alpha.
using Straight = testsupport::StraightPicture;
using testsupport::readStraightPng;
using testsupport::writeStraightPng;

// Red ramps 0 to 255 across the columns, green down the rows, blue is frame × 40 mod 256: frame 3
// gives blue 120, frame 7 wraps 280 to 24. With transparentLeft the left third is alpha 0, the
// middle 128, the rest 255; for width 96 that is x < 32 and x < 64. Width and height must be at
// least 2, as both divide by size - 1.
Straight testPicture(int width, int height, int frame, bool transparentLeft) {
    Straight s{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &s.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>((x * 255) / (width - 1));
            p[1] = static_cast<std::uint8_t>((y * 255) / (height - 1));
            p[2] = static_cast<std::uint8_t>((frame * 40) % 256);
            p[3] = 255;
            if (transparentLeft) p[3] = x < width / 3 ? 0 : (x < 2 * width / 3 ? 128 : 255);
        }
    return s;
}

// libpng's simplified API reads just the header here; a file it cannot open reports no alpha
// instead of failing.
bool fileHasAlphaChannel(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png_image_free(&image);
    return alpha;
}

// Writes the picture as an RGB JPEG at quality 95, dropping alpha. ASSERT_NE in a void function
// returns from the helper, so a file that cannot be opened ends it with a test failure.
void writeJpeg(const std::string& path, const Straight& s) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(s.width);
    info.image_height = static_cast<JDIMENSION>(s.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(s.width) * 3);
    // next_scanline advances with each jpeg_write_scanlines call, so each pass copies the next
    // top-down row's RGB out of the RGBA data.
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* in = &s.rgba[static_cast<std::size_t>(info.next_scanline) * s.width * 4];
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < 3; ++c) row[static_cast<std::size_t>(x) * 3 + c] = in[x * 4 + c];
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// The whole file as bytes; a file that cannot be opened gives an empty string, which the
// determinism check rejects explicitly.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Largest difference in colour (where alpha > minAlpha) and in alpha.
struct Difference {
    // Largest single-channel colour difference over the pixels that pass the alpha threshold.
    int colour = 0;
    int alpha = 0;
    // Average colour difference over the same channels; lossy formats are judged on this rather
    // than the maximum.
    double meanColour = 0.0;
};

// Alpha is compared at every pixel, colour only where a's alpha exceeds minAlpha, so nearly or
// fully transparent pixels do not count: with the default 64 a pixel of alpha 64 is skipped and 65
// counted. Different sizes record a failure and return 255s, so every tolerance check after it
// fails too.
Difference compare(const Straight& a, const Straight& b, int minAlpha = 64) {
    Difference d;
    if (a.width != b.width || a.height != b.height) {
        ADD_FAILURE() << "sizes differ: " << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
        d.colour = d.alpha = 255;
        return d;
    }
    long sum = 0, count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        d.alpha = std::max(d.alpha, std::abs(a.rgba[i + 3] - b.rgba[i + 3]));
        if (a.rgba[i + 3] <= minAlpha) continue;
        for (int c = 0; c < 3; ++c) {
            const int diff = std::abs(a.rgba[i + c] - b.rgba[i + c]);
            d.colour = std::max(d.colour, diff);
            sum += diff;
            ++count;
        }
    }
    // With no pixel compared the mean is 0 rather than a division by zero.
    d.meanColour = count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
    return d;
}

// Video tests need both tools; an empty result from findExecutable means the tool is not on PATH.
bool haveFfmpeg() { return !imageio::findExecutable("ffmpeg").empty() && !imageio::findExecutable("ffprobe").empty(); }

// ---- listing and help ----

TEST(RenderList, ShowsTheTwentyCaldriftParametersWithTheirDetails) {
    // No --plugin: the renderer's default plugin is listed.
    const Result r = run({"--list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const char* names[] = {"Style", "Source Mode", "Threshold", "Emission", "Flame Height", "Turbulence", "Swirl",
                           "Flame Detail", "Speed", "Wind", "Sparks", "Spark Size", "Smoke", "Glow", "Heat Haze",
                           "Intensity", "Background", "Quality", "Burst", "Clear Fire"};
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    // Title, header, then one row per parameter, in the plugin's order.
    ASSERT_EQ(rows.size(), 22u) << r.out;
    // Row i + 2 skips the title and header; each row starts with the parameter's index and holds
    // its name between spaces, so names that begin the same way still match their own row.
    for (int i = 0; i < 20; ++i) {
        const std::string& row = rows[static_cast<std::size_t>(i) + 2];
        std::istringstream fields(row);
        int index = -1;
        fields >> index;
        EXPECT_EQ(index, i) << row;
        EXPECT_NE(row.find(std::string(" ") + names[i] + " "), std::string::npos) << row;
    }
    // Row number is index + 2: rows[2] is parameter 0 (Style), rows[11] parameter 9 (Wind),
    // rows[12] 10 (Sparks), rows[18] 16 (Background), rows[20] 18 (Burst).
    EXPECT_NE(rows[2].find("option"), std::string::npos);
    EXPECT_NE(rows[2].find("0 .. 11"), std::string::npos);
    EXPECT_NE(rows[2].find("\"Blue Gas\""), std::string::npos);
    EXPECT_NE(rows[2].find("Fire"), std::string::npos);
    EXPECT_NE(rows[11].find("-1 .. 1"), std::string::npos) << rows[11];            // Wind
    EXPECT_NE(rows[18].find("1 (Black & White)"), std::string::npos) << rows[18];  // Background
    EXPECT_NE(rows[18].find("\"Transparent (fire only)\""), std::string::npos);
    EXPECT_NE(rows[20].find("event"), std::string::npos) << rows[20];              // Burst
    EXPECT_NE(rows[12].find("Sparks & Glow"), std::string::npos) << rows[12];
}

TEST(RenderList, WorksForAnyPlugin) {
    const Result r = run({"--list", "--plugin", kPassthrough});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Gain"), std::string::npos);
    EXPECT_NE(r.out.find("\"Copy\", \"Clock\""), std::string::npos);
    // Five lines: title, header and the test plugin's three parameters.
    EXPECT_EQ(lineCount(r.out), 5);
}

TEST(RenderHelp, FitsOnOneScreen) {
    const Result r = run({"--help"});
    ASSERT_EQ(r.status, 0);
    // The help must fit in 24 lines of at most 100 columns and name every option listed below.
    EXPECT_LE(lineCount(r.out), 24);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 100u) << line;
    for (const char* option : {"--output", "--plugin", "--set", "--press", "--size", "--fps", "--seconds", "--frames",
                               "--start", "--preroll", "--list", "--quiet", "--force", "--gpu", "--list-gpus"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// ---- rendering files ----

TEST(RenderSequence, WritesOneFrameOfTheRightSizePerInputFrameAndKeepsThePixels) {
    TempDir dir;
    fs::create_directory(dir / "in");
    std::vector<Straight> inputs;
    for (int i = 1; i <= 4; ++i) {
        // Four numbered inputs, 0001 to 0004, each with its own blue.
        inputs.push_back(testPicture(96, 54, i, false));
        char name[32];
        std::snprintf(name, sizeof(name), "in/%04d.png", i);
        writeStraightPng(dir / name, inputs.back());
    }
    // --quiet keeps standard error empty, so any text there is a failure.
    const Result r = run({dir / "in/%04d.png", "-o", dir / "f_%03d.png", "--plugin", kPassthrough, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // One output per input, numbered from 1 by the %03d pattern, and nothing else beside the input
    // folder.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"f_001.png", "f_002.png", "f_003.png", "f_004.png", "in"}));
    for (int i = 0; i < 4; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "f_%03d.png", i + 1);
        const Straight out = readStraightPng(dir / name);
        EXPECT_EQ(out.width, 96);
        EXPECT_EQ(out.height, 54);
        // The inputs are opaque, so compare's colour check covers every pixel.
        const Difference d = compare(inputs[static_cast<std::size_t>(i)], out);
        EXPECT_LE(d.colour, 1) << name;  // rows not flipped, frames in order
        EXPECT_EQ(d.alpha, 0) << name;
    }

    // --size scales, --start skips into the input, --frames holds the last.
    const Result scaled = run({dir / "in/%04d.png", "-o", dir / "s_%d.png", "--plugin", kPassthrough, "--size",
                               "48x27", "--fps", "10", "--start", "0.2", "--frames", "3"});
    // At 10 fps --start 0.2 skips input frames 1 and 2: output 1 shows frame 3 (blue 120), output
    // 2 frame 4 (160), and output 3 has no fifth input, so frame 4 is held. rgba[2] is the
    // top-left blue, which is the same in every pixel and so survives scaling exactly.
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    const Straight first = readStraightPng(dir / "s_1.png");
    EXPECT_EQ(first.width, 48);
    EXPECT_EQ(first.height, 27);
    EXPECT_EQ(first.rgba[2], 3 * 40);  // input frame 3: start 0.2 s at 10 fps skips two
    EXPECT_EQ(readStraightPng(dir / "s_2.png").rgba[2], 4 * 40);
    EXPECT_EQ(readStraightPng(dir / "s_3.png").rgba[2], 4 * 40);  // input ended: last frame held
}

TEST(RenderStill, ReadsJpegAndPngWhateverTheirNames) {
    TempDir dir;
    const Straight picture = testPicture(64, 32, 2, false);
    // JPEG is lossy, so the mean colour rather than the maximum is held to 3; alpha must match
    // exactly, both sides being opaque.
    writeJpeg(dir / "photo.jpg", picture);
    const Result r = run({dir / "photo.jpg", "-o", dir / "out.png", "--plugin", kPassthrough});
    ASSERT_EQ(r.status, 0) << r.err;
    const Difference d = compare(picture, readStraightPng(dir / "out.png"));
    EXPECT_LE(d.meanColour, 3.0);
    EXPECT_EQ(d.alpha, 0);
}

TEST(RenderStill, TransparentBackgroundKeepsItsAlpha) {
    TempDir dir;
    const Straight picture = testPicture(96, 54, 1, true);
    writeStraightPng(dir / "cutout.png", picture);
    const Result r = run({dir / "cutout.png", "-o", dir / "out.png", "--plugin", kPassthrough});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output must stay an RGBA file, not be flattened.
    ASSERT_TRUE(fileHasAlphaChannel(dir / "out.png"));
    const Straight out = readStraightPng(dir / "out.png");
    const Difference d = compare(picture, out);
    // Colour counts only above alpha 64, which here is the half-transparent middle third and the
    // opaque right third.
    EXPECT_LE(d.alpha, 1);
    EXPECT_LE(d.colour, 2);  // straight colour back after the premultiplied round trip

    // Through Caldrift with a fire-only background the file stays RGBA and
    // is not opaque everywhere.
    const Result fire = run({dir / "cutout.png", "-o", dir / "fire.png", "--set", "Background=Transparent (fire only)",
                             "--set", "Source Mode=Subject Edge (alpha)", "--set", "Quality=Performance",
                             "--preroll", "0.3"});
    // No --plugin here: the default plugin with a fire-only background must leave at least one
    // pixel below alpha 255.
    ASSERT_EQ(fire.status, 0) << fire.err;
    ASSERT_TRUE(fileHasAlphaChannel(dir / "fire.png"));
    const Straight layer = readStraightPng(dir / "fire.png");
    int transparent = 0;
    for (std::size_t i = 3; i < layer.rgba.size(); i += 4) transparent += layer.rgba[i] < 255;
    EXPECT_GT(transparent, 0);
}

TEST(RenderDemo, SceneHasSomethingForEverySourceToBurn) {
    // With no input the renderer draws its own demo scene.
    TempDir dir;
    const Result r = run({"-o", dir / "d_%d.png", "--plugin", kPassthrough, "--size", "160x90", "--fps", "2",
                          "--frames", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Straight first = readStraightPng(dir / "d_1.png");
    int clear = 0, opaque = 0, partial = 0, bright = 0, dark = 0;
    for (std::size_t i = 0; i < first.rgba.size(); i += 4) {
        const int a = first.rgba[i + 3];
        clear += a == 0;
        opaque += a == 255;
        partial += a > 0 && a < 255;
        // Luma with weights 3:6:1 in tenths: white gives 255, (50, 50, 50) gives 50.
        const int luma = (first.rgba[i] * 3 + first.rgba[i + 1] * 6 + first.rgba[i + 2]) / 10;
        bright += a > 200 && luma > 200;
        dark += a > 200 && luma < 40;
    }
    // For 160x90 = 14400 pixels the bounds are: more than 1440 clear, 4800 opaque, 288 partial and
    // 4800 dark pixels.
    const int total = first.width * first.height;
    EXPECT_GT(clear, total / 10);    // transparent surroundings (alpha modes)
    EXPECT_GT(opaque, total / 3);    // an opaque backdrop
    EXPECT_GT(partial, total / 50);  // soft, partly transparent edges
    EXPECT_GT(bright, 20);           // the lamp and the face
    EXPECT_GT(dark, total / 3);      // the room
    // The bottom rows hold the floor and the feet.
    int floorPixels = 0;
    // The last row of the top-down data is the bottom; more than 80 of its 160 pixels must have
    // some alpha.
    for (int x = 0; x < first.width; ++x) floorPixels += first.rgba[(static_cast<std::size_t>(first.height - 1) * first.width + x) * 4 + 3] > 0;
    EXPECT_GT(floorPixels, first.width / 2);
    // The figure moves: each frame differs from the one before.
    for (int i = 2; i <= 4; ++i) {
        // minAlpha 0 compares colour almost everywhere; the check is that alpha moved by more than
        // 100 somewhere, so the outline changed between frames.
        const Difference d = compare(readStraightPng(dir / ("d_" + std::to_string(i - 1) + ".png")),
                                     readStraightPng(dir / ("d_" + std::to_string(i) + ".png")), 0);
        EXPECT_GT(d.alpha, 100) << "frame " << i;
    }
}

TEST(RenderDeterminism, SameCommandGivesIdenticalFrames) {
    TempDir dir;
    // Both runs share every setting including a Burst press, and the files are compared byte by
    // byte, so even the PNG encoding has to repeat.
    const std::vector<std::string> common = {"--size", "96x54", "--frames", "3", "--preroll", "0.2",
                                             "--press", "Burst@0.03", "--set", "Style=Blue Gas", "--set",
                                             "Quality=Performance", "--quiet"};
    std::vector<std::string> a = {"-o", dir / "a_%d.png"}, b = {"-o", dir / "b_%d.png"};
    a.insert(a.end(), common.begin(), common.end());
    b.insert(b.end(), common.begin(), common.end());
    const Result first = run(a);
    ASSERT_EQ(first.status, 0) << first.err;
    const Result second = run(b);
    ASSERT_EQ(second.status, 0) << second.err;
    for (int i = 1; i <= 3; ++i) {
        const std::string one = readBytes(dir / ("a_" + std::to_string(i) + ".png"));
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(one, readBytes(dir / ("b_" + std::to_string(i) + ".png"))) << "frame " << i;
    }
}

TEST(RenderTime, FollowsTheOutputTimelineWithPrerollAndPresses) {
    TempDir dir;
    // Clock mode draws the plugin's time (red, 2.55 s full scale) and step
    // (green, 0.255 s full scale); Flash whitens the frame it fires on.
    const Result r = run({"-o", dir / "t_%d.png", "--plugin", kPassthrough, "--size", "16x8", "--fps", "10",
                          "--frames", "4", "--preroll", "0.5", "--set", "Mode=Clock", "--press", "Flash@0.2"});
    // At 10 fps a 0.5 s pre-roll is five steps before the first written frame, so frame i is at
    // 0.1 × (5 + i) s: frame 1 at 0.6 s gives red 0.6 / 2.55 × 255 = 60, and each frame adds 10.
    // Green is the step, 0.1 / 0.255 × 255 = 100.
    ASSERT_EQ(r.status, 0) << r.err;
    int previousRed = -1;
    for (int i = 1; i <= 4; ++i) {
        const Straight frame = readStraightPng(dir / ("t_" + std::to_string(i) + ".png"));
        if (i == 3) {
            EXPECT_EQ(frame.rgba[0], 255);
            EXPECT_EQ(frame.rgba[1], 255);
            EXPECT_EQ(frame.rgba[2], 255);
            previousRed += 10;
            continue;
        }
        EXPECT_NEAR(frame.rgba[1], 100, 1) << "frame " << i << ": the step is 1/fps";
        // Five preroll frames came first: frame 1 is the sixth step.
        EXPECT_NEAR(frame.rgba[0], (0.1 * (5 + i)) / 2.55 * 255.0, 1.5) << "frame " << i;
        // Frame 1 has no predecessor: previousRed is still -1.
        if (previousRed >= 0) {
            EXPECT_NEAR(frame.rgba[0] - previousRed, 10, 1);
        }
        previousRed = frame.rgba[0];
    }
}

TEST(RenderOutput, ForceReplacesAnExistingFile) {
    TempDir dir;
    writeStraightPng(dir / "in.png", testPicture(32, 16, 1, false));
    { std::ofstream(dir / "out.png") << "old"; }
    // out.png already holds the text "old"; --force replaces it with a real 32-wide PNG and leaves
    // no extra file behind.
    const Result r = run({dir / "in.png", "-o", dir / "out.png", "--plugin", kPassthrough, "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readStraightPng(dir / "out.png").width, 32);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"in.png", "out.png"}));
}

TEST(RenderOutput, AFailureHalfWayLeavesNoFramesBehind) {
    TempDir dir;
    fs::create_directory(dir / "in");
    // Four inputs, then in/2.png is overwritten with text, so the run fails on the third frame
    // after two have been read.
    for (int i = 0; i < 4; ++i) writeStraightPng(dir / ("in/" + std::to_string(i) + ".png"), testPicture(32, 16, i, false));
    { std::ofstream(dir / "in/2.png", std::ios::trunc) << "not a picture"; }
    const Result r = run({dir / "in/%d.png", "-o", dir / "f_%d.png", "--plugin", kPassthrough});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("in/2.png"), std::string::npos) << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    // The frames made before the failure must be gone as well.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in"});
}

// ---- bad input ----

struct BadCase {
    // label names the case in failure messages; alsoMentions must appear too, and an empty one
    // always matches since find("") returns 0.
    const char* label;
    std::vector<std::string> args;  // "DIR/" is replaced by the test folder
    const char* message;
    const char* alsoMentions;
};

TEST(RenderErrors, EachBadInputGivesOneClearLineAndNoOutput) {
    const std::vector<BadCase> cases = {
        {"missing input", {"DIR/nope.png", "-o", "DIR/out.png"}, "cannot read input 'DIR/nope.png'", "No such file"},
        {"folder as input", {"DIR/sub", "-o", "DIR/out.png"}, "cannot read input", "folder"},
        {"unreadable picture", {"DIR/junk.png", "-o", "DIR/out.png"}, "neither a PNG nor a JPEG", "junk.png"},
        {"sequence without files", {"DIR/none_%04d.png", "-o", "DIR/out.png"}, "no file matches", "none_0000.png"},
        {"unknown parameter", {"DIR/in.png", "-o", "DIR/out.png", "--set", "Nope=1"}, "unknown parameter 'Nope'",
         "\"Style\""},
        {"unknown option text", {"DIR/in.png", "-o", "DIR/out.png", "--set", "Style=Blue Gaz"}, "does not take 'Blue Gaz'",
         "\"Blue Gas\""},
        {"value not a number", {"DIR/in.png", "-o", "DIR/out.png", "--set", "Threshold=lots"}, "not a number", "Threshold"},
        {"fps not a number", {"DIR/in.png", "-o", "DIR/out.png", "--fps", "fast"}, "--fps: 'fast' is not a number", ""},
        {"size zero", {"DIR/in.png", "-o", "DIR/out.png", "--size", "0x54"}, "--size", "at least 1"},
        {"bad size", {"DIR/in.png", "-o", "DIR/out.png", "--size", "big"}, "--size", "1280x720"},
        {"unknown option", {"DIR/in.png", "-o", "DIR/out.png", "--colour", "red"}, "unknown option '--colour'", "--set"},
        {"no output", {"DIR/in.png"}, "no output", ".png"},
        {"two lengths", {"-o", "DIR/o_%d.png", "--frames", "2", "--seconds", "1"}, "--seconds or --frames", ""},
        {"press of a non-event", {"DIR/in.png", "-o", "DIR/out.png", "--press", "Style@0"}, "not an event", "\"Burst\""},
        {"press past the end", {"-o", "DIR/o_%d.png", "--frames", "3", "--press", "Burst@9"}, "after the last frame",
         ""},
        {"unknown output type", {"DIR/in.png", "-o", "DIR/out.avi"}, "unknown type", ".webm"},
        {"several frames into one png", {"-o", "DIR/out.png", "--frames", "3"}, "holds one frame", "%04d"},
        {"output is the input", {"DIR/in.png", "-o", "DIR/./in.png", "--force"}, "would overwrite an input", ""},
        {"output exists", {"DIR/in.png", "-o", "DIR/old.png"}, "exists; add --force", "old.png"},
        {"output folder is a file", {"DIR/in.png", "-o", "DIR/old.png/out.png"}, "'DIR/old.png' is not a folder", ""},
        {"gpu past the list", {"DIR/in.png", "-o", "DIR/out.png", "--gpu", "99"}, "--gpu 99: no EGL device 99",
         "--list-gpus"},
        {"gpu not a number", {"DIR/in.png", "-o", "DIR/out.png", "--gpu", "first"}, "--gpu: 'first' is not a number",
         ""},
        {"missing plugin", {"DIR/in.png", "-o", "DIR/out.png", "--plugin", "DIR/none.so"}, "cannot read plugin", ""},
        {"not a plugin", {"DIR/in.png", "-o", "DIR/out.png", "--plugin", "DIR/junk.png"}, "cannot load plugin", ""},
    };
    TempDir dir;
    fs::create_directory(dir / "sub");
    writeStraightPng(dir / "in.png", testPicture(32, 16, 1, false));
    { std::ofstream(dir / "junk.png") << "not a picture"; }
    { std::ofstream(dir / "old.png") << "keep me"; }
    // The folder's listing before any case; each case must leave it exactly so.
    const std::vector<std::string> before = dir.files();
    // Replaces the three letters of each "DIR/" with the folder path and keeps the slash:
    // "DIR/nope.png" becomes path + "/nope.png". Messages are expanded too, so they name the real
    // paths.
    auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 3, dir.path);
        return text;
    };
    for (const BadCase& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(a));
        const Result r = run(args);
        EXPECT_NE(r.status, 0) << c.label;
        // Every error line starts with the program's prefix.
        EXPECT_EQ(r.err.rfind("caldrift-render: ", 0), 0u) << c.label << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(expand(c.message)), std::string::npos) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.alsoMentions), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(dir.files(), before) << c.label;
    }
    // The case aimed at old.png without --force must leave its bytes untouched.
    EXPECT_EQ(readBytes(dir / "old.png"), "keep me");
}

TEST(RenderErrors, MissingFfmpegIsNamedWhenAVideoIsAsked) {
    TempDir dir;
    writeStraightPng(dir / "in.png", testPicture(32, 16, 1, false));
    { std::ofstream(dir / "clip.mkv") << "pretend video"; }
    // PATH is pointed at the test folder, which holds no ffmpeg, and put back right after the two
    // runs, before any check.
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    ::setenv("PATH", dir.path.c_str(), 1);  // a PATH without ffmpeg
    const Result toVideo = run({dir / "in.png", "-o", dir / "out.mp4", "--plugin", kPassthrough});
    const Result fromVideo = run({dir / "clip.mkv", "-o", dir / "out.png", "--plugin", kPassthrough});
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_NE(toVideo.status, 0);
    EXPECT_NE(toVideo.err.find("ffmpeg is needed"), std::string::npos) << toVideo.err;
    EXPECT_EQ(lineCount(toVideo.err), 1) << toVideo.err;
    EXPECT_NE(fromVideo.status, 0);
    EXPECT_NE(fromVideo.err.find("ffmpeg is needed"), std::string::npos) << fromVideo.err;
    // Neither run may leave an output.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"clip.mkv", "in.png"}));
}

// ---- video ----

TEST(RenderVideo, RoundTripThroughEachFormat) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH (Debian package ffmpeg): video is not tested";
    TempDir dir;
    fs::create_directory(dir / "in");
    std::vector<Straight> inputs;
    for (int i = 0; i < 4; ++i) {
        // Four frames with transparent left thirds, so alpha survives or not per format.
        inputs.push_back(testPicture(96, 54, i + 1, true));
        writeStraightPng(dir / ("in/" + std::to_string(i) + ".png"), inputs.back());
    }
    struct Format {
        const char* name;
        bool alpha;
        double colourTolerance;
        int alphaTolerance;
    };
    // mp4 and gif carry no alpha, mov and webm do; each gives a bound on mean colour and on the
    // largest alpha difference.
    for (const Format& f : {Format{"clip.mp4", false, 6.0, 0}, Format{"clip.mov", true, 3.0, 2},
                            Format{"clip.webm", true, 8.0, 40}, Format{"clip.gif", false, 12.0, 0}}) {
        SCOPED_TRACE(f.name);
        // Encodes at 10 fps; standard error must stay empty.
        const Result encode = run({dir / "in/%d.png", "-o", dir / f.name, "--plugin", kPassthrough, "--fps", "10"});
        ASSERT_EQ(encode.status, 0) << encode.err;
        EXPECT_EQ(encode.err, "");
        const std::string pattern = std::string("back_") + f.name + "_%d.png";
        // Decodes the video back to numbered PNGs through the same copy plugin.
        const Result decode = run({dir / f.name, "-o", dir / pattern, "--plugin", kPassthrough});
        ASSERT_EQ(decode.status, 0) << decode.err;
        for (int i = 0; i < 4; ++i) {
            const std::string name = std::string("back_") + f.name + "_" + std::to_string(i + 1) + ".png";
            ASSERT_TRUE(fs::exists(dir / name)) << name;
            const Straight back = readStraightPng(dir / name);
            Straight expected = inputs[static_cast<std::size_t>(i)];
            if (!f.alpha) {
                // Written over black: premultiplied colour, opaque.
                for (std::size_t p = 0; p < expected.rgba.size(); p += 4) {
                    // Straight red 200 at alpha 128 becomes 200 × 128 / 255 = 100 with integer
                    // division, then alpha 255.
                    for (int c = 0; c < 3; ++c)
                        expected.rgba[p + c] = static_cast<std::uint8_t>(expected.rgba[p + c] * expected.rgba[p + 3] / 255);
                    expected.rgba[p + 3] = 255;
                }
            }
            // minAlpha 200: for alpha formats only the opaque right third's colour counts; for the
            // others the expected alpha is 255 everywhere, so all pixels count.
            const Difference d = compare(expected, back, 200);
            EXPECT_LE(d.meanColour, f.colourTolerance) << name;
            EXPECT_LE(d.alpha, f.alphaTolerance) << name;
        }
        // Cutting the six characters "%d.png" gives "back_clip.mp4_" and the like; no file may
        // carry that bare stem.
        EXPECT_FALSE(fs::exists(dir / pattern.substr(0, pattern.size() - 6)));
    }
    // Nothing but the inputs, the videos and their frames: no temporary files.
    for (const std::string& name : dir.files()) EXPECT_NE(name[0], '.') << name;
}

TEST(RenderVideo, TransparentBackgroundIntoAFormatWithoutAlphaIsNamedOnce) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH (Debian package ffmpeg): video is not tested";
    TempDir dir;
    for (const char* name : {"fire.mp4", "fire.gif", "fire.mov"}) {
        // No --plugin: the default plugin with a transparent background, written to formats with
        // and without alpha.
        const Result r = run({"-o", dir / name, "--size", "48x28", "--frames", "2", "--set", "Quality=Performance",
                              "--set", "Background=Transparent (fire only)"});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        // Only .mov keeps alpha here; mp4 and gif must each give exactly one warning line naming
        // the missing alpha channel and the setting.
        const bool alpha = std::string(name).find(".mov") != std::string::npos;
        if (alpha) {
            EXPECT_EQ(r.err, "") << name;
        } else {
            EXPECT_EQ(lineCount(r.err), 1) << name << ": " << r.err;
            EXPECT_EQ(r.err.rfind("caldrift-render: warning: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("no alpha channel"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Transparent (fire only)"), std::string::npos) << r.err;
        }
        // The warning does not stop the output from being written.
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
}

TEST(RenderVideo, DemoSourceToMp4HasTheAskedLengthAndSize) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH (Debian package ffmpeg): video is not tested";
    TempDir dir;
    // Seven demo frames with no --fps; the probe shows 30 fps.
    const Result r = run({"-o", dir / "demo.mp4", "--plugin", kPassthrough, "--size", "96x54", "--frames", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    const imageio::VideoInfo info = imageio::probeVideo(imageio::findExecutable("ffprobe"), dir / "demo.mp4");
    EXPECT_EQ(info.width, 96);
    EXPECT_EQ(info.height, 54);
    EXPECT_NEAR(info.fps, 30.0, 0.01);
    // Decoding back gives exactly seven frames: f_7 exists, f_8 does not.
    const Result back = run({dir / "demo.mp4", "-o", dir / "f_%d.png", "--plugin", kPassthrough});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(fs::exists(dir / "f_7.png"));
    EXPECT_FALSE(fs::exists(dir / "f_8.png"));
}

}  // namespace

// ---- pre-roll of footage ----

namespace {

// A moving test video (ffmpeg's own test pattern, scrolling and counting).
bool makeTestVideo(const std::string& path, int seconds) {
    // ffmpeg's testsrc2 at 160x90 and 10 fps for the given seconds; success is an exit status of
    // 0.
    imageio::ChildProcess ffmpeg;
    ffmpeg.start(imageio::findExecutable("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t",
                  std::to_string(seconds), "-pix_fmt", "yuv420p", "-y", path},
                 false, false);
    return ffmpeg.wait() == 0;
}

// Pixels with any light over the opaque black background.
int litPixels(const Straight& picture) {
    // A pixel counts as lit when r + g + b exceeds 60: (20, 20, 21) counts, (20, 20, 20) does not.
    int lit = 0;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        lit += picture.rgba[i] + picture.rgba[i + 1] + picture.rgba[i + 2] > 60;
    return lit;
}

}  // namespace

TEST(RenderPreroll, PrerolledStillOfFootageIsTheSameMomentAsAPlainRender) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH (Debian package ffmpeg): video is not tested";
    TempDir dir;
    ASSERT_TRUE(makeTestVideo(dir / "clip.mp4", 4));
    // Every run below shares these settings; a Black background keeps the whole picture opaque.
    const std::vector<std::string> look = {"--set", "Background=Black", "--set", "Quality=Performance", "--quiet"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), look.begin(), look.end());
        return run(args);
    };
    // 2 s of pre-roll before 3 s: the fire has burnt on the footage from 1 s.
    const Result still = with({dir / "clip.mp4", "-o", dir / "still.png", "--start", "3", "--preroll", "2"});
    ASSERT_EQ(still.status, 0) << still.err;
    // The same input frames and steps, written: 1 s through 3 s at the video's 10 fps.
    const Result plain = with({dir / "clip.mp4", "-o", dir / "f_%d.png", "--start", "1", "--frames", "21"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Straight prerolled = readStraightPng(dir / "still.png");
    const Straight played = readStraightPng(dir / "f_21.png");
    ASSERT_EQ(prerolled.rgba.size(), played.rgba.size());
    // Pixel data must be byte-equal, not just close.
    EXPECT_EQ(prerolled.rgba, played.rgba) << "the pre-roll did not play the footage before the start";
    // "Motion" burns what moves: a held first frame would show no fire at all.
    EXPECT_GT(litPixels(prerolled), 160 * 90 / 20);

    // More pre-roll than footage before the start: the first frame is held
    // for what is missing, then the footage plays (here from 0 s, as plain).
    const Result early = with({dir / "clip.mp4", "-o", dir / "early.png", "--start", "0.5", "--preroll", "1"});
    ASSERT_EQ(early.status, 0) << early.err;
    // early needs footage from -0.5 s: the first frame is held for 0.5 s, five steps, then 0 to
    // 0.5 s plays. held starts at 0 with a 0.5 s pre-roll of the held first frame, so its frame 6
    // is the same moment at 0.5 s.
    const Result held = with({dir / "clip.mp4", "-o", dir / "h_%d.png", "--frames", "6", "--preroll", "0.5"});
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(readStraightPng(dir / "early.png").rgba, readStraightPng(dir / "h_6.png").rgba);

    // The same for the footage as a numbered sequence of pictures.
    fs::create_directory(dir / "seq");
    // Splits the clip into seq/001.png and on; the runs below pass --fps 10 so the pictures map to
    // the same times as the video's frames.
    imageio::ChildProcess split;
    split.start(imageio::findExecutable("ffmpeg"),
                {"-nostdin", "-loglevel", "error", "-i", dir / "clip.mp4", dir / "seq/%03d.png"}, false, false);
    ASSERT_EQ(split.wait(), 0);
    const std::vector<std::string> tenFps = {"--fps", "10"};
    std::vector<std::string> stillArgs = {dir / "seq/%03d.png", "-o", dir / "seq_still.png", "--start", "3",
                                          "--preroll", "2"};
    std::vector<std::string> plainArgs = {dir / "seq/%03d.png", "-o", dir / "seq_%d.png", "--start", "1",
                                          "--frames", "21"};
    stillArgs.insert(stillArgs.end(), tenFps.begin(), tenFps.end());
    plainArgs.insert(plainArgs.end(), tenFps.begin(), tenFps.end());
    // Both sequence renders must succeed before their frames are compared.
    ASSERT_EQ(with(stillArgs).status, 0);
    ASSERT_EQ(with(plainArgs).status, 0);
    const Straight sequenceStill = readStraightPng(dir / "seq_still.png");
    EXPECT_EQ(sequenceStill.rgba, readStraightPng(dir / "seq_21.png").rgba);
    EXPECT_GT(litPixels(sequenceStill), 160 * 90 / 20);
}

// ---- fire-only layers ----

TEST(RenderLayer, TransparentFireWithSparksOverBlackMatchesThePluginsFrame) {
    TempDir dir;
    // A 0.5 s pre-roll at 30 fps is 15 steps, plus the one written frame: 16.
    const int width = 96, height = 54, frames = 16;
    writeStraightPng(dir / "cutout.png", testPicture(width, height, 1, true));
    const std::vector<std::string> sets = {"Background=Transparent (fire only)", "Source Mode=Subject Edge (alpha)",
                                           "Quality=Performance", "Sparks=1", "Spark Size=2"};
    std::vector<std::string> args = {dir / "cutout.png", "-o", dir / "layer.png", "--fps", "30",
                                     "--frames", "1", "--preroll", "0.5", "--quiet"};
    // Each setting becomes a --set pair on the command line.
    for (const std::string& set : sets) args.insert(args.end(), {"--set", set});
    const Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Straight layer = readStraightPng(dir / "layer.png");

    // The plugin's own frame, driven here as the renderer drives it: the
    // same picture, settings, clock and number of frames.
    char step[64];
    // %.17g prints the double 1/30 with enough digits to read back exactly; the variable is set in
    // this process before the plugin library below is loaded.
    std::snprintf(step, sizeof(step), "%.17g", 1.0 / 30.0);
    ::setenv("FXZEV_FIXED_DT", step, 1);
    // The shared test context is made current before any texture, target or instance is created.
    testsupport::glContext().makeCurrent();
    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    fxhost::InputTexture input(width, height);
    input.upload(imageio::readImage(dir / "cutout.png"));
    fxhost::OutputTarget output(width, height);
    fxhost::Instance instance(plugin, width, height);
    // Split at the first '=': "Spark Size=2" gives the name "Spark Size" and the value "2".
    for (const std::string& set : sets) {
        const std::size_t eq = set.find('=');
        instance.set(set.substr(0, eq), set.substr(eq + 1));
    }
    // Step g runs at g / 30 s onto output cleared to transparent black, so after 16 steps output
    // holds the frame at 15 / 30 = 0.5 s.
    for (int g = 0; g < frames; ++g) {
        instance.setTime(g / 30.0);
        output.clear(0, 0, 0, 0);
        instance.process(input, output);
    }
    const fxhost::Image reference = output.read();
    // The reference is written out through testsupport::savePng for inspection.
    testsupport::savePng("render_layer_reference.png", reference);

    // Over black a premultiplied frame is its colour; the file's straight
    // colour times its alpha must give that back. Sparks add colour without
    // alpha: those pixels must be in the file, not dropped or clipped.
    struct OverBlack {
        // worst is the largest composited difference; sparks counts spark pixels in the reference,
        // sparksKept those the file reproduces.
        int worst = 0, sparks = 0, sparksKept = 0;
    };
    auto overBlack = [&](const Straight& file, int tolerance) {
        OverBlack o;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* want = reference.pixel(x, y);
                // Row height - 1 - y of the file is paired with row y of the reference, flipping
                // the row order between the two.
                const std::uint8_t* got = &file.rgba[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
                // A spark pixel has premultiplied colour more than 8 above its alpha, light with
                // little coverage: (90, 40, 10, 50) is one, (50, 40, 10, 50) is not.
                const bool spark = std::max({want[0], want[1], want[2]}) > want[3] + 8;
                o.sparks += spark;
                bool kept = got[3] > 0;
                for (int c = 0; c < 3; ++c) {
                    // Straight colour times alpha / 255 is the colour over black: 200 at alpha 128
                    // gives 100.4, rounded to 100.
                    const double composited = got[c] * got[3] / 255.0;
                    const int difference = static_cast<int>(std::lround(std::fabs(composited - want[c])));
                    o.worst = std::max(o.worst, difference);
                    // A pixel is kept only if its alpha is above 0 and every channel is within
                    // tolerance.
                    kept = kept && difference <= tolerance;
                }
                o.sparksKept += spark && kept;
            }
        return o;
    };
    // The PNG must match the plugin's frame within 1 everywhere and keep every spark.
    const OverBlack png = overBlack(layer, 1);
    EXPECT_LE(png.worst, 1);
    EXPECT_GT(png.sparks, 10) << "the scene should have sparks over the transparent background";
    EXPECT_EQ(png.sparksKept, png.sparks);

    // The same layer as ProRes 4444, read back: the sparks are there too
    // (within the codec's 10-bit 4:4:4 colour).
    if (!haveFfmpeg()) return;
    // args[2] is the path after "-o"; the same settings are written as a .mov.
    args[2] = dir / "layer.mov";
    const Result mov = run(args);
    ASSERT_EQ(mov.status, 0) << mov.err;
    // Read back through the copy plugin into a PNG.
    const Result back = run({dir / "layer.mov", "-o", dir / "back.png", "--plugin", kPassthrough, "--quiet"});
    ASSERT_EQ(back.status, 0) << back.err;
    // A looser tolerance of 12, and at least 90% of the sparks must survive.
    const OverBlack prores = overBlack(readStraightPng(dir / "back.png"), 12);
    EXPECT_GE(prores.sparksKept, prores.sparks * 9 / 10);
}

// ---- output frictions ----

TEST(RenderOutput, MakesAMissingOutputFolderSaysSoAndTakesItBackOnFailure) {
    TempDir dir;
    const Result r = run({"-o", dir / "out/shots/%04d.png", "--plugin", kPassthrough, "--size", "32x18", "--frames",
                          "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The exact notice, with its newline, names the innermost folder made, out/shots.
    EXPECT_EQ(r.err, "caldrift-render: made the folder '" + dir / "out/shots" + "' for the output\n");
    EXPECT_TRUE(fs::exists(dir / "out/shots/0001.png"));
    EXPECT_TRUE(fs::exists(dir / "out/shots/0002.png"));
    // --quiet silences the notice but the folder is still made.
    const Result quiet = run({"-o", dir / "q/one.png", "--plugin", kPassthrough, "--size", "32x18", "--quiet"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(fs::exists(dir / "q/one.png"));

    // A render that fails half-way leaves neither frames nor the folders it made.
    fs::create_directory(dir / "in");
    // in/1.png is overwritten with text after writing, so the run fails on the second input;
    // neither new nor new/deeper may be left.
    for (int i = 0; i < 3; ++i) writeStraightPng(dir / ("in/" + std::to_string(i) + ".png"), testPicture(32, 16, i, false));
    { std::ofstream(dir / "in/1.png", std::ios::trunc) << "not a picture"; }
    const Result failed = run({dir / "in/%d.png", "-o", dir / "new/deeper/f_%d.png", "--plugin", kPassthrough});
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.err.find("in/1.png"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(dir / "new"));
}

namespace {

// A numbered output whose frame 7 exists from an earlier render: the render
// fails naming it, leaves it as it was and writes no frame at all.
void expectSequenceOverwriteRefused(const TempDir& dir, const std::string& label,
                                    const std::vector<std::string>& args) {
    // The whole error text is checked exactly; out/1.png missing shows the refusal came before any
    // frame was written.
    const Result r = run(args);
    EXPECT_NE(r.status, 0) << label;
    EXPECT_EQ(r.err, "caldrift-render: '" + dir / "out/7.png" + "' exists; add --force to overwrite it\n") << label;
    EXPECT_EQ(readBytes(dir / "out/7.png"), "an earlier frame") << label;
    EXPECT_EQ(fs::directory_entry(dir / "out/1.png").exists(), false) << label;
}

}  // namespace

TEST(RenderOutput, SequenceOfAKnownLengthRefusesToOverwriteAnyOfItsFrames) {
    // The demo scene for 9 frames: no ffmpeg involved.
    TempDir dir;
    fs::create_directory(dir / "out");
    { std::ofstream(dir / "out/7.png") << "an earlier frame"; }
    // With nine frames known up front, frame 7's file is found before rendering starts.
    expectSequenceOverwriteRefused(
        dir, "known length", {"-o", dir / "out/%d.png", "--plugin", kPassthrough, "--frames", "9", "--size", "32x18"});
}

TEST(RenderOutput, SequenceRefusesToOverwriteFramesEvenPastTheKnownLength) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH (Debian package ffmpeg): video is not tested";
    TempDir dir;
    // A bare H.264 stream has no duration: the frame count is known only at its end.
    imageio::ChildProcess ffmpeg;
    // A raw .h264 stream of 1 s at 10 fps: ten frames, so frame 7 falls inside it.
    ffmpeg.start(imageio::findExecutable("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10", "-t", "1",
                  "-c:v", "libx264", "-y", dir / "clip.h264"},
                 false, false);
    ASSERT_EQ(ffmpeg.wait(), 0);
    fs::create_directory(dir / "out");
    { std::ofstream(dir / "out/7.png") << "an earlier frame"; }
    // Even with the length unknown, frame 7 is refused and nothing is written.
    expectSequenceOverwriteRefused(dir, "unknown length",
                                   {dir / "clip.h264", "-o", dir / "out/%d.png", "--plugin", kPassthrough});
    // With --force the same render succeeds and frame 7 becomes a real 64-wide PNG.
    std::vector<std::string> forced = {dir / "clip.h264", "-o", dir / "out/%d.png", "--plugin", kPassthrough, "--force"};
    const Result r = run(forced);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readStraightPng(dir / "out/7.png").width, 64);
}

TEST(RenderSet, ANumberOutsideTheRangeIsClampedAndSaidSo) {
    struct Case {
        const char* set;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"Intensity=5", "--set Intensity=5: outside the range 0 to 2, clamped to 2"},
        {"Intensity=-1", "--set Intensity=-1: outside the range 0 to 2, clamped to 0"},
        {"Wind=-3", "--set Wind=-3: outside the range -1 to 1, clamped to -1"},
        {"Style=20", "--set Style=20: outside the range 0 to 11, clamped to 11 (\"Plasma\")"},
        {"Intensity=1.5", ""},
        {"Style=Blue Gas", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // --force because every case writes the same out.png.
        const Result r = run({"-o", dir / "out.png", "--size", "32x18", "--set", "Quality=Performance", "--set", c.set,
                              "--force"});
        EXPECT_EQ(r.status, 0) << c.set << ": " << r.err;
        // An empty warning means standard error must be empty, not merely free of a warning.
        const std::string expected = *c.warning ? std::string("caldrift-render: warning: ") + c.warning + "\n" : "";
        EXPECT_EQ(r.err, expected) << c.set;
    }
}

// ---- choosing the GPU ----

namespace {

// Runs the renderer with its standard error on a terminal, as a person
// sees it; what the terminal showed.
std::string runOnTerminal(const std::vector<std::string>& args) {
    // forkpty gives the child a terminal on all three streams; its standard output then goes to
    // /dev/null so only standard error reaches the terminal. 127 is the exit status if execv
    // fails.
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv{const_cast<char*>(kRender.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kRender.c_str(), argv.data());
        ::_exit(127);
    }
    std::string text;
    char buffer[4096];
    // Collects what the terminal showed until read returns 0 or fails, which ends the loop once
    // the child's side is closed.
    for (ssize_t n; (n = ::read(master, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    // Reaps the child; its status is not used.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

}  // namespace

TEST(RenderGpu, ListsMesasDeviceAndRendersTheSameOnItWhenPicked) {
    // Device 0 must be listed as llvmpipe, with nothing on standard error.
    const Result list = run({"--list-gpus"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_NE(list.out.find("\n  0  llvmpipe"), std::string::npos) << list.out;

    TempDir dir;
    writeStraightPng(dir / "in.png", testPicture(48, 27, 1, true));
    const std::vector<std::string> common = {"--size", "48x27", "--frames", "1", "--preroll", "0.2", "--set",
                                             "Quality=Performance", "--quiet"};
    std::vector<std::string> first = {dir / "in.png", "-o", dir / "default.png"};
    std::vector<std::string> picked = {dir / "in.png", "-o", dir / "gpu0.png", "--gpu", "0"};
    first.insert(first.end(), common.begin(), common.end());
    picked.insert(picked.end(), common.begin(), common.end());
    ASSERT_EQ(run(first).status, 0);
    const Result r = run(picked);
    ASSERT_EQ(r.status, 0) << r.err;
    // Picking device 0 explicitly must give the default render's exact bytes.
    EXPECT_EQ(readBytes(dir / "gpu0.png"), readBytes(dir / "default.png"));
}

TEST(RenderGpu, NamesTheRendererFirstOnATerminalUnlessQuiet) {
    TempDir dir;
    // On a terminal the first thing shown names the renderer and its EGL device.
    const std::string shown = runOnTerminal({"-o", dir / "a.png", "--plugin", kPassthrough, "--size", "32x18"});
    EXPECT_EQ(shown.rfind("caldrift-render: rendering on llvmpipe", 0), 0u) << shown;
    EXPECT_NE(shown.find("(EGL device 0)"), std::string::npos) << shown;
    EXPECT_TRUE(fs::exists(dir / "a.png"));
    const std::string quiet =
        runOnTerminal({"-o", dir / "b.png", "--plugin", kPassthrough, "--size", "32x18", "--quiet"});
    // With --quiet the terminal shows nothing at all.
    EXPECT_EQ(quiet, "");
    EXPECT_TRUE(fs::exists(dir / "b.png"));
}

TEST(RenderGpu, NoContextAnywhereIsOneLineNamingWhatWasTried) {
    TempDir dir;
    // glvnd with no EGL vendor: no devices, no surfaceless platform.
    ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", (dir / "no-vendor.json").c_str(), 1);
    // The vendor file named does not exist, so EGL finds no vendor; the variable is removed right
    // after the run.
    const Result r = run({"-o", dir / "out.png", "--plugin", kPassthrough, "--size", "32x18"});
    ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("caldrift-render: no OpenGL 4.1 core context could be made; tried EGL devices", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find("Mesa's surfaceless EGL platform"), std::string::npos) << r.err;
    // Nothing may be created in the folder.
    EXPECT_EQ(dir.files(), std::vector<std::string>{});
}

// ---- GL implementations by name ----

// Each of Mesa's implementations by name: the render says which renderer
// drew, and a copy plugin gives the default's very bytes on every one. A
// virgl server the program started is gone when it ends, on an error too.
TEST(RenderGl, EachImplementationByNameDrawsOnItAndVirglsServerEndsWithTheProgram) {
    struct Row {
        const char* name;
        const char* renderer;  // how GL_RENDERER begins
    };
    // How each renderer string must begin; zink and virgl are followed by " (".
    const Row rows[] = {{"llvmpipe", "llvmpipe"}, {"zink", "zink ("}, {"softpipe", "softpipe"}, {"virgl", "virgl ("}};
    TempDir dir;
    writeStraightPng(dir / "in.png", testPicture(32, 18, 2, true));
    const std::vector<std::string> common = {dir / "in.png", "--plugin", kPassthrough, "--size", "32x18"};
    std::vector<std::string> plain = common;
    plain.insert(plain.end(), {"-o", dir / "default.png", "--quiet"});
    // The default implementation's render is the reference for every row.
    ASSERT_EQ(run(plain).status, 0);
    const Result list = run({"--list-gpus"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A non-empty answer says why the implementation is unavailable; its listing row must then
        // say "unavailable: " plus that text, and the row is skipped with a printed note.
        const std::string missing = fxhost::glImplementationMissing(row.name);
        const std::size_t listed = list.out.find("\n  " + std::string(row.name) + " ");
        ASSERT_NE(listed, std::string::npos) << list.out;
        // From just after the newline to the next one: that implementation's row alone.
        const std::string line = list.out.substr(listed + 1, list.out.find('\n', listed + 1) - listed - 1);
        if (!missing.empty()) {
            EXPECT_NE(line.find("unavailable: " + missing), std::string::npos) << line;
            std::printf("%s not installed here: %s\n", row.name, missing.c_str());
            continue;
        }
        EXPECT_NE(line.find(std::string(row.renderer)), std::string::npos) << line;
        EXPECT_NE(line.find("OpenGL 4."), std::string::npos) << line;
        std::vector<std::string> args = common;
        const std::string out = dir / (std::string(row.name) + ".png");
        args.insert(args.end(), {"-o", out, "--gl", row.name});
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("caldrift-render: rendering on " + std::string(row.renderer)), std::string::npos) << r.err;
        // The copy plugin must give the default render's exact bytes on each implementation.
        EXPECT_EQ(readBytes(out), readBytes(dir / "default.png"));
        // Only virgl goes on: it runs twice more, once succeeding and once with an unknown
        // parameter that exits 1. When the server started is reported, kill(pid, 0) failing shows
        // no such process remains.
        if (std::string(row.name) != "virgl") continue;
        // The server it started (a server already running would be used and left alone).
        for (const bool failing : {false, true}) {
            std::vector<std::string> again = common;
            again.insert(again.end(), {"-o", dir / "again.png", "--force", "--gl", "virgl"});
            if (failing) again.insert(again.end(), {"--set", "No Such Parameter=1"});
            const Result v = run(again);
            EXPECT_EQ(v.status, failing ? 1 : 0) << v.err;
            const std::string said = "started virgl_test_server (pid ";
            const std::size_t at = v.err.find(said);
            if (at == std::string::npos) continue;  // another program's server served it
            // atoi reads the digits that follow the reported text.
            const int pid = std::atoi(v.err.c_str() + at + said.size());
            ASSERT_GT(pid, 0);
            EXPECT_NE(::kill(pid, 0), 0) << "virgl_test_server " << pid << " outlived caldrift-render"
                                         << (failing ? " after an error" : "");
        }
    }
    // An unknown --gl name exits with 2 and an exact line listing the choices.
    const Result unknown = run({"-o", dir / "x.png", "--gl", "swiftshader"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err,
              "caldrift-render: --gl: 'swiftshader' is not a GL implementation; choose llvmpipe, zink, softpipe, "
              "virgl or default\n");
}

// ---- interruption ----

TEST(RenderInterrupt, CtrlCStopsEveryThreadAndLeavesNothingBehind) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH (Debian package ffmpeg): video is not tested";
    TempDir dir;
    // A long render from a video (reader thread, ffmpeg in) into a video in
    // a folder it makes (writer thread, ffmpeg out).
    ASSERT_TRUE(makeTestVideo(dir / "clip.mp4", 30));
    // A pipe that carries the renderer's standard error to the test.
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    const std::string output = dir / "new/out.mp4";
    // The child takes its own process group, sends standard error into the pipe, closes the read
    // end, and execs the renderer.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own process group, as a shell gives a job: Ctrl-C reaches the
        // renderer and its ffmpeg processes alike.
        ::setpgid(0, 0);
        ::dup2(errors[1], 2);
        ::close(errors[0]);
        ::execl(kRender.c_str(), kRender.c_str(), (dir / "clip.mp4").c_str(), "-o", output.c_str(), "--plugin",
                kPassthrough.c_str(), "--fps", "50", "--size", "320x180", "--quiet", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(errors[1]);
    // Wait until frames are being written (the partial file has data).
    const std::string partial = dir / "new/.out.mp4." + std::to_string(pid) + ".partial";
    // Polls up to 600 × 50 ms = 30 s for the hidden partial file, named with the renderer's pid,
    // to have data.
    for (int i = 0; i < 600 && !(fs::exists(partial) && fs::file_size(partial) > 0); ++i) ::usleep(50000);
    ASSERT_TRUE(fs::exists(partial)) << "the render never started writing";
    ::kill(-pid, SIGINT);
    // Reading ends at end of file, which comes only once every process holding the write end has
    // closed it; the parent closed its own copy before.
    std::string err;
    char buffer[1024];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof(buffer))) > 0;) err.append(buffer, static_cast<std::size_t>(n));
    ::close(errors[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The renderer must exit by itself with status 1, say exactly one line, and leave only
    // clip.mp4: no partial file and no new folder.
    ASSERT_TRUE(WIFEXITED(status)) << "the renderer did not exit by itself";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "caldrift-render: interrupted; no output written\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"clip.mp4"});
}
