// The Windows plugin inside a Windows host process: loads Caldrift.dll the
// way a host does (LoadLibrary, GetProcAddress("plugMain")), reads what it
// says about itself, and renders with it on a WGL OpenGL 4.1 core context.
// Usage: windows_host_test.exe [path\to\Caldrift.dll]  (default: the DLL
// next to this program). Exit code 0 when every check passed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_gl.h"
#include "tests/windows/check.h"
#include "tests/windows/pe_image.h"

namespace {

using wintest::Checks;
using wintest::describe;

// GetModuleFileNameA with a null module gives this program's own path; everything after the last
// slash is replaced, so C:\t\windows_host_test.exe gives C:\t\Caldrift.dll. With no slash the bare
// name is used.
std::string defaultPluginPath() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self(path, n);
    const std::size_t slash = self.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "Caldrift.dll";
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps characters above 127 from reaching std::tolower as negative
    // values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- the DLL file: exports and imports ----

void checkBinary(Checks& t, const std::string& path) {
    const wintest::PeNames names = wintest::readPeNames(path);

    // Compared as a sorted copy so the file's export order does not matter, while the message
    // lists them in file order.
    std::vector<std::string> exports = names.exports;
    std::sort(exports.begin(), exports.end());
    std::string exportList;
    for (const std::string& e : names.exports) exportList += e + " ";
    t.check(exports == std::vector<std::string>{"SetLogCallback", "plugMain"},
            "the DLL exports exactly plugMain and SetLogCallback, undecorated", exportList);

    // A host machine has the system's GL and kernel libraries and the C
    // runtime, nothing else: libstdc++-6.dll or libgcc_s_seh-1.dll would make
    // LoadLibrary fail with error 126 there.
    bool onlyAllowed = true, hasOpenGl = false, hasKernel = false;
    std::string importList;
    for (const std::string& dll : names.imports) {
        importList += dll + " ";
        // Compared in lower case, so KERNEL32.dll and kernel32.dll both count. rfind with position
        // 0 is a starts-with test for the api-ms-win-crt- family.
        const std::string name = lower(dll);
        const bool crt = name == "msvcrt.dll" || name == "ucrtbase.dll" ||
                         name.rfind("api-ms-win-crt-", 0) == 0;
        if (name == "opengl32.dll") hasOpenGl = true;
        else if (name == "kernel32.dll") hasKernel = true;
        else if (!crt) onlyAllowed = false;
    }
    // Any DLL that is neither one of the two system libraries nor a C runtime name clears
    // onlyAllowed.
    t.check(onlyAllowed, "the DLL imports only OPENGL32, KERNEL32 and the C runtime", importList);
    // A separate check, since a DLL importing only the C runtime would still pass the one above.
    t.check(hasOpenGl && hasKernel, "the DLL imports OPENGL32 and KERNEL32", importList);
}

// ---- what the plugin says about itself ----

struct ExpectedParameter {
    const char* name;
    std::uint32_t type;
    float defaultValue, minimum, maximum;
    const char* group;
    std::vector<std::string> options;
};

// Compared index by index with plugin.parameters(), so order matters; parameter 1 is Source Mode.
// Option parameters have maximum equal to their option count minus one (Style: 12 options, maximum
// 11) and their default is an option index, so Background 1 is "Black & White".
std::vector<ExpectedParameter> expectedParameters() {
    const std::uint32_t range = ffgl::kTypeStandard, option = ffgl::kTypeOption, event = ffgl::kTypeEvent;
    return {
        {"Style", option, 0, 0, 11, "Fire",
         {"Classic Fire", "Inferno Red", "Hot White", "Blue Gas", "Green Toxic", "Purple Magic",
          "Pink Neon", "Gold Sparks", "Ice Fire", "Rainbow", "Dark Smoke Fire", "Plasma"}},
        {"Source Mode", option, 0, 0, 6, "Fire",
         {"Motion", "Bright Areas", "Dark Areas", "Subject Edge (alpha)", "Subject Fill (alpha)",
          "Bottom Edge", "Whole Picture"}},
        {"Threshold", range, 0.65f, 0, 1, "Fire", {}},
        {"Emission", range, 1, 0, 3, "Fire", {}},
        {"Flame Height", range, 1, 0.2f, 3, "Fire", {}},
        {"Turbulence", range, 1, 0, 3, "Fire", {}},
        {"Swirl", range, 1, 0, 3, "Fire", {}},
        {"Flame Detail", range, 0.8f, 0, 1, "Fire", {}},
        {"Speed", range, 1, 0.2f, 2.5f, "Fire", {}},
        {"Wind", range, 0, -1, 1, "Fire", {}},
        {"Sparks", range, 0.6f, 0, 1, "Sparks & Glow", {}},
        {"Spark Size", range, 1, 0.3f, 3, "Sparks & Glow", {}},
        {"Smoke", range, 0.15f, 0, 1, "Sparks & Glow", {}},
        {"Glow", range, 0.55f, 0, 2, "Sparks & Glow", {}},
        {"Heat Haze", range, 0.4f, 0, 1, "Sparks & Glow", {}},
        {"Intensity", range, 1, 0, 2, "Sparks & Glow", {}},
        {"Background", option, 1, 0, 4, "Output",
         {"Original", "Black & White", "Darken", "Transparent (fire only)", "Black"}},
        {"Quality", option, 1, 0, 3, "Output", {"Performance", "Balanced", "High", "Ultra"}},
        {"Burst", event, 0, 0, 1, "Output", {}},
        {"Clear Fire", event, 0, 0, 1, "Output", {}},
    };
}

// Each parameter gets one check whose detail gathers every mismatch found in it, so a single
// failure shows all the wrong fields at once.
void checkDescription(Checks& t, const fxhost::PluginLibrary& plugin) {
    const fxhost::PluginInfo& info = plugin.info();
    t.check(info.apiMajor == 2 && info.apiMinor == 1, "FFGL API version 2.1",
            std::to_string(info.apiMajor) + "." + std::to_string(info.apiMinor));
    t.check(info.uniqueId == "QZCD", "unique id QZCD", info.uniqueId);
    t.check(info.name == "ZEV FX Caldrift", "name \"ZEV FX Caldrift\"", info.name);
    t.check(info.pluginType == 0, "plugin type: effect", std::to_string(info.pluginType));
    t.check(info.pluginMajor == 1 && info.pluginMinor == 0, "plugin version 1.0");
    t.check(plugin.exportsSetLogCallback(), "SetLogCallback resolves by name");

    const std::vector<ExpectedParameter> expected = expectedParameters();
    const std::vector<fxhost::ParameterInfo>& got = plugin.parameters();
    // With a different count the index-by-index comparison below would be meaningless, so it stops
    // here.
    if (!t.check(got.size() == expected.size(), "twenty parameters", std::to_string(got.size())))
        return;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ExpectedParameter& e = expected[i];
        const fxhost::ParameterInfo& p = got[i];
        std::string problems;
        if (p.name != e.name) problems += " name '" + p.name + "'";
        if (p.type != e.type) problems += " type " + std::to_string(p.type);
        if (p.defaultValue != e.defaultValue) problems += " default " + describe(p.defaultValue);
        if (p.minimum != e.minimum || p.maximum != e.maximum)
            problems += " range " + describe(p.minimum) + ".." + describe(p.maximum);
        if (p.group != e.group) problems += " group '" + p.group + "'";
        if (p.options != e.options) problems += " " + std::to_string(p.options.size()) + " options";
        // Option values must be the option indices 0, 1, 2, ... as floats.
        for (std::size_t k = 0; k < p.optionValues.size(); ++k)
            if (p.optionValues[k] != static_cast<float>(k)) problems += " element value " + describe(p.optionValues[k]);
        t.check(problems.empty(), "parameter " + std::to_string(i) + " \"" + e.name + "\"", problems);
    }
}

