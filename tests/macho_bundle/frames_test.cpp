// The macOS bundle's x86_64 code, loaded through the host library's Mach-O
// loader, against the Linux plugin built from the same sources: the same
// description, and frame for frame the same pictures for the same inputs,
// settings and times. Both run in this process on the same GL context, so
// the same GLSL meets the same driver; only the CPU code differs (clang for
// macOS with libc++ there, the Linux compiler with libstdc++ here).
// scripts/test-macho.sh runs it with CALDRIFT_MACOS_BUNDLE set.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/gl_test.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFrames = 12;

std::string bundlePath() {
    const char* path = std::getenv("CALDRIFT_MACOS_BUNDLE");
    return path ? path : "";
}

// A bright square moving across a dim gradient: motion, bright areas and
// edges for every source mode.
fxhost::Image inputFrame(int frame) {
    fxhost::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgba.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const int left = 8 + frame * 5;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            const bool square = x >= left && x < left + 20 && y >= 12 && y < 36;
            p[0] = square ? 250 : static_cast<std::uint8_t>(x * 80 / kWidth);
            p[1] = square ? 240 : static_cast<std::uint8_t>(y * 60 / kHeight);
            p[2] = square ? 200 : 40;
            p[3] = 255;
        }
    return image;
}

struct Setting {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;  // parameter, value (number or option text)
    int burstFrame;  // -1: no press
};

void apply(fxhost::Instance& instance, const Setting& s) {
    for (const auto& v : s.values) {
        float number = 0.0f;
        if (fxhost::parseNumber(v.second, number))
            instance.set(v.first, number);
        else
            instance.set(v.first, v.second);
    }
}

class MacBundle : public testsupport::GlTest {};

TEST_F(MacBundle, DescribesItselfAsTheLinuxPluginDoes) {
    ASSERT_FALSE(bundlePath().empty()) << "CALDRIFT_MACOS_BUNDLE names the bundle to load";
    fxhost::PluginLibrary mac(bundlePath());
    fxhost::PluginLibrary linux(testsupport::pluginPath());
    EXPECT_EQ(mac.info().uniqueId, linux.info().uniqueId);
    EXPECT_EQ(mac.info().name, linux.info().name);
    EXPECT_EQ(mac.info().about, linux.info().about);
    EXPECT_EQ(mac.exportsSetLogCallback(), linux.exportsSetLogCallback());
    ASSERT_EQ(mac.parameters().size(), linux.parameters().size());
    for (std::size_t i = 0; i < mac.parameters().size(); ++i) {
        const fxhost::ParameterInfo& a = mac.parameters()[i];
        const fxhost::ParameterInfo& b = linux.parameters()[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.type, b.type) << a.name;
        EXPECT_EQ(a.defaultValue, b.defaultValue) << a.name;
        EXPECT_EQ(a.options, b.options) << a.name;
        EXPECT_EQ(a.group, b.group) << a.name;
    }
    // Displayed values go through the C++ runtime's number formatting.
    fxhost::Instance mi(mac, kWidth, kHeight), li(linux, kWidth, kHeight);
    mi.set("Wind", -0.35f);
    li.set("Wind", -0.35f);
    for (const char* name : {"Threshold", "Wind", "Style", "Quality"})
        EXPECT_EQ(mi.display(name), li.display(name)) << name;
}

TEST_F(MacBundle, DrawsTheLinuxPluginsFrames) {
    ASSERT_FALSE(bundlePath().empty()) << "CALDRIFT_MACOS_BUNDLE names the bundle to load";
    // The plugin's step is the wall-clock time between its frames unless a
    // fixed step is set, and the two plugins draw their frames at different
    // moments: each reads this (through its own C library) at its first frame.
    ::setenv("FXZEV_FIXED_DT", "0.033333333333333333", 1);
    fxhost::PluginLibrary mac(bundlePath());
    fxhost::PluginLibrary linux(testsupport::pluginPath());
    const Setting settings[] = {
        {"defaults", {}, -1},
        {"blue-gas-bright-wind", {{"Style", "Blue Gas"}, {"Source Mode", "Bright Areas"}, {"Wind", "0.6"}}, -1},
        {"rainbow-bottom-high-transparent",
         {{"Style", "Rainbow"}, {"Source Mode", "Bottom Edge"}, {"Quality", "High"}, {"Background", "Transparent (fire only)"}},
         -1},
        {"plasma-whole-burst", {{"Style", "Plasma"}, {"Source Mode", "Whole Picture"}, {"Sparks", "1"}, {"Smoke", "0.8"}}, 3},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        fxhost::Instance mi(mac, kWidth, kHeight), li(linux, kWidth, kHeight);
        apply(mi, s);
        apply(li, s);
        fxhost::InputTexture input(kWidth, kHeight);
        fxhost::OutputTarget mo(kWidth, kHeight), lo(kWidth, kHeight);
        int worst = 0;
        long differing = 0;
        long lit = 0;
        fxhost::Image last;
        for (int f = 0; f < kFrames; ++f) {
            input.upload(inputFrame(f));
            if (f == s.burstFrame) {
                mi.press("Burst");
                li.press("Burst");
            }
            mi.setTime(f / 30.0);
            li.setTime(f / 30.0);
            mo.clear(0, 0, 0, 0);
            lo.clear(0, 0, 0, 0);
            mi.process(input, mo);
            li.process(input, lo);
            const fxhost::Image a = mo.read();
            const fxhost::Image b = lo.read();
            for (std::size_t i = 0; i < a.rgba.size(); ++i) {
                const int d = std::abs(int{a.rgba[i]} - int{b.rgba[i]});
                worst = std::max(worst, d);
                differing += d != 0;
                lit += (i % 4 != 3) && a.rgba[i] > 24;
            }
            last = a;
        }
        testsupport::savePng(std::string("macho_") + s.name + ".png", last);
        EXPECT_GT(lit, kWidth * kHeight / 20) << "the frames show something";
        EXPECT_EQ(worst, 0) << differing << " channel values differ";
    }
}

}  // namespace
