/*
 * Turns one decoded OSC message into a command on one of the plugin's parameters without touching
 * the plugin: the address picks the parameter, the single argument is checked against its kind and
 * range, and each reason to refuse comes back as an OscCommand with a fault class and a one-line
 * reason. Names are matched through comparable, which decodes %XX, reads "_" as a space and
 * ignores case, applied to both the address and every parameter name. oscName goes the other way,
 * from a parameter name to an address part.
 */
#include "tools/live/osc_address.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace live {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "%20" and "_" to spaces, "%26" to "&", lower case: the form names are
// compared in.
std::string comparable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" is decoded only when two hex digits follow it; otherwise it stays a plain "%".
        // "Flame%20Height" and "flame_height" both become "flame height".
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // Underscores turn into spaces after decoding, so "%5F" also counts as a space.
    for (char& c : out)
        if (c == '_') c = ' ';
    return lower(out);
}

// The OSC numeric tags: 32-bit float, double, 32-bit integer and 64-bit integer.
bool numeric(char type) { return type == 'f' || type == 'd' || type == 'i' || type == 'h'; }

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// The kind stays at its default, Refused.
OscCommand refuse(std::string fault, std::string reason) {
    OscCommand c;
    c.fault = std::move(fault);
    c.reason = std::move(reason);
    return c;
}

}  // namespace

// Only spaces become "_"; everything else passes through in lower case, and comparable reads the
// result back as the same name.
std::string oscName(const std::string& parameterName) {
    std::string out = lower(parameterName);
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

OscCommand interpretOsc(const OscMessage& message, const std::vector<fxhost::ParameterInfo>& parameters) {
    if (!message.malformed.empty()) return refuse("not OSC", "not an OSC message: " + message.malformed);
    const std::string& address = message.address;
    const std::string prefix = kOscPrefix;
    // kOscPrefix with nothing after it is refused too.
    if (address.compare(0, prefix.size(), prefix) != 0 || address.size() == prefix.size())
        return refuse("unknown address", "unknown address " + address + " (the addresses are /caldrift/<parameter> and /caldrift/norm/<parameter>)");
    std::string name = address.substr(prefix.size());
    bool normalised = false;
    // The "norm/" part is found without regard to case and cut off before the name is looked up.
    if (lower(name).rfind("norm/", 0) == 0) {
        normalised = true;
        name = name.substr(5);
    }
    const std::string wanted = comparable(name);
    // When several parameters compare equal, the last one in the list wins; position stays at
    // size() when none does.
    std::size_t position = parameters.size();
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (comparable(parameters[i].name) == wanted) position = i;
    if (position == parameters.size()) return refuse("unknown address", "unknown address " + address + ": no parameter of that name");
    const fxhost::ParameterInfo& p = parameters[position];
    OscCommand command;
    command.position = position;
    // An event is pressed whatever arguments come with it, which is why this check comes before
    // the argument count.
    if (p.isEvent()) {
        command.kind = OscCommand::Kind::Press;
        return command;
    }
    if (message.arguments.size() != 1)
        return refuse("wrong type", address + ": expected one value, found " + std::to_string(message.arguments.size()));
    const OscArgument& a = message.arguments[0];
    const std::string typeName = std::string("'") + (a.type ? a.type : '?') + "'";
    if (p.isText()) {
        if (a.type != 's' && a.type != 'S') return refuse("wrong type", address + ": expected a text, found type " + typeName);
        command.kind = OscCommand::Kind::SetText;
        command.text = a.text;
        return command;
    }
    // low and high are ordered, so a parameter whose minimum exceeds its maximum is still checked
    // and scaled across its real span.
    const double low = std::min(p.minimum, p.maximum), high = std::max(p.minimum, p.maximum);
    command.kind = OscCommand::Kind::Set;
    // An option list also takes an option's text, matched ignoring case but with no %XX or "_"
    // decoding, and sets that option's stored value, or its index when the plugin gave no values.
    if (p.isOption() && (a.type == 's' || a.type == 'S')) {
        for (std::size_t e = 0; e < p.options.size(); ++e) {
            if (lower(p.options[e]) == lower(a.text)) {
                command.value = e < p.optionValues.size() ? p.optionValues[e] : static_cast<float>(e);
                return command;
            }
        }
        return refuse("out of range", address + ": \"" + p.name + "\" has no option \"" + a.text + "\"");
    }
    double value = 0.0;
    if (numeric(a.type)) {
        value = a.number;
    } else if ((a.type == 'T' || a.type == 'F') && p.type == ffgl::kTypeBoolean) {
        value = a.type == 'T' ? 1.0 : 0.0;
    } else {
        return refuse("wrong type", address + ": expected a number" + std::string(p.isOption() ? " or an option text" : "") +
                      ", found type " + typeName);
    }
    if (std::isnan(value)) return refuse("NaN", address + ": the value is NaN");
    // A normalised value maps 0 to low and 1 to high, then options, integers and on/offs are
    // rounded to whole steps: on a 0 to 10 integer, 0.25 gives 2.5, rounded to 3.
    if (normalised) {
        if (!(value >= 0.0 && value <= 1.0)) return refuse("out of range", address + ": " + number(value) + " is outside 0 to 1");
        value = low + value * (high - low);
        if (p.isOption() || p.type == ffgl::kTypeInteger || p.type == ffgl::kTypeBoolean) value = std::round(value);
    } else if (!(static_cast<float>(value) >= low && static_cast<float>(value) <= high)) {
        // Compared as the float the plugin keeps: 0.2 sent as a double is the
        // minimum 0.2 (0.200000003 as a float), not below it.
        return refuse("out of range", address + ": " + number(value) + " is outside " + number(low) + " to " + number(high));
    }
    // An option's number must be a whole index into options, within 1e-6; on a 0 to 2 range, norm
    // 0.5 gives 1, the second option. The index is then swapped for that option's stored value
    // when there is one.
    if (p.isOption()) {
        const std::size_t e = static_cast<std::size_t>(std::lround(value));
        if (std::fabs(value - std::round(value)) > 1e-6 || e >= p.options.size())
            return refuse("out of range", address + ": " + number(value) + " is not an option's index (0 to " +
                          std::to_string(p.options.size() - 1) + ")");
        value = e < p.optionValues.size() ? p.optionValues[e] : static_cast<double>(e);
    }
    command.value = static_cast<float>(value);
    return command;
}

}  // namespace live
