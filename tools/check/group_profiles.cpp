// Host profiles: the same picture and answers through four hosts' habits,
// and the picture for a person to look at.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "gl/gl_api.h"
#include "host/host_gl.h"
#include "tools/check/harness.h"

namespace ffglcheck {

namespace {

// Smallest power of two at least v: 100 gives 128, 64 stays 64, and any v of 1 or less gives 1.
int nextPowerOfTwo(int v) {
    int p = 1;
    while (p < v) p *= 2;
    return p;
}

// Pixels still holding the sentinel colour the host cleared the output to.
bool undrawn(const fxhost::Image& image) {
    // Returns true only when every pixel equals the sentinel. An empty image also counts as
    // undrawn.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        if (std::memcmp(&image.rgba[i], Harness::kSentinel, 4) != 0) return false;
    return true;
}

// Holds one profile run. rules go with the profile's calls, savedPicture allows a single saved
// picture, and baseline is the GL object count taken after the host created its own objects.
struct ProfileRun {
    Harness& h;
    std::string profile;
    CallRules rules;
    bool timeSupported = false;
    bool savedPicture = false;
    ObjectCounts baseline;

    void frame(void* instance, const fxhost::InputTexture& input, fxhost::OutputTarget& output,
               int index, bool sendTime, bool sendBeat, bool comparisonFrame) {
        if (sendTime) {
            // Time advances 1/60 s per frame index: frame 30 is 0.5 s.
            const double seconds = index / 60.0;
            h.callPointer("set time (code 20) " + std::to_string(seconds) + " before frame " + std::to_string(index),
                          ffgl::kSetTime, &seconds, instance, rules);
        }
        if (sendBeat) {
            // The beat values are 128 and a phase that steps 0.0625 per frame and wraps every 16
            // frames, so frame 17 gives 0.0625.
            const ffgl::SetBeatinfoStruct beat{128.0f, std::fmod(index * 0.0625f, 1.0f)};
            h.callPointer("set beat info (code 38) before frame " + std::to_string(index), ffgl::kSetBeatInfo, &beat,
                          instance, rules);
        }
        const std::string what = "process OpenGL (code 17), frame " + std::to_string(index) + " at " +
                                 std::to_string(output.width()) + "x" + std::to_string(output.height());
        const std::uint32_t answer = h.process(what, instance, input, output, rules);
        h.expect(answer == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(answer)), "0 (success)");
        const fxhost::Image picture = output.read();
        h.expect(!undrawn(picture), what, "the output framebuffer left undrawn",
                 "the frame drawn into the host's framebuffer");
        // savedPicture makes only the first comparison frame of a run save and note anything.
        if (comparisonFrame && !savedPicture) {
            // One file per profile name, such as profile-book.rgba, so the profiles' pictures sit
            // side by side.
            const std::string path = h.options().workDir + "/profile-" + profile + ".rgba";
            if (saveRaw(path, picture)) h.journal().note("picture", path);
            savedPicture = true;
            // Growth is measured against a baseline taken after every host object existed, so only
            // the plugin's objects show.
            const std::string held = describeGrowth(baseline, countObjects(), true);
            h.journal().note("answer", "GL objects the plugin holds after its first frame at " +
                                           std::to_string(output.width()) + "x" + std::to_string(output.height()) +
                                           ": " + (held.empty() ? "none" : held));
        }
    }

    void answers(void* instance) {
        const fxhost::PluginLibrary& lib = h.library();
        for (const fxhost::ParameterInfo& p : lib.parameters()) {
            // Text parameters answer with a pointer, not float bits, so they are left out.
            if (p.isText()) continue;
            const ffgl::FFMixed value =
                h.callUInt("get parameter (code 9) of \"" + p.name + "\"", ffgl::kGetParameter, p.index, instance, rules);
            h.journal().note("answer", "get \"" + p.name + "\" = " + floatText(ffgl::bitsFloat(value.UIntValue)));
            const ffgl::FFMixed display = h.callUInt("parameter display (code 7) of \"" + p.name + "\"",
                                                     ffgl::kGetParameterDisplay, p.index, instance, rules);
            std::string text = "(none)";
            if (display.UIntValue != ffgl::kFail && display.PointerValue)
                text = std::string(static_cast<const char*>(display.PointerValue), strnlen(static_cast<const char*>(display.PointerValue), 256));
            h.journal().note("answer", "display \"" + p.name + "\" = " + text);
        }
    }
};

}  // namespace

