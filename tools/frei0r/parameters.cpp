/*
 * Turns the plugin's parameter list into frei0r parameters and holds one instance's values.
 * describe gives each plugin parameter one of five kinds (text, option, event, toggle, range) and
 * a frei0r type. Values keeps the plugin-side value of each parameter and converts it to and from
 * what the host sets and reads: frei0r numbers in 0..1, or text for strings and options. setNumber
 * latches button presses, and takePress hands each one out once.
 */
#include "tools/frei0r/parameters.h"

extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

namespace frei0r {

// Gives the shortest decimal that reads back as the same float, trying 1 to 9 significant digits:
// 0.1f gives "0.1" at one digit, and 1.5f gives "1.5" at two.
std::string numberText(float value) {
    for (int digits = 1; digits <= 9; ++digits) {
        std::ostringstream text;
        // The classic locale keeps the text free of the process locale, so the decimal point is
        // always a dot.
        text.imbue(std::locale::classic());
        text.precision(digits);
        text << value;
        float back = 0.0f;
        if (fxhost::parseNumber(text.str(), back) && back == value) return text.str();
    }
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(value));
    return buffer;
}

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::vector<Parameter> describe(const std::vector<fxhost::ParameterInfo>& plugin) {
    std::vector<Parameter> list;
    for (const fxhost::ParameterInfo& p : plugin) {
        Parameter out;
        out.index = p.index;
        out.name = p.name;
        out.minimum = p.minimum;
        out.maximum = p.maximum;
        out.defaultValue = p.defaultValue;
        out.defaultText = p.defaultText;
        out.options = p.options;
        out.optionValues = p.optionValues;
        // A group such as "Fire" prefixes the explanation as "Fire: ".
        const std::string group = p.group.empty() ? std::string() : p.group + ": ";
        if (p.isText()) {
            out.kind = Kind::Text;
            out.frei0rType = F0R_PARAM_STRING;
            out.explanation = group + "text";
        } else if (p.isOption() && !p.options.empty()) {
            out.kind = Kind::Option;
            out.frei0rType = F0R_PARAM_STRING;
            std::string names, def;
            for (std::size_t e = 0; e < p.options.size(); ++e) {
                names += (e ? ", " : "") + p.options[e];
                // The default's name is the option whose value equals defaultValue exactly; when
                // none does, the explanation ends in an empty default.
                if (p.optionValues[e] == p.defaultValue) def = p.options[e];
            }
            out.explanation = group + "one of " + names + " (or its number from 0); default " + def;
        } else if (p.isEvent()) {
            out.kind = Kind::Event;
            out.frei0rType = F0R_PARAM_BOOL;
            out.explanation = group + "a button: pressed when it turns on";
        } else if (p.type == ffgl::kTypeBoolean) {
            out.kind = Kind::Toggle;
            out.frei0rType = F0R_PARAM_BOOL;
            out.explanation = group + std::string("on or off; default ") + (p.defaultValue >= 0.5f ? "on" : "off");
        } else {
            out.kind = Kind::Range;
            out.frei0rType = F0R_PARAM_DOUBLE;
            // Example: minimum 0, maximum 10 and default 2.5 give "0 to 10 (0 gives 0, 1 gives
            // 10); default 2.5".
            out.explanation = group + numberText(p.minimum) + " to " + numberText(p.maximum) + " (0 gives " +
                              numberText(p.minimum) + ", 1 gives " + numberText(p.maximum) + "); default " +
                              numberText(p.defaultValue);
        }
        list.push_back(std::move(out));
    }
    return list;
}

// Each parameter starts at the plugin's defaults. Events start at 0 with no press pending.
Values::Values(const std::vector<Parameter>& parameters)
    : list(parameters), own(parameters.size()), texts(parameters.size()), shown(parameters.size()), held(parameters.size()),
      pressed(parameters.size()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        own[i] = list[i].defaultValue;
        texts[i] = list[i].defaultText;
        if (list[i].kind == Kind::Event) own[i] = 0.0f;
    }
}

