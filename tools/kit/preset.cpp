/*
 * Converts between a plugin's parameter values and preset JSON, and moves those values to and from
 * a running instance. Saving runs presetToJson, writes a temporary file and renames it over the
 * target. Loading reads the file, runs presetFromJson and then applySettings. presetFromJson
 * throws only for text that is not a preset and otherwise collects notes. Parameters are matched
 * by name inside the file and by index toward the instance, and the sound sections are checked
 * against modulation targets built from the same parameter list.
 */
#include "tools/kit/preset.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/kit/media.h"

namespace kit {

namespace {

constexpr const char* kFormat = "caldrift-preset";
// On load, files with a higher "version" are refused and lower or equal ones are read.
constexpr int kVersion = 1;

using Json = nlohmann::ordered_json;

// The shortest decimal that reads back as the same float ("0.65", not
// "0.6499999761581421"), as a double for the JSON writer.
double shortestDecimal(float value) {
    char text[32];
    // to_chars on a float with no precision gives the shortest text that reads back as the same
    // float; 32 bytes hold that text plus the terminator strtod needs.
    const auto result = std::to_chars(text, text + sizeof(text), value);
    *result.ptr = '\0';
    return std::strtod(text, nullptr);
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string numberText(double value) {
    char text[32];
    // The value is narrowed to float first, so notes print it as short as the float it becomes,
    // for example 0.65 rather than a long double expansion.
    const auto result = std::to_chars(text, text + sizeof(text), static_cast<float>(value));
    return std::string(text, result.ptr);
}

const char* jsonTypeName(const Json& value) {
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "true/false";
    if (value.is_null()) return "null";
    if (value.is_array()) return "a list";
    return "an object";
}

bool isOnOff(const fxhost::ParameterInfo& p) { return p.type == ffgl::kTypeBoolean; }

// One preset entry for parameter p; false (with a note) when it cannot be used.
bool readSetting(const fxhost::ParameterInfo& p, const Json& value, ParameterSetting& setting,
                 std::vector<std::string>& notes) {
    // The index is set even when the entry fails, but the caller keeps the setting only on true.
    setting.index = p.index;
    const std::string name = inQuotes(p.name);
    if (p.isText()) {
        if (!value.is_string()) {
            notes.push_back(name + ": expected a text, found " + jsonTypeName(value) + "; kept as it was");
            return false;
        }
        setting.text = value.get<std::string>();
        return true;
    }
    if (p.isOption()) {
        if (!value.is_string()) {
            notes.push_back(name + ": expected one of its option texts, found " + jsonTypeName(value) +
                            "; kept as it was");
            return false;
        }
        const std::string text = value.get<std::string>();
        for (std::size_t e = 0; e < p.options.size(); ++e) {
            if (p.options[e] == text) {
                // The value is the element's own value when the plugin lists one, else its
                // position. For example, options A, B, C with values 0 and 0.5 make C read as 2.
                setting.value = e < p.optionValues.size() ? p.optionValues[e] : static_cast<float>(e);
                return true;
            }
        }
        notes.push_back(name + " has no option " + inQuotes(text) + "; kept as it was");
        return false;
    }
    // A boolean parameter takes JSON true/false as 1 or 0; a number falls through to the range
    // check like any other parameter.
    if (isOnOff(p) && value.is_boolean()) {
        setting.value = value.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    if (!value.is_number()) {
        notes.push_back(name + ": expected a number, found " + jsonTypeName(value) + "; kept as it was");
        return false;
    }
    const double number = value.get<double>();
    // The bounds are put in order, so a parameter whose minimum exceeds its maximum still gets a
    // working range.
    const double low = std::min(p.minimum, p.maximum), high = std::max(p.minimum, p.maximum);
    // An out-of-range value is still used, clamped, so the function returns true with a note. For
    // example, 1.5 for a 0-to-1 parameter becomes 1 with the note "1.5 is outside 0 to 1; set to
    // 1".
    if (!(number >= low && number <= high)) {
        const double clamped = number < low ? low : high;
        notes.push_back(name + ": " + numberText(number) + " is outside " + numberText(low) + " to " +
                        numberText(high) + "; set to " + numberText(clamped));
        setting.value = static_cast<float>(clamped);
        return true;
    }
    setting.value = static_cast<float>(number);
    return true;
}

// The rows; an event's row is its source and parameter only.
Json modulationsToJson(const SoundPreset& sound, const std::vector<fxhost::ParameterInfo>& parameters) {
    Json rows = Json::array();
    for (const Modulation& row : sound.modulations) {
        Json entry;
        entry["source"] = row.source;
        entry["parameter"] = row.parameter;
        bool event = false;
        // A row counts as an event when any parameter of that name is an event; a name that no
        // parameter has is written with amount and smoothing.
        for (const fxhost::ParameterInfo& p : parameters) event = event || (p.name == row.parameter && p.isEvent());
        if (!event) {
            entry["amount"] = row.amount;
            entry["smoothing"] = row.smoothing;
        }
        rows.push_back(std::move(entry));
    }
    return rows;
}

// A positive number of the "sound" section, or a note and the old value.
void readPositive(const Json& section, const char* key, double& value, std::vector<std::string>& notes) {
    // An absent key leaves the value as it was and adds no note.
    if (!section.contains(key)) return;
    const Json& v = section[key];
    // Zero, negatives, infinities and non-numbers are refused, and the note quotes the JSON found
    // and the value kept.
    if (v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0.0) {
        value = v.get<double>();
        return;
    }
    notes.push_back(std::string("sound: \"") + key + "\" must be a number above 0, found " + v.dump() +
                    "; kept " + numberText(value));
}

void readSoundSections(const Json& document, const std::vector<fxhost::ParameterInfo>& parameters,
                       SoundPreset& sound, std::vector<std::string>& notes) {
    // Each parameter's name, kind, ordered range and default: the form passed to
    // modulationRefusal.
    std::vector<ModulationTarget> targets;
    for (const fxhost::ParameterInfo& p : parameters)
        targets.push_back({p.name, modulationKind(p), std::min(p.minimum, p.maximum), std::max(p.minimum, p.maximum),
                           p.defaultValue});
    if (document.contains("modulations")) {
        const Json& rows = document["modulations"];
        if (!rows.is_array()) {
            notes.push_back("\"modulations\" is not a list; no rows loaded");
        } else {
            // This is set once a list is present, even if every row is skipped later, so an empty
            // or fully refused list still counts as present.
            sound.hasModulations = true;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Json& entry = rows[i];
                // Rows are numbered from 1 in notes, so the third row's notes start "modulation 3:
                // ".
                const std::string where = "modulation " + std::to_string(i + 1) + ": ";
                if (!entry.is_object() || !entry.contains("source") || !entry["source"].is_string() ||
                    !entry.contains("parameter") || !entry["parameter"].is_string()) {
                    notes.push_back(where + "needs a \"source\" and a \"parameter\" text; row skipped");
                    continue;
                }
                Modulation row;
                row.source = entry["source"].get<std::string>();
                row.parameter = entry["parameter"].get<std::string>();
                bool usable = true;
                // Both keys are optional, and the row keeps its own defaults when they are absent.
                // One that is present but not a number drops the whole row, and the conditional
                // below picks which field receives the number.
                for (const char* key : {"amount", "smoothing"}) {
                    if (!entry.contains(key)) continue;
                    if (!entry[key].is_number()) {
                        notes.push_back(where + "\"" + key + "\" is " + jsonTypeName(entry[key]) +
                                        ", not a number; row skipped");
                        usable = false;
                        break;
                    }
                    (std::string(key) == "amount" ? row.amount : row.smoothing) = entry[key].get<double>();
                }
                if (!usable) continue;
                // An empty text means the row can drive its parameter; otherwise the text becomes
                // the row's note and the row is dropped.
                const std::string refusal = modulationRefusal(row, targets);
                if (!refusal.empty()) {
                    notes.push_back(where + refusal);
                    continue;
                }
                sound.modulations.push_back(row);
            }
        }
    }
    if (document.contains("sound")) {
        const Json& section = document["sound"];
        if (!section.is_object()) {
            notes.push_back("\"sound\" is not an object; sound settings kept");
            // Returning here skips only the sound section's fields, because the modulation rows
            // have already been read.
            return;
        }
        // As with the modulations, this marks the section present before any of its values are
        // checked.
        sound.hasSound = true;
        readPositive(section, "attack", sound.settings.attack, notes);
        readPositive(section, "release", sound.settings.release, notes);
        readPositive(section, "gain", sound.settings.gain, notes);
        if (section.contains("tempo")) {
            const Json& tempo = section["tempo"];
            // A JSON value of any other type is unequal to both texts, so a number or null also
            // gets the note and the old tempo stays.
            if (tempo == "follow" || tempo == "tap")
                sound.tempo = tempo.get<std::string>();
            else
                notes.push_back("sound: \"tempo\" is \"follow\" or \"tap\", found " + tempo.dump() + "; kept \"" +
                                sound.tempo + "\"");
        }
    }
}

std::string textParameter(const fxhost::Instance& instance, std::uint32_t index) {
    // The plugin hands text back through the pointer member of its answer. A failure code or a
    // null pointer gives empty text; otherwise the characters are copied into the returned string.
    const ffgl::FFMixed m = instance.library().call(ffgl::kGetParameter, ffgl::mixedUInt(index), instance.handle());
    if (m.UIntValue == ffgl::kFail || m.PointerValue == nullptr) return {};
    return static_cast<const char*>(m.PointerValue);
}

}  // namespace

std::string presetToJson(const fxhost::PluginInfo& plugin, const std::vector<fxhost::ParameterInfo>& parameters,
                         const std::vector<ParameterSetting>& values, const SoundPreset* sound) {
    // ordered_json keeps keys in insertion order, so the file lists format, version and plugin
    // first and the parameters in the plugin's order.
    Json document;
    document["format"] = kFormat;
    document["version"] = kVersion;
    document["plugin"] = Json{{"name", plugin.name}, {"id", plugin.uniqueId}};
    Json list = Json::object();
    for (const fxhost::ParameterInfo& p : parameters) {
        if (p.isEvent()) continue;
        const ParameterSetting* found = nullptr;
        // This searches by index, and if several settings share one, the last wins.
        for (const ParameterSetting& s : values)
            if (s.index == p.index) found = &s;
        // Parameters without a setting are left out of the file rather than written as defaults.
        if (!found) continue;
        if (p.isText()) {
            list[p.name] = found->text;
        } else if (p.isOption()) {
            // The element whose value is nearest: hosts may hand back 2.0001.
            std::size_t best = 0;
            // This is the same search as nearestOption: the strict comparison keeps the earliest
            // of equal distances, and with no values element 0 is chosen.
            for (std::size_t e = 1; e < p.optionValues.size(); ++e)
                if (std::fabs(p.optionValues[e] - found->value) < std::fabs(p.optionValues[best] - found->value))
                    best = e;
            // If the nearest index is past the list of texts, nothing is written for this
            // parameter.
            if (best < p.options.size()) list[p.name] = p.options[best];
        } else if (isOnOff(p)) {
            // Booleans are written as true/false, with any value above 0.5 being true.
            list[p.name] = found->value > 0.5f;
        } else {
            // shortestDecimal makes 0.65f appear as 0.65 in the file.
            list[p.name] = shortestDecimal(found->value);
        }
    }
    document["parameters"] = std::move(list);
    if (sound) {
        document["modulations"] = modulationsToJson(*sound, parameters);
        document["sound"] = Json{{"attack", sound->settings.attack},
                                 {"release", sound->settings.release},
                                 {"gain", sound->settings.gain},
                                 {"tempo", sound->tempo}};
    }
    // The output is indented by two spaces and ends with a newline.
    return document.dump(2) + "\n";
}

PresetContents presetFromJson(const std::string& text, const fxhost::PluginInfo& plugin,
                              const std::vector<fxhost::ParameterInfo>& parameters, const std::string& source) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& e) {
        std::string reason = e.what();
        // The library's message begins with a bracketed exception id; everything from "parse
        // error" on is kept for the message.
        const std::size_t cut = reason.find("parse error");
        if (cut != std::string::npos) reason = reason.substr(cut);
        throw PresetError(source + " is not valid JSON: " + reason);
    }
    // Only the "parameters" object is required; format, version and plugin may all be missing.
    if (!document.is_object() || !document.contains("parameters") || !document["parameters"].is_object())
        throw PresetError(source + " is not a preset: it needs a \"parameters\" object of names and values");
    // A non-text "format" is unequal to the text too, so it is refused as well.
    if (document.contains("format") && document["format"] != kFormat)
        throw PresetError(source + " is not a preset: its format is " + document["format"].dump() +
                          ", not \"" + kFormat + "\"");
    // The version must be a whole number no greater than kVersion: 2, 1.5 or "1" each throw, while
    // 0 passes.
    if (document.contains("version") &&
        !(document["version"].is_number_integer() && document["version"].get<long long>() <= kVersion))
        throw PresetError(source + " is a preset of version " + document["version"].dump() +
                          ", newer than this program reads (" + std::to_string(kVersion) + ")");

