#pragma once
// Running the real caldrift-live under Xvfb, for the window tests: the
// program, a fresh Xvfb server for each run, a scratch folder, and the JSON
// the program writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "imageio/ffmpeg_pipe.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

inline const char* kLive = CALDRIFT_LIVE_EXE;

#define REQUIRE_LIVE()                                                                                   \
    do {                                                                                                 \
        ASSERT_FALSE(imageio::findExecutable("xvfb-run").empty())                                        \
            << "xvfb-run is needed (bash scripts/deps.sh live installs xvfb and xauth)";                 \
        ASSERT_FALSE(imageio::findExecutable("ffmpeg").empty()) << "ffmpeg is needed (Debian ffmpeg)";   \
    } while (0)

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs a program inside a fresh Xvfb server of 1600x900. xvfb-run -a picks
// a free display number, which two runs starting at once may both pick:
// the loser is run again. So is a run whose own outcome xvfb-run replaced
// with its exit code 5 because it could not remove its temporary folder
// afterwards (seen on a loaded machine).
inline Outcome underXvfb(const std::string& program, const std::vector<std::string>& args) {
    Outcome o;
    for (int attempt = 0; attempt < 3; ++attempt) {
        imageio::ChildProcess process;
        std::vector<std::string> all = {"-a", "-s", "-screen 0 1600x900x24 -nolisten tcp", program};
        all.insert(all.end(), args.begin(), args.end());
        process.start(imageio::findExecutable("xvfb-run"), all, false, true);
        process.readAll();
        o.status = process.wait();
        o.err = process.errorOutput();
        if (o.err.find("Xvfb failed to start") == std::string::npos &&
            o.err.find("problem while cleaning up temporary directory") == std::string::npos)
            break;
    }
    return o;
}

inline Outcome live(const std::vector<std::string>& args) { return underXvfb(kLive, args); }

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/caldrift-live-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline Json readJson(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return Json::parse(text.str());
}

inline std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void keepForViewing(const std::string& path, const std::string& name) {
    fs::copy_file(path, std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/" + name, fs::copy_options::overwrite_existing);
}

}  // namespace
