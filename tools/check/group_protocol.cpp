// The codes recent hosts ask of every plugin besides the classic ones: the
// thumbnail (42), dynamic display names (51) and pending parameter events
// (46), each with guard bytes past the host's buffer. A plugin that answers
// fail to one of them does not speak it, which the protocol allows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <set>
#include <vector>

#include "tools/check/harness.h"

namespace ffglcheck {

namespace {

// Every buffer handed to the plugin is followed by kGuardBytes bytes of kGuard; a byte there that
// no longer equals kGuard was written by the plugin past the end of what the host gave.
constexpr std::uint8_t kGuard = 0xCD;
constexpr std::size_t kGuardBytes = 64;
// Thumbnails larger than this on a side are no thumbnail.
constexpr std::uint32_t kLargestThumbnail = 4096;
// More pending events than this is a runaway queue.
constexpr std::uint32_t kMostEvents = 65536;

// Returns the number of bytes in [from, to) that differ from fill, so 0 means the whole guard tail
// is intact. Example: a 16-byte record with 64 guard bytes, checked from 16 to 80, where the
// plugin overran by 4 bytes of other values, gives 4.
std::size_t untouchedFrom(const std::uint8_t* bytes, std::size_t from, std::size_t to, std::uint8_t fill) {
    std::size_t written = 0;
    for (std::size_t i = from; i < to; ++i) written += bytes[i] != fill;
    return written;
}

// A name as it can be printed on one line: bytes that are no printable
// UTF-8 as \xNN.
std::string shown(const std::string& text) {
    // Printable ASCII is copied, multi-byte sequences with a proper lead byte and continuation
    // bytes are kept whole, and every other byte (controls, DEL, stray or cut-off sequences)
    // becomes \xNN; the whole is wrapped in quotes.
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c >= 0x80) {
            // Multi-byte UTF-8 stays as it is when it is valid.
            std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            // n is the sequence length read from the lead byte's high bits: 2, 3 or 4, or 0 for
            // control bytes and stray continuation bytes, which then fall through to the escape.
            // Only bit patterns are checked here, not overlong forms or ranges; cleanUtf8 does
            // those. Example: C3 A9 is kept as is, a lone A9 prints as \xA9.
            bool valid = n > 0 && i + n <= text.size();
            for (std::size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (valid && c >= 0x80) {
                out.append(text, i, n);
                // Together with the loop's ++i this skips the continuation bytes just appended.
                i += n - 1;
                continue;
            }
            char escaped[8];
            // escaped holds the four characters of \xNN and the terminator.
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Valid UTF-8 (shortest forms, no surrogates) without control characters.
bool cleanUtf8(const std::string& s, std::string& why) {
    // Decodes one sequence per step and stops at the first problem, naming it in why; why is left
    // as it was on success, and an empty string returns true.
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            why = "a control character";
            return false;
        }
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            why = "bytes that are no UTF-8";
            return false;
        }
        // The lead byte's payload bits, to which each continuation byte adds six more. Example: E2
        // 82 AC gives 0x2, then 0x82, then 0x20AC.
        std::uint32_t code = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                why = "bytes that are no UTF-8";
                return false;
            }
            code = (code << 6) | (b & 0x3Fu);
        }
        // least[n] is the smallest code point that needs n bytes, so a longer encoding than needed
        // is refused: C0 80 decodes to 0, below 0x80. Values above U+10FFFF and the surrogates
        // U+D800 to U+DFFF are no Unicode scalar values.
        static const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            why = "bytes that are no UTF-8";
            return false;
        }
        // The C1 range U+0080 to U+009F counts as control characters, like the ASCII ones refused
        // at the top of the loop.
        if (code >= 0x80 && code < 0xA0) {
            why = "a control character";
            return false;
        }
        i += n;
    }
    return true;
}

std::string label(const fxhost::ParameterInfo& p) { return "parameter " + std::to_string(p.index) + " \"" + p.name + "\""; }

std::string flagsText(std::uint64_t flags) {
    // 24 bytes hold 0x, up to 16 hex digits of a 64-bit value and the terminator.
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "0x%llX", static_cast<unsigned long long>(flags));
    return buffer;
}

