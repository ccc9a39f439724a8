// macho-probe: runs Mac images through the host library's Mach-O loader for
// scripts/test-macho.sh (natively, x86_64) and scripts/test-arm64.sh (the
// same program built for aarch64, under qemu-aarch64), which compare what
// it prints and writes across the two slices and the Linux plugin.
//
//   macho-probe lines IMAGE SCRATCH
//       loads IMAGE, calls its exported macProbe(SCRATCH, text, size) and
//       prints the text (tests/macho_probe/abi_probe.c)
//   macho-probe describe PLUGIN
//       the plugin's information and every parameter: name, type, default,
//       the displayed default and the displayed value at three points of
//       its range, through one instance
//   macho-probe frames PLUGIN WxH FRAMES OUT [NAME=VALUE]...
//       FRAMES frames at a fixed step of 1/30 s from a moving test picture,
//       the last one written to OUT as raw RGBA, bottom row first
//   macho-probe compare A B TOLERANCE
//       the largest difference of two raw frames, channel by channel, and
//       how many differ; exit 1 when the largest is above TOLERANCE
//
// Exit 0 on success, 1 on a failed comparison, 2 when something cannot be
// loaded or run (one line on stderr saying why).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/macho/macho_image.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: macho-probe lines IMAGE SCRATCH | describe PLUGIN | frames PLUGIN WxH FRAMES OUT [NAME=VALUE]... |\n"
                 "       compare A B TOLERANCE\n");
    return 2;
}

int lines(const std::string& path, const std::string& scratch) {
    std::unique_ptr<macho::Image> image = macho::Image::load(path);
    using Probe = int (*)(const char*, char*, unsigned long);
    const auto probe = reinterpret_cast<Probe>(image->symbol("macProbe"));
    if (!probe) {
        std::fprintf(stderr, "macho-probe: %s exports no macProbe\n", path.c_str());
        return 2;
    }
    std::vector<char> text(1 << 16);
    const int n = probe(scratch.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) >= text.size()) {
        std::fprintf(stderr, "macho-probe: macProbe answered %d\n", n);
        return 2;
    }
    std::fwrite(text.data(), 1, static_cast<std::size_t>(n), stdout);
    return 0;
}

int describe(const std::string& path) {
    fxhost::GlContext gl;
    fxhost::PluginLibrary plugin(path);
    const fxhost::PluginInfo& info = plugin.info();
    std::printf("id %s, name %s, type %u, version %u.%u, API %u.%u\n", info.uniqueId.c_str(), info.name.c_str(),
                info.pluginType, info.pluginMajor, info.pluginMinor, info.apiMajor, info.apiMinor);
    std::printf("about %s\ndescription %s\n", info.about.c_str(), info.description.c_str());
    fxhost::Instance instance(plugin, 64, 36);
    for (const fxhost::ParameterInfo& p : plugin.parameters()) {
        std::printf("%s | %s | group %s | default %.6g | shows '%s'", p.name.c_str(), fxhost::parameterTypeName(p.type),
                    p.group.c_str(), p.defaultValue, instance.display(p.name).c_str());
        for (const std::string& o : p.options) std::printf(" | option %s", o.c_str());
        // The displayed values go through the C++ runtime's number
        // formatting (the variadic printf family on a Mac).
        if (!p.isText() && !p.isEvent() && !p.isOption()) {
            for (float at : {0.0f, 0.37f, 1.0f}) {
                instance.set(p.name, p.minimum + at * (p.maximum - p.minimum));
                std::printf(" | at %.2f shows '%s'", at, instance.display(p.name).c_str());
            }
            instance.set(p.name, p.defaultValue);
        }
        std::printf("\n");
    }
    instance.resize(80, 45);
    std::printf("resized: %s\n", instance.display(plugin.parameters().front().name).c_str());
    return 0;
}

// A bright square moving across a dim gradient: motion, bright areas and
// edges for every source mode.
fxhost::Image inputFrame(int width, int height, int frame) {
    fxhost::Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const int left = width / 12 + frame * width / 20;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            const bool square = x >= left && x < left + width / 5 && y >= height / 5 && y < height / 2;
            p[0] = square ? 250 : static_cast<std::uint8_t>(x * 80 / width);
            p[1] = square ? 240 : static_cast<std::uint8_t>(y * 60 / height);
            p[2] = square ? 200 : 40;
            p[3] = 255;
        }
    return image;
}

int frames(const std::string& path, const std::string& size, int count, const std::string& out,
           const std::vector<std::string>& settings) {
    int width = 0, height = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width < 8 || height < 8 || count < 1) return usage();
    // The plugin takes this fixed step, read at its first frame, instead
    // of the wall-clock time between frames (slow under an emulator).
    ::setenv("FXZEV_FIXED_DT", "0.033333333333333333", 1);
    fxhost::GlContext gl;
    fxhost::PluginLibrary plugin(path);
    fxhost::Instance instance(plugin, width, height);
    for (const std::string& s : settings) {
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos) return usage();
        float number = 0.0f;
        if (fxhost::parseNumber(s.substr(eq + 1), number))
            instance.set(s.substr(0, eq), number);
        else
            instance.set(s.substr(0, eq), s.substr(eq + 1));
    }
    fxhost::InputTexture input(width, height);
    fxhost::OutputTarget target(width, height);
    fxhost::Image last;
    for (int f = 0; f < count; ++f) {
        input.upload(inputFrame(width, height, f));
        instance.setTime(f / 30.0);
        target.clear(0, 0, 0, 0);
        instance.process(input, target);
        last = target.read();
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(last.rgba.data()), static_cast<std::streamsize>(last.rgba.size()));
    if (!file) {
        std::fprintf(stderr, "macho-probe: cannot write %s\n", out.c_str());
        return 2;
    }
    long lit = 0;
    for (std::size_t i = 0; i < last.rgba.size(); ++i) lit += (i % 4 != 3) && last.rgba[i] > 24;
    std::printf("%d frames of %dx%d, %ld lit channel values\n", count, width, height, lit);
    return 0;
}

std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int compare(const std::string& a, const std::string& b, int tolerance) {
    const std::vector<unsigned char> x = readAll(a), y = readAll(b);
    if (x.empty() || x.size() != y.size()) {
        std::fprintf(stderr, "macho-probe: %s (%zu bytes) and %s (%zu bytes) are not frames of one size\n", a.c_str(),
                     x.size(), b.c_str(), y.size());
        return 2;
    }
    int worst = 0;
    long differing = 0, lit = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const int d = std::abs(int{x[i]} - int{y[i]});
        worst = d > worst ? d : worst;
        differing += d != 0;
        lit += (i % 4 != 3) && x[i] > 24;
    }
    std::printf("largest difference %d (tolerance %d), %ld of %zu channel values differ, %ld lit\n", worst, tolerance,
                differing, x.size(), lit);
    return worst <= tolerance && lit > static_cast<long>(x.size() / 4 / 20) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "lines") return lines(args[1], args[2]);
        if (args.size() == 2 && args[0] == "describe") return describe(args[1]);
        if (args.size() >= 5 && args[0] == "frames")
            return frames(args[1], args[2], std::atoi(args[3].c_str()), args[4],
                          std::vector<std::string>(args.begin() + 5, args.end()));
        if (args.size() == 4 && args[0] == "compare") return compare(args[1], args[2], std::atoi(args[3].c_str()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "macho-probe: %s\n", e.what());
        return 2;
    }
    return usage();
}
