// Lifecycle: fresh instances given the same host time draw the same
// picture and cover the whole output, instances side by side, GL objects
// across instantiate and deinstantiate cycles, events pressed and released
// (option values stay among the options), and long text values. Calls on
// dead or foreign instance pointers are bad input, not here.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <memory>

#include "host/host_gl.h"
#include "tools/check/harness.h"

namespace ffglcheck {

namespace {

// Pixels that differ by more than `tolerance` levels in any channel.
int differingPixels(const fxhost::Image& a, const fxhost::Image& b, int tolerance) {
    // Images of different sizes count as wholly different, and every pixel of `a` is reported. For
    // example, a 64x48 image returns 3072.
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int count = 0;
    // The loop steps one pixel, that is four rgba entries, at a time, so i + c never passes the
    // end of a well-formed image.
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(a.rgba[i + c] - b.rgba[i + c]) > tolerance) {
                // The break leaves the channel loop, so a pixel with channel differences (7, 0, 9,
                // 0) at tolerance 6 adds one, not two.
                ++count;
                break;
            }
    return count;
}

// This text is reported as what was got whenever an instantiate call answers a null instance.
const std::string kFailText = "0xFFFFFFFF (fail)";

// Runs `count` instances at once, each fed inputA or inputB by the parity of its index. Each is
// compared with references[i % 2], the lone instance's picture of the same input at the same host
// time. The references must come from runLifecycle's lone frames.
void sideBySide(Harness& h, const fxhost::Image references[2], const fxhost::InputTexture* inputs[2], int count) {
    const int W = h.options().width, H = h.options().height;
    // instances and outputs stay index-paired: outputs[i] is the target of instances[i], and every
    // push and erase below touches both.
    std::vector<void*> instances;
    std::vector<std::unique_ptr<fxhost::OutputTarget>> outputs;
    for (int i = 0; i < count; ++i) {
        void* instance = h.instantiate("instantiate GL (code 18), instance " + std::to_string(i + 1) + " of " +
                                           std::to_string(count), W, H);
        // A failed instantiate stops creation early, so fewer than `count` instances may follow.
        // Later loops use instances.size(), and the labels still say "of count".
        if (!h.expect(instance != nullptr, "instantiate GL (code 18), instance " + std::to_string(i + 1) + " of " +
                                               std::to_string(count), kFailText, "a new instance"))
            break;
        // A repeated pointer is reported but still kept, so that instance is then driven twice.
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
        if (h.timeSupported()) {
            // This is the same host time as kHostTime in runLifecycle, so each picture can be
            // compared with its lone reference.
            const double seconds = 1.25;  // as the lone instances had
            h.callPointer("set time (code 20) 1.25, instance " + std::to_string(i + 1), ffgl::kSetTime, &seconds,
                          instances[i]);
        }
        // Instance 1 gets inputA, instance 2 gets inputB, instance 3 gets inputA again, and so on,
        // matching references[i % 2].
        h.process(what, instances[i], *inputs[i % 2], *outputs[i]);
    }
    // Outputs are read back only after every instance has processed its first frame.
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const int differ = differingPixels(outputs[i]->read(), references[i % 2], 6);
        // Up to 1% of pixels may differ beyond 6 levels. At 640x480 that is 3072 of 307200 pixels.
        h.expect(differ * 100 <= W * H, "process OpenGL (code 17), instance " + std::to_string(i + 1) + " of " +
                     std::to_string(count) + " beside the others",
                 std::to_string(differ) + " pixels differ from a lone instance's picture of the same input",
                 "the picture of a lone instance (independent instances)");
    }
    // Releasing the middle one first leaves the others working.
    if (instances.size() > 2) {
        // With eight instances this is index 4, the fifth instance.
        const std::size_t middle = instances.size() / 2;
        h.deinstantiate("deinstantiate GL (code 19), the middle instance first", instances[middle]);
        // After the erase, later instances shift down one index, so some now get the other input
        // than on their first frame. For that reason only the answer code is checked below, not
        // the picture.
        instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(middle));
        outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(middle));
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const std::string what = "process OpenGL (code 17), instance " + std::to_string(i + 1) +
                                     " after another was deinstantiated";
            const std::uint32_t answer = h.process(what, instances[i], *inputs[i % 2], *outputs[i]);
            h.expect(answer == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(answer)), "0 (success)");
        }
    }
    // This releases whichever instances remain, including those created before an early break.
    for (void* instance : instances) h.deinstantiate("deinstantiate GL (code 19)", instance);
}

}  // namespace