// ---- thumbnail (42) ----

void runThumbnail(Harness& h) {
    const std::string ask = "thumbnail (code 42) with a null pixel pointer";
    // The size query: width and height zeroed and a null pixel pointer, followed by guard bytes;
    // the plugin may fill in only width and height.
    alignas(8) std::uint8_t sizeBuffer[sizeof(ffgl::ThumbnailStruct) + kGuardBytes];
    std::memset(sizeBuffer, kGuard, sizeof(sizeBuffer));
    auto* sizeRecord = reinterpret_cast<ffgl::ThumbnailStruct*>(sizeBuffer);
    sizeRecord->width = 0;
    sizeRecord->height = 0;
    sizeRecord->rgbaPixels = nullptr;
    const ffgl::FFMixed answer = h.callPointer(ask, ffgl::kGetThumbnail, sizeRecord);
    const std::size_t past = untouchedFrom(sizeBuffer, sizeof(ffgl::ThumbnailStruct), sizeof(sizeBuffer), kGuard);
    h.expect(past == 0 && sizeRecord->rgbaPixels == nullptr, ask,
             past ? "wrote " + std::to_string(past) + " byte(s) past the 16-byte record" : "the pixel pointer changed",
             "only width and height written");
    // Fail is accepted as no thumbnail and skips the copy checks; any other answer but success is
    // a failure and skips them too, since expect returns false.
    if (answer.UIntValue == ffgl::kFail) {
        // No thumbnail: the answer the protocol gives for it.
        h.journal().note("thumbnail-none", "the plugin has no thumbnail");
    } else if (h.expect(answer.UIntValue == ffgl::kSuccess, ask, describeAnswer(answer), "0 (success), or fail for no thumbnail")) {
        const std::uint32_t w = sizeRecord->width, ht = sizeRecord->height;
        const std::string size = std::to_string(w) + "x" + std::to_string(ht);
        // The side limit keeps the buffer bounded (at 4096x4096 it is 67,108,864 bytes, well
        // within size_t) and a zero side, which would give an empty buffer, is refused.
        if (h.expect(w >= 1 && ht >= 1 && w <= kLargestThumbnail && ht <= kLargestThumbnail, ask, "a size of " + size,
                     "a width and height from 1 to " + std::to_string(kLargestThumbnail))) {
            // Four bytes a pixel: 64x48 gives 12,288 bytes, followed by kGuardBytes of guard.
            const std::size_t bytes = static_cast<std::size_t>(w) * ht * 4;
            std::vector<std::uint8_t> pixels[2];
            const std::uint8_t fills[2] = {kGuard, 0x32};
            bool copied = true;
            // Two copies into buffers prefilled with different bytes; the second runs only if the
            // first answered success.
            for (int round = 0; round < 2 && copied; ++round) {
                std::vector<std::uint8_t>& buffer = pixels[round];
                buffer.assign(bytes + kGuardBytes, fills[round]);
                ffgl::ThumbnailStruct record{w, ht, buffer.data()};
                const std::string what = "thumbnail (code 42) copy into the host's " + std::to_string(bytes) +
                                         " bytes for " + size + (round ? ", asked again" : "");
                const ffgl::FFMixed copy = h.callPointer(what, ffgl::kGetThumbnail, &record);
                copied = h.expect(copy.UIntValue == ffgl::kSuccess, what, describeAnswer(copy), "0 (success)");
                // Only the guard tail is counted here; bytes left unwritten inside width x height
                // x 4 are caught by the comparison of the two rounds below.
                const std::size_t over = untouchedFrom(buffer.data(), bytes, buffer.size(), fills[round]);
                h.expect(over == 0, what, "wrote " + std::to_string(over) + " byte(s) past the " + std::to_string(bytes) +
                                              " bytes of width x height x 4",
                         "exactly width x height x 4 bytes written");
                // The record must come back as given: the same size and the host's own pixel
                // pointer.
                h.expect(record.width == w && record.height == ht && record.rgbaPixels == buffer.data(), what,
                         "the record changed to " + std::to_string(record.width) + "x" + std::to_string(record.height) +
                             (record.rgbaPixels == buffer.data() ? "" : " with another pixel pointer"),
                         "the size the size query gave, " + size);
            }
            if (copied) {
                // Filled with two different bytes before the two asks: a byte
                // that differs was left unwritten, or the picture changed.
                std::size_t differ = 0;
                // Only the first bytes bytes are compared; the guard tails differ by construction.
                for (std::size_t i = 0; i < bytes; ++i) differ += pixels[0][i] != pixels[1][i];
                h.expect(differ == 0, "thumbnail (code 42) asked twice",
                         std::to_string(differ) + " of " + std::to_string(bytes) +
                             " bytes differ (left unwritten, or a different picture)",
                         "all width x height x 4 bytes written, the same both times");
                fxhost::Image image;
                image.width = static_cast<int>(w);
                image.height = static_cast<int>(ht);
                // The saved picture leaves out the guard tail; the note is written only when
                // saveRaw reports success.
                image.rgba.assign(pixels[0].begin(), pixels[0].begin() + static_cast<std::ptrdiff_t>(bytes));
                const std::string path = h.options().workDir + "/thumbnail.rgba";
                if (saveRaw(path, image)) h.journal().note("thumbnail", path);
            }
        }
    }
    // Last, as a crash ends the group: a conforming host never sends it.
    OutOfContract outside(h.journal());
    // The object made just above lives to the end of the function, so this call is made while it
    // exists; fail is the only answer accepted for a null record.
    const ffgl::FFMixed nullAnswer = h.callPointer("thumbnail (code 42) with a null record", ffgl::kGetThumbnail, nullptr);
    h.expect(nullAnswer.UIntValue == ffgl::kFail, "thumbnail (code 42) with a null record", describeAnswer(nullAnswer),
             "0xFFFFFFFF (fail)");
}

