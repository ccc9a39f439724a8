// Description: the information records, capabilities and every parameter,
// read the way hosts read them, with guard bytes around every record the
// plugin may write into; the same answers twice, and around instantiation.
#include <cmath>
#include <cstring>
#include <sstream>

#include "tools/check/harness.h"

namespace ffglcheck {

namespace {

// Filler value for the bytes placed after each record handed to the plugin; any of these bytes
// found changed afterwards was written by the plugin.
constexpr std::uint8_t kGuard = 0xCD;
// Guard bytes appended after a record. A write running up to this many bytes past the record is
// seen; one landing farther away is not.
constexpr std::size_t kGuardBytes = 32;

// Printable ASCII only, space through tilde. A tab, a zero byte or any byte with the high bit set
// counts as unprintable.
bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

// The text a pointer names, if it ends within `limit` bytes.
bool boundedText(const char* text, std::size_t limit, std::string& out) {
    // out is cleared first, so a null pointer leaves it empty. When no terminator appears within
    // limit, out keeps the first limit bytes and the result is false. Example: "ab" with limit 2
    // returns false with out "ab"; with limit 3 the terminator is met at index 2 and it returns
    // true.
    out.clear();
    if (!text) return false;
    for (std::size_t i = 0; i < limit; ++i) {
        if (text[i] == '\0') return true;
        out += text[i];
    }
    return false;
}

std::string paramLabel(std::uint32_t index, const std::string& name) {
    // Example: index 3 and name "Speed" give parameter 3 "Speed"; an empty name gives just
    // parameter 3, so an unnamed parameter still gets a usable label.
    return "parameter " + std::to_string(index) + (name.empty() ? "" : " \"" + name + "\"");
}

// Every answer of the description, as text, so that two readings compare.
std::string readAnswers(Harness& h, void* instance) {
    const fxhost::PluginLibrary& lib = h.library();
    std::ostringstream out;
    // Every coded query goes through this one lambda with the same instance argument, so two
    // readings make the same calls in the same order and their texts line up.
    const auto mixed = [&](std::uint32_t code, ffgl::FFMixed in) { return lib.call(code, in, instance); };
    const std::uint32_t count = mixed(ffgl::kGetNumParameters, ffgl::mixedUInt(0)).UIntValue;
    out << "count=" << count << '\n';
    // The four capability numbers are asked in a fixed order, so they land on the same lines in
    // every reading.
    for (std::uint32_t cap : {5u, 10u, 11u, 16u})
        out << "capability " << cap << "=" << mixed(ffgl::kGetPluginCaps, ffgl::mixedUInt(cap)).UIntValue << '\n';
    // At most 1024 parameters are read, the same bound runDescription demands of the count before
    // any reading is made.
    for (std::uint32_t i = 0; i < count && i < 1024; ++i) {
        std::string text;
        // The result of boundedText is ignored here. A null or unterminated name still yields some
        // text, empty or cut at 256 bytes, and that is enough for comparing two readings.
        boundedText(static_cast<const char*>(mixed(ffgl::kGetParameterName, ffgl::mixedUInt(i)).PointerValue), 256, text);
        const std::uint32_t type = mixed(ffgl::kGetParameterType, ffgl::mixedUInt(i)).UIntValue;
        out << "parameter " << i << " name=\"" << text << "\" type=" << type;
        const ffgl::FFMixed def = mixed(ffgl::kGetParameterDefault, ffgl::mixedUInt(i));
        // A text parameter's default comes back as a pointer; any other type's default is a float
        // carried in the integer bits. The default is therefore decoded by type.
        if (ffgl::isTextType(type)) {
            boundedText(static_cast<const char*>(def.PointerValue), 4096, text);
            out << " default=\"" << text << "\"";
        } else {
            out << " default=" << floatText(ffgl::bitsFloat(def.UIntValue));
        }
        ffgl::GetRangeStruct range{i, {0.0f, 0.0f}};
        // The range appears only when the call succeeds, so a plugin that fails it in both
        // readings still compares equal.
        if (lib.callPointer(ffgl::kGetRange, &range).UIntValue == ffgl::kSuccess)
            out << " range=[" << floatText(range.range.min) << ", " << floatText(range.range.max) << "]";
        const std::uint32_t elements = mixed(ffgl::kGetNumParameterElements, ffgl::mixedUInt(i)).UIntValue;
        out << " elements=" << elements;
        // The type test sits in the loop condition, so only option parameters list their elements,
        // at most 256 of them, each as [name=value].
        for (std::uint32_t e = 0; type == ffgl::kTypeOption && e < elements && e < 256; ++e) {
            ffgl::GetParameterElementStruct q{i, e};
            boundedText(static_cast<const char*>(lib.callPointer(ffgl::kGetParameterElementName, &q).PointerValue), 256, text);
            out << " [" << text << "="
                << floatText(ffgl::bitsFloat(lib.callPointer(ffgl::kGetParameterElementValue, &q).UIntValue)) << "]";
        }
        // The buffer is zero-filled, has 257 bytes and offers 256 of them, so its last byte stays
        // zero and the group prints as a terminated string whatever the plugin writes within its
        // room.
        char group[257] = {};
        ffgl::GetStringStructTagged g{i, {group, 256}};
        if (lib.callPointer(ffgl::kGetParameterGroup, &g).UIntValue == ffgl::kSuccess) out << " group=\"" << group << "\"";
        out << '\n';
    }
    return out.str();
}

void compareAnswers(Harness& h, const std::string& first, const std::string& again, const std::string& when) {
    // Equal readings give one pass. Otherwise both texts are walked line by line, and a single
    // failure is reported for the first line that differs or that only one reading has.
    if (first == again) {
        h.journal().pass();
        return;
    }
    std::istringstream a(first), b(again);
    std::string la, lb;
    while (true) {
        const bool ga = static_cast<bool>(std::getline(a, la));
        const bool gb = static_cast<bool>(std::getline(b, lb));
        if (!ga && !gb) break;
        // Example: if the later reading lacks the first reading's last line, the answer shown is
        // "nothing" against that line as first answered. An extra later line is shown against
        // "nothing more".
        if (la != lb || ga != gb) {
            h.journal().fail("description asked again " + when, gb ? lb : "nothing",
                             ga ? la + " as first answered" : "nothing more");
            return;
        }
    }
}

void checkInfo(Harness& h) {
    const auto* info = static_cast<const ffgl::PluginInfoStruct*>(h.callUInt("get info (code 0)", ffgl::kGetInfo, 0).PointerValue);
    // The record is read in place through the returned pointer. A null pointer returns before the
    // extended info and the capabilities are asked, since the plugin type from this record is
    // needed below.
    if (!h.expect(info != nullptr, "get info (code 0)", "a null pointer", "the plugin-information record"))
        return;
    // Only the major version is judged; the minor version appears only in the message.
    h.expect(info->APIMajorVersion == 2, "get info (code 0)",
             "API version " + std::to_string(info->APIMajorVersion) + "." + std::to_string(info->APIMinorVersion),
             "API version 2.x");
    bool idOk = true;
    // All four identifier bytes must be printable, so a zero byte anywhere in the identifier fails
    // too.
    for (char c : info->PluginUniqueID) idOk = idOk && printable(c);
    h.expect(idOk, "get info (code 0)", "unique id \"" + std::string(info->PluginUniqueID, 4) + "\" with unprintable characters",
             "four printable characters");
    h.expect(info->PluginType <= 2, "get info (code 0)", "plugin type " + std::to_string(info->PluginType),
             "0 (effect), 1 (source) or 2 (mixer)");
    // The name field: printable characters, then only zeros.
    bool nameOk = printable(info->PluginName[0]);
    // nameOk starts from the first character, so an empty name fails. After that, any unprintable
    // byte fails, and so does any nonzero byte after the first zero. Example: "Blur" padded with
    // zeros passes; "Bl", a zero, then "ur" fails on the 'u'.
    bool ended = false;
    for (char c : info->PluginName) {
        if (c == '\0') ended = true;
        else if (ended || !printable(c)) nameOk = false;
    }
    // strnlen bounds the quoted name at 16 bytes, because the field need not hold a terminator.
    h.expect(nameOk, "get info (code 0)", "name field \"" + std::string(info->PluginName, strnlen(info->PluginName, 16)) + "\" with unprintable characters or bytes after its end",
             "a printable name padded with zeros within its 16 characters");

    const auto* ext = static_cast<const ffgl::PluginExtendedInfoStruct*>(
        h.callUInt("get extended info (code 13)", ffgl::kGetExtendedInfo, 0).PointerValue);
    if (h.expect(ext != nullptr, "get extended info (code 13)", "a null pointer", "the extended-information record")) {
        std::string text;
        // Description and About may be null, and they are then not judged. Only a non-null text
        // must end within 64 KiB.
        if (ext->Description)
            h.expect(boundedText(ext->Description, 65536, text), "get extended info (code 13)",
                     "a description not terminated within 64 KiB", "a null-terminated description");
        if (ext->About)
            h.expect(boundedText(ext->About, 65536, text), "get extended info (code 13)",
                     "an about text not terminated within 64 KiB", "a null-terminated about text");
    }

    const auto cap = [&](std::uint32_t n) {
        return h.callUInt("capability " + std::to_string(n) + " (code 10)", ffgl::kGetPluginCaps, n).UIntValue;
    };
    const std::uint32_t time = cap(ffgl::kCapSetTime);
    h.expect(time <= 1, "capability 5 (code 10)", std::to_string(time), "0 or 1");
    const std::uint32_t minInputs = cap(ffgl::kCapMinimumInputs);
    const std::uint32_t maxInputs = cap(ffgl::kCapMaximumInputs);
    // A kFail answer to either capability fails, and so does a maximum above 64 inputs.
    h.expect(minInputs != ffgl::kFail && maxInputs != ffgl::kFail && minInputs <= maxInputs && maxInputs <= 64,
             "capabilities 10 and 11 (code 10)",
             "minimum inputs " + std::to_string(minInputs) + ", maximum " + std::to_string(maxInputs),
             "a minimum no larger than the maximum");
    // Only for plugin type 0, which the message calls an effect, is at least one input required.
    if (info->PluginType == 0)
        h.expect(maxInputs >= 1 && maxInputs != ffgl::kFail, "capability 11 (code 10)",
                 std::to_string(maxInputs), "at least 1 input for an effect");
    const std::uint32_t orientation = cap(ffgl::kCapTopLeftTextureOrientation);
    // A kFail answer is accepted here, since only answers other than kFail must be 0 or 1.
    h.expect(orientation <= 1 || orientation == ffgl::kFail, "capability 16 (code 10)", std::to_string(orientation), "0 or 1");
}

// Asks in order for the name, type and default, then the range, the option elements and the group.
// A text parameter returns right after its default.
void checkParameter(Harness& h, std::uint32_t i) {
    std::string name;
    const auto* namePtr = static_cast<const char*>(
        h.callUInt("parameter name (code 5) of parameter " + std::to_string(i), ffgl::kGetParameterName, i).PointerValue);
    const bool named = boundedText(namePtr, 256, name);
    const std::string label = paramLabel(i, name);
    // Both a null pointer and an empty or unterminated name fail; the message tells the null case
    // apart.
    h.expect(named && !name.empty(), "parameter name (code 5) of " + label,
             namePtr ? "a name not terminated within 256 bytes, or empty" : "a null pointer", "a null-terminated name");

    const std::uint32_t type = h.callUInt("parameter type (code 15) of " + label, ffgl::kGetParameterType, i).UIntValue;
    // Accepted types are 0 to 6, 10 to 14, 100 and 200 to 203. Any other type fails, but the
    // checks below still run with it.
    const bool knownType = type <= 6 || (type >= 10 && type <= 14) || type == 100 || (type >= 200 && type <= 203);
    h.expect(knownType, "parameter type (code 15) of " + label, std::to_string(type), "a known parameter type");

    const ffgl::FFMixed def = h.callUInt("parameter default (code 6) of " + label, ffgl::kGetParameterDefault, i);
    if (ffgl::isTextType(type)) {
        std::string text;
        // A text default must not be kFail, and its pointer must name a text ending within 64 KiB.
        h.expect(def.UIntValue != ffgl::kFail && boundedText(static_cast<const char*>(def.PointerValue), 65536, text),
                 "parameter default (code 6) of " + label, describeAnswer(def), "a null-terminated default text");
        return;
    }
    const float value = ffgl::bitsFloat(def.UIntValue);

    // The range record in a guarded buffer: only its two floats may change.
    alignas(8) std::uint8_t buffer[sizeof(ffgl::GetRangeStruct) + kGuardBytes];
    // The whole buffer is filled with the guard byte and only parameterNumber is set afterwards. A
    // changed parameterNumber, or any changed byte past the record, then shows a write outside min
    // and max.
    std::memset(buffer, kGuard, sizeof(buffer));
    auto* range = reinterpret_cast<ffgl::GetRangeStruct*>(buffer);
    range->parameterNumber = i;
    const ffgl::FFMixed answer = h.callPointer("parameter range (code 41) of " + label, ffgl::kGetRange, range);
    bool guardOk = range->parameterNumber == i;
    for (std::size_t b = sizeof(ffgl::GetRangeStruct); b < sizeof(buffer); ++b) guardOk = guardOk && buffer[b] == kGuard;
    h.expect(guardOk, "parameter range (code 41) of " + label, "bytes written outside the 12-byte range record",
             "only the record's minimum and maximum written");
    // If the range call fails, the default is judged against 0 to 1.
    float lo = 0.0f, hi = 1.0f;
    if (answer.UIntValue == ffgl::kSuccess) {
        lo = range->range.min;
        hi = range->range.max;
        // A NaN or an infinite bound fails. Equal bounds pass only for option, boolean and event
        // types: [0, 0] on a boolean passes, while [0.5, 0.5] on any other type fails.
        const bool ordered = std::isfinite(lo) && std::isfinite(hi) &&
                             (lo < hi || (lo == hi && (type == ffgl::kTypeOption || type == ffgl::kTypeBoolean || type == ffgl::kTypeEvent)));
        h.expect(ordered, "parameter range (code 41) of " + label,
                 "minimum " + floatText(lo) + ", maximum " + floatText(hi), "a finite minimum below the maximum");
    }
    // An option parameter's default is judged by its option values (below),
    // not by the range it may answer.
    const bool inside = std::isfinite(value) && value >= std::min(lo, hi) && value <= std::max(lo, hi);
    // Using min and max keeps a reversed range usable. Example: a reported range of [1, 0] has
    // already failed above, yet a default of 0.5 still counts as inside.
    if (type != ffgl::kTypeOption)
        h.expect(inside, "parameter default (code 6) of " + label, floatText(value),
                 "a value inside the range [" + floatText(lo) + ", " + floatText(hi) + "]");
    // Boolean and event defaults must be exactly 0 or 1; a value such as 0.5 fails even when it
    // lies inside the range.
    if (type == ffgl::kTypeBoolean || type == ffgl::kTypeEvent)
        h.expect(value == 0.0f || value == 1.0f, "parameter default (code 6) of " + label, floatText(value), "0 or 1");

    if (type == ffgl::kTypeOption) {
        const std::uint32_t count =
            h.callUInt("number of elements (code 31) of " + label, ffgl::kGetNumParameterElements, i).UIntValue;
        // The count must be between 1 and 4096 and not kFail. The element loop runs only when this
        // check passes, which keeps it bounded.
        if (h.expect(count != ffgl::kFail && count >= 1 && count <= 4096, "number of elements (code 31) of " + label,
                     std::to_string(count), "at least one option")) {
            bool defaultAmong = false;
            for (std::uint32_t e = 0; e < count; ++e) {
                // Each element gets a freshly guarded query record, so a write during one
                // element's queries is not hidden by the next element's setup.
                alignas(8) std::uint8_t q[sizeof(ffgl::GetParameterElementStruct) + kGuardBytes];
                std::memset(q, kGuard, sizeof(q));
                auto* query = reinterpret_cast<ffgl::GetParameterElementStruct*>(q);
                query->parameterNumber = i;
                query->elementNumber = e;
                const std::string what = "element " + std::to_string(e) + " of " + label;
                std::string text;
                const auto* p = static_cast<const char*>(
                    h.callPointer("element name (code 35) of " + what, ffgl::kGetParameterElementName, query).PointerValue);
                h.expect(boundedText(p, 256, text), "element name (code 35) of " + what,
                         p ? "a name not terminated within 256 bytes" : "a null pointer", "a null-terminated name");
                const float v = ffgl::bitsFloat(
                    h.callPointer("element value (code 36) of " + what, ffgl::kGetParameterElementValue, query).UIntValue);
                h.expect(std::isfinite(v), "element value (code 36) of " + what, floatText(v), "a finite value");
                // The tolerance of 1e-6 lets an option value of 0.25 match a default that decodes
                // to 0.25000001.
                if (std::fabs(v - value) <= 1e-6f) defaultAmong = true;
                bool untouched = query->parameterNumber == i && query->elementNumber == e;
                for (std::size_t b = sizeof(ffgl::GetParameterElementStruct); b < sizeof(q); ++b)
                    untouched = untouched && q[b] == kGuard;
                h.expect(untouched, "element queries (codes 35, 36) of " + what,
                         "the plugin wrote into or past the host's query record", "the record left as given");
            }
            // Reported once, after all elements have been asked, so a missing default gives a
            // single failure.
            h.expect(defaultAmong, "parameter default (code 6) of " + label, floatText(value),
                     "one of the option values");
        }
    }

    // The group, asked with room for exactly its length and for a short prefix.
    char full[257] = {};
    // The first request offers 256 bytes of room, enough to learn the group's full length.
    ffgl::GetStringStructTagged g{i, {full, 256}};
    if (h.callPointer("parameter group (code 50) of " + label, ffgl::kGetParameterGroup, &g).UIntValue == ffgl::kSuccess) {
        const std::size_t length = std::strlen(full);
        bool ok = true;
        for (std::size_t c = 0; c < length; ++c) ok = ok && printable(full[c]);
        h.expect(ok, "parameter group (code 50) of " + label, "unprintable characters", "a printable group name");
        // The group is asked again with exactly its length as room and with a room of 3. Example:
        // "Color", of length 5, is asked with 5 and with 3; "FX" is asked only with 2, since 3
        // exceeds its length; an empty group is not asked again.
        for (std::uint32_t room : {static_cast<std::uint32_t>(length), 3u}) {
            if (room == 0 || room > length) continue;
            std::vector<char> guarded(room + kGuardBytes, static_cast<char>(kGuard));
            ffgl::GetStringStructTagged q{i, {guarded.data(), room}};
            h.callPointer("parameter group (code 50) of " + label + " with maxToWrite " + std::to_string(room),
                          ffgl::kGetParameterGroup, &q);
            std::size_t past = 0;
            // past becomes the offset, plus one, of the farthest changed guard byte. Example: room
            // 3 with changes at buffer positions 3 and 4 gives past = 2.
            for (std::size_t b = room; b < guarded.size(); ++b)
                if (static_cast<std::uint8_t>(guarded[b]) != kGuard) past = b - room + 1;
            h.expect(past == 0, "parameter group (code 50) of " + label + " with maxToWrite " + std::to_string(room),
                     "wrote " + std::to_string(past) + " byte(s) past the " + std::to_string(room) + " allowed",
                     "at most maxToWrite bytes written");
        }
    }
}

}  // namespace

void runDescription(Harness& h) {
    // The info record and capabilities come first, then the count and each parameter. Then come
    // the repeated readings, first without an instance and then around one instance's life.
    checkInfo(h);
    const std::uint32_t count = h.callUInt("number of parameters (code 4)", ffgl::kGetNumParameters, 0).UIntValue;
    // A failed count, or one of 1024 or more, ends the whole group, which keeps every
    // per-parameter loop bounded.
    if (!h.expect(count != ffgl::kFail && count < 1024, "number of parameters (code 4)", describeAnswer(ffgl::mixedUInt(count)),
                  "a parameter count"))
        return;
    for (std::uint32_t i = 0; i < count; ++i) checkParameter(h, i);

    // This first reading is the reference for all three comparisons that follow.
    const std::string first = readAnswers(h, nullptr);
    compareAnswers(h, first, readAnswers(h, nullptr), "a second time");
    // The instance gets the configured width and height. A failure ends the group before any
    // display text is asked.
    void* instance = h.instantiate("instantiate GL (code 18)", h.options().width, h.options().height);
    if (!h.expect(instance != nullptr, "instantiate GL (code 18)", "0xFFFFFFFF (fail)", "a new instance"))
        return;
    compareAnswers(h, first, readAnswers(h, nullptr), "with an instance alive");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string what = "parameter display (code 7) of parameter " + std::to_string(i);
        const ffgl::FFMixed display = h.callUInt(what, ffgl::kGetParameterDisplay, i, instance);
        std::string text;
        // A kFail or null display answer is accepted; only a returned text must end within 4096
        // bytes.
        if (display.UIntValue != ffgl::kFail && display.PointerValue)
            h.expect(boundedText(static_cast<const char*>(display.PointerValue), 4096, text), what,
                     "a text not terminated within 4096 bytes", "a null-terminated display text");
    }
    // Deinstantiation comes before the last reading, so that reading checks the description once
    // no instance is left.
    h.deinstantiate("deinstantiate GL (code 19)", instance);
    compareAnswers(h, first, readAnswers(h, nullptr), "after deinstantiation");
}

}  // namespace ffglcheck
