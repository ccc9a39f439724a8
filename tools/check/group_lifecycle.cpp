// Lifecycle: instances side by side, GL objects across instantiate and
// deinstantiate cycles, calls around GL start and stop and on instance
// pointers the plugin never gave out, and events pressed and released.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "host/host_gl.h"
#include "tools/check/harness.h"

namespace ffglcheck {

namespace {

// Pixels that differ by more than `tolerance` levels in any channel.
int differingPixels(const fxhost::Image& a, const fxhost::Image& b, int tolerance) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int count = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(a.rgba[i + c] - b.rgba[i + c]) > tolerance) {
                ++count;
                break;
            }
    return count;
}

const std::string kFailText = "0xFFFFFFFF (fail)";

void sideBySide(Harness& h, const fxhost::Image references[2], const fxhost::InputTexture* inputs[2], int count) {
    const int W = h.options().width, H = h.options().height;
    std::vector<void*> instances;
    std::vector<std::unique_ptr<fxhost::OutputTarget>> outputs;
    for (int i = 0; i < count; ++i) {
        void* instance = h.instantiate("instantiate GL (code 18), instance " + std::to_string(i + 1) + " of " +
                                           std::to_string(count), W, H);
        if (!h.expect(instance != nullptr, "instantiate GL (code 18), instance " + std::to_string(i + 1) + " of " +
                                               std::to_string(count), kFailText, "a new instance"))
            break;
        h.expect(std::find(instances.begin(), instances.end(), instance) == instances.end(),
                 "instantiate GL (code 18), instance " + std::to_string(i + 1), "a pointer already handed out",
                 "a distinct instance");
        instances.push_back(instance);
        outputs.push_back(std::make_unique<fxhost::OutputTarget>(W, H));
    }
    // First frames interleaved; each must match a lone instance given the same input.
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const std::string what = "process OpenGL (code 17), instance " + std::to_string(i + 1) + " of " +
                                 std::to_string(count) + ", first frame";
        h.process(what, instances[i], *inputs[i % 2], *outputs[i]);
    }
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const int differ = differingPixels(outputs[i]->read(), references[i % 2], 6);
        h.expect(differ * 100 <= W * H, "process OpenGL (code 17), instance " + std::to_string(i + 1) + " of " +
                     std::to_string(count) + " beside the others",
                 std::to_string(differ) + " pixels differ from a lone instance's picture of the same input",
                 "the picture of a lone instance (independent instances)");
    }
    // Releasing the middle one first leaves the others working.
    if (instances.size() > 2) {
        const std::size_t middle = instances.size() / 2;
        h.deinstantiate("deinstantiate GL (code 19), the middle instance first", instances[middle]);
        instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(middle));
        outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(middle));
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const std::string what = "process OpenGL (code 17), instance " + std::to_string(i + 1) +
                                     " after another was deinstantiated";
            const std::uint32_t answer = h.process(what, instances[i], *inputs[i % 2], *outputs[i]);
            h.expect(answer == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(answer)), "0 (success)");
        }
    }
    for (void* instance : instances) h.deinstantiate("deinstantiate GL (code 19)", instance);
}

}  // namespace

