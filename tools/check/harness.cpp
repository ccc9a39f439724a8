/*
 * Records a plugin check run and drives the plugin's entry point under watch. Journal writes one
 * line per record straight to its file. Harness loads a GL context and the plugin, and every
 * plugin call goes through call(), which clears pending GL errors, snapshots GL state before and
 * after, fails each state change and pending error, restores changed state and logs one pass when
 * nothing went wrong. instantiate, deinstantiate and process build their records and go through
 * call(); the free helpers format answers and values, save and load raw images and draw the test
 * pictures fed to plugins.
 */
#include "tools/check/harness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "gl/gl_api.h"
#include "host/host_gl.h"

namespace ffglcheck {

// ---- Journal ----

Journal::Journal(const std::string& path) {
    // If the file cannot be opened, file stays null and every line is dropped without notice.
    file = std::fopen(path.c_str(), "wb");
    // Unbuffered: each line reaches the file as it is written, so lines before a crash are kept.
    if (file) std::setvbuf(file, nullptr, _IONBF, 0);
}

Journal::~Journal() {
    if (file) std::fclose(file);
}

void Journal::line(const std::string& text) {
    // CR and LF become spaces, so each record stays on one line.
    std::string oneLine = text;
    for (char& c : oneLine)
        if (c == '\n' || c == '\r') c = ' ';
    oneLine += '\n';
    if (file) std::fwrite(oneLine.data(), 1, oneLine.size(), file);
}

void Journal::call(const std::string& what) {
    last = what;
    // While hostile is set, calls are counted and marked xcall rather than call.
    if (hostile) ++hostileCalls;
    line((hostile ? "xcall " : "call ") + what);
}

void Journal::pass() { line("pass"); }

void Journal::fail(const std::string& what, const std::string& got, const std::string& expected) {
    // While hostile is set, a failure is logged as a warning and not counted in failed.
    if (hostile) {
        warn(what, got, expected);
        return;
    }
    ++failed;
    line("fail " + what + " -> " + got + "; expected " + expected);
}

void Journal::warn(const std::string& what, const std::string& got, const std::string& expected) {
    line("warn " + what + " -> " + got + "; expected " + expected);
}

void Journal::note(const std::string& key, const std::string& value) { line("note " + key + " " + value); }

void Journal::done() { line("done"); }

// ---- helpers ----

std::string describeAnswer(ffgl::FFMixed answer) {
    // Fail is tested first, then plain success with no pointer.
    if (answer.UIntValue == ffgl::kFail) return "0xFFFFFFFF (fail)";
    if (answer.UIntValue == ffgl::kSuccess && answer.PointerValue == nullptr) return "0 (success)";
    // A pointer (a text, a record) is no number to print.
    if ((reinterpret_cast<std::uintptr_t>(answer.PointerValue) >> 32) != 0) return "a pointer";
    return std::to_string(answer.UIntValue);
}

std::string describeValue(ffgl::FFMixed answer) {
    if (answer.UIntValue == ffgl::kFail) return "0xFFFFFFFF (fail)";
    return floatText(ffgl::bitsFloat(answer.UIntValue));
}

std::string floatText(float value) {
    char buffer[48];
    // %g gives the shortest form: 0.5 prints as 0.5, 1e-7 as 1e-07.
    std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
    return buffer;
}

bool saveRaw(const std::string& path, const fxhost::Image& image) {
    std::ofstream out(path, std::ios::binary);
    // A text header of width, space, height and newline, then the raw RGBA bytes: a 2x1 image is 2
    // 1 and a newline, then 8 bytes. False when any write failed.
    out << image.width << ' ' << image.height << '\n';
    out.write(reinterpret_cast<const char*>(image.rgba.data()), static_cast<std::streamsize>(image.rgba.size()));
    return static_cast<bool>(out);
}

bool loadRaw(const std::string& path, fxhost::Image& image) {
    std::ifstream in(path, std::ios::binary);
    // Sizes of 0 or less or above 16384 are refused before anything is allocated.
    if (!(in >> image.width >> image.height) || image.width <= 0 || image.height <= 0 ||
        image.width > 16384 || image.height > 16384)
        return false;
    // Consumes the single newline after the height, so the pixel bytes start right after it.
    in.get();
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    in.read(reinterpret_cast<char*>(image.rgba.data()), static_cast<std::streamsize>(image.rgba.size()));
    // False also when fewer than width x height x 4 bytes follow the header.
    return static_cast<bool>(in);
}

fxhost::Image testCard(int width, int height, int variant, float phase) {
    fxhost::Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    static const std::uint8_t bars[7][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                            {235, 16, 235},  {235, 16, 16},  {16, 16, 235}};
    // cx sweeps from 0.3 to 0.7 of the width as sin(phase) goes from -1 to 1; a phase of 0 puts it
    // at 0.5.
    const float cx = width * (0.3f + 0.4f * (0.5f + 0.5f * std::sin(phase))) ;
    const float cy = height * 0.35f;
    const float radius = 0.22f * static_cast<float>(std::min(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            float r, g, b, a = 1.0f;
            if (y > height / 3) {
                // Rows below the top third show seven bars, shifted by variant. Example: width 70
                // and variant 0 put x 0 to 9 on bar 0 and x 10 to 19 on bar 1.
                const int bar = ((x * 7) / width + variant) % 7;
                r = bars[bar][0] / 255.0f;
                g = bars[bar][1] / 255.0f;
                b = bars[bar][2] / 255.0f;
            } else {
                const float ramp = static_cast<float>(x) / static_cast<float>(std::max(width - 1, 1));
                // The top third is a grey ramp, reversed for odd variants.
                r = g = b = variant % 2 ? 1.0f - ramp : ramp;
            }
            const float dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < radius * radius) {
                r = 1.0f; g = 0.85f; b = 0.4f; a = 0.6f;  // half-transparent: premultiplied below
            }
            // Premultiplied: inside the circle red is 1 x 0.6 x 255, stored as 153, and alpha is
            // also 153.
            p[0] = static_cast<std::uint8_t>(std::lround(r * a * 255.0f));
            p[1] = static_cast<std::uint8_t>(std::lround(g * a * 255.0f));
            p[2] = static_cast<std::uint8_t>(std::lround(b * a * 255.0f));
            p[3] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
        }
    }
    return image;
}

