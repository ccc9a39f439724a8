#include "tools/live/live_options.h"

#include <cmath>

#include "host/gl_implementation.h"
#include "host/host.h"

namespace live {

namespace {

bool wholeNumber(const std::string& text, double low, double high, long& value) {
    double parsed = 0.0;
    if (!fxhost::parseNumber(text, parsed) || !std::isfinite(parsed) || parsed != std::floor(parsed) ||
        parsed < low || parsed > high)
        return false;
    value = static_cast<long>(parsed);
    return true;
}

void parseSize(const std::string& option, const std::string& text, int& width, int& height) {
    const std::size_t x = text.find_first_of("xX");
    long w = 0, h = 0;
    if (x == std::string::npos || !wholeNumber(text.substr(0, x), 1, 16384, w) ||
        !wholeNumber(text.substr(x + 1), 1, 16384, h))
        throw UsageError(option + ": '" + text + "' is not a size like 640x360 (1 to 16384 each way)");
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

}  // namespace

const char* liveUsageText() {
    return "usage: caldrift-live [INPUT] [options]\n"
           "Plays an FFGL 2.x effect plugin live in a window, with a panel of its parameters.\n"
           "\n"
           "  INPUT                  nothing (the built-in demo scene), a PNG or JPEG, an image\n"
           "                         sequence (shots/%04d.png), a video file (loops), or a camera\n"
           "                         (/dev/video0) or stream ffmpeg can read\n"
           "  --plugin PATH          the FFGL plugin (default: Caldrift, built with the program)\n"
           "  --size WxH             output size (default: the input's; demo and camera 640x360)\n"
           "  --preset FILE          load a preset (JSON) at start\n"
           "  --set NAME=VALUE       set a parameter at start; repeatable, after --preset\n"
           "  --fullscreen [MONITOR] the output alone, fullscreen on monitor MONITOR (1 = first;\n"
           "                         default the last); Esc comes back\n"
           "  --window WxH           window size (default 1280x720)\n"
           "  --record-format EXT    mp4 (default), mov or webm (both keep alpha), gif\n"
           "  --save-to FOLDER       where the R and S keys write (default: the current folder)\n"
           "  --gl NAME              draw with one of Mesa's GL implementations: llvmpipe, zink,\n"
           "                         softpipe, virgl (a server is started), or default\n"
           "  --list-gpus            what each GL implementation gives here, then exit\n"
           "Scripted runs (no person needed):\n"
           "  --frames N             render N frames at a fixed step of 1/fps, then exit\n"
           "  --fps N                the scripted step and the recording rate (default 30)\n"
           "  --screenshot FILE.png  the whole window after the last frame\n"
           "  --panel-report FILE    what the panel drew (labels, values) as JSON\n"
           "  --at FRAME:ACTION      before frame FRAME: set:NAME=VALUE, press:NAME, key:KEY\n"
           "                         (space f s r b c escape), load:FILE, save:FILE,\n"
           "                         record:FILE, stop, screenshot:FILE, reset:NAME, reset-all,\n"
           "                         bpm:N, tap; repeatable\n"
           "  -h, --help             this text\n";
}

Action parseAction(const std::string& text) {
    Action a;
    a.text = text;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || !wholeNumber(text.substr(0, colon), 0, 1e9, a.frame))
        throw UsageError("--at: '" + text + "' is not FRAME:ACTION (FRAME a whole number from 0)");
    const std::string rest = text.substr(colon + 1);
    const std::size_t split = rest.find(':');
    const std::string verb = rest.substr(0, split);
    const std::string argument = split == std::string::npos ? std::string() : rest.substr(split + 1);
    const bool hasArgument = split != std::string::npos && !argument.empty();
    auto need = [&](const char* what) {
        if (!hasArgument) throw UsageError("--at " + text + ": " + verb + " needs " + what);
        a.name = argument;
    };
    using K = Action::Kind;
    if (verb == "set") {
        const std::size_t eq = argument.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("--at " + text + ": set needs NAME=VALUE");
        a.kind = K::Set;
        a.name = argument.substr(0, eq);
        a.value = argument.substr(eq + 1);
    } else if (verb == "press") {
        a.kind = K::Press;
        need("a parameter name");
    } else if (verb == "key") {
        a.kind = K::Key;
        need("a key");
        static const char* keys[] = {"space", "f", "s", "r", "b", "c", "escape"};
        bool known = false;
        for (const char* k : keys) known = known || a.name == k;
        if (!known) throw UsageError("--at " + text + ": the keys are space, f, s, r, b, c and escape");
    } else if (verb == "load") {
        a.kind = K::Load;
        need("a preset file");
    } else if (verb == "save") {
        a.kind = K::Save;
        need("a preset file");
    } else if (verb == "record") {
        a.kind = K::Record;
        need("a video file (.mp4, .mov, .webm or .gif)");
    } else if (verb == "stop" && !hasArgument) {
        a.kind = K::Stop;
    } else if (verb == "screenshot") {
        a.kind = K::Screenshot;
        need("a .png file");
    } else if (verb == "reset") {
        a.kind = K::Reset;
        need("a parameter name");
    } else if (verb == "reset-all" && !hasArgument) {
        a.kind = K::ResetAll;
    } else if (verb == "bpm") {
        a.kind = K::Bpm;
        need("a number");
        double bpm = 0.0;
        if (!fxhost::parseNumber(argument, bpm) || !(bpm >= 20.0 && bpm <= 300.0))
            throw UsageError("--at " + text + ": the BPM must be a number from 20 to 300");
        a.value = argument;
    } else if (verb == "tap" && !hasArgument) {
        a.kind = K::Tap;
    } else {
        throw UsageError("--at " + text +
                         ": unknown action; the actions are set:NAME=VALUE, press:NAME, key:KEY, load:FILE, "
                         "save:FILE, record:FILE, stop, screenshot:FILE, reset:NAME, reset-all, bpm:N, tap");
    }
    return a;
}

LiveOptions parseLiveOptions(int argc, char** argv) {
    LiveOptions o;
    bool haveInput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-' || arg == "-") {
            if (haveInput) throw UsageError("more than one input: '" + o.input + "' and '" + arg + "'");
            o.input = arg;
            haveInput = true;
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        const std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        auto take = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= argc) throw UsageError(name + " needs a value; see --help");
            return argv[++i];
        };
        auto noValue = [&] {
            if (inlineValue) throw UsageError(name + " takes no value");
        };
        auto nonEmpty = [&](const char* what) {
            std::string v = take();
            if (v.empty()) throw UsageError(name + ": the " + what + " is empty");
            return v;
        };
        if (name == "-h" || name == "--help") {
            noValue();
            o.help = true;
        } else if (name == "--plugin") {
            o.plugin = nonEmpty("path");
        } else if (name == "--preset") {
            o.preset = nonEmpty("file name");
        } else if (name == "--set") {
            const std::string v = take();
            const std::size_t at = v.find('=');
            if (at == std::string::npos || at == 0) throw UsageError("--set: '" + v + "' is not NAME=VALUE");
            o.sets.emplace_back(v.substr(0, at), v.substr(at + 1));
        } else if (name == "--size") {
            parseSize(name, take(), o.width, o.height);
        } else if (name == "--window") {
            parseSize(name, take(), o.windowWidth, o.windowHeight);
            if (o.windowWidth < 320 || o.windowHeight < 240)
                throw UsageError("--window: the panel needs at least 320x240");
        } else if (name == "--fullscreen") {
            o.fullscreen = true;
            long monitor = 0;
            if (inlineValue) {
                if (!wholeNumber(value, 1, 64, monitor))
                    throw UsageError("--fullscreen: '" + value + "' is not a monitor number (1 = first)");
                o.monitor = static_cast<int>(monitor);
            } else if (i + 1 < argc && wholeNumber(argv[i + 1], 1, 64, monitor)) {
                o.monitor = static_cast<int>(monitor);
                ++i;
            }
        } else if (name == "--record-format") {
            o.recordFormat = take();
            if (o.recordFormat != "mp4" && o.recordFormat != "mov" && o.recordFormat != "webm" &&
                o.recordFormat != "gif")
                throw UsageError("--record-format: '" + o.recordFormat + "' is not mp4, mov, webm or gif");
        } else if (name == "--save-to") {
            o.saveFolder = nonEmpty("folder");
        } else if (name == "--frames") {
            const std::string v = take();
            if (!wholeNumber(v, 1, 1e8, o.frames)) throw UsageError("--frames: '" + v + "' is not a whole number from 1");
        } else if (name == "--fps") {
            const std::string v = take();
            if (!fxhost::parseNumber(v, o.fps) || !(o.fps >= 1.0 && o.fps <= 240.0))
                throw UsageError("--fps: '" + v + "' is not a number from 1 to 240");
        } else if (name == "--screenshot") {
            o.screenshot = nonEmpty("file name");
        } else if (name == "--panel-report") {
            o.panelReport = nonEmpty("file name");
        } else if (name == "--gl") {
            o.gl = take();
            if (!fxhost::isGlImplementationName(o.gl))
                throw UsageError("--gl: '" + o.gl + "' is not a GL implementation; choose " +
                                 fxhost::glImplementationChoices());
        } else if (name == "--list-gpus") {
            noValue();
            o.listGpus = true;
        } else if (name == "--at") {
            o.actions.push_back(parseAction(take()));
        } else {
            throw UsageError("unknown option '" + name +
                             "'; the options are --plugin, --size, --preset, --set, --fullscreen, --window, "
                             "--record-format, --save-to, --gl, --list-gpus, --frames, --fps, --screenshot, --panel-report, --at, "
                             "--help");
        }
    }
    if (o.frames == 0 && (!o.screenshot.empty() || !o.panelReport.empty() || !o.actions.empty()))
        throw UsageError("--screenshot, --panel-report and --at belong to a scripted run: add --frames N");
    for (const Action& a : o.actions)
        if (a.frame >= o.frames)
            throw UsageError("--at " + a.text + ": frame " + std::to_string(a.frame) + " is past the last frame (" +
                             std::to_string(o.frames - 1) + ")");
    return o;
}

}  // namespace live