// ---- the host's side of parameter events and display names ----

struct Event {
    // One event as copied out of the plugin's array; neither field is checked on the copy, judge
    // checks both.
    std::uint32_t parameter;
    std::uint64_t flags;
};

// One instance driven as a host drives it: parameters set and events pressed,
// a frame after each, then the events query a host makes once a frame.
class Driver {
public:
    // checkEvents decides whether query tries the short array, counts again and judges each event,
    // or only collects the events.
    Driver(Harness& harness, bool checkEvents) : h(harness), checking(checkEvents) {}

    // Texture and target come first, as frame needs them; one frame runs before the values are
    // read, so known holds the values after the first frame. On a failed instantiation the failure
    // is logged and false returned before any frame.
    bool start() {
        const int W = h.options().width, H = h.options().height;
        input = std::make_unique<fxhost::InputTexture>(W, H);
        input->upload(testCard(W, H));
        output = std::make_unique<fxhost::OutputTarget>(W, H);
        instance = h.instantiate("instantiate GL (code 18)", W, H);
        if (!h.expect(instance != nullptr, "instantiate GL (code 18)", "0xFFFFFFFF (fail)", "a new instance")) return false;
        frame("the first frame");
        for (const fxhost::ParameterInfo& p : params()) known.push_back(read(p));
        lastValues = known;
        return true;
    }

    void finish() {
        // instance is nulled after, so a second finish does nothing.
        if (instance) h.deinstantiate("deinstantiate GL (code 19)", instance);
        instance = nullptr;
    }

    const std::vector<fxhost::ParameterInfo>& params() const { return h.library().parameters(); }
    void* live() const { return instance; }
    bool speaksEvents() const { return answersEvents; }

    // A process answer other than success is a failure, but frame returns nothing and callers
    // carry on.
    void frame(const std::string& after) {
        const std::string what = "process OpenGL (code 17) after " + after;
        const std::uint32_t answer = h.process(what, instance, *input, *output);
        h.expect(answer == ffgl::kSuccess, what, describeAnswer(ffgl::mixedUInt(answer)), "0 (success)");
    }