void runProfile(Harness& h, const std::string& profile) {
    const int W = h.options().width, H = h.options().height;
    // There are at least two frames, even if fewer are asked for.
    const int frames = std::max(h.options().frames, 2);
    // Half size with a floor of 16: W = 40 gives 20, and W = 20 gives 16.
    const int sw = std::max(W / 2, 16), sh = std::max(H / 2, 16);
    ProfileRun run{h, profile, {}, false, false, {}};
    // The capability comes from the plugin directly. Only the book and careless paths use it; the
    // others always send time.
    run.timeSupported =
        h.callUInt("capability 5 (code 10)", ffgl::kGetPluginCaps, ffgl::kCapSetTime).UIntValue == 1;
    const bool padded = profile == "resize";

    // Every host object first, so that the GL objects counted around the
    // instances are the plugin's own.
    fxhost::InputTexture input(W, H, padded ? nextPowerOfTwo(W) : 0, padded ? nextPowerOfTwo(H) : 0);
    input.upload(smoothCard(W, H));
    fxhost::OutputTarget output(W, H);
    fxhost::InputTexture smallInput(sw, sh, padded ? nextPowerOfTwo(sw) : 0, padded ? nextPowerOfTwo(sh) : 0);
    smallInput.upload(smoothCard(sw, sh));
    fxhost::OutputTarget small(sw, sh);
    // The count is taken after every host object above exists and before any instance.
    run.baseline = countObjects();

    // Book and careless take the same path and differ only in rules.careless.
    if (profile == "book" || profile == "careless") {
        run.rules.careless = profile == "careless";
        glViewport(0, 0, W, H);
        void* instance = h.instantiate("instantiate GL (code 18) at " + std::to_string(W) + "x" + std::to_string(H), W, H, run.rules);
        if (!h.expect(instance != nullptr, "instantiate GL (code 18)", "0xFFFFFFFF (fail)", "a new instance")) return;
        for (int f = 0; f < frames; ++f) run.frame(instance, input, output, f, run.timeSupported, false, f == 0);
        run.answers(instance);
        h.deinstantiate("deinstantiate GL (code 19)", instance, run.rules);
    } else if (profile == "wild") {
        // Re-instantiates on a size change, with its own output texture on
        // unit 0 and a stale viewport; sends time before every frame.
        const auto wildInstantiate = [&](int w, int h2, const fxhost::OutputTarget& own) {
            // A viewport unrelated to either size and the host's own output texture on unit 0
            // stand during instantiate, then the binding is cleared.
            glViewport(0, 0, 17, 13);
            glBindTexture(GL_TEXTURE_2D, own.texture());
            void* instance = h.instantiate("instantiate GL (code 18) at " + std::to_string(w) + "x" + std::to_string(h2) +
                                               " with the host's texture on unit 0 and viewport (0, 0, 17, 13)",
                                           w, h2);
            glBindTexture(GL_TEXTURE_2D, 0);
            return instance;
        };
        void* instance = wildInstantiate(sw, sh, small);
        if (!h.expect(instance != nullptr, "instantiate GL (code 18)", "0xFFFFFFFF (fail)", "a new instance")) return;
        // These frames on the small instance are never the comparison frame.
        for (int f = 0; f < 2; ++f) run.frame(instance, smallInput, small, f, true, false, false);
        h.deinstantiate("deinstantiate GL (code 19) for a size change", instance);
        // The full-size picture saved comes from the second, fresh instance's frame 0, as in the
        // other profiles.
        instance = wildInstantiate(W, H, output);
        if (!h.expect(instance != nullptr, "instantiate GL (code 18) again", "0xFFFFFFFF (fail)", "a new instance")) return;
        for (int f = 0; f < frames; ++f) run.frame(instance, input, output, f, true, false, f == 0);
        run.answers(instance);
        h.deinstantiate("deinstantiate GL (code 19)", instance);
    } else if (profile == "resize") {
        // Hands power-of-two padded inputs and sends beat and time; resizes
        // in place to half the size and back. The picture compared is the
        // first frame of the fresh instance, as in every profile.
        glViewport(0, 0, W, H);
        void* instance = h.instantiate("instantiate GL (code 18) at " + std::to_string(W) + "x" + std::to_string(H), W, H);
        if (!h.expect(instance != nullptr, "instantiate GL (code 18)", "0xFFFFFFFF (fail)", "a new instance")) return;
        // Time and beat are sent before every frame here, regardless of declared time support.
        for (int f = 0; f < frames; ++f) run.frame(instance, input, output, f, true, true, f == 0);
        // The instance is resized in place to half size, then back to full. Each step is followed
        // by two frames numbered frames and frames + 1, so the second pair repeats the first
        // pair's time and beat.
        for (const auto& [w, hh, in, out] : {std::tuple<int, int, fxhost::InputTexture*, fxhost::OutputTarget*>{sw, sh, &smallInput, &small},
                                             {W, H, &input, &output}}) {
            const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(hh)};
            const std::string what = "resize (code 23) to " + std::to_string(w) + "x" + std::to_string(hh);
            // The host viewport is set to the new size before the resize call.
            glViewport(0, 0, w, hh);
            const ffgl::FFMixed resized = h.callPointer(what, ffgl::kResize, &viewport, instance);
            h.expect(resized.UIntValue == ffgl::kSuccess, what, describeAnswer(resized), "0 (success)");
            for (int f = 0; f < 2; ++f) run.frame(instance, *in, *out, frames + f, true, true, false);
        }
        run.answers(instance);
        h.deinstantiate("deinstantiate GL (code 19)", instance);
    } else {
        // An unknown profile name is reported as a failed expectation.
        h.expect(false, "--profile " + profile, "an unknown profile", "book, wild, resize or careless");
    }
}

