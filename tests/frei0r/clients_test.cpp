// The filter as users run it: through the real ffmpeg, melt (MLT, the
// engine of Kdenlive and Shotcut) and gst-launch-1.0, compared frame for
// frame with caldrift-render on the same input frames, size and step.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client_support.h"

namespace {

using frei0rtest::Picture;
using frei0rtest::readStraightPng;
using frei0rtest::Result;
using frei0rtest::run;

constexpr int kFrames = 12;
constexpr int kWidth = 192;   // ffmpeg pads rows of frames whose width is not a multiple of 16
constexpr int kHeight = 108;

std::string frameName(const std::string& folder, const std::string& stem, int n) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%04d.png", stem.c_str(), n);
    return folder + "/" + name;
}

// Input frames (in_0001.png ...) and the same as a lossless 60 fps video.
class Clients : public ::testing::Test {
protected:
    void SetUp() override {
        if (frei0rtest::find("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed (bash scripts/deps.sh video)";
        const Result made = run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                               ":rate=60",
                                           "-frames:v", std::to_string(kFrames), dir / "in_%04d.png"});
        ASSERT_EQ(made.status, 0) << made.err;
        const Result video = run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-framerate", "60", "-i",
                                            dir / "in_%04d.png", "-c:v", "png", "-pix_fmt", "rgb24", dir / "in.mov"});
        ASSERT_EQ(video.status, 0) << video.err;
    }

    // caldrift-render on the input frames at 60 fps: ref_0001.png ...
    void render(const std::vector<std::string>& sets, const std::string& stem = "ref",
                const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{dir / "in_%04d.png", "-o", dir / (stem + "_%04d.png"), "--fps", "60", "--quiet"};
        for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(CALDRIFT_RENDER_EXE, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    Result ffmpeg(const std::string& filterParams, const std::string& stem, const std::string& before = "") {
        return run("ffmpeg", {"-hide_banner", "-loglevel", "warning", "-framerate", "60", "-i", dir / "in_%04d.png",
                              "-vf", before + "frei0r=filter_name=caldrift:filter_params=" + filterParams,
                              "-fps_mode", "passthrough", "-pix_fmt", "rgba", dir / (stem + "_%04d.png")});
    }

    // Frames first..first+count-1 of `stem` against `reference` from refFirst.
    void expectSame(const std::string& stem, int first, const std::string& reference, int refFirst, int count,
                    int tolerance = 1) {
        for (int k = 0; k < count; ++k) {
            SCOPED_TRACE(stem + " frame " + std::to_string(first + k));
            const Picture got = readStraightPng(frameName(dir.path, stem, first + k));
            const Picture want = readStraightPng(frameName(dir.path, reference, refFirst + k));
            EXPECT_LE(frei0rtest::maxDifference(got, want), tolerance);
        }
    }

    frei0rtest::TempDir dir;
};

TEST_F(Clients, FfmpegGivesTheRenderersFramesWithItsParametersAndOptionTexts) {
    struct Case {
        const char* name;
        std::string filterParams;  // positional, in the plugin's order
        std::vector<std::string> sets;
        std::vector<std::string> extra;  // more caldrift-render options
    };
    // Every parameter up to "Quality" at its default, in frei0r units.
    const std::string defaultsTo17 =
        "0.65|0.3333333333|0.2857142857|0.3333333333|0.3333333333|0.8|0.3478260870|0.5|0.6|0.2592592593|0.15|"
        "0.275|0.4|0.5";
    const std::vector<Case> cases = {
        {"defaults", "", {}, {}},
        {"option texts", "Blue Gas|Whole Picture", {"Style=Blue Gas", "Source Mode=Whole Picture"}, {}},
        // Lower case and numbers for options; frei0r 0..1 for ranges:
        // Threshold 0.2, Emission 0.5 -> 1.5, Flame Height 0.75 -> 2.3.
        {"numbers", "purple magic|5|0.2|0.5|0.75",
         {"Style=Purple Magic", "Source Mode=Bottom Edge", "Threshold=0.2", "Emission=1.5", "Flame Height=2.3"}, {}},
        // Fire only over transparency: the alpha rule keeps the sparks.
        {"transparent", "Classic Fire|Whole Picture|0.65|0.3333333333|0.2857142857|0.3333333333|0.3333333333|0.8|"
                        "0.3478260870|0.5|1|0.2592592593|0.15|0.275|0.4|0.5|Transparent (fire only)",
         {"Source Mode=Whole Picture", "Sparks=1", "Background=Transparent (fire only)"}, {}},
        // An event switched on (ffmpeg's "y") presses it on the first frame.
        {"burst", "Classic Fire|Bottom Edge|" + defaultsTo17 + "|Black & White|Balanced|y",
         {"Source Mode=Bottom Edge"}, {"--press", "Burst@0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = std::string("ff_") + c.name[0];
        const std::string ref = "ref" + stem;
        render(c.sets, ref, c.extra);
        const Result r = c.filterParams.empty()
                             ? run("ffmpeg", {"-hide_banner", "-loglevel", "warning", "-framerate", "60", "-i",
                                              dir / "in_%04d.png", "-vf", "frei0r=filter_name=caldrift", "-pix_fmt",
                                              "rgba", dir / (stem + "_%04d.png")})
                             : ffmpeg(c.filterParams, stem);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(frei0rtest::linesStartingWith(r.err, "caldrift:").empty()) << r.err;
        expectSame(stem, 1, ref, 1, kFrames);
    }
    // The parameters took effect: the cases differ from each other.
    EXPECT_GT(frei0rtest::maxDifference(readStraightPng(frameName(dir.path, "ff_d", kFrames)),
                                        readStraightPng(frameName(dir.path, "ff_o", kFrames))), 40);
    EXPECT_GT(frei0rtest::maxDifference(readStraightPng(frameName(dir.path, "ff_o", kFrames)),
                                        readStraightPng(frameName(dir.path, "ff_n", kFrames))), 40);
    // The burst took effect: the same without it differs.
    render({"Source Mode=Bottom Edge"}, "refnoburst");
    EXPECT_GT(frei0rtest::maxDifference(readStraightPng(frameName(dir.path, "ff_b", 3)),
                                        readStraightPng(frameName(dir.path, "refnoburst", 3))), 40);
    // Over transparency some pixels are partly covered.
    const Picture fireOnly = readStraightPng(frameName(dir.path, "ff_t", kFrames));
    int partial = 0;
    for (std::size_t i = 3; i < fireOnly.rgba.size(); i += 4) partial += fireOnly.rgba[i] > 0 && fireOnly.rgba[i] < 255;
    EXPECT_GT(partial, 100);
    frei0rtest::keepForViewing(frameName(dir.path, "ff_t", kFrames), "ffmpeg-transparent");
}

// ffmpeg passes milliseconds, melt and GStreamer seconds: the same input at
// the same frame rate gives the same fire in each, the renderer's.
TEST_F(Clients, MeltGivesTheSameFireAsFfmpegAndTheRenderer) {
    if (frei0rtest::find("melt").empty()) GTEST_SKIP() << "melt is not installed (bash scripts/deps.sh frei0r)";
    render({"Style=Gold Sparks", "Source Mode=Whole Picture", "Flame Height=2.3"});
    const Result f = ffmpeg("Gold Sparks|Whole Picture|0.65|0.3333333333|0.75", "ff");
    ASSERT_EQ(f.status, 0) << f.err;
    expectSame("ff", 1, "ref", 1, kFrames);
    std::FILE* profile = std::fopen((dir / "profile").c_str(), "w");
    ASSERT_TRUE(profile);
    std::fprintf(profile,
                 "description=test\nwidth=%d\nheight=%d\nprogressive=1\nsample_aspect_num=1\n"
                 "sample_aspect_den=1\ndisplay_aspect_num=16\ndisplay_aspect_den=9\nframe_rate_num=60\n"
                 "frame_rate_den=1\ncolorspace=709\n",
                 kWidth, kHeight);
    std::fclose(profile);
    // melt 7 has a start-up race of its own: on a busy machine it now and
    // then stops before its consumer thread has begun and exits 0 having
    // written nothing, with or without a filter. Such a run proves nothing
    // either way; it is run again (a few times at most), and said.
    Result r;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        r = run("melt", {"-silent", "-profile", dir / "profile", dir / "in.mov",
                                  "out=" + std::to_string(kFrames - 1), "-filter", "frei0r.caldrift",
                                  "Style=Gold Sparks", "Source Mode=Whole Picture", "Flame Height=0.75", "-consumer",
                                  "avformat:" + (dir / "melt_%04d.png"), "vcodec=png", "pix_fmt=rgba",
                                  // Every frame, however long it takes, on a render thread of its own, as
                                  // Kdenlive and Shotcut render to a file: a real-time consumer (melt's
                                  // default) drops the frames it renders late, all of them on a busy machine.
                                  "real_time=-1"});
        if (r.status != 0 || std::filesystem::exists(frameName(dir.path, "melt", 1))) break;
        std::printf("melt exited without a frame (its start-up race), run %d of 5\n", attempt);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    expectSame("melt", 1, "ref", 1, kFrames);
    frei0rtest::keepForViewing(frameName(dir.path, "melt", kFrames), "melt");
    frei0rtest::keepForViewing(frameName(dir.path, "ff", kFrames), "ffmpeg");
}

TEST_F(Clients, GstreamerGivesTheSameFireAsTheRenderer) {
    if (frei0rtest::find("gst-launch-1.0").empty())
        GTEST_SKIP() << "gst-launch-1.0 is not installed (bash scripts/deps.sh frei0r)";
    render({"Style=Gold Sparks", "Source Mode=Whole Picture", "Flame Height=2.3"});
    ::setenv("GST_REGISTRY", (dir / "gst-registry.bin").c_str(), 1);
    const Result r = run("gst-launch-1.0",
                         {"-q", "multifilesrc", "location=" + (dir / "in_%04d.png"), "index=1",
                          "caps=image/png,framerate=60/1", "!", "pngdec", "!", "videoconvert", "!",
                          "video/x-raw,format=RGBA", "!", "frei0r-filter-caldrift", "style=Gold Sparks",
                          "source-mode=Whole Picture", "flame-height=0.75", "!", "videoconvert", "!",
                          "video/x-raw,format=RGBA", "!", "pngenc", "!", "multifilesink",
                          "location=" + (dir / "gst_%04d.png"), "index=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectSame("gst", 1, "ref", 1, kFrames);
    frei0rtest::keepForViewing(frameName(dir.path, "gst", kFrames), "gstreamer");
}

// A time that goes backwards or jumps forward by more than a second is a
// seek: the fire after it is exactly what a render from there gives.
TEST_F(Clients, ASeekRestartsTheFireAsARenderFromThere) {
    // caldrift-render from the seventh input frame on.
    render({"Source Mode=Whole Picture"}, "late", {"--start", "0.1", "--frames", "6"});
    struct Case {
        const char* name;
        const char* pts;
    };
    const Case cases[] = {
        {"backwards", "setpts='if(lt(N,6),N,N-6)/(60*TB)',"},
        {"forwards", "setpts='if(lt(N,6),N,N+120)/(60*TB)',"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = std::string("seek") + c.name[0];
        const Result r = ffmpeg("Classic Fire|Whole Picture", stem, c.pts);
        ASSERT_EQ(r.status, 0) << r.err;
        expectSame(stem, 7, "late", 1, 6);
    }
    // Without the seek the seventh frame carries the fire of the first six.
    const Result r = ffmpeg("Classic Fire|Whole Picture", "plain");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(frei0rtest::maxDifference(readStraightPng(frameName(dir.path, "plain", 7)),
                                        readStraightPng(frameName(dir.path, "late", 1))), 40);
}

TEST_F(Clients, BadSetupsAndValuesGiveOneClearLineAndNoCrash) {
    struct Case {
        const char* name;
        const char* variable;
        std::string value;
        std::string says;  // the one line on stderr contains this
    };
    const std::string self = std::string(CALDRIFT_FREI0R_DIR) + "/caldrift.so";
    const Case cases[] = {
        {"missing plugin", "CALDRIFT_PLUGIN", "/nonexistent/Missing.so", "/nonexistent/Missing.so"},
        {"not an FFGL plugin", "CALDRIFT_PLUGIN", self, "plugMain"},
        {"plugin refuses to start", "CALDRIFT_PLUGIN", CALDRIFT_REFUSING_PLUGIN, "failed to start"},
        {"impossible GPU", "CALDRIFT_GPU", "97", "no GL context on CALDRIFT_GPU=97"},
        {"GPU not a number", "CALDRIFT_GPU", "first", "CALDRIFT_GPU=first is not a GPU number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv(c.variable, c.value.c_str(), 1);
        const Result r = ffmpeg("Classic Fire", std::string("bad") + c.name[0]);
        ::unsetenv(c.variable);
        EXPECT_NE(r.status, 0);
        EXPECT_LT(r.status, 128) << "killed by a signal";
        const std::vector<std::string> lines = frei0rtest::linesStartingWith(r.err, "caldrift:");
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
    // Nonsense values: an unknown option and a value that is no number keep
    // the old value and say so once each; numbers out of range are clamped
    // (Emission -5 to 0, Flame Height 1e9 to 3). The fire goes on.
    render({"Source Mode=Whole Picture", "Emission=0", "Flame Height=3"}, "def");
    const Result r = ffmpeg("Blue Fire|Whole Picture|nan|-5|1e9", "nonsense");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = frei0rtest::linesStartingWith(r.err, "caldrift:");
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_NE(lines[0].find("'Style' has no option 'Blue Fire'; it keeps \"Classic Fire\""), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("'Threshold' cannot take NaN; it keeps 0.65"), std::string::npos) << lines[1];
    expectSame("nonsense", 1, "def", 1, kFrames);
}

// Sizes that are not multiples of 8, odd ones included, through a client
// that hands over rows without padding: the renderer's frames again.
TEST_F(Clients, OddSizesGiveTheRenderersFramesThroughGstreamer) {
    if (frei0rtest::find("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    ::setenv("GST_REGISTRY", (dir / "gst-registry.bin").c_str(), 1);
    for (const char* size : {"99x61", "37x23"}) {
        SCOPED_TRACE(size);
        const std::string stem = std::string("odd") + size;
        const std::string still = dir / (stem + ".png");
        Result r = run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  std::string("testsrc2=size=") + size, "-frames:v", "1", still});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run("gst-launch-1.0",
                {"-q", "filesrc", "location=" + still, "!", "pngdec", "!", "imagefreeze", "num-buffers=10", "!",
                 "video/x-raw,framerate=60/1", "!", "videoconvert", "!", "video/x-raw,format=RGBA", "!",
                 "frei0r-filter-caldrift", "source-mode=Whole Picture", "!", "videoconvert", "!",
                 "video/x-raw,format=RGBA", "!", "pngenc", "!", "multifilesink",
                 "location=" + (dir / (stem + "_%04d.png")), "index=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run(CALDRIFT_RENDER_EXE, {still, "-o", dir / (stem + "ref_%04d.png"), "--fps", "60", "--frames", "10",
                                      "--quiet", "--set", "Source Mode=Whole Picture"});
        ASSERT_EQ(r.status, 0) << r.err;
        expectSame(stem, 1, stem + "ref", 1, 10);
        frei0rtest::keepForViewing(frameName(dir.path, stem, 10), std::string("gstreamer-") + size);
    }
}

}  // namespace