    PresetContents contents;
    std::string savedName, savedId;
    if (document.contains("plugin") && document["plugin"].is_object()) {
        const Json& who = document["plugin"];
        if (who.contains("name") && who["name"].is_string()) savedName = who["name"].get<std::string>();
        if (who.contains("id") && who["id"].is_string()) savedId = who["id"].get<std::string>();
    }
    // Neither name nor id is needed, and a missing or mismatched plugin is only a note: loading
    // goes on by parameter name.
    if (savedName.empty() && savedId.empty()) {
        contents.notes.push_back(source + " names no plugin; loading the parameters whose names match");
    } else if (savedId != plugin.uniqueId || savedName != plugin.name) {
        contents.notes.push_back(source + " was saved for " + inQuotes(savedName) + " (" + savedId + "), not " +
                                 inQuotes(plugin.name) + " (" + plugin.uniqueId +
                                 "); loading the parameters whose names match");
    }

    const Json& list = document["parameters"];
    // Walking the plugin's list rather than the file's keys keeps the settings in parameter order,
    // whatever order the file uses.
    for (const fxhost::ParameterInfo& p : parameters) {
        if (!list.contains(p.name)) continue;
        if (p.isEvent()) {
            contents.notes.push_back(inQuotes(p.name) + " is an event, not a value; skipped");
            continue;
        }
        ParameterSetting setting;
        if (readSetting(p, list[p.name], setting, contents.notes)) contents.settings.push_back(setting);
    }
    // A second pass reports the file's keys that no parameter has; names are compared exactly, so
    // a difference in case makes a key unknown.
    for (const auto& entry : list.items()) {
        bool known = false;
        for (const fxhost::ParameterInfo& p : parameters) known = known || p.name == entry.key();
        if (!known) contents.notes.push_back("unknown parameter " + inQuotes(entry.key()) + " skipped");
    }
    // Sound sections are read last, so their notes follow the parameter notes.
    readSoundSections(document, parameters, contents.sound, contents.notes);
    return contents;
}