// Takes reference pictures from lone instances and checks coverage and clock dependence. It then
// compares instances side by side, counts GL objects across cycles, and drives one long-lived
// instance through options, events and text parameters. Any early return ends the whole group.
void runLifecycle(Harness& h) {
    const int W = h.options().width, H = h.options().height;
    fxhost::InputTexture inputA(W, H), inputB(W, H);
    // Two different test cards give the two inputs distinct reference pictures.
    inputA.upload(testCard(W, H, 0));
    inputB.upload(testCard(W, H, 3));
    const fxhost::InputTexture* inputs[2] = {&inputA, &inputB};
    // sideBySide hard-codes this same 1.25.
    const double kHostTime = 1.25;

    // A fresh instance, the host time given when the plugin takes it, one frame.
    const auto loneFrame = [&](const std::string& what, const fxhost::InputTexture& input, const std::uint8_t* clear,
                               fxhost::Image& picture) {
        // Each lone frame has its own instance, created, drawn once and released. The lambda
        // returns false only when instantiate fails.
        void* instance = h.instantiate("instantiate GL (code 18), " + what, W, H);
        if (!h.expect(instance != nullptr, "instantiate GL (code 18), " + what, kFailText, "a new instance")) return false;
        // Time is sent only to plugins that declare time support.
        if (h.timeSupported())
            h.callPointer("set time (code 20) " + floatText(static_cast<float>(kHostTime)) + ", " + what, ffgl::kSetTime,
                          &kHostTime, instance);
        fxhost::OutputTarget output(W, H);
        h.process("process OpenGL (code 17), " + what, instance, input, output, {}, clear);
        // The picture is read before the instance is released.
        picture = output.read();
        h.deinstantiate("deinstantiate GL (code 19), " + what, instance);
        return true;
    };

    // Lone instances: the reference pictures; the first one twice, with two
    // host clear colours and a pause between.
    fxhost::Image references[2], again;
    // The reference of inputA is cleared to the sentinel colour.
    if (!loneFrame("a lone instance", inputA, Harness::kSentinel, references[0])) return;
    // The 120 ms pause lets a plugin that reads the wall clock draw a visibly different second
    // picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // This has the same input and host time but a different clear colour. A pixel that shows each
    // picture's own clear colour was never drawn.
    if (!loneFrame("a second lone instance, the output cleared to another colour", inputA, Harness::kOtherClear, again))
        return;
    if (!loneFrame("a lone instance of the other input", inputB, Harness::kSentinel, references[1])) return;

    // Stale pixels: the same in both pictures but the host's clear colour.
    int stale = 0, moved = 0;
    // The bound on both sizes keeps the loop inside the shorter image if the two pictures differ
    // in size.
    for (std::size_t i = 0; i < again.rgba.size() && i < references[0].rgba.size(); i += 4) {
        const bool keptA = std::memcmp(&references[0].rgba[i], Harness::kSentinel, 4) == 0;
        const bool keptB = std::memcmp(&again.rgba[i], Harness::kOtherClear, 4) == 0;
        // A pixel holding its host clear colour in both pictures is counted as stale only, never
        // as moved.
        if (keptA && keptB) {
            ++stale;
            continue;
        }
        // Any other pixel counts as moved when a channel differs by more than 6 levels.
        for (int c = 0; c < 4; ++c)
            if (std::abs(references[0].rgba[i + c] - again.rgba[i + c]) > 6) {
                ++moved;
                break;
            }
    }
    h.expect(stale == 0, "process OpenGL (code 17) on two fresh instances, the output cleared to two colours",
             std::to_string(stale) + " of " + std::to_string(W * H) +
                 " pixels still hold the host's clear colour (the frame does not draw over them)",
             "every pixel of the output drawn");
    // The same host time and input: the same picture, unless the plugin
    // follows the wall clock.
    const bool clockFree = moved * 100 <= W * H;
    // With declared time support a difference is a warning, because the picture should follow host
    // time. Without it, the difference is only noted.
    if (h.timeSupported()) {
        if (clockFree) {
            h.journal().pass();
        } else {
            h.journal().warn("two fresh instances given host time " + floatText(static_cast<float>(kHostTime)) +
                                 " and the same input, 120 ms apart",
                             std::to_string(moved) + " pixels differ (the plugin follows the wall clock, or reads "
                                                      "memory it never set, though it declares time support with "
                                                      "capability 5)",
                             "the same picture: a plugin that takes the host's time draws by it");
        }
    } else if (!clockFree) {
        h.journal().note("clock", "two fresh instances 120 ms apart draw differently; the plugin declares no time "
                                  "support, so it may follow the wall clock");
    }
    if (!clockFree) h.journal().note("unsteady", "fresh instances given the same time and input draw differently");
    // Side-by-side pictures are only comparable when fresh instances repeat themselves, so they
    // run only then, first with two instances and then with eight.
    if (clockFree) {
        sideBySide(h, references, inputs, 2);
        sideBySide(h, references, inputs, 8);
    } else {
        h.journal().note("side-by-side", "not compared: fresh instances differ by the time they were made");
    }

    // GL objects across cycles; the first cycle may create what a process keeps.
    const auto cycle = [&](const std::string& what) {
        void* instance = h.instantiate("instantiate GL (code 18), " + what, W, H);
        if (!instance) return false;
        fxhost::OutputTarget output(W, H);
        for (int f = 0; f < 2; ++f) h.process("process OpenGL (code 17), " + what, instance, inputA, output);
        h.deinstantiate("deinstantiate GL (code 19), " + what, instance);
        return true;
    };
    // The warm-up runs before the baseline, so GL objects created once and kept across instances
    // are not counted as a leak.
    cycle("warm-up cycle");
    const ObjectCounts before = countObjects();
    constexpr int kCycles = 3;
    for (int c = 0; c < kCycles; ++c) cycle("cycle " + std::to_string(c + 1) + " of " + std::to_string(kCycles));
    const ObjectCounts after = countObjects();
    // An empty description means no GL object kind grew between the two counts.
    const std::string growth = describeGrowth(before, after);
    h.expect(growth.empty(), std::to_string(kCycles) + " instantiate/deinstantiate cycles (codes 18, 17, 19)",
             "GL objects alive afterwards: " + growth + " (a leak)", "as many GL objects as before");

    // This one instance serves every remaining check and is released at the end of runLifecycle.
    void* instance = h.instantiate("instantiate GL (code 18)", W, H);
    if (!h.expect(instance != nullptr, "instantiate GL (code 18)", kFailText, "a new instance")) return;
    fxhost::OutputTarget output(W, H);
    const std::uint32_t first = h.process("process OpenGL (code 17) after GL start", instance, inputA, output);
    h.expect(first == ffgl::kSuccess, "process OpenGL (code 17) after GL start", describeAnswer(ffgl::mixedUInt(first)),
             "0 (success)");

    // Every option parameter holds one of its option values.
    const auto optionsHold = [&](const std::string& after) {
        for (const fxhost::ParameterInfo& p : h.library().parameters()) {
            if (!p.isOption() || p.optionValues.empty()) continue;
            const std::string what = "get parameter (code 9) of option parameter \"" + p.name + "\" after " + after;
            const ffgl::FFMixed got = h.callUInt(what, ffgl::kGetParameter, p.index, instance);
            const float value = ffgl::bitsFloat(got.UIntValue);
            std::string list;
            for (float v : p.optionValues) list += (list.empty() ? "" : ", ") + floatText(v);
            // The match is exact float equality with no tolerance, so 0.99999f against an option
            // of 1 fails.
            h.expect(std::find(p.optionValues.begin(), p.optionValues.end(), value) != p.optionValues.end(), what,
                     describeValue(got) + ", not among its option values", "one of " + list);
        }
    };
    // The first check comes straight after instantiation, before any set or event.
    optionsHold("instantiation");

    // Events: pressed, a frame, released, a frame.
    for (const fxhost::ParameterInfo& p : h.library().parameters()) {
        if (!p.isEvent()) continue;
        // Each event is pressed with 1 and then released with 0. Options are checked after each
        // set call and again after the frame that follows it.
        for (float value : {1.0f, 0.0f}) {
            const std::string what = std::string(value > 0 ? "press" : "release") + " event \"" + p.name + "\" (code 8)";
            ffgl::SetParameterStruct record{};
            record.ParameterNumber = p.index;
            // The float's bit pattern travels in the mixed value's integer field.
            record.NewParameterValue = ffgl::mixedUInt(ffgl::floatBits(value));
            const ffgl::FFMixed answer = h.callPointer(what, ffgl::kSetParameter, &record, instance);
            h.expect(answer.UIntValue == ffgl::kSuccess, what, describeAnswer(answer), "0 (success)");
            optionsHold(what);
            const std::string frameWhat = "process OpenGL (code 17) after " + what;
            const std::uint32_t drawn = h.process(frameWhat, instance, inputA, output);
            h.expect(drawn == ffgl::kSuccess, frameWhat, describeAnswer(ffgl::mixedUInt(drawn)), "0 (success)");
            optionsHold(frameWhat);
        }
    }

    // Long texts, well past 512 bytes, and texts that are not ASCII: set,
    // read back whole, displayed, drawn with.
    for (const fxhost::ParameterInfo& p : h.library().parameters()) {
        if (!p.isText()) continue;
        std::string ascii;
        // One character per pass stops the loop at exactly 600 bytes, cycling a to z.
        for (int i = 0; ascii.size() < 600; ++i) ascii += static_cast<char>('a' + i % 26);
        std::string utf8;
        while (utf8.size() < 700) utf8 += "Flamme \xC3\xA9t\xC3\xA9 \xE7\x81\xAB \xF0\x9F\x94\xA5 ";
        for (const std::string* text : {&ascii, &utf8}) {
            const std::string kind = std::to_string(text->size()) + "-byte " + (text == &ascii ? "ASCII" : "UTF-8");
            const std::string what = "set parameter (code 8) of text parameter \"" + p.name + "\" to a " + kind + " text";
            // The plugin receives a pointer into the string's own buffer, which stays unchanged
            // until the next set.
            ffgl::SetParameterStruct record{p.index, ffgl::mixedPointer(text->c_str())};
            const ffgl::FFMixed set = h.callPointer(what, ffgl::kSetParameter, &record, instance);
            h.expect(set.UIntValue == ffgl::kSuccess, what, describeAnswer(set), "0 (success)");
            const std::string readWhat = "get parameter (code 9) of text parameter \"" + p.name + "\" after a " + kind + " text";
            const ffgl::FFMixed back = h.callUInt(readWhat, ffgl::kGetParameter, p.index, instance);
            const char* got = static_cast<const char*>(back.PointerValue);
            std::string read;
            bool ended = false;
            // A null pointer or a fail answer leaves read empty and ended false, which fails the
            // check below.
            if (got && back.UIntValue != ffgl::kFail)
                for (std::size_t i = 0; i < text->size() + 4096 && !ended; ++i) {
                    if (got[i] == '\0') ended = true;
                    else read += got[i];
                }
            // same is the length of the common prefix, reported to show where the read-back text
            // departs from what was set.
            std::size_t same = 0;
            while (same < read.size() && same < text->size() && read[same] == (*text)[same]) ++same;
            h.expect(ended && read == *text, readWhat,
                     !got ? "a null pointer"
                     : !ended ? "a text not terminated within " + std::to_string(text->size() + 4096) + " bytes"
                              : "a text of " + std::to_string(read.size()) + " bytes, the first " +
                                    std::to_string(same) + " as set",
                     "the " + kind + " text as set");
            const std::string displayWhat = "parameter display (code 7) of text parameter \"" + p.name + "\" after a " + kind + " text";
            const ffgl::FFMixed shown = h.callUInt(displayWhat, ffgl::kGetParameterDisplay, p.index, instance);
            // A fail or null display answer is not checked. Otherwise the text must end within
            // 65536 bytes.
            if (shown.UIntValue != ffgl::kFail && shown.PointerValue) {
                const char* d = static_cast<const char*>(shown.PointerValue);
                bool terminated = false;
                for (std::size_t i = 0; i < 65536 && !terminated; ++i) terminated = d[i] == '\0';
                h.expect(terminated, displayWhat, "a text not terminated within 64 KiB", "a null-terminated display text");
            }
            const std::string frameWhat = "process OpenGL (code 17) after a " + kind + " text in \"" + p.name + "\"";
            // A frame is drawn with the text still set.
            const std::uint32_t drawn = h.process(frameWhat, instance, inputA, output);
            h.expect(drawn == ffgl::kSuccess, frameWhat, describeAnswer(ffgl::mixedUInt(drawn)), "0 (success)");
        }
    }
    // The early return at the instance check skips this, because no instance exists then.
    h.deinstantiate("deinstantiate GL (code 19)", instance);
}

}  // namespace ffglcheck
