// Bad host input: null records, parameter indices out of range, NaN and
// infinite values, zero-sized and huge sizes, names of deleted GL objects,
// dead, null and foreign instance pointers. No conforming host makes these
// calls: what goes wrong is a warning. Each case runs in a process of its
// own, so that a crash in one hides none of the others.
#include <algorithm>
#include <cmath>
#include <limits>

#include "gl/gl_api.h"
#include "host/host_gl.h"
#include "tools/check/harness.h"

namespace ffglcheck {

namespace {

// The expected text every refusal check reports beside what came back. It describes an answer
// equal to ffgl::kFail.
const std::string kFailText = "0xFFFFFFFF (fail)";

// A call counts as refused only when its UIntValue equals ffgl::kFail; zero, success or any other
// code counts as accepted.
bool refused(ffgl::FFMixed answer) { return answer.UIntValue == ffgl::kFail; }
// For calls that answer with a pointer (names, display text, a new instance), either fail or a
// null pointer counts as a refusal.
bool refusedText(ffgl::FFMixed answer) { return answer.UIntValue == ffgl::kFail || answer.PointerValue == nullptr; }

// A raw process call with a hand-made record, the host's framebuffer bound.
std::uint32_t processRecord(Harness& h, const std::string& what, void* instance,
                            const ffgl::FFGLTextureStruct& texture, GLuint hostFramebuffer, const fxhost::OutputTarget& output, const CallRules& rules = {}) {
    // The record is built from the given texture and framebuffer name before anything is bound, so
    // it still carries a deleted framebuffer name even though that name is never bound.
    fxhost::ProcessRecord frame(texture, hostFramebuffer);
    // A host binds the framebuffer it names; one it deleted cannot be bound.
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer == output.framebuffer() ? hostFramebuffer : 0);
    // The viewport is always the output's size, whatever size the instance was last resized to, so
    // the plugin sees the viewport of the target it draws into.
    glViewport(0, 0, output.width(), output.height());
    // The rules go through to the harness so host-made faults are judged as such. Only UIntValue
    // is kept, because process answers with a code.
    const std::uint32_t answer = h.callPointer(what, ffgl::kProcessOpenGL, &frame.record, instance, rules).UIntValue;
    // Unbinding afterwards means the next call starts from framebuffer 0, whichever call comes
    // next.
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return answer;
}

}  // namespace

// The position of each name is the caseIndex that runBadInput dispatches on: 0 is null global
// records and 11 is a foreign instance pointer. Reordering this list without reordering the
// branches mismatches names and cases.
const std::vector<std::string>& badInputCases() {
    static const std::vector<std::string> cases = {
        "null global records",
        "global parameter and element indices out of range",
        "null records on an instance",
        "parameter and input indices out of range on an instance",
        "non-finite and absurd parameter values",
        "non-finite and absurd time and beat",
        "zero-sized and huge sizes",
        "names of deleted GL objects",
        "instantiation at absurd sizes",
        "a null instance pointer",
        "a deinstantiated instance pointer",
        "an instance pointer the plugin never handed out",
    };
    return cases;
}