    // The steps: every parameter set to other values, events pressed and
    // released; `each` runs after the frame that follows each step, with
    // the step's name and the index the host set.
    template <typename Each>
    void drive(Each each) {
        // Steps by type: a text parameter gets one text, an event a press then a release, an
        // option up to four of its first listed values that differ from its default and then the
        // default, any other maximum, minimum, then default. Example: range 0 to 1 with default
        // 0.5 gives 1, 0, 0.5.
        for (const fxhost::ParameterInfo& p : params()) {
            std::vector<std::pair<std::string, ffgl::FFMixed>> steps;
            if (p.isText()) {
                steps.push_back({"set text parameter \"" + p.name + "\" (code 8)", ffgl::mixedPointer("ffgl-check")});
            } else if (p.isEvent()) {
                steps.push_back({"press event \"" + p.name + "\" (code 8)", ffgl::mixedUInt(ffgl::floatBits(1.0f))});
                steps.push_back({"release event \"" + p.name + "\" (code 8)", ffgl::mixedUInt(ffgl::floatBits(0.0f))});
            } else if (p.isOption()) {
                // The loop stops at the shorter of optionValues and options, and after the fourth
                // entry.
                for (std::size_t e = 0; e < p.optionValues.size() && e < p.options.size() && e < 4; ++e)
                    if (p.optionValues[e] != p.defaultValue)
                        steps.push_back({"set option parameter \"" + p.name + "\" to \"" + p.options[e] + "\" (code 8)",
                                         ffgl::mixedUInt(ffgl::floatBits(p.optionValues[e]))});
                steps.push_back({"set option parameter \"" + p.name + "\" back to its default (code 8)",
                                 ffgl::mixedUInt(ffgl::floatBits(p.defaultValue))});
            } else {
                for (float v : {p.maximum, p.minimum, p.defaultValue})
                    steps.push_back({"set \"" + p.name + "\" to " + floatText(v) + " (code 8)", ffgl::mixedUInt(ffgl::floatBits(v))});
            }
            // Each step is set, then a frame, then the callback, so the callback sees what the
            // plugin did in that frame.
            for (const auto& [what, value] : steps) {
                const ffgl::SetParameterStruct set{p.index, value};
                h.callPointer(what, ffgl::kSetParameter, &set, instance);
                frame(what);
                each(what, p);
            }
        }
    }

    // The events query as hosts make it: the count with a null array, then
    // the events into an array of that many, then the count again. `host`:
    // the parameter the host itself set in this step (its value change is
    // the host's, not the plugin's).
    std::vector<Event> query(const std::string& after) {
        std::vector<Event> got;
        std::uint32_t pending = 0;
        // Until the plugin has answered code 46 once, count runs as the first query, where fail
        // means it raises no events and an empty list comes back with no failure; after one answer
        // a fail is a failure.
        if (!count(after, pending, answersEvents ? "" : "first")) return got;
        // In checking mode an empty count still goes on to the recount and judge, which refreshes
        // lastValues.
        if (pending == 0 && !checking) return got;
        // An array of one while more are pending: the rest stays pending.
        if (checking && pending >= 2 && !triedShortArray) {
            triedShortArray = true;
            const std::uint32_t written = take(after, 1, got);
            std::uint32_t left = 0;
            const std::string what = "parameter events (code 46), the count after the host took " +
                                     std::to_string(written) + " of " + std::to_string(pending) + " after " + after;
            // The comparison is made only when the plugin reports at most one written; pending
            // then becomes the recount, 0 if the recount failed.
            if (count(what, left, "again") && written <= 1)
                h.expect(left == pending - written, what, std::to_string(left) + " pending",
                         std::to_string(pending - written) + " (the events not taken stay pending)");
            pending = left;
        }
        // The return value is not needed here: got already holds every event that landed.
        if (pending > 0) take(after, pending, got);
        if (checking) {
            std::uint32_t left = 0;
            const std::string what = "parameter events (code 46), the count once more after " + after;
            if (count(what, left, "again"))
                h.expect(left == 0, what, std::to_string(left) + " events still pending",
                         "none: the host took them all");
        }
        // judge also refreshes lastValues, which runEvents reads after each query.
        if (checking) judge(after, got);
        return got;
    }