std::string modulationKind(const fxhost::ParameterInfo& p) {
    switch (p.type) {
    case ffgl::kTypeStandard:
    case ffgl::kTypeInteger:
    case ffgl::kTypeXPos:
    case ffgl::kTypeYPos: return "range";
    case ffgl::kTypeEvent: return "event";
    case ffgl::kTypeOption: return "option";
    case ffgl::kTypeBoolean: return "toggle";
    case ffgl::kTypeRed:
    case ffgl::kTypeGreen:
    case ffgl::kTypeBlue: return "colour";
    // Every other type is "text" when isText() says so, otherwise "other".
    default: return p.isText() ? "text" : "other";
    }
}

std::vector<ParameterSetting> currentSettings(const fxhost::Instance& instance) {
    std::vector<ParameterSetting> values;
    // The result holds one entry per non-event parameter, in the library's order.
    for (const fxhost::ParameterInfo& p : instance.library().parameters()) {
        if (p.isEvent()) continue;
        ParameterSetting s;
        s.index = p.index;
        if (p.isText())
            s.text = textParameter(instance, p.index);
        else
            s.value = instance.get(p.name);
        values.push_back(s);
    }
    return values;
}

void applySettings(fxhost::Instance& instance, const std::vector<ParameterSetting>& settings) {
    const std::vector<fxhost::ParameterInfo>& parameters = instance.library().parameters();
    for (const ParameterSetting& s : settings) {
        // The index is used as a position in the library's parameter list; one past its end is
        // dropped without a note.
        if (s.index >= parameters.size()) continue;
        const fxhost::ParameterInfo& p = parameters[s.index];
        // Text goes by parameter name and numbers go by index.
        if (p.isText())
            instance.set(p.name, s.text);
        else
            instance.setIndex(p.index, s.value);
    }
}

