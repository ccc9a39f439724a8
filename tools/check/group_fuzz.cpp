// One seeded random sequence over several instances. By default only what
// a real but busy host does: several instances, resizes, parameter storms
// within each parameter's range or options, time and beat, events pressed
// and released. With --fuzz-hostile, also calls outside the contract (dead,
// null and foreign instance pointers, null and malformed records, bad
// indices, non-finite values, absurd sizes): their findings are warnings;
// and the careless host's habits around a quarter of the calls (the GL
// state checks around those stay failures).
// Every line names its target and record. The supervisor runs each
// sequence in a process of its own and resumes a crashed one without the
// step that ended it (--skip). In a hostile sequence, every call after the
// first one outside the contract counts as outside it too.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "gl/gl_api.h"
#include "host/host_gl.h"
#include "tools/check/harness.h"

namespace ffglcheck {

// Each step draws an operation, a target and the values to send from one generator. The call is
// then made through the harness under its journal line, and an answer is expected only where a
// conforming host could rely on one. Instances are kept in made, and those still live at the end
// are deinstantiated.
void runFuzzSequence(Harness& h, std::uint64_t seed) {
    // Seeded with the sequence's seed, so the same seed and options give the same draws.
    std::mt19937_64 random(seed);
    // Reduces a 64-bit draw modulo n, giving 0 to n-1.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
    // Example: chance(25) is true for 25 of the 100 values pick(100) can return.
    const auto chance = [&](int percent) { return pick(100) < percent; };
    const fxhost::PluginLibrary& lib = h.library();
    const auto count = static_cast<std::uint32_t>(lib.parameters().size());
    const int W = h.options().width, H = h.options().height;
    const bool hostile = h.options().fuzzHostile;
    const std::vector<int>& skip = h.options().skipSteps;

    // Instances by number, as the lines name them.
    struct Made {
        // The pointer as instantiate returned it. A later instance may come back at the same
        // address.
        void* pointer;
        // One-based count of successful instantiations, used to name instances in journal lines.
        int number;
        // Set to false once the instance is deinstantiated. Dead entries are kept so that hostile
        // steps can target them.
        bool live;
    };
    std::vector<Made> made;
    int madeCount = 0;
    // Static, so its address stays valid for the whole sequence. Instantiation never returns it,
    // which makes it the foreign instance pointer.
    alignas(16) static std::uint8_t stranger[1024];
    fxhost::InputTexture input(W, H);
    // A full-size input showing one of seven test cards, chosen by the seed.
    input.upload(testCard(W, H, static_cast<int>(seed % 7)));
    // An input of odd size given two further size arguments of 256, used when a step sends the
    // padded good record.
    fxhost::InputTexture padded(W / 2 + 3, H / 2 + 1, 256, 256);
    padded.upload(testCard(W / 2 + 3, H / 2 + 1, 2));
    fxhost::OutputTarget output(W, H);

    const auto liveOnes = [&]() {
        // Returns indices into made rather than pointers, so a target keeps its number and name.
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < made.size(); ++i)
            if (made[i].live) out.push_back(i);
        return out;
    };
    // A value within the parameter's contract: its range, its options, 0 or 1.
    const auto goodValue = [&](const fxhost::ParameterInfo& p) -> float {
        // An option parameter gets one of its values, a boolean or event gets 0 or 1, and any
        // other type gets a range endpoint 15 percent of the time and otherwise a uniform value.
        // min and max make a reversed range usable.
        if (p.isOption() && !p.optionValues.empty())
            return p.optionValues[static_cast<std::size_t>(pick(static_cast<int>(p.optionValues.size())))];
        if (p.type == ffgl::kTypeBoolean || p.isEvent()) return chance(50) ? 1.0f : 0.0f;
        const float lo = std::min(p.minimum, p.maximum), hi = std::max(p.minimum, p.maximum);
        if (chance(15)) return chance(50) ? lo : hi;
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    const auto wildValue = [&]() -> float {
        // Cases 3 and 4 both take the default, so two of the five draws give an ordinary finite
        // value between -2 and 5, often outside the parameter's range.
        switch (pick(5)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity() * (chance(50) ? 1.0f : -1.0f);
        case 2: return (chance(50) ? 1.0f : -1.0f) * 1e30f;
        default: return std::uniform_real_distribution<float>(-2.0f, 5.0f)(random);
        }
    };

    // Host time advances only on time steps, by 1/60 or, 10 percent of the time, by 5 seconds.
    double hostTime = 0.0;
    // Runs 40 to 119 steps.
    const int steps = 40 + pick(80);
    for (int step = 0; step < steps; ++step) {
        // After a call outside the contract nothing is a conforming host's
        // any more: what the plugin does next may be its consequence.
        if (h.journal().callsOutOfContract() > 0) h.journal().setOutOfContract(true);
        // The prefix names the seed and step, so every journal line points back to the exact step
        // that made it.
        const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": ";
        // A skipped step still makes the draws that come before its skip check.
        const bool skipped = std::find(skip.begin(), skip.end(), step) != skip.end();
        CallRules rules;
        // The careless host's habits are outside the contract: hostile sequences only.
        rules.careless = chance(25) && hostile;
        const std::string habit = rules.careless ? " (careless host)" : "";
        // op picks the operation by range: below 10 instantiate, 10 to 15 deinstantiate, 16 to 49
        // process, 50 to 71 parameter storm, 72 to 79 get parameter and display, 80 to 85 time, 86
        // to 90 beat, 91 to 94 resize, and the rest global queries.
        const int op = pick(100);
        const bool outside = hostile && chance(30);
        const std::vector<std::size_t> live = liveOnes();

        // The target: a live instance, or outside the contract a dead, null or foreign pointer.
        void* target = nullptr;
        std::string targetName;
        bool targetLive = false;
        // Example: in a hostile step with outside true, r = 2 gives the foreign pointer. r = 0
        // with no dead instance falls through too and also gives the foreign pointer, while r = 1
        // gives null.
        const auto chooseTarget = [&]() {
            if (!outside && !live.empty()) {
                const Made& m = made[live[static_cast<std::size_t>(pick(static_cast<int>(live.size())))]];
                target = m.pointer;
                targetName = "on instance #" + std::to_string(m.number);
                targetLive = true;
                return;
            }
            const int r = pick(3);
            std::vector<std::size_t> dead;
            for (std::size_t i = 0; i < made.size(); ++i)
                if (!made[i].live) dead.push_back(i);
            if (r == 0 && !dead.empty()) {
                const Made& m = made[dead[static_cast<std::size_t>(pick(static_cast<int>(dead.size())))]];
                target = m.pointer;
                targetName = "on deinstantiated instance #" + std::to_string(m.number);
            } else if (r == 1 || !hostile) {
                target = nullptr;
                targetName = "on a null instance pointer";
            } else {
                target = stranger;
                targetName = "on a pointer the plugin never handed out";
            }
        };

        // Instantiation also runs whenever no instance is live, so every other branch has a live
        // target unless it chose one outside the contract.
        if (op < 10 || live.empty()) {
            int w = W, hh = H;
            // 40 percent of the time the viewport gets a random size of 16 to W+15 by 16 to H+15.
            if (chance(40)) { w = 16 + pick(W); hh = 16 + pick(H); }
            const bool absurd = hostile && chance(15);
            if (absurd) w = hh = chance(50) ? 0 : 100000;
            // With four instances live, an in-contract instantiation is dropped before the step is
            // noted. An absurd one still goes ahead.
            if (live.size() >= 4 && !absurd) continue;
            // The step is noted before the skip check, so a skipped step still appears in the
            // journal.
            h.journal().note("step", std::to_string(step));
            if (skipped) continue;
            std::unique_ptr<OutOfContract> scope;
            if (absurd) scope = std::make_unique<OutOfContract>(h.journal());
            // The number is counted only on success, so a failed instantiation does not use one
            // up.
            const int number = madeCount + 1;
            void* instance = h.instantiate(at + "instantiate GL (code 18) with viewport {0, 0, " + std::to_string(w) +
                                               ", " + std::to_string(hh) + "} as instance #" + std::to_string(number) + habit,
                                           w, hh, rules);
            if (instance) {
                ++madeCount;
                // A new instance may reuse a dead one's address: that pointer is live again.
                made.erase(std::remove_if(made.begin(), made.end(),
                                          [&](const Made& m) { return !m.live && m.pointer == instance; }),
                           made.end());
                // An instance from an absurd size is deinstantiated at once and kept as a dead
                // entry, giving later hostile steps another dead pointer.
                if (absurd) {
                    h.callUInt(at + "deinstantiate GL (code 19) instance #" + std::to_string(number), ffgl::kDeinstantiateGL,
                               0, instance, rules);
                    made.push_back({instance, number, false});
                } else {
                    made.push_back({instance, number, true});
                }
            } else if (!absurd) {
                h.expect(false, at + "instantiate GL (code 18) with viewport {0, 0, " + std::to_string(w) + ", " +
                                    std::to_string(hh) + "}", "0xFFFFFFFF (fail)", "a new instance");
            }
            continue;
        }
        // The target is chosen before the step is noted. The target's draws therefore come before
        // the skip check, like the draws that chose op.
        chooseTarget();
        h.journal().note("step", std::to_string(step));
        if (skipped) continue;
        std::unique_ptr<OutOfContract> scope;
        // Any call on a dead, null or foreign pointer runs inside an out-of-contract scope for the
        // rest of the step.
        if (!targetLive) scope = std::make_unique<OutOfContract>(h.journal());

        if (op < 16) {
            // A non-live target is deinstantiated only in hostile sequences.
            if (!targetLive && !hostile) continue;
            const ffgl::FFMixed a = h.callUInt(at + "deinstantiate GL (code 19) " + targetName + habit,
                                               ffgl::kDeinstantiateGL, 0, target, rules);
            if (targetLive) {
                // Only the first live entry at that address is marked dead.
                for (Made& m : made)
                    if (m.pointer == target && m.live) {
                        m.live = false;
                        break;
                    }
                // A live instance must answer success, while a dead, null or foreign one must
                // answer kFail.
                h.expect(a.UIntValue == ffgl::kSuccess, at + "deinstantiate GL (code 19) " + targetName, describeAnswer(a),
                         "0 (success)");
            } else {
                h.expect(a.UIntValue == ffgl::kFail, at + "deinstantiate GL (code 19) " + targetName, describeAnswer(a),
                         "0xFFFFFFFF (fail)");
            }
        } else if (op < 50) {
            // Malformed records occur only in hostile sequences: always when the target was chosen
            // outside the contract, and otherwise 15 percent of the time.
            const bool malformed = hostile && (outside || chance(15));
            if (!malformed) {
                const bool usePadded = chance(30);
                const std::string what = at + "process OpenGL (code 17) " + targetName + " with a " +
                                         (usePadded ? "padded " : "") + "good record" + habit;
                // The good record goes through h.process with either the full-size input or the
                // padded one.
                const std::uint32_t a = h.process(what, target, usePadded ? padded : input, output, rules);
                h.expect(targetLive ? a == ffgl::kSuccess : a == ffgl::kFail, what, describeAnswer(ffgl::mixedUInt(a)),
                         targetLive ? "0 (success)" : "0xFFFFFFFF (fail)");
            } else {
                // A nested scope keeps the malformed call out of contract even when the target is
                // live.
                OutOfContract malformedScope(h.journal());
                ffgl::FFGLTextureStruct texture = input.record();
                // Kinds 0 to 2 alter the texture record, kind 3 passes a null texture pointer, and
                // kind 4 declares no inputs while the array is still set.
                const int kind = pick(5);
                static const char* const kinds[] = {"an input of width 0", "an input of 100000x100000",
                                                    "a hardware width below the width", "a null input texture record",
                                                    "no inputs"};
                if (kind == 0) texture.Width = 0;
                if (kind == 1) texture.Width = texture.Height = 100000;
                if (kind == 2) texture.HardwareWidth = texture.Width / 2;
                ffgl::FFGLTextureStruct* inputs[1] = {kind == 3 ? nullptr : &texture};
                ffgl::ProcessOpenGLStruct record{};
                record.numInputTextures = kind == 4 ? 0u : 1u;
                record.inputTextures = inputs;
                record.HostFBO = output.framebuffer();
                const bool none = chance(10);
                // The raw call gets the output framebuffer bound and a full viewport, as a host
                // would set them, and the binding is undone afterwards.
                glApi.glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer());
                glViewport(0, 0, W, H);
                h.callPointer(at + "process OpenGL (code 17) " + targetName + " with " +
                                  (none ? std::string("a null record") : "a record with " + std::string(kinds[kind])) + habit,
                              ffgl::kProcessOpenGL, none ? nullptr : &record, target, rules);
                glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            }
        } else if (op < 72) {
            // A parameter storm: several values in a row.
            const int storm = 1 + pick(6);
            for (int s = 0; s < storm && count > 0; ++s) {
                const bool badIndex = hostile && chance(10);
                // A bad index is either one past the last parameter or 0xFFFFFFFF, and then p is
                // null.
                const std::uint32_t index = badIndex ? (chance(50) ? count : 0xFFFFFFFFu)
                                                     : static_cast<std::uint32_t>(pick(static_cast<int>(count)));
                const fxhost::ParameterInfo* p = index < count ? &lib.parameters()[index] : nullptr;
                const bool badValue = hostile && chance(10);
                std::unique_ptr<OutOfContract> valueScope;
                if (badIndex || badValue) valueScope = std::make_unique<OutOfContract>(h.journal());
                ffgl::SetParameterStruct record{index, ffgl::mixedUInt(0)};
                std::string shown;
                // A text parameter gets one of four fixed texts, one of them empty, instead of a
                // float.
                if (p && p->isText()) {
                    static const char* const texts[] = {"fuzz", "", "a longer text, with punctuation: 1, 2, 3.",
                                                        "\xC3\xA9t\xC3\xA9 \xE7\x81\xAB"};
                    const char* text = texts[pick(4)];
                    record.NewParameterValue = ffgl::mixedPointer(text);
                    shown = "the text \"" + std::string(text) + "\"";
                } else {
                    // A wild value is sent when one is drawn or when the index names no parameter.
                    const float value = badValue || !p ? wildValue() : goodValue(*p);
                    record.NewParameterValue = ffgl::mixedUInt(ffgl::floatBits(value));
                    shown = "value " + floatText(value);
                }
                const bool none = hostile && chance(5);
                if (none && !valueScope) valueScope = std::make_unique<OutOfContract>(h.journal());
                const std::string what = at + "set parameter (code 8) " + targetName + " with " +
                                         (none ? std::string("a null record")
                                               : "record {parameter " + std::to_string(index) +
                                                     (p ? " \"" + p->name + "\"" : std::string(" (no such parameter)")) +
                                                     ", " + shown + "}") +
                                         habit;
                const ffgl::FFMixed a = h.callPointer(what, ffgl::kSetParameter, none ? nullptr : &record, target, rules);
                // Success is expected only for a live target, a real parameter, an in-contract
                // value and a record actually passed.
                if (targetLive && p && !badValue && !none)
                    h.expect(a.UIntValue == ffgl::kSuccess, what, describeAnswer(a), "0 (success)");
                // An event pressed is released on the next call, as a host does.
                if (targetLive && p && p->isEvent() && !none && !badValue) {
                    // The release value 0 is sent without an answer check.
                    ffgl::SetParameterStruct release{index, ffgl::mixedUInt(ffgl::floatBits(0.0f))};
                    h.callPointer(at + "set parameter (code 8) " + targetName + " with record {parameter " +
                                      std::to_string(index) + " \"" + p->name + "\", value 0} (release)" + habit,
                                  ffgl::kSetParameter, &release, target, rules);
                }
            }
        } else if (op < 80) {
            const bool badIndex = hostile && chance(15);
            // With no parameters at all, a bad index is forced, and the scope below marks it out
            // of contract.
            const std::uint32_t index = badIndex || count == 0 ? (chance(50) ? count : 0xFFFFFFFFu)
                                                               : static_cast<std::uint32_t>(pick(static_cast<int>(count)));
            std::unique_ptr<OutOfContract> indexScope;
            if (badIndex || count == 0) indexScope = std::make_unique<OutOfContract>(h.journal());
            h.callUInt(at + "get parameter (code 9) of parameter " + std::to_string(index) + " " + targetName + habit,
                       ffgl::kGetParameter, index, target, rules);
            h.callUInt(at + "parameter display (code 7) of parameter " + std::to_string(index) + " " + targetName + habit,
                       ffgl::kGetParameterDisplay, index, target, rules);
        } else if (op < 86) {
            const bool badTime = hostile && chance(20);
            hostTime += chance(10) ? 5.0 : 1.0 / 60.0;
            // A wild time comes from wildValue converted to double, so it can be NaN, infinite or
            // 1e30.
            const double t = badTime ? static_cast<double>(wildValue()) : hostTime;
            const bool none = hostile && chance(5);
            std::unique_ptr<OutOfContract> timeScope;
            if (badTime || none) timeScope = std::make_unique<OutOfContract>(h.journal());
            // The call receives the address of the double t itself, or null.
            h.callPointer(at + "set time (code 20) " + targetName + " with " +
                              (none ? std::string("a null record") : "time " + floatText(static_cast<float>(t))) + habit,
                          ffgl::kSetTime, none ? nullptr : &t, target, rules);
        } else if (op < 91) {
            const bool badBeat = hostile && chance(20);
            // An in-contract beat has 60 to 179 bpm and a bar phase of 0 to 0.99 in steps of 0.01.
            const ffgl::SetBeatinfoStruct beat = badBeat ? ffgl::SetBeatinfoStruct{wildValue(), wildValue()}
                                                         : ffgl::SetBeatinfoStruct{60.0f + static_cast<float>(pick(120)),
                                                                                    static_cast<float>(pick(100)) / 100.0f};
            const bool none = hostile && chance(5);
            std::unique_ptr<OutOfContract> beatScope;
            if (badBeat || none) beatScope = std::make_unique<OutOfContract>(h.journal());
            h.callPointer(at + "set beat info (code 38) " + targetName + " with " +
                              (none ? std::string("a null record")
                                    : "record {" + floatText(beat.bpm) + ", " + floatText(beat.barPhase) + "}") +
                              habit,
                          ffgl::kSetBeatInfo, none ? nullptr : &beat, target, rules);
        } else if (op < 95) {
            // The size is drawn as at instantiation, 16 to W+15 by 16 to H+15.
            std::uint32_t w = static_cast<std::uint32_t>(16 + pick(W)), hh = static_cast<std::uint32_t>(16 + pick(H));
            const bool absurd = hostile && chance(20);
            if (absurd) w = hh = chance(50) ? 0u : 100000u;
            const ffgl::FFGLViewportStruct viewport{0, 0, w, hh};
            const bool none = hostile && chance(5);
            std::unique_ptr<OutOfContract> sizeScope;
            if (absurd || none) sizeScope = std::make_unique<OutOfContract>(h.journal());
            const std::string what = at + "resize (code 23) " + targetName + " with " +
                                     (none ? std::string("a null record")
                                           : "viewport {0, 0, " + std::to_string(w) + ", " + std::to_string(hh) + "}") +
                                     habit;
            const ffgl::FFMixed a = h.callPointer(what, ffgl::kResize, none ? nullptr : &viewport, target, rules);
            // Success is expected only for a live target with an in-contract size and a record
            // actually passed.
            if (targetLive && !absurd && !none) h.expect(a.UIntValue == ffgl::kSuccess, what, describeAnswer(a), "0 (success)");
        } else {
            // Global queries as hosts make them; outside the contract with
            // bad indices and null records.
            const bool bad = hostile && chance(30);
            std::unique_ptr<OutOfContract> queryScope;
            if (bad || count == 0) queryScope = std::make_unique<OutOfContract>(h.journal());
            // A bad or forced index is one past the last parameter or 0xFFFFFFFF, as in the storm.
            const std::uint32_t index = bad || count == 0 ? (chance(50) ? count : 0xFFFFFFFFu)
                                                          : static_cast<std::uint32_t>(pick(static_cast<int>(count)));
            // A null record is sent only in a bad query, 30 percent of the time.
            const bool none = bad && chance(30);
            ffgl::GetRangeStruct range{index, {0, 0}};
            h.callPointer(at + "parameter range (code 41) with " +
                              (none ? std::string("a null record") : "record {parameter " + std::to_string(index) + "}"),
                          ffgl::kGetRange, none ? nullptr : &range, nullptr, rules);
            // The element count comes from the library's option list, and is zero for an index
            // that names no parameter.
            const std::uint32_t elements = index < count ? static_cast<std::uint32_t>(lib.parameters()[index].options.size()) : 0;
            ffgl::GetParameterElementStruct element{index, elements ? static_cast<std::uint32_t>(pick(static_cast<int>(elements))) : 0u};
            // The element name is asked only for a parameter with options or in a bad query.
            if (elements || bad)
                h.callPointer(at + "element name (code 35) with " +
                                  (none ? std::string("a null record")
                                        : "record {parameter " + std::to_string(index) + ", element " +
                                              std::to_string(element.elementNumber) + "}"),
                              ffgl::kGetParameterElementName, none ? nullptr : &element, nullptr, rules);
            char group[32];
            // An in-contract request offers 1 to 31 bytes of the 32-byte buffer. A bad one offers
            // 0 to 31 bytes.
            const std::uint32_t room = bad ? static_cast<std::uint32_t>(pick(32)) : 1u + static_cast<std::uint32_t>(pick(31));
            ffgl::GetStringStructTagged g{index, {group, room}};
            h.callPointer(at + "parameter group (code 50) with " +
                              (none ? std::string("a null record")
                                    : "record {parameter " + std::to_string(index) + ", maxToWrite " + std::to_string(room) + "}"),
                          ffgl::kGetParameterGroup, none ? nullptr : &g, nullptr, rules);
            // An in-contract query asks one of the four capabilities the description group checks.
            // A bad one asks any number from 0 to 39.
            const std::uint32_t capability = bad ? static_cast<std::uint32_t>(pick(40)) : std::vector<std::uint32_t>{5, 10, 11, 16}[static_cast<std::size_t>(pick(4))];
            h.callUInt(at + "capability " + std::to_string(capability) + " (code 10)", ffgl::kGetPluginCaps, capability,
                       nullptr, rules);
        }
    }
    // Step -1 marks the closing deinstantiations, so the journal lines after it are not tied to a
    // numbered step.
    h.journal().note("step", "-1");
    // Only live entries are deinstantiated. Dead ones were already deinstantiated once, or were
    // never live.
    for (const Made& m : made)
        if (m.live)
            h.deinstantiate("seed " + std::to_string(seed) + " end: deinstantiate GL (code 19) instance #" +
                                std::to_string(m.number),
                            m.pointer);
}

}  // namespace ffglcheck
