#pragma once
// The command line of caldrift-live, and the scripted actions that drive it
// frame by frame without a person at the keyboard.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/kit/modulation.h"

namespace live {

// Where the sound comes from: "none", "video" (the input video's own sound
// track) or "capture" (the default capture device).
bool isSoundSource(const std::string& text);

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One scripted action, applied before frame `frame` is rendered.
struct Action {
    enum class Kind { Set, Press, Key, Load, Save, Record, Stop, Screenshot, Reset, ResetAll, Bpm, Tap, Sound, Tempo,
                      Modulate, Unmodulate };
    long frame = 0;
    Kind kind = Kind::Set;
    std::string name;   // parameter, key, file
    std::string value;  // Set: the value text; Bpm: the number; Sound, Tempo: the choice
    kit::Modulation row;  // Modulate: the row; Unmodulate: row number in `value` (1-based)
    std::string text;   // as given, for messages
};

struct LiveOptions {
    std::string input;           // empty: the built-in demo scene
    std::string plugin;          // empty: the plugin built with the program
    std::string preset;          // loaded at start, before the --set values
    std::vector<std::pair<std::string, std::string>> sets;
    int width = 0, height = 0;   // output size; 0: the input's (demo, streams: 640x360)
    int windowWidth = 1280, windowHeight = 720;
    bool fullscreen = false;
    int monitor = 0;             // 1-based; 0: the last monitor
    std::string recordFormat = "mp4";
    std::string saveFolder = ".";
    // Scripted mode (frames > 0): a fixed step of 1/fps per frame.
    long frames = 0;
    double fps = 30.0;
    std::string screenshot;      // the whole window after the last frame
    std::string panelReport;     // what the panel drew, as JSON, after the last frame
    std::vector<Action> actions;
    // Sound and remote control.
    std::string sound = "auto";  // "auto": the video's sound when it has one, else none
    std::string tempo = "tap";   // or "follow"
    std::vector<kit::Modulation> modulations;
    int oscPort = -1;            // -1: no OSC; 0: any free port
    std::string oscHost = "127.0.0.1";
    bool help = false;
    std::string gl;              // a GL implementation by name ("softpipe"); empty: the environment's
    bool listGpus = false;       // list what each GL implementation gives, then exit
};

// Throws UsageError naming the faulty argument.
LiveOptions parseLiveOptions(int argc, char** argv);
Action parseAction(const std::string& text);
// SOURCE:NAME:AMOUNT[:SMOOTHING] as --modulate and the modulate action take it.
kit::Modulation parseModulation(const std::string& what, const std::string& text);

const char* liveUsageText();

}  // namespace live