// Runs one case, chosen by index. Cases 0, 1 and 9 return before any instance exists. Cases 10 and
// 11 return after making one. Cases 2 to 7 share one instance that is deinstantiated near the end.
// Case 8 runs after that with instances of its own. Any other index only instantiates, checks one
// good process call and deinstantiates.
void runBadInput(Harness& h, int caseIndex) {
    // Held for the whole case. The steps that are within the contract switch the journal out of
    // this mode and straight back.
    OutOfContract outside(h.journal());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int W = h.options().width, H = h.options().height;
    const fxhost::PluginLibrary& lib = h.library();
    // The parameter count is also the first index out of range. For example, with 3 parameters,
    // index 3 is the first bad one.
    const std::uint32_t count = static_cast<std::uint32_t>(lib.parameters().size());
    ffgl::FFMixed a{};
    // A zeroed 16-byte buffer. The maxToWrite 0 check in case 0 passes only if its first byte is
    // still zero afterwards.
    char group[16] = {};
    fxhost::InputTexture input(W, H);
    input.upload(testCard(W, H));
    fxhost::OutputTarget output(W, H);

    if (caseIndex == 0) {
        a = h.callPointer("parameter range (code 41) with a null record", ffgl::kGetRange, nullptr);
        h.expect(refused(a), "parameter range (code 41) with a null record", describeAnswer(a), kFailText);
        a = h.callPointer("parameter group (code 50) with a null record", ffgl::kGetParameterGroup, nullptr);
        h.expect(refused(a), "parameter group (code 50) with a null record", describeAnswer(a), kFailText);
        a = h.callPointer("element name (code 35) with a null record", ffgl::kGetParameterElementName, nullptr);
        h.expect(refusedText(a), "element name (code 35) with a null record", describeAnswer(a), "a null pointer or fail");
        a = h.callPointer("element value (code 36) with a null record", ffgl::kGetParameterElementValue, nullptr);
        h.expect(refused(a), "element value (code 36) with a null record", describeAnswer(a), kFailText);
        // If the plugin hands back an instance here, the check fails and that instance is
        // deinstantiated, so it does not live on into the rest of the case.
        a = h.callPointer("instantiate GL (code 18) with a null viewport record", ffgl::kInstantiateGL, nullptr);
        if (!h.expect(refusedText(a), "instantiate GL (code 18) with a null viewport record", "an instance", kFailText))
            h.callUInt("deinstantiate GL (code 19)", ffgl::kDeinstantiateGL, 0, a.PointerValue);
        // Asks for parameter 0's group with room for nothing: the buffer points at group, but its
        // size is 0, so not even a terminating zero may be written.
        ffgl::GetStringStructTagged zeroRoom{0, {group, 0}};
        // Without a parameter 0, the refusal would come from the bad index, not from the size, and
        // would prove nothing.
        if (count > 0) {
            a = h.callPointer("parameter group (code 50) with maxToWrite 0", ffgl::kGetParameterGroup, &zeroRoom);
            h.expect(refused(a) && group[0] == 0, "parameter group (code 50) with maxToWrite 0", describeAnswer(a),
                     "fail, nothing written");
        }
        return;
    }
    if (caseIndex == 1) {
    // Three bad indices: the first one past the end, the one after it, and the largest 32-bit
    // value, which reads as -1 when taken as a signed int.
    for (std::uint32_t bad : {count, count + 1, 0xFFFFFFFFu}) {
        // The label names the index and the count, e.g. " with parameter index 4 (3 parameters)"
        // for bad 4 with 3 parameters.
        const std::string idx = " with parameter index " + std::to_string(bad) + " (" + std::to_string(count) + " parameters)";
        a = h.callUInt("parameter name (code 5)" + idx, ffgl::kGetParameterName, bad);
        h.expect(refusedText(a), "parameter name (code 5)" + idx, describeAnswer(a), "a null pointer or fail");
        // These three codes take the index as the plain uint argument, and each must answer fail.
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
        // Asks for element 0 of a parameter that does not exist, so only the parameter index is
        // wrong.
        ffgl::GetParameterElementStruct element{bad, 0};
        a = h.callPointer("element name (code 35)" + idx, ffgl::kGetParameterElementName, &element);
        h.expect(refusedText(a), "element name (code 35)" + idx, describeAnswer(a), "a null pointer or fail");
        a = h.callPointer("element value (code 36)" + idx, ffgl::kGetParameterElementValue, &element);
        h.expect(refused(a), "element value (code 36)" + idx, describeAnswer(a), kFailText);
    }
    // For each option parameter, the element index equal to the number of options is the first one
    // past the end. For example, 4 options gives index 4.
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

        return;
    }

    // The first call passes a null record and a null instance and is not checked; only surviving
    // it matters. The second passes a good record, so the null instance is the only fault.
    if (caseIndex == 9) {
        a = h.callPointer("process OpenGL (code 17) on a null instance", ffgl::kProcessOpenGL, nullptr, nullptr);
        fxhost::ProcessRecord frame(input, output);
        fxhost::bindOutput(output);
        a = h.callPointer("process OpenGL (code 17) with a good record on a null instance", ffgl::kProcessOpenGL,
                          &frame.record, nullptr);
        // Unbound before judging, so a failed check leaves no output framebuffer bound.
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        h.expect(refused(a), "process OpenGL (code 17) with a good record on a null instance", describeAnswer(a), kFailText);
        // Parameter 0 gets 0.5, carried as the float's bits inside the mixed value, as set
        // parameter records expect.
        const ffgl::SetParameterStruct record{0, ffgl::mixedUInt(ffgl::floatBits(0.5f))};
        a = h.callPointer("set parameter (code 8) {parameter 0, value 0.5} on a null instance", ffgl::kSetParameter,
                          &record, nullptr);
        h.expect(refused(a), "set parameter (code 8) {parameter 0, value 0.5} on a null instance", describeAnswer(a), kFailText);
        a = h.callUInt("deinstantiate GL (code 19) on a null instance", ffgl::kDeinstantiateGL, 0, nullptr);
        h.expect(refused(a), "deinstantiate GL (code 19) on a null instance", describeAnswer(a), kFailText);
        return;
    }

    // ---- instance calls ----
    glViewport(0, 0, W, H);
    // Cases 2 to 8 and 10 to 11 need a real instance. It is made at W×H against the viewport set
    // just above.
    void* instance = nullptr;
    {
        // Making the instance is within the contract.
        h.journal().setOutOfContract(false);
        instance = h.instantiate("instantiate GL (code 18)", W, H);
        h.journal().setOutOfContract(true);
    }
    // Without an instance, the case ends here; there is nothing to deinstantiate.
    if (!h.expect(instance != nullptr, "instantiate GL (code 18)", kFailText, "a new instance")) return;
    // After each bad call, a good process call with the real input and output must still answer
    // success. The text names the bad call it followed.
    const auto stillWorks = [&](const std::string& after) {
        const std::string what = "process OpenGL (code 17) after " + after;
        const std::uint32_t answer = h.process(what, instance, input, output);
        h.expect(answer == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(answer)), "0 (success): the plugin keeps working");
    };
    // The instance is deinstantiated within the contract and its dead pointer is then used for
    // process, set parameter and a second deinstantiation. Each of these must answer fail.
    if (caseIndex == 10) {
        h.journal().setOutOfContract(false);
        h.deinstantiate("deinstantiate GL (code 19)", instance);
        h.journal().setOutOfContract(true);
        const ffgl::SetParameterStruct record{0, ffgl::mixedUInt(ffgl::floatBits(0.5f))};
        const std::uint32_t stale = h.process("process OpenGL (code 17) on a deinstantiated instance", instance, input, output);
        h.expect(stale == ffgl::kFail, "process OpenGL (code 17) on a deinstantiated instance",
                 describeAnswer(ffgl::mixedUInt(stale)), kFailText);
        a = h.callPointer("set parameter (code 8) {parameter 0, value 0.5} on a deinstantiated instance",
                          ffgl::kSetParameter, &record, instance);
        h.expect(refused(a), "set parameter (code 8) {parameter 0, value 0.5} on a deinstantiated instance",
                 describeAnswer(a), kFailText);
        a = h.callUInt("deinstantiate GL (code 19) a second time", ffgl::kDeinstantiateGL, 0, instance);
        h.expect(refused(a), "deinstantiate GL (code 19) a second time", describeAnswer(a), kFailText);
        return;
    }
    if (caseIndex == 11) {
        // A static 4096-byte block, aligned to 16 and filled with one repeated byte. The plugin
        // gets memory that can be read but was never one of its instances.
        alignas(16) static std::uint8_t stranger[4096];
        std::fill(std::begin(stranger), std::end(stranger), static_cast<std::uint8_t>(0xA5));
        const std::uint32_t unknown = h.process("process OpenGL (code 17) on an instance pointer the plugin never gave out",
                                                stranger, input, output);
        h.expect(unknown == ffgl::kFail, "process OpenGL (code 17) on an instance pointer the plugin never gave out",
                 describeAnswer(ffgl::mixedUInt(unknown)), kFailText);
        // The answer is not checked; only returning from the call matters, and the answer is
        // overwritten straight away.
        a = h.callUInt("get parameter (code 9) of parameter 0 on an instance pointer the plugin never gave out",
                       ffgl::kGetParameter, 0, stranger);
        a = h.callUInt("deinstantiate GL (code 19) on an instance pointer the plugin never gave out",
                       ffgl::kDeinstantiateGL, 0, stranger);
        h.expect(refused(a), "deinstantiate GL (code 19) on an instance pointer the plugin never gave out",
                 describeAnswer(a), kFailText);
        // The real instance must be unharmed by calls on the stranger. It is deinstantiated here
        // because this case returns before the shared deinstantiation below.
        stillWorks("calls on a pointer the plugin never gave out");
        h.deinstantiate("deinstantiate GL (code 19)", instance);
        return;
    }
    // A baseline for cases 2 to 8: the fresh instance must process before any bad input, so a
    // later failure belongs to the input that came before it.
    stillWorks("instantiation");

    // Process and set parameter with null records must fail. The other four null-record calls go
    // unchecked, and only the process call afterwards is judged.
    if (caseIndex == 2) {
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
    }
    if (caseIndex == 3) {

    // Each bad index is tried on set, get and display. Get parameter's answer is shown with
    // describeValue, because it carries a float's bits.
    for (std::uint32_t bad : {count, 0xFFFFFFFFu}) {
        const std::string idx = " with parameter index " + std::to_string(bad);
        ffgl::SetParameterStruct record{bad, ffgl::mixedUInt(ffgl::floatBits(0.5f))};
        a = h.callPointer("set parameter (code 8)" + idx, ffgl::kSetParameter, &record, instance);
        h.expect(refused(a), "set parameter (code 8)" + idx, describeAnswer(a), kFailText);
        a = h.callUInt("get parameter (code 9)" + idx, ffgl::kGetParameter, bad, instance);
        h.expect(refused(a), "get parameter (code 9)" + idx, describeValue(a), kFailText);
        a = h.callUInt("parameter display (code 7)" + idx, ffgl::kGetParameterDisplay, bad, instance);
        h.expect(refusedText(a), "parameter display (code 7)" + idx, describeAnswer(a), "fail or a null pointer");
    }
    // If the plugin answers fail to the capability query, no input index is tried. Otherwise the
    // maximum itself is the first index past the last input.
    const std::uint32_t maxInputs = lib.capability(ffgl::kCapMaximumInputs);
    if (maxInputs != ffgl::kFail) {
        a = h.callUInt("input status (code 16) for input " + std::to_string(maxInputs), ffgl::kGetInputStatus, maxInputs, instance);
        h.expect(refused(a), "input status (code 16) for input " + std::to_string(maxInputs), describeAnswer(a), kFailText);
    }

    }
    if (caseIndex == 4) {
    // Values that are not numbers.
    for (const fxhost::ParameterInfo& p : lib.parameters()) {
        // Text parameters and those with index 64 or above are skipped.
        if (p.isText() || p.index >= 64) continue;
        // Five values are set and each is read back: NaN, both infinities and two huge finite
        // numbers.
        for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
            const std::string what = "set parameter (code 8) \"" + p.name + "\" to " + floatText(v);
            ffgl::SetParameterStruct record{p.index, ffgl::mixedUInt(ffgl::floatBits(v))};
            h.callPointer(what, ffgl::kSetParameter, &record, instance);
            const float got = ffgl::bitsFloat(h.callUInt("get parameter (code 9) \"" + p.name + "\" after it",
                                                         ffgl::kGetParameter, p.index, instance).UIntValue);
            // An option parameter must read back exactly one of its option values. The float
            // comparison is exact.
            if (p.isOption() && !p.optionValues.empty()) {
                // An option parameter holds one of its option values.
                const bool among = std::find(p.optionValues.begin(), p.optionValues.end(), got) != p.optionValues.end();
                h.expect(among, "get parameter (code 9) \"" + p.name + "\" after " + what, floatText(got),
                         "the value refused or taken as one of the option values");
                continue;
            }
            // The bounds are taken in either order, so min 1 and max 0 still gives [0, 1]. NaN and
            // infinity fail the isfinite test.
            const float lo = std::min(p.minimum, p.maximum), hi = std::max(p.minimum, p.maximum);
            h.expect(std::isfinite(got) && got >= lo && got <= hi, "get parameter (code 9) \"" + p.name + "\" after " + what,
                     floatText(got), "the value refused or clamped into [" + floatText(lo) + ", " + floatText(hi) + "]");
        }
        // Each parameter is set back to its default so later parameters and the final process call
        // run on ordinary values.
        ffgl::SetParameterStruct reset{p.index, ffgl::mixedUInt(ffgl::floatBits(p.defaultValue))};
        h.callPointer("set parameter (code 8) \"" + p.name + "\" back to its default", ffgl::kSetParameter, &reset, instance);
    }
    stillWorks("NaN and infinite parameter values");
    }
    if (caseIndex == 5) {
    for (double t : {static_cast<double>(nan), static_cast<double>(inf), -1e300, 1e300}) {
        h.callPointer("set time (code 20) to " + floatText(static_cast<float>(t)), ffgl::kSetTime, &t, instance);
        stillWorks("set time (code 20) to " + floatText(static_cast<float>(t)));
    }
    // Pairs of bpm and bar phase: NaN, opposite infinities, zero bpm with a huge phase, and
    // negatives. Each pair is followed by a good process call.
    for (ffgl::SetBeatinfoStruct beat : {ffgl::SetBeatinfoStruct{nan, nan}, {inf, -inf}, {0.0f, 1e30f}, {-120.0f, -0.5f}}) {
        const std::string what = "set beat info (code 38) {" + floatText(beat.bpm) + ", " + floatText(beat.barPhase) + "}";
        h.callPointer(what, ffgl::kSetBeatInfo, &beat, instance);
        stillWorks(what);
    }

    }
    if (caseIndex == 6) {
    // Sizes: zero and huge.
    for (std::uint32_t side : {0u, 100000u}) {
        const ffgl::FFGLViewportStruct viewport{0, 0, side, side};
        const std::string what = "resize (code 23) to " + std::to_string(side) + "x" + std::to_string(side);
        h.callPointer(what, ffgl::kResize, &viewport, instance);
        // The answer is ignored; only surviving the call, and the process call after resizing
        // back, are judged.
        processRecord(h, "process OpenGL (code 17) after " + what, instance, input.record(), output.framebuffer(), output);
    }
    const ffgl::FFGLViewportStruct back{0, 0, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H)};
    h.callPointer("resize (code 23) back", ffgl::kResize, &back, instance);
    stillWorks("zero and huge resizes");

    // Each degenerate record starts from a fresh copy of the real one, so only the one size field
    // under test is wrong.
    ffgl::FFGLTextureStruct zero = input.record();
    zero.Width = 0;
    processRecord(h, "process OpenGL (code 17) with an input of width 0", instance, zero, output.framebuffer(), output);
    zero = input.record();
    zero.Height = 0;
    zero.HardwareHeight = 0;
    processRecord(h, "process OpenGL (code 17) with an input of height 0", instance, zero, output.framebuffer(), output);
    ffgl::FFGLTextureStruct huge = input.record();
    // The record claims a huge input, with larger hardware sizes, while its Handle is still the
    // small real texture.
    huge.Width = huge.Height = 100000;
    huge.HardwareWidth = huge.HardwareHeight = 131072;
    processRecord(h, "process OpenGL (code 17) with an input record of 100000x100000", instance, huge,
                  output.framebuffer(), output);
    // Skipped when h.isSource().
    if (!h.isSource()) {
        // Zero-initialised, so the inputs array is null while numInputTextures claims one input.
        // The second call then supplies an array whose one entry is null.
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

    }
    if (caseIndex == 7) {
    // Names of deleted GL objects: the errors are the host's own, the plugin
    // must not crash and must keep working.
    CallRules hostFault;
    hostFault.badHostInput = true;
    // Binding the name once turns it into a real texture before it is deleted; a name that was
    // only generated has no object yet.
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
    // Never bound before deletion. Because the name differs from the output's framebuffer,
    // processRecord binds 0 while the record carries this name.
    glApi.glGenFramebuffers(1, &deletedFramebuffer);
    glApi.glDeleteFramebuffers(1, &deletedFramebuffer);
    hostFault.hostFramebufferGone = true;
    processRecord(h, "process OpenGL (code 17) with a deleted host framebuffer name", instance, input.record(),
                  deletedFramebuffer, output, hostFault);
    // Pending GL errors are drained before the check, so the process call below starts with none
    // queued.
    drainErrors();
    stillWorks("a deleted host framebuffer name");
    }
    // Ends the instance shared by cases 2 to 7, and the one case 8 made for its baseline check.
    h.deinstantiate("deinstantiate GL (code 19)", instance);
    // Instances made at 0×0 and 100000×100000. A refusal is accepted without comment; an accepted
    // instance gets one process call, with the answer unchecked, and is deinstantiated.
    if (caseIndex == 8) {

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
}

}  // namespace ffglcheck