PresetContents loadPresetFile(const std::string& path, fxhost::Instance& instance) {
    // Binary mode keeps the bytes as they are, and the errno from a failed open supplies the
    // reason.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw PresetError("cannot read preset '" + path + "': " + std::strerror(errno));
    std::ostringstream text;
    text << file.rdbuf();
    // bad() catches a read error partway through; an empty file is not refused here but fails
    // later as invalid JSON.
    if (file.bad()) throw PresetError("cannot read preset '" + path + "'");
    const fxhost::PluginLibrary& lib = instance.library();
    // Parsing throws before applySettings is reached, so a file that is not a preset leaves the
    // instance untouched.
    PresetContents contents = presetFromJson(text.str(), lib.info(), lib.parameters(), "preset '" + path + "'");
    applySettings(instance, contents.settings);
    return contents;
}

void savePresetFile(const std::string& path, const fxhost::Instance& instance, const SoundPreset* sound) {
    savePresetFile(path, instance.library(), currentSettings(instance), sound);
}

void savePresetFile(const std::string& path, const fxhost::PluginLibrary& lib, const std::vector<ParameterSetting>& values,
                    const SoundPreset* sound) {
    const std::string text = presetToJson(lib.info(), lib.parameters(), values, sound);
    // Writing a separate file first means a failed write never truncates the target.
    const std::string temporary = temporaryName(path);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) throw PresetError("cannot write preset '" + path + "': " + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // errno is taken right after fwrite, before fclose can change it; when it holds no code, EIO
    // is reported instead.
    const int code = errno;
    if (std::fclose(file) != 0 || !written) {
        // The partial temporary file is removed on every failure path.
        std::remove(temporary.c_str());
        throw PresetError("cannot write preset '" + path + "': " + std::strerror(code ? code : EIO));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // The code is saved before remove() can overwrite errno.
        const int renameCode = errno;
        std::remove(temporary.c_str());
        throw PresetError("cannot write preset '" + path + "': " + std::strerror(renameCode));
    }
}

}  // namespace kit
