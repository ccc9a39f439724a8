// Bad host input: null records, parameter indices out of range, NaN and
// infinite values, zero-sized and huge sizes, names of deleted GL objects.
// The plugin must refuse them (or take them harmlessly) and keep working.
#include <cmath>
#include <limits>

#include "gl/gl_api.h"
#include "host/host_gl.h"
#include "tools/check/harness.h"

namespace ffglcheck {

namespace {

const std::string kFailText = "0xFFFFFFFF (fail)";

bool refused(ffgl::FFMixed answer) { return answer.UIntValue == ffgl::kFail; }
bool refusedText(ffgl::FFMixed answer) { return answer.UIntValue == ffgl::kFail || answer.PointerValue == nullptr; }

// A raw process call with a hand-made record, the host's framebuffer bound.
std::uint32_t processRecord(Harness& h, const std::string& what, void* instance,
                            const ffgl::FFGLTextureStruct& texture, GLuint hostFramebuffer, const fxhost::OutputTarget& output, const CallRules& rules = {}) {
    fxhost::ProcessRecord frame(texture, hostFramebuffer);
    // A host binds the framebuffer it names; one it deleted cannot be bound.
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer == output.framebuffer() ? hostFramebuffer : 0);
    glViewport(0, 0, output.width(), output.height());
    const std::uint32_t answer = h.callPointer(what, ffgl::kProcessOpenGL, &frame.record, instance, rules).UIntValue;
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return answer;
}

}  // namespace