fxhost::Image smoothCard(int width, int height, int variant) {
    fxhost::Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // variant % 7 gives seven shifts of the red ramp, from 0 to 0.78 in steps of 0.13.
    const float shift = 0.13f * static_cast<float>(variant % 7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Texel centres in 0..1: the same picture at every size.
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
            const float du = (u - 0.6f) / 0.22f, dv = (v - 0.45f) / 0.3f;
            // Alpha dips from 1 to 0.4 at the point (0.6, 0.45) in texel coordinates and rises
            // back with distance.
            const float a = 1.0f - 0.6f * std::exp(-(du * du + dv * dv));
            const float rgb[3] = {std::fmod(u + shift, 1.0f) * 0.9f + 0.05f, v * 0.8f + 0.1f, 0.2f + 0.6f * (1.0f - u)};
            std::uint8_t* p = image.pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(rgb[c] * a * 255.0f));
            p[3] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
        }
    }
    return image;
}

// ---- Harness ----

constexpr std::uint8_t Harness::kSentinel[4];
// Out-of-class definitions of the static constexpr arrays, which their use by address in process
// needs before C++17.
constexpr std::uint8_t Harness::kOtherClear[4];

Harness::Harness(const Options& options, Journal& journal) : opts(options), log(journal) {
    try {
        // A context failure surfaces as NoGlContext with the original message.
        context = std::make_unique<fxhost::GlContext>();
    } catch (const std::exception& e) {
        throw NoGlContext(e.what());
    }
    if (!loadProbeFunctions()) throw NoGlContext("the GL context lacks the glIs* and glBindSampler functions");
    dirt = std::make_unique<CarelessHost>();
    // Clears errors left by context setup and CarelessHost, so the first call's check starts
    // clean.
    drainErrors();
    lib = std::make_unique<fxhost::PluginLibrary>(opts.plugin);
    const std::uint32_t minimum = lib->capability(ffgl::kCapMinimumInputs);
    const std::uint32_t maximum = lib->capability(ffgl::kCapMaximumInputs);
    // A source type or a maximum of 0 gets no inputs; a type 2 plugin or a minimum above 1 gets
    // its minimum, with at least 2 for type 2 and 2 when the minimum is fail. Example: type 0 with
    // minimum 3 gets 3, type 2 with minimum 1 gets 2. Any other plugin keeps the value inputs
    // already has.
    if (lib->info().pluginType == 1 || maximum == 0) {
        inputs = 0;  // a source draws from nothing
    } else if (lib->info().pluginType == 2 || (minimum != ffgl::kFail && minimum > 1)) {
        inputs = minimum == ffgl::kFail ? 2 : std::max<std::uint32_t>(minimum, lib->info().pluginType == 2 ? 2 : 1);
        if (inputs > kMostInputs)
            throw UnfitPlugin("it asks for at least " + std::to_string(minimum) + " inputs; ffgl-check gives at most " +
                              std::to_string(kMostInputs));
    }
    // True only when the capability answers exactly 1; fail or any other value gives false.
    timeCapability = lib->capability(ffgl::kCapSetTime) == 1;
}

