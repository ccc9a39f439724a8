// caldrift-live's sound and remote control through the real program under
// Xvfb: a video whose sound has a known envelope and clicks at a known
// tempo drives modulation rows (read back from the plugin each frame in the
// scripted report's sound trace), and a real OSC sender (liblo's oscsend)
// drives parameters over loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imageio/ffmpeg_pipe.h"
#include "live_driver.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFps = 20.0;

// The sound track: a 440 Hz tone at 0.8, 0.2 and 0.5 for a second each,
// then 5 ms clicks at 100 BPM (every 0.6 s from 3 s: 3.0 .. 5.4), then
// silence to 6.5 s; 16-bit PCM in Matroska, so no lossy codec blurs it.
const double kSteps[][3] = {{0.0, 1.0, 0.8}, {1.0, 2.0, 0.2}, {2.0, 3.0, 0.5}};  // from, to, amplitude
const double kClicksFrom = 3.0, kClicksTo = 6.0, kClickPeriod = 0.6;

std::string makeSoundVideo(const std::string& path) {
    const std::string sound =
        "aevalsrc=exprs='if(lt(t\\,3)\\, if(lt(t\\,1)\\,0.8\\,if(lt(t\\,2)\\,0.2\\,0.5))*sin(2*PI*440*t)\\, "
        "if(lt(t\\,6)\\, if(lt(mod(t-3\\,0.6)\\,0.005)\\, 0.9*sin(2*PI*1000*t)\\, 0)\\, 0))':s=48000:d=6.5";
    imageio::ChildProcess ffmpeg;
    ffmpeg.start(imageio::findExecutable("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=20:duration=6.5",
                  "-f", "lavfi", "-i", sound, "-c:v", "ffv1", "-c:a", "pcm_s16le", "-shortest", path},
                 false, false);
    return ffmpeg.wait() == 0 ? std::string() : ffmpeg.errorOutput();
}

float asFloat(double v) { return static_cast<float>(v); }

