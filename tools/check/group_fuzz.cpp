// One seeded random sequence of valid and malformed calls over several
// instances. The supervisor runs each sequence in a process of its own.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "gl/gl_api.h"
#include "host/host_gl.h"
#include "tools/check/harness.h"

namespace ffglcheck {

void runFuzzSequence(Harness& h, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
    const auto chance = [&](int percent) { return pick(100) < percent; };
    const fxhost::PluginLibrary& lib = h.library();
    const auto count = static_cast<std::uint32_t>(lib.parameters().size());
    const int W = h.options().width, H = h.options().height;

    std::vector<void*> live;
    std::vector<void*> dead;
    alignas(16) static std::uint8_t stranger[1024];
    fxhost::InputTexture input(W, H);
    input.upload(testCard(W, H, static_cast<int>(seed % 7)));
    fxhost::InputTexture padded(W / 2 + 3, H / 2 + 1, 256, 256);
    padded.upload(testCard(W / 2 + 3, H / 2 + 1, 2));
    fxhost::OutputTarget output(W, H);

    const auto someValue = [&]() -> float {
        switch (pick(8)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity() * (chance(50) ? 1.0f : -1.0f);
        case 2: return (chance(50) ? 1.0f : -1.0f) * 1e30f;
        case 3: return 1.0f;
        case 4: return 0.0f;
        default: return std::uniform_real_distribution<float>(-2.0f, 5.0f)(random);
        }
    };
    const auto someIndex = [&]() -> std::uint32_t {
        if (chance(85) && count > 0) return static_cast<std::uint32_t>(pick(static_cast<int>(count)));
        return chance(50) ? count : 0xFFFFFFFFu;
    };
    const auto target = [&]() -> void* {
        const int r = pick(100);
        if (r < 85 && !live.empty()) return live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))];
        if (r < 92 && !dead.empty()) return dead[static_cast<std::size_t>(pick(static_cast<int>(dead.size())))];
        return r < 96 ? nullptr : static_cast<void*>(stranger);
    };
    const auto isLive = [&](void* p) { return std::find(live.begin(), live.end(), p) != live.end(); };

    const int steps = 40 + pick(80);
    for (int step = 0; step < steps && h.journal().failures() == 0; ++step) {
        const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": ";
        CallRules rules;
        rules.careless = chance(25);
        const int op = pick(100);
        if (op < 10 || live.empty()) {
            if (live.size() >= 4) continue;
            int w = W, hh = H;
            if (chance(15)) w = hh = chance(50) ? 0 : 100000;
            else if (chance(40)) { w = 16 + pick(W); hh = 16 + pick(H); }
            void* instance = h.instantiate(at + "instantiate GL (code 18) at " + std::to_string(w) + "x" + std::to_string(hh),
                                           w, hh, rules);
            if (instance) live.push_back(instance);
        } else if (op < 16) {
            void* instance = target();
            const bool wasLive = isLive(instance);
            const ffgl::FFMixed a = h.callUInt(at + "deinstantiate GL (code 19)" + (wasLive ? "" : " on an unknown instance"),
                                               ffgl::kDeinstantiateGL, 0, instance, rules);
            if (wasLive) {
                live.erase(std::find(live.begin(), live.end(), instance));
                dead.push_back(instance);
            } else {
                h.expect(a.UIntValue == ffgl::kFail, at + "deinstantiate GL (code 19) on an unknown instance",
                         describeAnswer(a), "0xFFFFFFFF (fail)");
            }
        } else if (op < 50) {
            void* instance = target();
            if (chance(85)) {
                const std::string what = at + "process OpenGL (code 17)" + (isLive(instance) ? "" : " on an unknown instance");
                const std::uint32_t a = h.process(what, instance, chance(70) ? input : padded, output, rules);
                if (isLive(instance))
                    h.expect(a == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(a)), "0 (success)");
                else
                    h.expect(a == ffgl::kFail, what, describeAnswer(ffgl::mixedUInt(a)), "0xFFFFFFFF (fail)");
            } else {
                ffgl::FFGLTextureStruct texture = input.record();
                const int kind = pick(4);
                if (kind == 0) texture.Width = 0;
                if (kind == 1) texture.Width = texture.Height = 100000;
                if (kind == 2) texture.HardwareWidth = texture.Width / 2;
                ffgl::FFGLTextureStruct* inputs[1] = {kind == 3 ? nullptr : &texture};
                ffgl::ProcessOpenGLStruct record{};
                record.numInputTextures = pick(3) == 0 ? 0u : 1u;
                record.inputTextures = inputs;
                record.HostFBO = output.framebuffer();
                glApi.glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer());
                glViewport(0, 0, W, H);
                h.callPointer(at + "process OpenGL (code 17) with a malformed record (kind " + std::to_string(kind) + ")",
                              ffgl::kProcessOpenGL, chance(10) ? nullptr : &record, instance, rules);
                glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            }
        } else if (op < 70) {
            const std::uint32_t index = someIndex();
            const float value = someValue();
            ffgl::SetParameterStruct record{index, ffgl::mixedUInt(ffgl::floatBits(value))};
            if (index < count && lib.parameters()[index].isText()) record.NewParameterValue = ffgl::mixedPointer("fuzz");
            const bool none = chance(5);
            h.callPointer(at + "set parameter (code 8) " + (none ? "with a null record" : std::to_string(index) + " to " + floatText(value)),
                          ffgl::kSetParameter, none ? nullptr : &record, target(), rules);
        } else if (op < 78) {
            const std::uint32_t index = someIndex();
            h.callUInt(at + "get parameter (code 9) " + std::to_string(index), ffgl::kGetParameter, index, target(), rules);
            h.callUInt(at + "parameter display (code 7) " + std::to_string(index), ffgl::kGetParameterDisplay, index,
                       target(), rules);
        } else if (op < 84) {
            const double t = chance(20) ? static_cast<double>(someValue()) : step / 60.0;
            const bool none = chance(5);
            h.callPointer(at + "set time (code 20) " + (none ? "with a null record" : floatText(static_cast<float>(t))),
                          ffgl::kSetTime, none ? nullptr : &t, target(), rules);
        } else if (op < 89) {
            const ffgl::SetBeatinfoStruct beat{chance(70) ? 120.0f : someValue(), someValue()};
            const bool none = chance(5);
            h.callPointer(at + "set beat info (code 38) " + (none ? "with a null record" : "{" + floatText(beat.bpm) + ", " + floatText(beat.barPhase) + "}"),
                          ffgl::kSetBeatInfo, none ? nullptr : &beat, target(), rules);
        } else if (op < 93) {
            std::uint32_t w = static_cast<std::uint32_t>(16 + pick(W)), hh = static_cast<std::uint32_t>(16 + pick(H));
            if (chance(20)) w = hh = chance(50) ? 0u : 100000u;
            const ffgl::FFGLViewportStruct viewport{0, 0, w, hh};
            const bool none = chance(5);
            h.callPointer(at + "resize (code 23) " + (none ? std::string("with a null record") : "to " + std::to_string(w) + "x" + std::to_string(hh)),
                          ffgl::kResize, none ? nullptr : &viewport, target(), rules);
        } else {
            // Global queries, some with null or out-of-range records.
            const std::uint32_t index = someIndex();
            ffgl::GetRangeStruct range{index, {0, 0}};
            h.callPointer(at + "parameter range (code 41) " + std::to_string(index), ffgl::kGetRange,
                          chance(10) ? nullptr : &range, nullptr, rules);
            ffgl::GetParameterElementStruct element{index, static_cast<std::uint32_t>(pick(20))};
            h.callPointer(at + "element name (code 35)", ffgl::kGetParameterElementName, chance(10) ? nullptr : &element,
                          nullptr, rules);
            char group[32];
            ffgl::GetStringStructTagged g{index, {group, static_cast<std::uint32_t>(pick(32))}};
            h.callPointer(at + "parameter group (code 50)", ffgl::kGetParameterGroup, chance(10) ? nullptr : &g, nullptr, rules);
            h.callUInt(at + "capability (code 10)", ffgl::kGetPluginCaps, static_cast<std::uint32_t>(pick(40)), nullptr, rules);
        }
    }
    for (void* instance : live)
        h.deinstantiate("seed " + std::to_string(seed) + " end: deinstantiate GL (code 19)", instance);
}

}  // namespace ffglcheck
