#pragma once
// The command line of caldrift-render.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace render {

// A command line that cannot be used as given; the text is the message.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Press {
    std::string name;
    double seconds = 0.0;
    std::string text;  // as given, for messages
};

struct Options {
    std::string input;    // empty: the built-in demo source
    std::string output;
    std::string plugin;   // empty: the plugin built with the tool
    std::string preset;   // a preset file applied before the --set values
    std::vector<std::pair<std::string, std::string>> sets;  // name, value text
    std::vector<Press> presses;
    int width = 0;        // 0: from the input
    int height = 0;
    double fps = 0.0;     // 0: from the input, else 30
    double seconds = -1.0;
    long frames = -1;
    double start = 0.0;
    double preroll = 0.0;
    bool list = false;
    bool quiet = false;
    bool force = false;
    bool help = false;
    int gpu = -1;         // -1: the first GPU that works
    std::string gl;       // a GL implementation by name ("zink"); empty: the environment's
    bool listGpus = false;
};

// Throws UsageError naming the faulty argument.
Options parseOptions(int argc, char** argv);

const char* usageText();

}  // namespace render