    // Values as the host reads them (code 9), text values as text.
    std::string read(const fxhost::ParameterInfo& p) {
        // A non-text value is float bits shown through floatText, and fail as fail. A text value
        // is read as a pointer up to its first zero or 4096 bytes, with fail or null as (none).
        // Values are kept as strings, so any change in the printed text counts as a change.
        const ffgl::FFMixed v = h.callUInt("get parameter (code 9) of " + label(p), ffgl::kGetParameter, p.index, instance);
        if (!p.isText()) return v.UIntValue == ffgl::kFail ? "fail" : floatText(ffgl::bitsFloat(v.UIntValue));
        const char* t = v.UIntValue == ffgl::kFail ? nullptr : static_cast<const char*>(v.PointerValue);
        return t ? std::string(t, strnlen(t, 4096)) : "(none)";
    }

    // judge weighs value-changed events against these; the caller must set them to the values of
    // the previous query, as runEvents does from lastValues.
    std::vector<std::string> known;  // values at the last events query

private:
    // The pending count, asked with a null array. `when` "first" marks the
    // query that learns whether the plugin speaks code 46.
    bool count(const std::string& after, std::uint32_t& pending, const std::string& when) {
        // The same layout as the thumbnail size query: the query record, then guard bytes, with a
        // zero count and a null events pointer.
        alignas(8) std::uint8_t buffer[sizeof(ffgl::ParameterEventsQuery) + kGuardBytes];
        std::memset(buffer, kGuard, sizeof(buffer));
        auto* q = reinterpret_cast<ffgl::ParameterEventsQuery*>(buffer);
        q->count = 0;
        q->events = nullptr;
        // rfind at position 0 tests for a prefix: a what that already names the events query (the
        // recounts in query) is used as is.
        const std::string what = after.rfind("parameter events", 0) == 0
                                     ? after
                                     : "parameter events (code 46) with a null array after " + after;
        const ffgl::FFMixed answer = h.callPointer(what, ffgl::kGetParameterEvents, q, instance);
        // Returned before answersEvents is set, so speaksEvents stays false and the next query
        // counts as the first again.
        if (answer.UIntValue == ffgl::kFail && when == "first") return false;  // it raises no events
        answersEvents = true;
        if (!h.expect(answer.UIntValue == ffgl::kSuccess, what, describeAnswer(answer),
                      "0 (success), as it answered before"))
            return false;
        const std::size_t past = untouchedFrom(buffer, sizeof(ffgl::ParameterEventsQuery), sizeof(buffer), kGuard);
        h.expect(past == 0 && q->events == nullptr, what,
                 past ? "wrote " + std::to_string(past) + " byte(s) past the 16-byte query" : "the events pointer changed",
                 "only the count written");
        // A count above kMostEvents is a failure and is not passed on, so take never sizes an
        // array from a runaway count.
        if (!h.expect(q->count <= kMostEvents, what, std::to_string(q->count) + " events pending",
                      "a count of at most " + std::to_string(kMostEvents)))
            return false;
        pending = q->count;
        return true;
    }

    // Takes at most `room` events into a guarded array; returns how many.
    std::uint32_t take(const std::string& after, std::uint32_t room, std::vector<Event>& got) {
        // q.count goes in as the array's capacity and comes back as the number the plugin wrote.
        const std::size_t bytes = sizeof(ffgl::ParameterEventStruct) * room;
        std::vector<std::uint8_t> array(bytes + kGuardBytes, kGuard);
        ffgl::ParameterEventsQuery q{room, reinterpret_cast<ffgl::ParameterEventStruct*>(array.data())};
        const std::string what = "parameter events (code 46) into the host's array of " + std::to_string(room) +
                                 " after " + after;
        const ffgl::FFMixed answer = h.callPointer(what, ffgl::kGetParameterEvents, &q, instance);
        if (!h.expect(answer.UIntValue == ffgl::kSuccess, what, describeAnswer(answer), "0 (success)")) return 0;
        const std::size_t past = untouchedFrom(array.data(), bytes, array.size(), kGuard);
        h.expect(past == 0, what, "wrote " + std::to_string(past) + " byte(s) past the host's array of " +
                                      std::to_string(room) + " events",
                 "at most the array's " + std::to_string(bytes) + " bytes written");
        h.expect(q.count <= room, what, std::to_string(q.count) + " events written",
                 "at most the " + std::to_string(room) + " the array holds");
        // Events written past the array still reach the guard bytes: read
        // as many as landed in the buffer, so that none is taken for lost.
        const std::uint32_t landed = std::min<std::uint32_t>(q.count, static_cast<std::uint32_t>(array.size() / sizeof(ffgl::ParameterEventStruct)));
        for (std::uint32_t i = 0; i < landed; ++i) {
            ffgl::ParameterEventStruct e;
            // Copied byte by byte out of the byte array rather than read through a cast pointer.
            std::memcpy(&e, array.data() + i * sizeof(e), sizeof(e));
            got.push_back({e.parameterNumber, e.eventFlags});
        }
        // The plugin's count, not the number landed, so query can see an over-report.
        return q.count;
    }

