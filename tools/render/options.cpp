/*
 * Turns the render tool's argument list into an Options value, or throws UsageError with a message
 * naming the argument at fault. parseOptions walks argv once, left to right, and sends each
 * option's value text through the checkers above it. number parses a value and checks its range,
 * and parseSize reads a WxH pair. Cross-option rules are checked only after the whole line has
 * been read. usageText supplies the help text that goes with these options.
 */
#include "tools/render/options.h"

#include "host/gl_implementation.h"
#include "host/host.h"

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace render {

namespace {

// A whole, finite number in the C locale.
bool parseDouble(const std::string& text, double& value) {
    double parsed = 0.0;
    // The parse goes into a local first, so the caller's value is left untouched when the text is
    // rejected or parses to infinity or NaN.
    if (!fxhost::parseNumber(text, parsed) || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

double number(const std::string& option, const std::string& text, double low, double high) {
    double value = 0.0;
    if (!parseDouble(text, value)) throw UsageError(option + ": '" + text + "' is not a number");
    // Both bounds are inclusive, so --fps 0.1 and --fps 1000 pass and --fps 0.05 fails.
    if (value < low || value > high) {
        std::ostringstream message;
        // The classic locale keeps the bounds printed as plain digits with a '.' point, matching
        // what the C-locale parse accepts, whatever the global locale is.
        message.imbue(std::locale::classic());
        message << option << ": " << text << " is out of range (" << low << " to " << high << ")";
        throw UsageError(message.str());
    }
    return value;
}

void parseSize(const std::string& text, int& width, int& height) {
    // The first x or X splits the text, so "1280x720" gives w 1280 and h 720.
    const std::size_t x = text.find_first_of("xX");
    double w = 0.0, h = 0.0;
    // The floor test rejects fractions such as "1280.5x720", which would otherwise be truncated by
    // the int cast below.
    if (x == std::string::npos || !parseDouble(text.substr(0, x), w) || !parseDouble(text.substr(x + 1), h) ||
        w != std::floor(w) || h != std::floor(h))
        throw UsageError("--size: '" + text + "' is not a size like 1280x720");
    // Sizes such as "0x720" parse and are whole, so they reach this check.
    if (w < 1 || h < 1) throw UsageError("--size: '" + text + "' is empty; width and height must be at least 1");
    if (w > 16384 || h > 16384) throw UsageError("--size: '" + text + "' is larger than 16384x16384");
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

}  // namespace

// The literal has static storage, so the returned pointer stays valid for the life of the program.
const char* usageText() {
    return "usage: caldrift-render [INPUT] -o OUTPUT [options]\n"
           "Renders pictures and video through an FFGL 2.x effect plugin, headless.\n"
           "\n"
           "  INPUT                 a PNG or JPEG, an image sequence (shots/%04d.png), a video\n"
           "                        ffmpeg can read, or nothing for the built-in demo scene\n"
           "  -o, --output NAME     name.png (one frame), name_%04d.png (a sequence), or a\n"
           "                        video: .mp4, .mov (ProRes 4444, alpha), .webm (VP9, alpha), .gif\n"
           "  --plugin PATH         the FFGL plugin to load (default: Caldrift, built with the tool)\n"
           "  --preset FILE         load parameter values from a preset (JSON, as caldrift-live saves)\n"
           "  --set NAME=VALUE      set a parameter by name to a number in its own units or an\n"
           "                        option text (\"Style=Blue Gas\"); repeatable\n"
           "  --press NAME@SECONDS  press an event parameter (\"Burst\") at an output time; repeatable\n"
           "  --size WxH            output size (default: the input's; demo 640x360)\n"
           "  --fps N               frames per second (default: the video's, else 30)\n"
           "  --seconds S | --frames N   length (default: the input's; 1 frame for name.png; 5 s)\n"
           "  --start S             skip S seconds into the input\n"
           "  --preroll S           simulate S seconds before the first written frame\n"
           "  --list                print the plugin's parameters and exit\n"
           "  --gpu N | --gl NAME   render on GPU N | on Mesa's llvmpipe, zink, softpipe or virgl\n"
           "  --list-gpus           list the GPUs and what each GL implementation gives\n"
           "  --force | --quiet     overwrite an existing output | no progress bar (warnings show)\n"
           "  -h, --help            this text\n"
           "\n"
           "Time follows the output: every frame advances exactly 1/fps, so renders repeat exactly.\n";
}

Options parseOptions(int argc, char** argv) {
    Options o;
    bool haveInput = false;
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An argument is taken as the input if it comes after "--", is empty, is a lone "-", or
        // does not start with '-'; a second such argument is an error.
        if (onlyPositional || arg.empty() || arg[0] != '-' || arg == "-") {
            if (haveInput) throw UsageError("more than one input: '" + o.input + "' and '" + arg + "'");
            o.input = arg;
            haveInput = true;
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        // Only long options may carry an inline value, so "-o=x" keeps the name "-o=x" and falls
        // through to the unknown-option error.
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
        }
        auto takeValue = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= argc) throw UsageError(name + " needs a value; see --help");
            // The next argument is consumed whatever it looks like, so "-o --force" sets the
            // output to "--force".
            return argv[++i];
        };
        auto noValue = [&] {
            // Flags reject inline values, so "--list=1" is an error rather than being taken as
            // --list.
            if (inlineValue) throw UsageError(name + " takes no value");
        };
        // --help only sets a flag, and parsing carries on, so a later bad argument still throws.
        if (name == "-h" || name == "--help") {
            noValue();
            o.help = true;
        } else if (name == "-o" || name == "--output") {
            o.output = takeValue();
            if (o.output.empty()) throw UsageError(name + ": the output name is empty");
        } else if (name == "--plugin") {
            o.plugin = takeValue();
            if (o.plugin.empty()) throw UsageError("--plugin: the path is empty");
        } else if (name == "--preset") {
            o.preset = takeValue();
            if (o.preset.empty()) throw UsageError("--preset: the file name is empty");
        } else if (name == "--set") {
            const std::string v = takeValue();
            // The split is at the first '=', so "A=B=C" gives the name "A" and the value "B=C".
            const std::size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError("--set: '" + v + "' is not NAME=VALUE");
            o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (name == "--press") {
            const std::string v = takeValue();
            // The split is at the last '@', so the name may contain '@' while the seconds cannot.
            const std::size_t at = v.rfind('@');
            if (at == std::string::npos || at == 0) throw UsageError("--press: '" + v + "' is not NAME@SECONDS");
            Press p;
            p.name = v.substr(0, at);
            // The whole argument is kept so later messages can quote it as typed.
            p.text = v;
            p.seconds = number("--press " + v, v.substr(at + 1), 0.0, 1e6);
            o.presses.push_back(p);
        } else if (name == "--size") {
            parseSize(takeValue(), o.width, o.height);
        } else if (name == "--fps") {
            o.fps = number("--fps", takeValue(), 0.1, 1000.0);
            if (o.fps <= 0.0) throw UsageError("--fps must be above 0");
        } else if (name == "--seconds") {
            // number accepts 0, so the check on the next line is what rejects "--seconds 0".
            o.seconds = number("--seconds", takeValue(), 0.0, 1e6);
            if (o.seconds <= 0.0) throw UsageError("--seconds must be above 0");
        } else if (name == "--frames") {
            const std::string v = takeValue();
            const double n = number("--frames", v, 1.0, 1e8);
            // "2.5" passes the range check but is rejected here; a whole value then converts to
            // long exactly.
            if (n != std::floor(n)) throw UsageError("--frames: '" + v + "' is not a whole number");
            o.frames = static_cast<long>(n);
        } else if (name == "--start") {
            o.start = number("--start", takeValue(), 0.0, 1e6);
        } else if (name == "--preroll") {
            o.preroll = number("--preroll", takeValue(), 0.0, 3600.0);
        } else if (name == "--list") {
            noValue();
            o.list = true;
        } else if (name == "--quiet") {
            noValue();
            o.quiet = true;
        } else if (name == "--force") {
            noValue();
            o.force = true;
        } else if (name == "--gpu") {
            const std::string v = takeValue();
            const double n = number("--gpu", v, 0.0, 1024.0);
            // As with --frames, a fractional index such as "1.5" is refused rather than truncated.
            if (n != std::floor(n)) throw UsageError("--gpu: '" + v + "' is not a whole number");
            o.gpu = static_cast<int>(n);
        } else if (name == "--gl") {
            o.gl = takeValue();
            // The name is checked now, so an unknown implementation fails before any GL setup is
            // tried.
            if (!fxhost::isGlImplementationName(o.gl))
                throw UsageError("--gl: '" + o.gl + "' is not a GL implementation; choose " +
                                 fxhost::glImplementationChoices());
        } else if (name == "--list-gpus") {
            noValue();
            o.listGpus = true;
        } else {
            throw UsageError("unknown option '" + name +
                             "'; the options are -o/--output, --plugin, --set, --press, --size, --fps, "
                             "--seconds, --frames, --start, --preroll, --list, --force, --quiet, --gpu, --gl, --list-gpus, "
                             "--help");
        }
    }
    // seconds and frames start at -1, and once given they can only be above 0, so both being
    // positive means both options were given.
    if (o.seconds > 0.0 && o.frames > 0) throw UsageError("give --seconds or --frames, not both");
    // Help, --list and --list-gpus print and exit without rendering, so only those runs may leave
    // out -o.
    if (!o.help && !o.list && !o.listGpus && o.output.empty())
        throw UsageError("no output: give -o NAME (.png, .mp4, .mov, .webm or .gif); see --help");
    return o;
}

}  // namespace render