// Host numbers are clamped to 0..1 and mapped by kind. Non-finite input keeps the old value and
// explains why in note.
void Values::setNumber(std::size_t i, double value, std::string& note) {
    note.clear();
    const Parameter& p = list[i];
    if (!std::isfinite(value)) {
        note = "'" + p.name + "' cannot take " + std::string(std::isnan(value) ? "NaN" : "an infinite value") +
               "; it keeps " + text(i);
        return;
    }
    const double x = std::clamp(value, 0.0, 1.0);
    switch (p.kind) {
    // Linear from minimum to maximum: minimum 2, maximum 6 and 0.25 give 3.
    case Kind::Range: own[i] = static_cast<float>(p.minimum + x * (static_cast<double>(p.maximum) - p.minimum)); break;
    case Kind::Toggle: own[i] = x >= 0.5 ? 1.0f : 0.0f; break;
    case Kind::Event: {
        const bool on = x >= 0.5;
        // A press is latched only on an off-to-on change; staying on across frames does not repeat
        // it.
        if (on && !held[i]) pressed[i] = true;
        held[i] = on;
        break;
    }
    case Kind::Option: {
        // A host that only knows doubles: 0..1 across the list.
        const std::size_t n = p.options.size();
        // Rounds to the nearest entry. With 3 options, 0.3 gives 0.3*2+0.5 = 1.1, entry 1, and 0.8
        // gives 2.1, entry 2. describe makes Option only for non-empty lists, so n-1 cannot wrap.
        const std::size_t e = std::min(n - 1, static_cast<std::size_t>(x * static_cast<double>(n - 1) + 0.5));
        own[i] = p.optionValues[e];
        break;
    }
    case Kind::Text: note = "'" + p.name + "' takes text, not a number"; break;
    }
}

// Text is stored as given. An option is matched by its exact name, then ignoring case, then as an
// index rounded and clamped: with 3 options, "1.4" picks entry 1 and "7" picks entry 2.
void Values::setText(std::size_t i, const std::string& value, std::string& note) {
    note.clear();
    const Parameter& p = list[i];
    if (p.kind == Kind::Text) {
        texts[i] = value;
        return;
    }
    if (p.kind != Kind::Option) {
        note = "'" + p.name + "' takes a number, not '" + value + "'; it keeps " + text(i);
        return;
    }
    for (std::size_t e = 0; e < p.options.size(); ++e)
        if (p.options[e] == value) {
            own[i] = p.optionValues[e];
            return;
        }
    const std::string wanted = lower(value);
    for (std::size_t e = 0; e < p.options.size(); ++e)
        if (lower(p.options[e]) == wanted) {
            own[i] = p.optionValues[e];
            return;
        }
    double number = 0.0;
    if (fxhost::parseNumber(value, number) && std::isfinite(number)) {
        const double last = static_cast<double>(p.options.size() - 1);
        own[i] = p.optionValues[static_cast<std::size_t>(std::clamp(std::floor(number + 0.5), 0.0, last))];
        return;
    }
    std::string names;
    for (std::size_t e = 0; e < p.options.size(); ++e) names += (e ? "\", \"" : "\"") + p.options[e];
    note = "'" + p.name + "' has no option '" + value + "'; it keeps \"" + text(i) + "\" (options: " + names + "\")";
}

// The inverse of setNumber. A range maps back into 0..1, and a span of zero or less gives 0. An
// option gives its index over n-1; it gives 0 when there is only one option or when the value is
// not in the list.
double Values::number(std::size_t i) const {
    const Parameter& p = list[i];
    switch (p.kind) {
    case Kind::Range: {
        const double span = static_cast<double>(p.maximum) - p.minimum;
        return span > 0.0 ? (static_cast<double>(own[i]) - p.minimum) / span : 0.0;
    }
    case Kind::Toggle: return own[i] >= 0.5f ? 1.0 : 0.0;
    // An event reports whether it is held, not whether a press is pending.
    case Kind::Event: return held[i] ? 1.0 : 0.0;
    case Kind::Option: {
        const std::size_t n = p.options.size();
        for (std::size_t e = 0; e < n; ++e)
            if (p.optionValues[e] == own[i]) return n > 1 ? static_cast<double>(e) / static_cast<double>(n - 1) : 0.0;
        return 0.0;
    }
    case Kind::Text: return 0.0;
    }
    return 0.0;
}

const std::string& Values::text(std::size_t i) const {
    const Parameter& p = list[i];
    if (p.kind == Kind::Option) {
        for (std::size_t e = 0; e < p.options.size(); ++e)
            if (p.optionValues[e] == own[i]) return p.options[e];
        // A value not among the options shows as the first option's name.
        return p.options.front();
    }
    if (p.kind == Kind::Text) return texts[i];
    // Numbers as text, for messages.
    shown[i] = numberText(own[i]);
    return shown[i];
}

// Returns a latched press once and clears it, so each off-to-on change reaches the plugin as one
// press.
bool Values::takePress(std::size_t i) {
    const bool fired = pressed[i];
    pressed[i] = false;
    return fired;
}

}  // namespace frei0r