void runBadInput(Harness& h) {
    const int W = h.options().width, H = h.options().height;
    const fxhost::PluginLibrary& lib = h.library();
    const std::uint32_t count = static_cast<std::uint32_t>(lib.parameters().size());

    // ---- global calls ----
    ffgl::FFMixed a = h.callPointer("parameter range (code 41) with a null record", ffgl::kGetRange, nullptr);
    h.expect(refused(a), "parameter range (code 41) with a null record", describeAnswer(a), kFailText);
    a = h.callPointer("parameter group (code 50) with a null record", ffgl::kGetParameterGroup, nullptr);
    h.expect(refused(a), "parameter group (code 50) with a null record", describeAnswer(a), kFailText);
    a = h.callPointer("element name (code 35) with a null record", ffgl::kGetParameterElementName, nullptr);
    h.expect(refusedText(a), "element name (code 35) with a null record", describeAnswer(a), "a null pointer or fail");
    a = h.callPointer("element value (code 36) with a null record", ffgl::kGetParameterElementValue, nullptr);
    h.expect(refused(a), "element value (code 36) with a null record", describeAnswer(a), kFailText);
    a = h.callPointer("instantiate GL (code 18) with a null viewport record", ffgl::kInstantiateGL, nullptr);
    if (!h.expect(refusedText(a), "instantiate GL (code 18) with a null viewport record", "an instance", kFailText))
        h.callUInt("deinstantiate GL (code 19)", ffgl::kDeinstantiateGL, 0, a.PointerValue);
    char group[16] = {};
    ffgl::GetStringStructTagged zeroRoom{0, {group, 0}};
    if (count > 0) {
        a = h.callPointer("parameter group (code 50) with maxToWrite 0", ffgl::kGetParameterGroup, &zeroRoom);
        h.expect(refused(a) && group[0] == 0, "parameter group (code 50) with maxToWrite 0", describeAnswer(a),
                 "fail, nothing written");
    }

    for (std::uint32_t bad : {count, count + 1, 0xFFFFFFFFu}) {
        const std::string idx = " with parameter index " + std::to_string(bad) + " (" + std::to_string(count) + " parameters)";
        a = h.callUInt("parameter name (code 5)" + idx, ffgl::kGetParameterName, bad);
        h.expect(refusedText(a), "parameter name (code 5)" + idx, describeAnswer(a), "a null pointer or fail");
        for (auto [code, name] : {std::pair<std::uint32_t, const char*>{ffgl::kGetParameterDefault, "parameter default (code 6)"},
                                  {ffgl::kGetParameterType, "parameter type (code 15)"},
                                  {ffgl::kGetNumParameterElements, "number of elements (code 31)"}}) {
            a = h.callUInt(name + idx, code, bad);
            h.expect(refused(a), name + idx, describeAnswer(a), kFailText);
        }
        ffgl::GetRangeStruct range{bad, {0.0f, 0.0f}};
        a = h.callPointer("parameter range (code 41)" + idx, ffgl::kGetRange, &range);
        h.expect(refused(a), "parameter range (code 41)" + idx, describeAnswer(a), kFailText);
        ffgl::GetStringStructTagged g{bad, {group, sizeof(group)}};
        a = h.callPointer("parameter group (code 50)" + idx, ffgl::kGetParameterGroup, &g);
        h.expect(refused(a), "parameter group (code 50)" + idx, describeAnswer(a), kFailText);
        ffgl::GetParameterElementStruct element{bad, 0};
        a = h.callPointer("element name (code 35)" + idx, ffgl::kGetParameterElementName, &element);
        h.expect(refusedText(a), "element name (code 35)" + idx, describeAnswer(a), "a null pointer or fail");
        a = h.callPointer("element value (code 36)" + idx, ffgl::kGetParameterElementValue, &element);
        h.expect(refused(a), "element value (code 36)" + idx, describeAnswer(a), kFailText);
    }
    for (const fxhost::ParameterInfo& p : lib.parameters()) {
        if (!p.isOption()) continue;
        const auto elements = static_cast<std::uint32_t>(p.options.size());
        ffgl::GetParameterElementStruct element{p.index, elements};
        const std::string what = " of \"" + p.name + "\" with element index " + std::to_string(elements);
        a = h.callPointer("element name (code 35)" + what, ffgl::kGetParameterElementName, &element);
        h.expect(refusedText(a), "element name (code 35)" + what, describeAnswer(a), "a null pointer or fail");
        a = h.callPointer("element value (code 36)" + what, ffgl::kGetParameterElementValue, &element);
        h.expect(refused(a), "element value (code 36)" + what, describeAnswer(a), kFailText);
    }

    // ---- instance calls ----
    glViewport(0, 0, W, H);
    void* instance = h.instantiate("instantiate GL (code 18)", W, H);
    if (!h.expect(instance != nullptr, "instantiate GL (code 18)", kFailText, "a new instance")) return;
    fxhost::InputTexture input(W, H);
    input.upload(testCard(W, H));
    fxhost::OutputTarget output(W, H);
    const auto stillWorks = [&](const std::string& after) {
        const std::string what = "process OpenGL (code 17) after " + after;
        const std::uint32_t answer = h.process(what, instance, input, output);
        h.expect(answer == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(answer)), "0 (success): the plugin keeps working");
    };
    stillWorks("instantiation");

    for (auto [code, name] : {std::pair<std::uint32_t, const char*>{ffgl::kProcessOpenGL, "process OpenGL (code 17)"},
                              {ffgl::kSetParameter, "set parameter (code 8)"}}) {
        a = h.callPointer(std::string(name) + " with a null record", code, nullptr, instance);
        h.expect(refused(a), std::string(name) + " with a null record", describeAnswer(a), kFailText);
    }
    for (auto [code, name] : {std::pair<std::uint32_t, const char*>{ffgl::kSetTime, "set time (code 20)"},
                              {ffgl::kSetBeatInfo, "set beat info (code 38)"},
                              {ffgl::kResize, "resize (code 23)"},
                              {ffgl::kSetHostInfo, "set host info (code 39)"}})
        h.callPointer(std::string(name) + " with a null record", code, nullptr, instance);
    stillWorks("null records");

    for (std::uint32_t bad : {count, 0xFFFFFFFFu}) {
        const std::string idx = " with parameter index " + std::to_string(bad);
        ffgl::SetParameterStruct record{bad, ffgl::mixedUInt(ffgl::floatBits(0.5f))};
        a = h.callPointer("set parameter (code 8)" + idx, ffgl::kSetParameter, &record, instance);
        h.expect(refused(a), "set parameter (code 8)" + idx, describeAnswer(a), kFailText);
        a = h.callUInt("get parameter (code 9)" + idx, ffgl::kGetParameter, bad, instance);
        h.expect(refused(a), "get parameter (code 9)" + idx, describeAnswer(a), kFailText);
        a = h.callUInt("parameter display (code 7)" + idx, ffgl::kGetParameterDisplay, bad, instance);
        h.expect(refusedText(a), "parameter display (code 7)" + idx, describeAnswer(a), "fail or a null pointer");
    }
    const std::uint32_t maxInputs = lib.capability(ffgl::kCapMaximumInputs);
    if (maxInputs != ffgl::kFail) {
        a = h.callUInt("input status (code 16) for input " + std::to_string(maxInputs), ffgl::kGetInputStatus, maxInputs, instance);
        h.expect(refused(a), "input status (code 16) for input " + std::to_string(maxInputs), describeAnswer(a), kFailText);
    }

    // Values that are not numbers.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const fxhost::ParameterInfo& p : lib.parameters()) {
        if (p.isText() || p.index >= 64) continue;
        for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
            const std::string what = "set parameter (code 8) \"" + p.name + "\" to " + floatText(v);
            ffgl::SetParameterStruct record{p.index, ffgl::mixedUInt(ffgl::floatBits(v))};
            h.callPointer(what, ffgl::kSetParameter, &record, instance);
            const float got = ffgl::bitsFloat(h.callUInt("get parameter (code 9) \"" + p.name + "\" after it",
                                                         ffgl::kGetParameter, p.index, instance).UIntValue);
            const float lo = std::min(p.minimum, p.maximum), hi = std::max(p.minimum, p.maximum);
            h.expect(std::isfinite(got) && got >= lo && got <= hi, "get parameter (code 9) \"" + p.name + "\" after " + what,
                     floatText(got), "the value refused or clamped into [" + floatText(lo) + ", " + floatText(hi) + "]");
        }
        ffgl::SetParameterStruct reset{p.index, ffgl::mixedUInt(ffgl::floatBits(p.defaultValue))};
        h.callPointer("set parameter (code 8) \"" + p.name + "\" back to its default", ffgl::kSetParameter, &reset, instance);
    }
    stillWorks("NaN and infinite parameter values");
    for (double t : {static_cast<double>(nan), static_cast<double>(inf), -1e300, 1e300}) {
        h.callPointer("set time (code 20) to " + floatText(static_cast<float>(t)), ffgl::kSetTime, &t, instance);
        stillWorks("set time (code 20) to " + floatText(static_cast<float>(t)));
    }
    for (ffgl::SetBeatinfoStruct beat : {ffgl::SetBeatinfoStruct{nan, nan}, {inf, -inf}, {0.0f, 1e30f}, {-120.0f, -0.5f}}) {
        const std::string what = "set beat info (code 38) {" + floatText(beat.bpm) + ", " + floatText(beat.barPhase) + "}";
        h.callPointer(what, ffgl::kSetBeatInfo, &beat, instance);
        stillWorks(what);
    }

    // Sizes: zero and huge.
    for (std::uint32_t side : {0u, 100000u}) {
        const ffgl::FFGLViewportStruct viewport{0, 0, side, side};
        const std::string what = "resize (code 23) to " + std::to_string(side) + "x" + std::to_string(side);
        h.callPointer(what, ffgl::kResize, &viewport, instance);
        processRecord(h, "process OpenGL (code 17) after " + what, instance, input.record(), output.framebuffer(), output);
    }
    const ffgl::FFGLViewportStruct back{0, 0, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H)};
    h.callPointer("resize (code 23) back", ffgl::kResize, &back, instance);
    stillWorks("zero and huge resizes");

    ffgl::FFGLTextureStruct zero = input.record();
    zero.Width = 0;
    processRecord(h, "process OpenGL (code 17) with an input of width 0", instance, zero, output.framebuffer(), output);
    zero = input.record();
    zero.Height = 0;
    zero.HardwareHeight = 0;
    processRecord(h, "process OpenGL (code 17) with an input of height 0", instance, zero, output.framebuffer(), output);
    ffgl::FFGLTextureStruct huge = input.record();
    huge.Width = huge.Height = 100000;
    huge.HardwareWidth = huge.HardwareHeight = 131072;
    processRecord(h, "process OpenGL (code 17) with an input record of 100000x100000", instance, huge,
                  output.framebuffer(), output);
    {
        ffgl::ProcessOpenGLStruct none{};
        none.numInputTextures = 1;
        a = h.callPointer("process OpenGL (code 17) with a null inputs array", ffgl::kProcessOpenGL, &none, instance);
        h.expect(refused(a), "process OpenGL (code 17) with a null inputs array", describeAnswer(a), kFailText);
        ffgl::FFGLTextureStruct* nullInput[1] = {nullptr};
        none.inputTextures = nullInput;
        a = h.callPointer("process OpenGL (code 17) with a null input texture record", ffgl::kProcessOpenGL, &none, instance);
        h.expect(refused(a), "process OpenGL (code 17) with a null input texture record", describeAnswer(a), kFailText);
    }
    stillWorks("zero-sized and huge inputs");

    // Names of deleted GL objects: the errors are the host's own, the plugin
    // must not crash and must keep working.
    CallRules hostFault;
    hostFault.badHostInput = true;
    GLuint deletedTexture = 0;
    glGenTextures(1, &deletedTexture);
    glBindTexture(GL_TEXTURE_2D, deletedTexture);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &deletedTexture);
    ffgl::FFGLTextureStruct gone = input.record();
    gone.Handle = deletedTexture;
    processRecord(h, "process OpenGL (code 17) with a deleted input texture name", instance, gone, output.framebuffer(),
                  output, hostFault);
    stillWorks("a deleted input texture name");
    GLuint deletedFramebuffer = 0;
    glApi.glGenFramebuffers(1, &deletedFramebuffer);
    glApi.glDeleteFramebuffers(1, &deletedFramebuffer);
    hostFault.hostFramebufferGone = true;
    processRecord(h, "process OpenGL (code 17) with a deleted host framebuffer name", instance, input.record(),
                  deletedFramebuffer, output, hostFault);
    drainErrors();
    stillWorks("a deleted host framebuffer name");
    h.deinstantiate("deinstantiate GL (code 19)", instance);

    // Instantiation at sizes no host uses.
    for (std::uint32_t side : {0u, 100000u}) {
        const ffgl::FFGLViewportStruct viewport{0, 0, side, side};
        const std::string what = "instantiate GL (code 18) at " + std::to_string(side) + "x" + std::to_string(side);
        a = h.callPointer(what, ffgl::kInstantiateGL, &viewport);
        if (refusedText(a)) continue;
        processRecord(h, "process OpenGL (code 17) on an instance made at " + std::to_string(side) + "x" + std::to_string(side),
                      a.PointerValue, input.record(), output.framebuffer(), output);
        h.deinstantiate("deinstantiate GL (code 19)", a.PointerValue);
    }
}

}  // namespace ffglcheck