    // Each event names a parameter that exists, with known flags (failures);
    // a value-changed event comes with a change of value, an elements event
    // with an option list (warnings: a host reloads what did not change).
    void judge(const std::string& after, const std::vector<Event>& events) {
        const auto& list = params();
        std::vector<std::string> now;
        // Every value is read once before any event is looked at, so all events of this query are
        // weighed against the same reading.
        for (const fxhost::ParameterInfo& p : list) now.push_back(read(p));
        for (const Event& e : events) {
            const std::string what = "parameter events (code 46) after " + after;
            const std::string event = "an event for parameter " + std::to_string(e.parameter) + " with flags " + flagsText(e.flags);
            // An event for a parameter that does not exist is a failure and is skipped, since
            // list[e.parameter] would be out of range.
            if (!h.expect(e.parameter < list.size(), what, event + ", a parameter that does not exist",
                          list.empty() ? std::string("no events: the plugin has no parameters")
                                       : "events for parameters 0 to " + std::to_string(list.size() - 1)))
                continue;
            const fxhost::ParameterInfo& p = list[e.parameter];
            // Unknown bits are a failure, but the event's known flags are still judged.
            h.expect((e.flags & ~std::uint64_t{0xF}) == 0, what, event + " (" + label(p) + "), unknown flag bits",
                     "only the flags 0x1, 0x2, 0x4 and 0x8");
            if (e.flags & ffgl::kEventValue) {
                // Compared as strings against known, the reading of the previous query, whoever
                // changed the value.
                if (now[e.parameter] == known[e.parameter])
                    h.journal().warn(what, "a value-changed event (flag 0x4) for " + label(p) + " whose value is still " +
                                               shown(now[e.parameter]) + " as at the previous events query",
                                     "a value-changed event only when the value changed (the host reads it again for nothing)");
                else
                    h.journal().pass();
            }
            if (e.flags & ffgl::kEventElements) {
                if (!p.isOption())
                    h.journal().warn(what, "an option-elements event (flag 0x8) for " + label(p) + ", a " +
                                               fxhost::parameterTypeName(p.type) + " parameter",
                                     "option-elements events only for option parameters");
                else
                    h.journal().pass();
            }
        }
        // lastValues becomes the new reading even when no events came.
        lastValues = now;
    }

public:
    // After judge(): the values read at this query.
    std::vector<std::string> lastValues;

private:
    Harness& h;
    bool checking;
    void* instance = nullptr;
    std::unique_ptr<fxhost::InputTexture> input;
    std::unique_ptr<fxhost::OutputTarget> output;
    bool answersEvents = false;
    bool triedShortArray = false;
};

// True when any event names the parameter with any bit of flag set; every event in the list is
// looked at, so duplicates do no harm.
bool hasFlag(const std::vector<Event>& events, std::uint32_t parameter, std::uint64_t flag) {
    for (const Event& e : events)
        if (e.parameter == parameter && (e.flags & flag)) return true;
    return false;
}

// ---- parameter events (46) ----

