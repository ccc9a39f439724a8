/*
 * Turns the live program's command line into a LiveOptions, throwing UsageError at the first bad
 * argument with a message that names the option. parseLiveOptions reads argv once, left to right.
 * An argument that is not an option (or is a lone "-") becomes the single input. Each option takes
 * its value either inline after '=' or from the next argument, and its range is checked right
 * away. Sizes, frame numbers, ports and monitors all go through wholeNumber, --at values through
 * parseAction, and --modulate through parseModulation, which --at's modulate verb also uses. The
 * rules for scripted runs are checked only after every argument is read, because --frames may come
 * after the --at options it bounds.
 */
#include "tools/live/live_options.h"

#include <cmath>

#include "host/gl_implementation.h"
#include "host/host.h"

namespace live {

namespace {

// Accepts the text only when it parses as a finite number with no fractional part and lies within
// [low, high]. For example, "12" gives 12, while "12.5" is rejected. On failure `value` is left as
// it was and false is returned.
bool wholeNumber(const std::string& text, double low, double high, long& value) {
    double parsed = 0.0;
    if (!fxhost::parseNumber(text, parsed) || !std::isfinite(parsed) || parsed != std::floor(parsed) ||
        parsed < low || parsed > high)
        return false;
    value = static_cast<long>(parsed);
    return true;
}

// Splits at the first x or X, so both "640x360" and "640X360" give 640 by 360. "640" has no x and
// throws, and "0x360" throws because each side must be from 1 to 16384.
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

// These are the three sources that --sound and --at's sound verb accept.
bool isSoundSource(const std::string& text) { return text == "none" || text == "video" || text == "capture"; }

// Splits the text at every colon and keeps empty pieces, so "level:Hue:0.5:0.2" gives four parts
// and a parameter name can never contain a colon. Two to four parts are allowed, with a non-empty
// parameter. When the amount or smoothing is absent, Modulation's own default stays: "beat:Size"
// sets only source and parameter. The amount must be finite, and the smoothing must be finite and
// not negative.
kit::Modulation parseModulation(const std::string& what, const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = text.find(':', from);
        // When no colon is left, npos makes substr take the rest of the text as the last part.
        parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    kit::Modulation row;
    if (parts.size() < 2 || parts.size() > 4 || parts[1].empty())
        throw UsageError(what + ": '" + text + "' is not SOURCE:PARAMETER:AMOUNT[:SMOOTHING]");
    row.source = parts[0];
    if (!kit::isModulationSource(row.source))
        throw UsageError(what + ": '" + row.source + "' is not a sound source (level, low, mid, high or beat)");
    row.parameter = parts[1];
    if (parts.size() >= 3 && (!fxhost::parseNumber(parts[2], row.amount) || !std::isfinite(row.amount)))
        throw UsageError(what + ": the amount '" + parts[2] + "' is not a number");
    if (parts.size() == 4 &&
        (!fxhost::parseNumber(parts[3], row.smoothing) || !std::isfinite(row.smoothing) || row.smoothing < 0.0))
        throw UsageError(what + ": the smoothing '" + parts[3] + "' is not a number of seconds from 0");
    return row;
}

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
           "Sound and remote control (docs/sound-and-control.md):\n"
           "  --sound SOURCE         video (the input video's sound), capture (the default\n"
           "                         capture device) or none (default: video when it has sound)\n"
           "  --modulate S:NAME:AMOUNT[:SMOOTHING]  a sound source (level low mid high beat)\n"
           "                         moves parameter NAME by AMOUNT; repeatable\n"
           "  --tempo follow|tap     the host's tempo from the sound's beats, or tapped (default)\n"
           "  --osc PORT             take OSC messages over UDP on PORT (0: any free port)\n"
           "  --osc-host ADDRESS     the address to listen on (default 127.0.0.1; 0.0.0.0 all)\n"
           "Scripted runs (no person needed):\n"
           "  --frames N             render N frames at a fixed step of 1/fps, then exit\n"
           "  --fps N                the scripted step and the recording rate (default 30)\n"
           "  --screenshot FILE.png  the whole window after the last frame\n"
           "  --panel-report FILE    what the panel drew (labels, values) as JSON\n"
           "  --at FRAME:ACTION      before frame FRAME: set:NAME=VALUE, press:NAME, key:KEY\n"
           "                         (space f s r b c escape), load:FILE, save:FILE,\n"
           "                         record:FILE, stop, screenshot:FILE, reset:NAME, reset-all,\n"
           "                         bpm:N, tap, sound:SOURCE, tempo:follow|tap,\n"
           "                         modulate:S:NAME:AMOUNT[:SMOOTHING], unmodulate:ROW; repeatable\n"
           "  -h, --help             this text\n";
}

// FRAME is the whole number from 0 to 1e9 before the first colon. The verb runs up to the next
// colon, and everything after that is the argument, so "12:modulate:level:Hue:0.5" keeps
// "level:Hue:0.5" whole. The verbs stop, reset-all and tap match only with no argument, so
// "3:stop:x" falls through to the unknown-action error.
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
    // A trailing colon with nothing after it, as in "4:press:", counts as no argument.
    const bool hasArgument = split != std::string::npos && !argument.empty();
    // Throws when the argument is missing or empty; otherwise stores the whole argument in a.name.
    auto need = [&](const char* what) {
        if (!hasArgument) throw UsageError("--at " + text + ": " + verb + " needs " + what);
        a.name = argument;
    };
    using K = Action::Kind;
    if (verb == "set") {
        const std::size_t eq = argument.find('=');
        // The name before '=' must be non-empty, while the value after it may be empty.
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
        // This is the same set of names that applyActions turns into GLFW key codes; single
        // letters rely on this check.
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
        // The negated range test also rejects NaN. The text itself is kept, and applyActions
        // parses it again.
        if (!fxhost::parseNumber(argument, bpm) || !(bpm >= 20.0 && bpm <= 300.0))
            throw UsageError("--at " + text + ": the BPM must be a number from 20 to 300");
        a.value = argument;
    } else if (verb == "tap" && !hasArgument) {
        a.kind = K::Tap;
    } else if (verb == "sound") {
        a.kind = K::Sound;
        need("a source (none, video or capture)");
        if (!isSoundSource(argument)) throw UsageError("--at " + text + ": the sound sources are none, video and capture");
        a.value = argument;
    } else if (verb == "tempo") {
        a.kind = K::Tempo;
        need("follow or tap");
        if (argument != "follow" && argument != "tap") throw UsageError("--at " + text + ": the tempo is follow or tap");
        a.value = argument;
    } else if (verb == "modulate") {
        a.kind = K::Modulate;
        need("SOURCE:PARAMETER:AMOUNT[:SMOOTHING]");
        a.row = parseModulation("--at " + text, argument);
        // Overwrites the whole argument that need() stored, so a.name holds only the parameter.
        a.name = a.row.parameter;
    } else if (verb == "unmodulate") {
        a.kind = K::Unmodulate;
        need("a row number");
        long row = 0;
        // Kept as text; applyActions converts it with stol and subtracts one to get the row's
        // index.
        if (!wholeNumber(argument, 1, 1000, row)) throw UsageError("--at " + text + ": the row number counts from 1");
        a.value = argument;
    } else {
        throw UsageError("--at " + text +
                         ": unknown action; the actions are set:NAME=VALUE, press:NAME, key:KEY, load:FILE, "
                         "save:FILE, record:FILE, stop, screenshot:FILE, reset:NAME, reset-all, bpm:N, tap, "
                         "sound:SOURCE, tempo:follow|tap, modulate:S:NAME:AMOUNT[:SMOOTHING], unmodulate:ROW");
    }
    return a;
}