TEST(LiveSound, ParametersFollowTheVideosSoundBeatsPressBurstAtItsTempoAndReleaseReturnsTheBase) {
    REQUIRE_LIVE();
    Folder dir;
    const std::string video = dir / "sound.mkv";
    ASSERT_EQ(makeSoundVideo(video), "");
    // 130 frames at 20 fps: 6.5 s. The host starts at 140 BPM, the sound's
    // own tempo is 100. A fourth row is added at frame 10 and removed at 30;
    // the panel moves Intensity's base at frame 50; the sound is released at
    // frame 120; the look is saved at 125.
    const Outcome run = live({video, "--size", "160x90", "--window", "1000x700", "--fps", "20", "--frames", "130",
                              "--modulate", "level:Intensity:0.8", "--modulate", "beat:Burst", "--modulate",
                              "high:Glow:1:0.05", "--tempo", "follow", "--at", "0:bpm:140", "--at",
                              "10:modulate:mid:Smoke:0.5", "--at", "30:unmodulate:4", "--at", "50:set:Intensity=0.5",
                              "--at", "120:sound:none", "--at", "125:save:" + (dir / "look.json"), "--panel-report",
                              dir / "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("caldrift-live: sound from the video's sound"), std::string::npos) << run.err;
    const Json report = readJson(dir / "report.json");
    const Json& trace = report["sound"]["trace"];
    ASSERT_EQ(trace.size(), 130u);

    for (const Json& f : trace) {
        const double t = f["time"];
        SCOPED_TRACE("t = " + std::to_string(t));
        const Json& intensity = f["values"]["Intensity"];
        const double base = intensity["base"], value = intensity["plugin"];
        // The panel's value is the base: 1 until the panel moved it to 0.5.
        EXPECT_EQ(asFloat(base), f["frame"].get<int>() >= 50 ? 0.5f : 1.0f);
        // The plugin holds base + amount * level, clamped to 0..2 (as a float).
        EXPECT_NEAR(value, std::clamp(base + 0.8 * f["level"].get<double>(), 0.0, 2.0), 1e-6);
        // In each steady half second of a tone of amplitude A, the level
        // (a follower quick to rise, slow to fall, on |x|) lies between the
        // mean of |x|, 2A/pi, and its peak A; 0.5 s after a step down the
        // release has brought the excess under 0.4 * e^-2 < 0.06 (within
        // the steady band). 16-bit samples add 1e-4 at most.
        for (const auto& step : kSteps)
            if (t >= step[0] + 0.5 && t < step[1]) {
                const double a = step[2];
                EXPECT_GE((value - base) / 0.8, 2.0 * a / kPi - 2e-3) << "amplitude " << a;
                EXPECT_LE((value - base) / 0.8, a + 2e-3) << "amplitude " << a;
            }
    }

    // Beats: each click presses "Burst" once, on the first frame at or after
    // its onset, which the analyser finds at the end of the 10 ms hop holding
    // the click's start: within 0.01 + 1/fps of the click.
    std::vector<double> pressed;
    for (const Json& f : trace)
        for (const Json& name : f["pressed"])
            if (name == "Burst" && f["time"].get<double>() >= kClicksFrom) pressed.push_back(f["time"]);
    std::vector<double> clicks;
    for (double c = kClicksFrom; c < kClicksTo - 1e-9; c += kClickPeriod) clicks.push_back(c);
    ASSERT_EQ(pressed.size(), clicks.size()) << Json(pressed).dump();
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_GE(pressed[i], clicks[i] + 0.01 - 1e-9) << i;
        EXPECT_LE(pressed[i], clicks[i] + 0.01 + 1.0 / kFps + 1e-9) << i;
    }
    // The host followed the sound from 140 to its 100 BPM (clicks quantised to
    // 10 ms hops: 0.6 s exactly here).
    EXPECT_EQ(trace[0]["host_bpm"], 140.0);
    EXPECT_NEAR(trace[115]["host_bpm"].get<double>(), 100.0, 1.0);
    EXPECT_NEAR(report["bpm"].get<double>(), 100.0, 1.0);

    // The row added at frame 10 moved "Smoke" until it was removed at 30;
    // then "Smoke" was back at its panel value, 0.15, and no longer traced.
    EXPECT_GT(trace[20]["values"]["Smoke"]["plugin"].get<double>(), 0.15 + 1e-3);
    EXPECT_FALSE(trace[35]["values"].contains("Smoke"));

    // Released at frame 120 (6.0 s): Intensity (no smoothing) is at its base
    // at once, Glow (0.05 s smoothing, e^-1 a frame) glides there within 14
    // frames and stays exactly there.
    for (std::size_t k = 120; k < 130; ++k)
        EXPECT_EQ(asFloat(trace[k]["values"]["Intensity"]["plugin"]), 0.5f) << k;
    EXPECT_GT(trace[115]["values"]["Glow"]["plugin"].get<double>(), 0.55 + 1e-4);
    EXPECT_EQ(asFloat(trace[129]["values"]["Glow"]["plugin"]), asFloat(trace[129]["values"]["Glow"]["base"]));
    EXPECT_EQ(asFloat(trace[129]["values"]["Glow"]["base"]), 0.55f);
    EXPECT_EQ(report["sound"]["source"], "none");

    // The preset keeps the panel's values (not the moved ones) and the rows.
    const Json look = readJson(dir / "look.json");
    EXPECT_EQ(look["version"], 1);
    EXPECT_DOUBLE_EQ(look["parameters"]["Intensity"].get<double>(), 0.5);
    EXPECT_EQ(look["modulations"],
              Json::parse(R"([{"source": "level", "parameter": "Intensity", "amount": 0.8, "smoothing": 0.0},
                              {"source": "beat", "parameter": "Burst"},
                              {"source": "high", "parameter": "Glow", "amount": 1.0, "smoothing": 0.05}])"));
    EXPECT_EQ(look["sound"]["tempo"], "follow");

    // ... and loads into the next run, with its sound settings.
    const Outcome again = live({"--size", "160x90", "--window", "800x600", "--frames", "2", "--preset",
                                dir / "look.json", "--panel-report", dir / "again.json"});
    ASSERT_EQ(again.status, 0) << again.err;
    const Json second = readJson(dir / "again.json");
    EXPECT_EQ(second["sound"]["rows"], report["sound"]["rows"]);
    EXPECT_EQ(second["sound"]["tempo"], "follow");
    EXPECT_EQ(second["sound"]["source"], "none");  // the demo scene has no sound
}

#ifdef CALDRIFT_OSCSEND
// A real OSC sender on loopback while the program runs; its panel report,
// written when Ctrl-C ends the run, shows what the messages changed.
TEST(LiveOsc, ARealSendersMessagesSetParametersAndBadOnesAreSaidOnceAndChangeNothing) {
    REQUIRE_LIVE();
    Folder dir;
    // Good messages first, then the bad; the last bad one's line in the log
    // says every message before it was handled (one queue, in order).
    const std::string script = R"(
set -m
"$0" "$@" 2>"$LOG" &
pid=$!
for i in $(seq 600); do grep -q 'OSC: listening' "$LOG" && break; sleep 0.1; done
port=$(sed -n 's/.*OSC: listening on 127.0.0.1 port \([0-9]*\) (UDP).*/\1/p' "$LOG")
send() { "$OSCSEND" 127.0.0.1 "$port" "$@"; }
send /caldrift/intensity f 1.5
send /caldrift/norm/Flame_Height f 0.5
send /caldrift/Style s 'blue gas'
send /caldrift/Source%20Mode i 2
send /caldrift/SPEED d 2.25
send /caldrift/burst
send /caldrift/clear_fire s anything
send /caldrift/nope f 1
send /caldrift/nope f 1
send /caldrift/glow s bright
send /caldrift/glow f nan
send /caldrift/glow f 7
send /caldrift/glow f 9
send /caldrift/norm/wind f 1.5
send /caldrift/background s Purple
send /other/thing i 1
send /caldrift/threshold
for i in $(seq 600); do grep -q 'threshold: expected one value' "$LOG" && break; sleep 0.1; done
kill -INT -- -$pid
wait $pid
)";
    ::setenv("LOG", (dir / "log.txt").c_str(), 1);
    ::setenv("OSCSEND", CALDRIFT_OSCSEND, 1);
    const Outcome run = underXvfb("/bin/bash", {"-c", script, kLive, "--size", "160x90", "--window", "800x600",
                                                "--frames", "1000000", "--osc", "0", "--sound", "capture",
                                                "--panel-report", dir / "report.json"});
    ::unsetenv("LOG");
    ::unsetenv("OSCSEND");
    const std::string log = readText(dir / "log.txt");
    ASSERT_EQ(run.status, 0) << log << run.err;
    const Json report = readJson(dir / "report.json");
    auto value = [&](const std::string& label) -> Json {
        for (const Json& section : report["sections"])
            for (const Json& w : section["widgets"])
                if (w["label"] == label) return w["value"];
        return nullptr;
    };
    EXPECT_FLOAT_EQ(value("Intensity").get<float>(), 1.5f);
    EXPECT_FLOAT_EQ(value("Flame Height").get<float>(), 0.2f + 0.5f * 2.8f);  // 0..1 across 0.2..3
    EXPECT_EQ(value("Style"), "Blue Gas");        // option by its text, any case
    EXPECT_EQ(value("Source Mode"), "Dark Areas");  // by its index
    EXPECT_FLOAT_EQ(value("Speed").get<float>(), 2.25f);
    // The bad ones changed nothing.
    EXPECT_FLOAT_EQ(value("Glow").get<float>(), 0.55f);
    EXPECT_FLOAT_EQ(value("Wind").get<float>(), 0.0f);
    EXPECT_EQ(value("Background"), "Black & White");
    EXPECT_FLOAT_EQ(value("Threshold").get<float>(), 0.65f);
    EXPECT_EQ(report["sound"]["osc"]["applied"], 7);  // the five values and the two events
    EXPECT_EQ(report["sound"]["osc"]["refused"], 10);
    EXPECT_EQ(report["sound"]["osc"]["host"], "127.0.0.1");

    // Each fault said once, on one line, naming the address.
    const struct {
        const char* line;
    } said[] = {
        {"caldrift-live: OSC unknown address /caldrift/nope: no parameter of that name; ignored"},
        {"caldrift-live: OSC /caldrift/glow: expected a number, found type 's'; ignored"},
        {"caldrift-live: OSC /caldrift/glow: the value is NaN; ignored"},
        {"caldrift-live: OSC /caldrift/glow: 7 is outside 0 to 2; ignored"},
        {"caldrift-live: OSC /caldrift/norm/wind: 1.5 is outside 0 to 1; ignored"},
        {"caldrift-live: OSC /caldrift/background: \"Background\" has no option \"Purple\"; ignored"},
        {"caldrift-live: OSC unknown address /other/thing"},
        {"caldrift-live: OSC /caldrift/threshold: expected one value, found 0; ignored"},
    };
    for (const auto& s : said) {
        const std::size_t first = log.find(s.line);
        EXPECT_NE(first, std::string::npos) << s.line << "\n" << log;
        EXPECT_EQ(log.find(s.line, first + 1), std::string::npos) << "said twice: " << s.line;
    }
    EXPECT_EQ(log.find("9 is outside"), std::string::npos) << "the same fault at the same address again" << log;
    // No capture device here: one clear line, and the program goes on.
    const bool captureBuilt = log.find("sound capture is not built in") == std::string::npos;
    EXPECT_NE(log.find(captureBuilt ? "caldrift-live: no sound capture device found" : "sound capture is not built in"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("ALSA lib"), std::string::npos) << "the audio library's probing leaked into the log";
    EXPECT_EQ(report["sound"]["source"], "none");
}
#endif

}  // namespace
