/*
 * Gives the frei0r client tests a way to start external programs with FREI0R_PATH aimed at the
 * built filter, and to collect each program's output, exit status and error text. It also provides
 * a scratch folder per test and checks on frames and on diagnostic lines. A bare program name is
 * looked up on PATH first, so a missing tool fails the test instead of starting nothing.
 */
#include "client_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "imageio/ffmpeg_pipe.h"

namespace frei0rtest {

std::string find(const std::string& program) { return imageio::findExecutable(program); }

Result run(const std::string& program, const std::vector<std::string>& args) {
    ::setenv("FREI0R_PATH", CALDRIFT_FREI0R_DIR, 1);
    imageio::ChildProcess process;
    // A name containing a slash is used as given; a bare name such as ffmpeg is searched for on
    // PATH.
    const std::string path = program.find('/') == std::string::npos ? find(program) : program;
    Result r;
    // The returned Result then keeps status -1 and empty texts.
    if (path.empty()) {
        ADD_FAILURE() << program << " is not on PATH";
        return r;
    }
    process.start(path, args, false, true);
    r.out = process.readAll();
    r.status = process.wait();
    r.err = process.errorOutput();
    return r;
}

TempDir::TempDir() {
    char name[] = "/tmp/caldrift-frei0r-test-XXXXXX";
    path = ::mkdtemp(name);
}

TempDir::~TempDir() {
    // Any value of the variable, even an empty one, keeps the folder.
    if (!std::getenv("CALDRIFT_KEEP_TEST_FILES")) std::filesystem::remove_all(path);
}

int maxDifference(const Picture& a, const Picture& b) {
    // 1000 is more than any channel difference can be (at most 255), so a size mismatch fails
    // every tolerance.
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return 1000;
    int worst = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        const int aa = a.rgba[i + 3], ba = b.rgba[i + 3];
        worst = std::max(worst, std::abs(aa - ba));
        for (int c = 0; c < 3; ++c) {
            // Straight colour is only defined where there is coverage:
            // compare premultiplied colour, in 0..255.
            const int pa = (a.rgba[i + c] * aa + 127) / 255;
            // Example: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            const int pb = (b.rgba[i + c] * ba + 127) / 255;
            worst = std::max(worst, std::abs(pa - pb));
        }
    }
    return worst;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

void keepForViewing(const std::string& path, const std::string& name) {
    std::error_code error;
    std::filesystem::copy_file(path, std::string(CALDRIFT_TEST_OUTPUT_DIR) + "/frei0r-" + name + ".png",
                               std::filesystem::copy_options::overwrite_existing, error);
}

}  // namespace frei0rtest