void runEvents(Harness& h) {
    // Checking mode: every query recounts and judges its events.
    Driver d(h, true);
    if (!d.start()) return;
    // This first query decides speaksEvents and judges the events raised up to the first frame
    // against the values start read.
    d.query("the first frame");
    if (!d.speaksEvents()) {
        h.journal().note("events-none", "the plugin answers fail: it raises no events");
        d.finish();
        return;
    }
    // known takes the values judge just read, so the first step is weighed against them.
    d.known = d.lastValues;
    d.drive([&](const std::string& step, const fxhost::ParameterInfo& set) {
        const std::vector<Event> events = d.query(step);
        // A value the plugin changed by itself (an option moved by an event
        // press, say) is announced, or the host goes on showing the old one.
        if (set.isEvent()) {
            for (const fxhost::ParameterInfo& p : d.params()) {
                // Only after event presses and releases, and only option parameters other than the
                // one the host set.
                if (!p.isOption() || p.index == set.index) continue;
                // known holds the values before this step's query, lastValues those judge read at
                // it.
                const std::string& before = d.known[p.index];
                const std::string& now = d.lastValues[p.index];
                if (before == now) continue;
                if (hasFlag(events, p.index, ffgl::kEventValue))
                    h.journal().pass();
                else
                    h.journal().warn("get parameter (code 9) of option parameter \"" + p.name + "\" after " + step,
                                     "changed by the plugin from " + before + " to " + now +
                                         " with no value-changed event (flag 0x4) on the events query after the frame",
                                     "a value-changed event for it (the host would show the old value)");
            }
        }
        // known advances each step, so a change is weighed once.
        d.known = d.lastValues;
    });
    d.finish();
}

// ---- display names (51) ----

struct NameAnswer {
    // answered is true only for success; text and past are filled either way.
    bool answered = false;
    std::string text;       // the bytes written, up to the first zero
    std::size_t past = 0;   // bytes written past maxToWrite
};

NameAnswer askName(Harness& h, void* instance, const fxhost::ParameterInfo& p, std::uint32_t maxToWrite,
                   const std::string& what) {
    // Zeros (as hosts clear their buffer) up to maxToWrite, guard bytes past it.
    std::vector<char> buffer(maxToWrite + kGuardBytes, static_cast<char>(kGuard));
    // Zeros up to maxToWrite mean a name written without a terminator still ends there when read
    // back.
    std::fill(buffer.begin(), buffer.begin() + maxToWrite, '\0');
    ffgl::GetStringStructTagged q{p.index, {buffer.data(), maxToWrite}};
    const ffgl::FFMixed answer = h.callPointer(what, ffgl::kGetParameterDisplayName, &q, instance);
    NameAnswer a;
    a.answered = answer.UIntValue == ffgl::kSuccess;
    // Up to the first zero, at most maxToWrite bytes. Example: maxToWrite 4 and the name Gain
    // written without a zero gives Gain.
    a.text.assign(buffer.data(), strnlen(buffer.data(), maxToWrite));
    a.past = untouchedFrom(reinterpret_cast<const std::uint8_t*>(buffer.data()), maxToWrite, buffer.size(), kGuard);
    return a;
}

