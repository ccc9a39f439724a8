#pragma once
// How an FFGL plugin's parameters look through frei0r: ranges become
// doubles in frei0r's 0..1 (mapped linearly onto the parameter's own
// range), option lists become strings holding the option text, events
// become booleans pressed on a rising edge, text stays text.
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace frei0r {

enum class Kind { Range, Option, Event, Toggle, Text };

struct Parameter {
    std::uint32_t index = 0;     // the plugin's parameter number
    std::string name;
    Kind kind = Kind::Range;
    int frei0rType = 0;          // F0R_PARAM_*
    std::string explanation;     // range and default, or the options
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;   // in the parameter's own units
    std::string defaultText;
    std::vector<std::string> options;
    std::vector<float> optionValues;
};

std::vector<Parameter> describe(const std::vector<fxhost::ParameterInfo>& plugin);

// One instance's values, as the host sees them and as the plugin gets them.
class Values {
public:
    explicit Values(const std::vector<Parameter>& parameters);

    // A frei0r double or bool. Out of 0..1: clamped. Not a number: the old
    // value stays and `note` says so (empty otherwise).
    void setNumber(std::size_t i, double value, std::string& note);
    // A frei0r string: an option text (any case), or a number (the
    // option's position); an unknown text keeps the old value and `note`
    // says so. Text parameters take any text; numbers take none.
    void setText(std::size_t i, const std::string& text, std::string& note);

    double number(std::size_t i) const;       // frei0r 0..1, or 0/1 for bools
    const std::string& text(std::size_t i) const;  // option text or text value

    float pluginValue(std::size_t i) const { return own[i]; }  // own units
    const std::string& pluginText(std::size_t i) const { return texts[i]; }
    // Rising edges of events since the last call, and clears them.
    bool takePress(std::size_t i);

private:
    const std::vector<Parameter>& list;
    std::vector<float> own;
    std::vector<std::string> texts;
    mutable std::vector<std::string> shown;  // numbers as text
    std::vector<bool> held;
    std::vector<bool> pressed;
};

// "1.5" for 1.5, "0.2" for 0.2f: the shortest text that reads back alike.
std::string numberText(float value);

}  // namespace frei0r
