#pragma once
// What the frei0r tests share: running the real clients, temporary folders,
// PNG frames in straight alpha (as files and frei0r hold them).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/straight_png.h"

namespace frei0rtest {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program found on PATH (or by path) with the environment of the
// test plus FREI0R_PATH set to the built filter's folder.
Result run(const std::string& program, const std::vector<std::string>& args);
// The program's path on PATH; empty when missing.
std::string find(const std::string& program);

class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

using Picture = testsupport::StraightPicture;
using testsupport::readStraightPng;
using testsupport::writeStraightPng;

// Largest difference of one channel, over pixels; colour is compared where
// both are visible (alpha >= minAlpha) or premultiplied otherwise.
int maxDifference(const Picture& a, const Picture& b);

// Lines of `text` that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);

// Copies a frame into the build's test-output folder for a person to look
// at (frei0r-NAME.png).
void keepForViewing(const std::string& path, const std::string& name);

}  // namespace frei0rtest
