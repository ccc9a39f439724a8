// Hosts with power-of-two texture pools hand over inputs whose picture fills
// only part of the texture; the rest (the padding) holds whatever the pool
// held before. The plugin must draw exactly what it draws from an unpadded
// texture of the same picture, whatever the padding holds.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "host/host_gl.h"
#include "support/gl_test.h"

namespace {

class PaddedInput : public testsupport::GlTest {};

TEST_F(PaddedInput, WhitePaddingDoesNotReachThePicture) {
    constexpr int W = 64, H = 36;
    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    fxhost::InputTexture plain(W, H);
    fxhost::InputTexture padded(W, H, 128, 64);
    // Opaque white over the whole padded texture, then the dark picture on top:
    // in "Bright Areas" only the padding could start a fire.
    const std::vector<std::uint8_t> white(128 * 64 * 4, 255);
    glBindTexture(GL_TEXTURE_2D, padded.texture());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 128, 64, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    plain.fill(30, 30, 30, 255);
    padded.fill(30, 30, 30, 255);

    fxhost::Image pictures[2];
    const fxhost::InputTexture* inputs[2] = {&plain, &padded};
    for (int i = 0; i < 2; ++i) {
        fxhost::Instance instance(plugin, W, H);
        instance.set("Source Mode", std::string("Bright Areas"));
        instance.set("Threshold", 0.3f);
        instance.set("Background", std::string("Black"));
        fxhost::OutputTarget output(W, H);
        // The first frame of an instance always steps 1/60 s: the same work for both.
        instance.process(*inputs[i], output);
        pictures[i] = output.read();
    }
    int largest = 0, worstRow = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) {
                const int d = std::abs(pictures[0].pixel(x, y)[c] - pictures[1].pixel(x, y)[c]);
                if (d > largest) {
                    largest = d;
                    worstRow = y;
                }
            }
    EXPECT_LE(largest, 2) << "padded and plain inputs differ most in row " << worstRow << " (from the bottom)";
    testsupport::savePng("padded_input_plain", pictures[0]);
    testsupport::savePng("padded_input_padded", pictures[1]);
}

}  // namespace