void runDisplayNames(Harness& h) {
    // Collecting mode: query neither recounts nor judges, and refreshes no values.
    Driver d(h, false);
    if (!d.start()) return;
    const auto& list = d.params();
    constexpr std::uint32_t kRoom = 256;
    const auto full = [&](const fxhost::ParameterInfo& p, const std::string& when) {
        return askName(h, d.live(), p, kRoom, "parameter display name (code 51) of " + label(p) + when +
                                                  " with maxToWrite " + std::to_string(kRoom));
    };
    std::vector<NameAnswer> first;
    bool anyAnswered = false;
    for (const fxhost::ParameterInfo& p : list) {
        // The names are asked before the first query, so initial holds every event pending since
        // instantiation, display-name events included.
        first.push_back(full(p, ""));
        anyAnswered = anyAnswered || first.back().answered;
    }
    const std::vector<Event> initial = d.query("instantiation");
    // With no parameter answering, code 51 is taken as unspoken and no per-parameter check runs;
    // an empty parameter list also ends here.
    if (!anyAnswered) {
        h.journal().note("display-names-none", "the plugin answers fail: its display names are its parameter names");
        d.finish();
        return;
    }
    std::vector<std::string> names;
    for (const fxhost::ParameterInfo& p : list) {
        const NameAnswer& a = first[p.index];
        const std::string what = "parameter display name (code 51) of " + label(p) + " with maxToWrite " + std::to_string(kRoom);
        // Every parameter gets an entry, failed or not, so names is indexed like first.
        names.push_back(a.text);
        h.expect(a.past == 0, what, "wrote " + std::to_string(a.past) + " byte(s) past maxToWrite", "at most maxToWrite bytes written");
        if (!h.expect(a.answered, what, "0xFFFFFFFF (fail) for a parameter that exists",
                      "0 (success), as it answers for other parameters"))
            continue;
        std::string why;
        h.expect(cleanUtf8(a.text, why), what, shown(a.text) + ", with " + why, "UTF-8 text without control characters");
        // The parameter's name (hosts read that at most 16 characters long),
        // unless the plugin says it renamed it.
        const bool same = a.text == p.name || (p.name.size() >= 16 && a.text.compare(0, p.name.size(), p.name) == 0);
        if (same || hasFlag(initial, p.index, ffgl::kEventDisplayName))
            h.journal().pass();
        else
            h.journal().warn(what, shown(a.text) + ", not the parameter's name \"" + p.name +
                                       "\", with no display-name event (flag 0x2) on the events query after instantiation",
                             "the parameter's name, or a display-name event for the new one");
        const std::size_t length = a.text.size();
        if (length == 0) continue;
        // Exactly as long as the name, then shorter: nothing past maxToWrite.
        std::vector<std::uint32_t> rooms = {static_cast<std::uint32_t>(length)};
        if (length > 3) rooms.push_back(3);
        // Example: the name Gain gives rooms 4 then 3, with Gain and Gai expected and nothing past
        // the room.
        for (const std::uint32_t room : rooms) {
            const std::string ask = "parameter display name (code 51) of " + label(p) + " with maxToWrite " +
                                    std::to_string(room) + (room == length ? " (the name's length)" : "");
            const NameAnswer b = askName(h, d.live(), p, room, ask);
            h.expect(b.past == 0, ask, "wrote " + std::to_string(b.past) + " byte(s) past the " + std::to_string(room) + " allowed",
                     "at most maxToWrite bytes written (the name cut there)");
            h.expect(b.answered && b.text == a.text.substr(0, room), ask,
                     b.answered ? shown(b.text) : describeAnswer(ffgl::mixedUInt(ffgl::kFail)),
                     "0 (success) and the first " + std::to_string(room) + " bytes of " + shown(a.text));
        }
    }
    // A name that changes while the plugin runs is announced on the next
    // events query, or the host goes on showing the old one.
    d.drive([&](const std::string& step, const fxhost::ParameterInfo&) {
        // Without code 46 the plugin raises no events, so the list is empty and any name change
        // below is warned of.
        const std::vector<Event> events = d.query(step);
        for (const fxhost::ParameterInfo& p : list) {
            const NameAnswer a = full(p, " after " + step);
            h.expect(a.past == 0, "parameter display name (code 51) of " + label(p) + " after " + step,
                     "wrote " + std::to_string(a.past) + " byte(s) past maxToWrite", "at most maxToWrite bytes written");
            // Failed asks and unchanged names are skipped; a changed name replaces the stored one,
            // so each change is weighed once.
            if (!a.answered || a.text == names[p.index]) continue;
            if (hasFlag(events, p.index, ffgl::kEventDisplayName))
                h.journal().pass();
            else
                h.journal().warn("parameter display name (code 51) of " + label(p) + " after " + step,
                                 shown(a.text) + ", changed from " + shown(names[p.index]) +
                                     " with no display-name event (flag 0x2) on the events query after the frame",
                                 "a display-name event for it (the host would go on showing the old name)");
            names[p.index] = a.text;
        }
    });
    d.finish();
}

}  // namespace

// An unknown group name runs nothing and returns false; a known one runs its group and returns
// true.
bool runProtocolGroup(Harness& h, const std::string& group) {
    if (group == "thumbnail") runThumbnail(h);
    else if (group == "display-names") runDisplayNames(h);
    else if (group == "events") runEvents(h);
    else return false;
    return true;
}

}  // namespace ffglcheck