void runPicture(Harness& h) {
    const int W = h.options().width, H = h.options().height;
    // At least 60 frames are drawn, at 1/60 s of host time each when time is supported.
    const int frames = std::max(h.options().frames, 60);
    void* instance = h.instantiate("instantiate GL (code 18)", W, H);
    if (!h.expect(instance != nullptr, "instantiate GL (code 18)", "0xFFFFFFFF (fail)", "a new instance")) return;
    const bool timeSupported = h.library().capability(ffgl::kCapSetTime) == 1;
    fxhost::InputTexture input(W, H);
    fxhost::OutputTarget output(W, H);
    fxhost::Image last;
    bool everDrawn = false;
    for (int f = 0; f < frames; ++f) {
        // The moving disc shifts 0.12 per frame, reaching 7.08 by frame 59.
        input.upload(testCard(W, H, 0, 0.12f * static_cast<float>(f)));  // the disc moves
        if (timeSupported) {
            const double seconds = f / 60.0;
            h.callPointer("set time (code 20)", ffgl::kSetTime, &seconds, instance);
        }
        const std::string what = "process OpenGL (code 17), frame " + std::to_string(f) + " of a moving picture";
        const std::uint32_t answer = h.process(what, instance, input, output);
        h.expect(answer == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(answer)), "0 (success)");
        last = output.read();
        // everDrawn stays true once any frame has drawn.
        everDrawn = everDrawn || !undrawn(last);
    }
    h.expect(everDrawn, "process OpenGL (code 17), " + std::to_string(frames) + " frames",
             "the output framebuffer never drawn", "frames drawn into the host's framebuffer");
    const std::string path = h.options().workDir + "/picture.rgba";
    // Only the last frame is saved.
    if (saveRaw(path, last)) h.journal().note("picture", path);
    h.deinstantiate("deinstantiate GL (code 19)", instance);
}

}  // namespace ffglcheck

namespace ffglcheck {

// Draws two frames of a fixed test card, notes every parameter's value and display, and saves the
// picture. The run label in the file name keeps separate runs' results apart for comparison.
void runRepeat(Harness& h) {
    const int W = h.options().width, H = h.options().height;
    fxhost::InputTexture input(W, H);
    input.upload(testCard(W, H, 1));
    fxhost::OutputTarget output(W, H);
    void* instance = h.instantiate("instantiate GL (code 18)", W, H);
    if (!h.expect(instance != nullptr, "instantiate GL (code 18)", "0xFFFFFFFF (fail)", "a new instance")) return;
    for (int f = 0; f < 2; ++f) {
        if (h.timeSupported()) {
            // The two frames are at 0.5 s and 0.5 + 1/60 s, about 0.5167.
            const double seconds = 0.5 + f / 60.0;
            h.callPointer("set time (code 20) before frame " + std::to_string(f), ffgl::kSetTime, &seconds, instance);
        }
        const std::string what = "process OpenGL (code 17), frame " + std::to_string(f);
        const std::uint32_t answer = h.process(what, instance, input, output);
        h.expect(answer == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(answer)), "0 (success)");
    }
    for (const fxhost::ParameterInfo& p : h.library().parameters()) {
        const ffgl::FFMixed value = h.callUInt("get parameter (code 9) of \"" + p.name + "\"", ffgl::kGetParameter,
                                               p.index, instance);
        std::string text;
        if (p.isText()) {
            // A text parameter answers with a pointer. A fail answer is shown as "(none)", and
            // strnlen caps the copy at 4096 bytes.
            const char* t = value.UIntValue == ffgl::kFail ? nullptr : static_cast<const char*>(value.PointerValue);
            text = t ? std::string(t, strnlen(t, 4096)) : "(none)";
        } else {
            text = describeValue(value);
        }
        h.journal().note("answer", "get \"" + p.name + "\" = " + text);
        const ffgl::FFMixed display = h.callUInt("parameter display (code 7) of \"" + p.name + "\"",
                                                 ffgl::kGetParameterDisplay, p.index, instance);
        // Unlike the profile answers, every parameter's display is noted here, text ones included.
        const char* d = display.UIntValue == ffgl::kFail ? nullptr : static_cast<const char*>(display.PointerValue);
        h.journal().note("answer", "display \"" + p.name + "\" = " + (d ? std::string(d, strnlen(d, 4096)) : "(none)"));
    }
    const std::string path = h.options().workDir + "/repeat-" + h.options().runLabel + ".rgba";
    if (saveRaw(path, output.read())) h.journal().note("picture", path);
    h.deinstantiate("deinstantiate GL (code 19)", instance);
}

}  // namespace ffglcheck