// Options may come before or after the input. A value-taking option followed by nothing throws,
// and so does an option name that is not listed.
LiveOptions parseLiveOptions(int argc, char** argv) {
    LiveOptions o;
    bool haveInput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument also counts as the input; a second input of any of these kinds throws.
        if (arg.empty() || arg[0] != '-' || arg == "-") {
            if (haveInput) throw UsageError("more than one input: '" + o.input + "' and '" + arg + "'");
            o.input = arg;
            haveInput = true;
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        const std::size_t eq = arg.find('=');
        // Only arguments starting with "--" are split at their first '=': "--set=Hue=0.5" gives
        // the name "--set" and the value "Hue=0.5". "-h=x" stays whole and is an unknown option.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        // Returns the inline value or consumes the next argument, advancing i. The next argument
        // is taken even when it starts with '-', so "--preset --set" reads "--set" as the preset
        // file.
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
            // Written as a negated range so that a NaN from parseNumber fails as well.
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
            // Each --at is parsed at once, so a malformed action is reported before the frame
            // checks below.
            o.actions.push_back(parseAction(take()));
        } else if (name == "--sound") {
            o.sound = take();
            if (!isSoundSource(o.sound))
                throw UsageError("--sound: '" + o.sound + "' is not a sound source (video, capture or none)");
        } else if (name == "--tempo") {
            o.tempo = take();
            if (o.tempo != "follow" && o.tempo != "tap") throw UsageError("--tempo: '" + o.tempo + "' is not follow or tap");
        } else if (name == "--modulate") {
            o.modulations.push_back(parseModulation("--modulate", take()));
        } else if (name == "--osc") {
            const std::string v = take();
            long port = 0;
            if (!wholeNumber(v, 0, 65535, port)) throw UsageError("--osc: '" + v + "' is not a UDP port (0 to 65535)");
            o.oscPort = static_cast<int>(port);
        } else if (name == "--osc-host") {
            o.oscHost = nonEmpty("address");
        } else {
            throw UsageError("unknown option '" + name +
                             "'; the options are --plugin, --size, --preset, --set, --fullscreen, --window, "
                             "--record-format, --save-to, --frames, --fps, --screenshot, --panel-report, --at, "
                             "--sound, --modulate, --tempo, --osc, --osc-host, --gl, --list-gpus, --help");
        }
    }
    // --frames accepts only 1 and up, so a zero here means --frames was not given, and the
    // scripted-only options are refused.
    if (o.frames == 0 && (!o.screenshot.empty() || !o.panelReport.empty() || !o.actions.empty()))
        throw UsageError("--screenshot, --panel-report and --at belong to a scripted run: add --frames N");
    // Actions run before their frame, and frames count from 0. With --frames 100 the last frame is
    // 99, so "100:stop" is rejected.
    for (const Action& a : o.actions)
        if (a.frame >= o.frames)
            throw UsageError("--at " + a.text + ": frame " + std::to_string(a.frame) + " is past the last frame (" +
                             std::to_string(o.frames - 1) + ")");
    return o;
}

}  // namespace live
