#pragma once
// Shared pieces of the GL tests: one headless context per test binary, the
// path of the built plugin, and read-backs of textures as floats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"

namespace testsupport {

// The binary's one headless GL 4.1 core context, created on first use and
// made current.
fxhost::GlContext& glContext();

// Fixture for GL tests: makes the shared context current.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override { glContext().makeCurrent(); }
};

// The plugin file built with the tests.
std::string pluginPath();

// Reads a 2D texture back as RGBA floats (rows bottom-up).
std::vector<float> readTexture(GLuint texture, int width, int height);

// Writes an image for a person to look at, under the build's test-output
// folder; returns the path.
std::string savePng(const std::string& name, const fxhost::Image& image);

}  // namespace testsupport