void runLifecycle(Harness& h) {
    const int W = h.options().width, H = h.options().height;
    fxhost::InputTexture inputA(W, H), inputB(W, H);
    inputA.upload(testCard(W, H, 0));
    inputB.upload(testCard(W, H, 3));
    const fxhost::InputTexture* inputs[2] = {&inputA, &inputB};

    // Before any instance: an instance call with no instance.
    {
        fxhost::OutputTarget output(W, H);
        const std::uint32_t answer = h.process("process OpenGL (code 17) before any instantiation, null instance",
                                               nullptr, inputA, output);
        h.expect(answer == ffgl::kFail, "process OpenGL (code 17) before any instantiation, null instance",
                 describeAnswer(ffgl::mixedUInt(answer)), kFailText);
    }

    // Lone instances: the reference pictures.
    fxhost::Image references[2];
    for (int r = 0; r < 2; ++r) {
        void* instance = h.instantiate("instantiate GL (code 18), a lone instance", W, H);
        if (!h.expect(instance != nullptr, "instantiate GL (code 18), a lone instance", kFailText, "a new instance")) return;
        fxhost::OutputTarget output(W, H);
        h.process("process OpenGL (code 17), a lone instance", instance, *inputs[r], output);
        references[r] = output.read();
        h.deinstantiate("deinstantiate GL (code 19)", instance);
    }
    sideBySide(h, references, inputs, 2);
    sideBySide(h, references, inputs, 8);

    // GL objects across cycles; the first cycle may create what a process keeps.
    const auto cycle = [&](const std::string& what) {
        void* instance = h.instantiate("instantiate GL (code 18), " + what, W, H);
        if (!instance) return false;
        fxhost::OutputTarget output(W, H);
        for (int f = 0; f < 2; ++f) h.process("process OpenGL (code 17), " + what, instance, inputA, output);
        h.deinstantiate("deinstantiate GL (code 19), " + what, instance);
        return true;
    };
    cycle("warm-up cycle");
    const ObjectCounts before = countObjects();
    constexpr int kCycles = 3;
    for (int c = 0; c < kCycles; ++c) cycle("cycle " + std::to_string(c + 1) + " of " + std::to_string(kCycles));
    const ObjectCounts after = countObjects();
    const std::string growth = describeGrowth(before, after);
    h.expect(growth.empty(), std::to_string(kCycles) + " instantiate/deinstantiate cycles (codes 18, 17, 19)",
             "GL objects alive afterwards: " + growth + " (a leak)", "as many GL objects as before");

    // After GL stop: the old pointer is unknown to the plugin.
    void* instance = h.instantiate("instantiate GL (code 18)", W, H);
    if (!h.expect(instance != nullptr, "instantiate GL (code 18)", kFailText, "a new instance")) return;
    fxhost::OutputTarget output(W, H);
    const std::uint32_t first = h.process("process OpenGL (code 17) after GL start", instance, inputA, output);
    h.expect(first == ffgl::kSuccess, "process OpenGL (code 17) after GL start", describeAnswer(ffgl::mixedUInt(first)),
             "0 (success)");

    // Events: pressed, a frame, released, a frame.
    for (const fxhost::ParameterInfo& p : h.library().parameters()) {
        if (!p.isEvent()) continue;
        for (float value : {1.0f, 0.0f}) {
            const std::string what = std::string(value > 0 ? "press" : "release") + " event \"" + p.name + "\" (code 8)";
            ffgl::SetParameterStruct record{};
            record.ParameterNumber = p.index;
            record.NewParameterValue = ffgl::mixedUInt(ffgl::floatBits(value));
            const ffgl::FFMixed answer = h.callPointer(what, ffgl::kSetParameter, &record, instance);
            h.expect(answer.UIntValue == ffgl::kSuccess, what, describeAnswer(answer), "0 (success)");
            const std::string frameWhat = "process OpenGL (code 17) after " + what;
            const std::uint32_t drawn = h.process(frameWhat, instance, inputA, output);
            h.expect(drawn == ffgl::kSuccess, frameWhat, describeAnswer(ffgl::mixedUInt(drawn)), "0 (success)");
        }
    }
    h.deinstantiate("deinstantiate GL (code 19)", instance);

    const ffgl::SetParameterStruct record{0, ffgl::mixedUInt(ffgl::floatBits(0.5f))};
    const std::uint32_t stale = h.process("process OpenGL (code 17) on a deinstantiated instance", instance, inputA, output);
    h.expect(stale == ffgl::kFail, "process OpenGL (code 17) on a deinstantiated instance",
             describeAnswer(ffgl::mixedUInt(stale)), kFailText);
    ffgl::FFMixed answer = h.callPointer("set parameter (code 8) on a deinstantiated instance", ffgl::kSetParameter, &record, instance);
    h.expect(answer.UIntValue == ffgl::kFail, "set parameter (code 8) on a deinstantiated instance", describeAnswer(answer), kFailText);
    answer = h.callUInt("deinstantiate GL (code 19) a second time", ffgl::kDeinstantiateGL, 0, instance);
    h.expect(answer.UIntValue == ffgl::kFail, "deinstantiate GL (code 19) a second time", describeAnswer(answer), kFailText);

    // A pointer the plugin never handed out.
    alignas(16) static std::uint8_t stranger[4096];
    std::fill(std::begin(stranger), std::end(stranger), static_cast<std::uint8_t>(0xA5));
    const std::uint32_t unknown = h.process("process OpenGL (code 17) on an instance pointer the plugin never gave out",
                                            stranger, inputA, output);
    h.expect(unknown == ffgl::kFail, "process OpenGL (code 17) on an instance pointer the plugin never gave out",
             describeAnswer(ffgl::mixedUInt(unknown)), kFailText);
    answer = h.callUInt("get parameter (code 9) on an instance pointer the plugin never gave out", ffgl::kGetParameter, 0, stranger);
    answer = h.callUInt("deinstantiate GL (code 19) on an instance pointer the plugin never gave out",
                        ffgl::kDeinstantiateGL, 0, stranger);
    h.expect(answer.UIntValue == ffgl::kFail, "deinstantiate GL (code 19) on an instance pointer the plugin never gave out",
             describeAnswer(answer), kFailText);
}

}  // namespace ffglcheck