// ---- pictures ----

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Opaque picture: red rises with x from 20 to 209 (x = 63), green with y from 40 to 228 (y = 47),
// and blue alternates 200 and 90 in 8-by-8 cells, so no two regions look alike.
fxhost::Image stillPicture() {
    fxhost::Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.rgba.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(20 + x * 3);
            p[1] = static_cast<std::uint8_t>(40 + y * 4);
            p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) ? 200 : 90);
            p[3] = 255;
        }
    return image;
}

// Largest channel difference between two pictures of the same size.
int largestDifference(const fxhost::Image& a, const fxhost::Image& b, std::string& where) {
    // Loops over a's size, so b must be at least as large. where changes only on a strictly larger
    // difference, so it names the first pixel with the worst difference and stays empty when the
    // pictures match.
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const int d = std::abs(int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c]));
                if (d > worst) {
                    worst = d;
                    where = "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                            std::to_string(c) + ": " + std::to_string(a.pixel(x, y)[c]) + " vs " +
                            std::to_string(b.pixel(x, y)[c]);
                }
            }
    return worst;
}

// Mean of (R+G+B)/3 over rows rowBegin up to rowEnd, over the full width; rowEnd must exceed
// rowBegin or the division is by zero.
double meanLight(const fxhost::Image& image, int rowBegin, int rowEnd) {
    double sum = 0.0;
    for (int y = rowBegin; y < rowEnd; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    return sum / (static_cast<double>(rowEnd - rowBegin) * image.width);
}

// Binary PPM of the RGB channels with alpha dropped.
void writePpm(const fxhost::Image& image, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    // Row 0 is the bottom here (the checks treat rows 0 to kHeight/3 as the lower third), and PPM
    // stores the top row first, so rows are written last to first.
    for (int y = image.height - 1; y >= 0; --y)
        for (int x = 0; x < image.width; ++x) out.write(reinterpret_cast<const char*>(image.pixel(x, y)), 3);
}

// Runs frames at the fixed step. The output is cleared before each one,
// by default to a colour the plugin never makes, so untouched pixels show.
fxhost::Image render(fxhost::Instance& instance, const fxhost::InputTexture& input,
                     fxhost::OutputTarget& output, int frames,
                     const float (&clearColour)[4] = {0.2f, 0.6f, 0.9f, 0.5f}) {
    // Only the last frame is read back; earlier frames matter only through the state they leave in
    // the instance.
    for (int i = 0; i < frames; ++i) {
        output.clear(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
        instance.process(input, output);
    }
    return output.read();
}

void nothingToShow(fxhost::Instance& instance) {
    // With these five at zero no fire, smoke, sparks, glow or haze is added, so the output should
    // be the background alone.
    for (const char* name : {"Emission", "Smoke", "Sparks", "Glow", "Heat Haze"}) instance.set(name, 0.0f);
}

// One input texture and one output target serve all three scenes; each scene makes a fresh
// instance so fire built up in one cannot reach the next.
void checkPictures(Checks& t, const fxhost::PluginLibrary& plugin) {
    const fxhost::Image picture = stillPicture();
    fxhost::InputTexture input(kWidth, kHeight);
    input.upload(picture);
    fxhost::OutputTarget output(kWidth, kHeight);

    {
        fxhost::Instance instance(plugin, kWidth, kHeight);
        nothingToShow(instance);
        instance.set("Background", std::string("Black"));
        const fxhost::Image frame = render(instance, input, output, 6);
        // The expected frame: the picture's size with every pixel opaque black.
        fxhost::Image black = picture;
        for (std::size_t i = 0; i < black.rgba.size(); i += 4) {
            black.rgba[i] = black.rgba[i + 1] = black.rgba[i + 2] = 0;
            black.rgba[i + 3] = 255;
        }
        std::string where;
        const int d = largestDifference(frame, black, where);
        // Exact match required: over Black with nothing to show no pixel may differ by even one
        // level.
        t.check(d == 0, "nothing to show over \"Black\": opaque black everywhere", where);
        t.check(glGetError() == GL_NO_ERROR, "no GL error left after the frames");
    }
    {
        fxhost::Instance instance(plugin, kWidth, kHeight);
        nothingToShow(instance);
        instance.set("Background", std::string("Original"));
        const fxhost::Image frame = render(instance, input, output, 6);
        std::string where;
        const int d = largestDifference(frame, picture, where);
        t.check(d <= 2, "nothing to show over \"Original\": the input itself (within 2 levels)",
                "largest difference " + std::to_string(d) + " at " + where);
    }
    {
        fxhost::InputTexture dark(kWidth, kHeight);
        dark.fill(0, 0, 0, 255);
        fxhost::Instance instance(plugin, kWidth, kHeight);
        instance.set("Source Mode", std::string("Bottom Edge"));
        instance.set("Background", std::string("Black"));
        instance.set("Quality", std::string("Performance"));
        // One second at 1/60 s; cleared to transparent black, so light and
        // opacity can only come from the plugin.
        const fxhost::Image frame = render(instance, dark, output, 60, {0.0f, 0.0f, 0.0f, 0.0f});
        writePpm(frame, "windows-bottom-edge-fire.ppm");
        int transparent = 0;
        // Starts at index 3 and steps by 4, so only alpha bytes are counted.
        for (std::size_t i = 3; i < frame.rgba.size(); i += 4) transparent += frame.rgba[i] != 255;
        t.check(transparent == 0, "fire over \"Black\" is opaque everywhere",
                std::to_string(transparent) + " pixels not opaque");
        // kHeight / 3 is 16, so the lower third is rows 0 to 15 and the upper third rows 32 to 47.
        const double lowerThird = meanLight(frame, 0, kHeight / 3);
        const double upperThird = meanLight(frame, kHeight - kHeight / 3, kHeight);
        const std::string detail = "lower third " + describe(lowerThird) + ", upper third " + describe(upperThird);
        t.note(detail);
        t.check(lowerThird > 4.0, "Bottom Edge fire after one second lights the lower third", detail);
        t.check(lowerThird > upperThird + 2.0, "the lower third is lighter than the upper third", detail);
        t.check(glGetError() == GL_NO_ERROR, "no GL error left after the fire frames");
    }
}

// Instantiate and deinstantiate through the raw calls, answers checked;
// two instances side by side, as a host with two layers has them.
void checkLifecycle(Checks& t, const fxhost::PluginLibrary& plugin) {
    // One viewport covering the whole 64-by-48 frame, passed by pointer in both raw instantiate
    // calls.
    const ffgl::FFGLViewportStruct viewport{0, 0, kWidth, kHeight};
    const ffgl::FFMixed first = plugin.callPointer(ffgl::kInstantiateGL, &viewport);
    const ffgl::FFMixed second = plugin.callPointer(ffgl::kInstantiateGL, &viewport);
    // An instance counts as made only if the answer is not kFail and its pointer is non-null; both
    // must hold for both calls.
    const bool made = first.UIntValue != ffgl::kFail && first.PointerValue != nullptr &&
                      second.UIntValue != ffgl::kFail && second.PointerValue != nullptr;
    t.check(made && first.PointerValue != second.PointerValue,
            "instantiate (18) gives two distinct instances on the WGL context");
    ffgl::FFMixed zero;
    zero.PointerValue = nullptr;
    // Only instances that were made are deinstantiated; the instance pointer goes as the last
    // argument with a null input value.
    for (const ffgl::FFMixed& instance : {first, second}) {
        if (instance.UIntValue == ffgl::kFail || instance.PointerValue == nullptr) continue;
        t.check(plugin.call(ffgl::kDeinstantiateGL, zero, instance.PointerValue).UIntValue == ffgl::kSuccess,
                "deinstantiate (19) succeeds");
    }
}

// Each flag is set only inside its catch, so a constructor that returns normally leaves it false
// and its check fails; any other exception type is not caught here.
void checkLoadFailures(Checks& t) {
    bool missingFile = false, notAPlugin = false;
    try {
        fxhost::PluginLibrary missing("no-such-plugin-here.dll");
    } catch (const fxhost::HostError&) {
        missingFile = true;
    }
    t.check(missingFile, "a missing plugin file gives a HostError");
    try {
        fxhost::PluginLibrary kernel("kernel32.dll");
    } catch (const fxhost::HostError& error) {
        // kernel32.dll loads but exports no plugMain, and the refusal must name that symbol.
        notAPlugin = std::string(error.what()).find("plugMain") != std::string::npos;
    }
    t.check(notAPlugin, "a DLL without plugMain is refused by name");
}

}  // namespace

// DLL-file and load-failure checks need no plugin or context and run first. The plugin and context
// are each built inside a group, so a failure there leaves its pointer empty and the rendering
// groups are skipped.
int main(int argc, char** argv) {
    // Fixed frame step for reproducible frames; the plugin reads it once,
    // at its first frame, from the C runtime's environment it shares with us.
    _putenv("FXZEV_FIXED_DT=0.0166667");
    // A path on the command line overrides the DLL next to this program.
    const std::string pluginPath = argc > 1 ? argv[1] : defaultPluginPath();
    Checks t;
    t.note("plugin: " + pluginPath);

    t.group("DLL file", [&] { checkBinary(t, pluginPath); });
    t.group("loading", [&] { checkLoadFailures(t); });

    std::unique_ptr<fxhost::PluginLibrary> plugin;
    t.group("plugin description", [&] {
        plugin = std::make_unique<fxhost::PluginLibrary>(pluginPath);
        // Reaching this line means the PluginLibrary constructor did not throw.
        t.check(true, "LoadLibrary and GetProcAddress(\"plugMain\") found the plugin");
        checkDescription(t, *plugin);
    });

    std::unique_ptr<fxhost::GlContext> context;
    t.group("WGL context", [&] {
        context = std::make_unique<fxhost::GlContext>();
        t.note("GL " + context->version() + " on " + context->renderer());
        // The version is packed as major * 10 + minor: 4.6 gives 46 and passes, 3.3 gives 33 and
        // fails; a core profile is also required.
        t.check(context->majorVersion() * 10 + context->minorVersion() >= 41 && context->coreProfile(),
                "an OpenGL 4.1+ core context");
    });

    if (plugin && context) {
        t.group("instance lifecycle", [&] { checkLifecycle(t, *plugin); });
        t.group("pictures", [&] { checkPictures(t, *plugin); });
    } else {
        t.check(false, "rendering needs the plugin and the context");
    }

    // The plugin is released while the GL context still exists, and the context after it.
    plugin.reset();
    context.reset();
    return t.finish();
}