// Logs exactly one pass or fail per check and returns ok so callers can branch on it.
bool Harness::expect(bool ok, const std::string& what, const std::string& got, const std::string& expected) {
    if (ok)
        log.pass();
    else
        log.fail(what, got, expected);
    return ok;
}

ffgl::FFMixed Harness::call(const std::string& what, std::uint32_t code, ffgl::FFMixed input,
                            void* instance, const CallRules& rules) {
    // Errors left by the harness's own GL work are cleared first, so none is blamed on the plugin.
    drainErrors();
    if (rules.careless) {
        dirt->apply(opts.carelessHabits);
        // The careless host's stale error, cleared as a careful host would
        // just before the call: every error after it is the plugin's own.
        drainErrors();
    }
    // The snapshot is taken after the careless habits, so the plugin is held to the state it was
    // handed.
    const GlSnapshot before = takeSnapshot();
    log.call(what);
    const ffgl::FFMixed answer = lib->call(code, input, instance);
    const GlSnapshot after = takeSnapshot();
    const GLenum error = drainErrors();
    bool clean = true;
    for (const StateFault& fault : compareSnapshots(before, after)) {
        // When the host's framebuffer is gone, faults in the draw and read framebuffer bindings
        // are not counted.
        if (rules.hostFramebufferGone && (fault.got.rfind("draw framebuffer", 0) == 0 ||
                                   fault.got.rfind("read framebuffer", 0) == 0))
            continue;
        log.fail(what, fault.got, fault.expected);
        clean = false;
    }
    // Restored only when a fault was found, so the next call starts from the state the host had.
    if (!clean) restoreSnapshot(before, after);
    // Errors are ignored for calls given bad host input on purpose.
    if (error != GL_NO_ERROR && !rules.badHostInput) {
        // The supervisor traces it to a habit, or finds it without them.
        if (rules.careless) log.note("carelesserror", what);
        log.fail(what,
                 "GL error " + glErrorName(error) + " left pending" +
                     (rules.careless ? " (the careless host's stale " + glErrorName(CarelessHost::kStaleError) +
                                           " was cleared just before the call, so this one is the plugin's)"
                                     : std::string()),
                 "no GL error made by the plugin");
        clean = false;
    }
    // At most one pass per call, and only when nothing failed.
    if (clean) log.pass();
    if (rules.careless) dirt->clean();
    return answer;
}

void* Harness::instantiate(const std::string& what, int width, int height, const CallRules& rules) {
    const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height)};
    const ffgl::FFMixed answer = callPointer(what, ffgl::kInstantiateGL, &viewport, nullptr, rules);
    // Fail or a null pointer both give nullptr.
    if (answer.UIntValue == ffgl::kFail || answer.PointerValue == nullptr) return nullptr;
    return answer.PointerValue;
}

void Harness::deinstantiate(const std::string& what, void* instance, const CallRules& rules) {
    const ffgl::FFMixed answer = callUInt(what, ffgl::kDeinstantiateGL, 0, instance, rules);
    expect(answer.UIntValue == ffgl::kSuccess, what, describeAnswer(answer), "0 (success)");
}

std::uint32_t Harness::process(const std::string& what, void* instance, const fxhost::InputTexture& input,
                               fxhost::OutputTarget& output, const CallRules& rules, const std::uint8_t* clear) {
    // Without a clear colour the output is cleared to kSentinel, so pixels the plugin leaves show
    // that colour.
    const std::uint8_t* c = clear ? clear : kSentinel;
    output.clear(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
    fxhost::ProcessRecord frame(input, output);
    ffgl::FFGLTextureStruct textures[kMostInputs];
    ffgl::FFGLTextureStruct* pointers[kMostInputs];
    // All kMostInputs slots get the same texture, even when fewer inputs are passed.
    for (std::uint32_t i = 0; i < kMostInputs; ++i) {
        textures[i] = frame.texture;
        pointers[i] = &textures[i];
    }
    frame.record.numInputTextures = inputs;
    frame.record.inputTextures = inputs ? pointers : nullptr;
    fxhost::bindOutput(output);
    const std::uint32_t answer = callPointer(what, ffgl::kProcessOpenGL, &frame.record, instance, rules).UIntValue;
    // The record's pointer and count and each passed texture must match what was given; slots past
    // inputs are not checked.
    bool untouched = frame.record.inputTextures == (inputs ? pointers : nullptr) && frame.record.numInputTextures == inputs;
    for (std::uint32_t i = 0; i < inputs; ++i)
        untouched = untouched && pointers[i] == &textures[i] && std::memcmp(&textures[i], &frame.texture, sizeof(frame.texture)) == 0;
    expect(untouched, what, "the plugin wrote into the host's process or texture record", "records left as given");
    // Unbound after call(), so the unbinding is not part of the state compared for the plugin.
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return answer;
}

}  // namespace ffglcheck
