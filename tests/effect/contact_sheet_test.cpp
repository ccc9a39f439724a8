// Renders every fire style, source mode and background three seconds into
// the animated test scene and lays the frames out as one contact sheet,
// six to a row, in this order: the twelve styles (source "Motion"), the
// seven source modes ("Classic Fire"), the five backgrounds ("Classic
// Fire", "Motion"). Transparency shows as a dark checkerboard.
// Disabled by default (it takes a while on a software renderer); run with
//   CALDRIFT_SOURCE_DIR=<checkout> <build>/tests/effect_tests
//       --gtest_also_run_disabled_tests --gtest_filter='ContactSheet.*'
// to rewrite <checkout>/docs/contact-sheet.png. Without CALDRIFT_SOURCE_DIR
// the sheet goes to the build's test-output folder only.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect_scene.h"
#include "imageio/png_io.h"
#include "support/gl_test.h"

namespace {

struct Shot {
    std::string name;
    std::string style;
    std::string source;
    std::string background;
};

std::vector<Shot> shots() {
    std::vector<Shot> list;
    for (const char* style : {"Classic Fire", "Inferno Red", "Hot White", "Blue Gas",
                              "Green Toxic", "Purple Magic", "Pink Neon", "Gold Sparks",
                              "Ice Fire", "Rainbow", "Dark Smoke Fire", "Plasma"})
        list.push_back({std::string("style ") + style, style, "Motion", "Black & White"});
    for (const char* source : {"Motion", "Bright Areas", "Dark Areas", "Subject Edge (alpha)",
                               "Subject Fill (alpha)", "Bottom Edge", "Whole Picture"})
        list.push_back({std::string("source ") + source, "Classic Fire", source, "Black & White"});
    for (const char* background :
         {"Original", "Black & White", "Darken", "Transparent (fire only)", "Black"})
        list.push_back({std::string("background ") + background, "Classic Fire", "Motion",
                        background});
    return list;
}

std::string fileName(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return name + ".png";
}

class ContactSheet : public testsupport::GlTest {};

TEST_F(ContactSheet, DISABLED_EveryStyleSourceAndBackground) {
    // Frames at 320 x 180, three seconds in; thumbnails at half that size.
    constexpr int kWidth = 320, kHeight = 180, kColumns = 6, kGap = 2, kFrames = 180;
    constexpr int kThumbW = kWidth / 2, kThumbH = kHeight / 2;
    const std::vector<Shot> list = shots();
    const int rows = static_cast<int>((list.size() + kColumns - 1) / kColumns);
    fxhost::Image sheet = effecttest::flatImage(kColumns * (kThumbW + kGap) - kGap,
                                                rows * (kThumbH + kGap) - kGap, 0, 0, 0, 255);

    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    fxhost::InputTexture input(kWidth, kHeight);
    fxhost::OutputTarget output(kWidth, kHeight);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Shot& shot = list[i];
        fxhost::Instance instance(plugin, kWidth, kHeight);
        instance.set("Style", shot.style);
        instance.set("Source Mode", shot.source);
        instance.set("Background", shot.background);
        for (int frame = 0; frame < kFrames; ++frame) {
            input.upload(effecttest::makeScene(kWidth, kHeight, frame / 60.0));
            instance.process(input, output);
        }
        const fxhost::Image picture = effecttest::overChecker(output.read());
        testsupport::savePng("sheet-" + fileName(shot.name), picture);
        const int column = static_cast<int>(i) % kColumns;
        const int row = rows - 1 - static_cast<int>(i) / kColumns;  // rows run bottom-up
        for (int y = 0; y < kThumbH; ++y)
            for (int x = 0; x < kThumbW; ++x) {
                std::uint8_t* d = sheet.pixel(column * (kThumbW + kGap) + x,
                                              row * (kThumbH + kGap) + y);
                for (int c = 0; c < 4; ++c) {
                    const int sum = picture.pixel(2 * x, 2 * y)[c] + picture.pixel(2 * x + 1, 2 * y)[c] +
                                    picture.pixel(2 * x, 2 * y + 1)[c] +
                                    picture.pixel(2 * x + 1, 2 * y + 1)[c];
                    d[c] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
            }
    }
    const std::string written = testsupport::savePng("contact-sheet.png", sheet);
    EXPECT_FALSE(written.empty());
    if (const char* source = std::getenv("CALDRIFT_SOURCE_DIR"))
        imageio::writePng(std::string(source) + "/docs/contact-sheet.png", sheet);
}

}  // namespace
