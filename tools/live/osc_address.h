#pragma once
// What an OSC message asks of the plugin, without any networking: the
// addresses caldrift-live answers and how their arguments are read.
//
//   /caldrift/<name>       a value in the parameter's own units (a number;
//                          for an option list its text, or its index; for a
//                          text parameter a text; for an on/off also T/F)
//   /caldrift/norm/<name>  0..1 across the parameter's range (options: the
//                          first to the last)
//   an event ("Burst")     pressed by any message to either address
//
// <name> is the parameter's name with each space written as "_" (or "%20";
// any %XX is decoded), matched without regard to case:
// "Flame Height" is /caldrift/flame_height, "Clear Fire" /caldrift/Clear_Fire.
// A message that cannot be used (unknown address, wrong type, NaN, out of
// range) changes nothing and comes back with the reason.
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace live {

struct OscArgument {
    char type = 0;       // the OSC type tag: 'f', 'd', 'i', 'h', 's', 'S', 'T', 'F', ...
    double number = 0.0; // numeric tags, and T (1) / F (0)
    std::string text;    // s and S
};

struct OscMessage {
    std::string address;
    std::vector<OscArgument> arguments;
    std::string malformed;  // non-empty: the datagram was not OSC (the reason)
};

struct OscCommand {
    enum class Kind { Set, SetText, Press, Refused };
    Kind kind = Kind::Refused;
    std::size_t position = 0;  // in the plugin's parameter list
    float value = 0.0f;        // Set: in the parameter's own units
    std::string text;          // SetText: the text
    std::string reason;        // Refused: why, one line
    std::string fault;         // Refused: "not OSC", "unknown address", "wrong type", "NaN", "out of range"
};

constexpr const char* kOscPrefix = "/caldrift/";

// The address part for a parameter name: spaces as "_", lower case.
std::string oscName(const std::string& parameterName);

OscCommand interpretOsc(const OscMessage& message, const std::vector<fxhost::ParameterInfo>& parameters);

}  // namespace live
