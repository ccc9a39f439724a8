// The registry half of fx::FxPlugin: add operations that declare each
// parameter to the host kit and to the live value lists at once, and the
// host's value calls with their clamping, events and display texts.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/fx_plugin.h"

namespace fx {

namespace {
// setText truncates longer input to this many bytes.
constexpr std::size_t kMaxTextLength = 4096;

// Below lo gives lo, otherwise the lesser of x and hi, e.g. clampTo(7, 0, 4) = 4. When lo exceeds
// hi, any x at or above lo yields hi.
float clampTo(float x, float lo, float hi) { return x < lo ? lo : std::min(x, hi); }
}  // namespace

// Appends to the descriptor, value and text lists together, so a parameter has the same index in
// all three; that index is returned. A null name is stored as empty.
int FxPlugin::registerParameter(ParameterKind kind, const char* name, float minimum, float maximum,
                                float initial, const std::string& text) {
    ParameterDescriptor descriptor;
    descriptor.kind = kind;
    descriptor.name = name ? name : "";
    descriptor.minimum = minimum;
    descriptor.maximum = maximum;
    parameterDescriptors.push_back(std::move(descriptor));
    parameterValues.push_back(initial);
    parameterTexts.push_back(text);
    return static_cast<int>(parameterDescriptors.size()) - 1;
}

int FxPlugin::addRangeParameter(const char* name, float defaultValue, float minimum, float maximum,
                                const char* group) {
    // The stored start value is the default as given, not clamped to the range.
    const int index = registerParameter(ParameterKind::Range, name, minimum, maximum, defaultValue, {});
    const auto i = static_cast<std::uint32_t>(index);
    SetParamInfo(i, name, ffgl::kTypeStandard, defaultValue);
    SetParamDefault(i, defaultValue);
    SetParamRange(i, minimum, maximum);
    if (group) SetParamGroup(i, group);
    return index;
}

int FxPlugin::addOptionParameter(const char* name, const std::vector<std::string>& options,
                                 int defaultIndex, const char* group) {
    const auto count = static_cast<int>(options.size());
    // The range runs from 0 to count - 1, e.g. three options give a maximum of 2; the default
    // index is stored as a float.
    const int index = registerParameter(ParameterKind::Option, name, 0.0f,
                                        static_cast<float>(count - 1),
                                        static_cast<float>(defaultIndex), {});
    // The option texts are kept for setValue's clamp and for displayText.
    parameterDescriptors.back().optionTexts = options;
    const auto i = static_cast<std::uint32_t>(index);
    SetOptionParamInfo(i, name, static_cast<std::uint32_t>(count), static_cast<float>(defaultIndex));
    for (int e = 0; e < count; ++e)
        SetParamElementInfo(i, static_cast<std::uint32_t>(e), options[static_cast<std::size_t>(e)].c_str(),
                            static_cast<float>(e));
    if (group) SetParamGroup(i, group);
    return index;
}

int FxPlugin::addToggleParameter(const char* name, bool on, const char* group) {
    const int index = registerParameter(ParameterKind::Toggle, name, 0.0f, 1.0f, on ? 1.0f : 0.0f, {});
    SetParamInfo(static_cast<std::uint32_t>(index), name, ffgl::kTypeBoolean, on);
    if (group) SetParamGroup(static_cast<std::uint32_t>(index), group);
    return index;
}

int FxPlugin::addEventParameter(const char* name, const char* group) {
    const int index = registerParameter(ParameterKind::Event, name, 0.0f, 1.0f, 0.0f, {});
    SetParamInfo(static_cast<std::uint32_t>(index), name, ffgl::kTypeEvent, false);
    if (group) SetParamGroup(static_cast<std::uint32_t>(index), group);
    return index;
}

int FxPlugin::addTextParameter(const char* name, const char* defaultText, const char* group) {
    const std::string text = defaultText ? defaultText : "";
    const int index = registerParameter(ParameterKind::Text, name, 0.0f, 1.0f, 0.0f, text);
    SetParamInfo(static_cast<std::uint32_t>(index), name, ffgl::kTypeText, text.c_str());
    if (group) SetParamGroup(static_cast<std::uint32_t>(index), group);
    return index;
}

int FxPlugin::addColourParameter(const char* name, float red, float green, float blue,
                                 const char* group) {
    const std::string base = name ? name : "";
    // Takes three consecutive indices, e.g. "tint" gives tint, tint_green and tint_blue.
    const std::string names[3] = {base, base + "_green", base + "_blue"};
    const ParameterKind kinds[3] = {ParameterKind::ColourRed, ParameterKind::ColourGreen,
                                    ParameterKind::ColourBlue};
    const std::uint32_t types[3] = {ffgl::kTypeRed, ffgl::kTypeGreen, ffgl::kTypeBlue};
    const float values[3] = {red, green, blue};
    int first = -1;
    for (int c = 0; c < 3; ++c) {
        const int index = registerParameter(kinds[c], names[c].c_str(), 0.0f, 1.0f, values[c], {});
        SetParamInfo(static_cast<std::uint32_t>(index), names[c].c_str(), types[c], values[c]);
        if (group) SetParamGroup(static_cast<std::uint32_t>(index), group);
        // The green and blue parameters follow at first + 1 and first + 2.
        if (c == 0) first = index;
    }
    return first;
}

// The calls that touch these lists check their size. Until this runs, events are not counted, text
// revisions stay unchanged and displayText answers null.
void FxPlugin::finishParameters() {
    textRevisions.assign(parameterTexts.size(), 0);
    eventCounts.assign(parameterValues.size(), 0);
    eventsSeen.assign(parameterValues.size(), 0);
    displayTexts.assign(parameterValues.size(), std::string());
}

bool FxPlugin::eventFired(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= eventCounts.size()) return false;
    const auto i = static_cast<std::size_t>(index);
    // Comparing counts rather than a flag means several presses between two checks report true
    // once; e.g. count 3 against seen 1 gives true, then false.
    if (eventCounts[i] == eventsSeen[i]) return false;
    eventsSeen[i] = eventCounts[i];
    return true;
}

int FxPlugin::setValue(std::uint32_t index, float x) {
    // An out-of-range index or a non-finite value is refused with -1 and leaves the stored value
    // unchanged.
    if (index >= parameterValues.size() || !std::isfinite(x)) return -1;
    const ParameterDescriptor& d = parameterDescriptors[index];
    float& stored = parameterValues[index];
    switch (d.kind) {
    case ParameterKind::Range:
        stored = clampTo(x, d.minimum, d.maximum);
        break;
    case ParameterKind::Option:
        stored = clampTo(x, 0.0f, static_cast<float>(d.optionTexts.size()) - 1.0f);
        break;
    case ParameterKind::Toggle:
        // Toggles split at 0.5, e.g. 0.7 stores 1.
        stored = x > 0.5f ? 1.0f : 0.0f;
        break;
    case ParameterKind::Event:
        // Only a rising edge counts: a host that sends 1 twice presses once.
        if (x > 0.5f && !(stored > 0.5f) && index < eventCounts.size()) eventCounts[index] += 1;
        stored = x > 0.5f ? 1.0f : 0.0f;
        break;
    default:
        // Covers the colour kinds and Text, held in 0..1.
        stored = clampTo(x, 0.0f, 1.0f);
        break;
    }
    return 0;
}

float FxPlugin::readValue(std::uint32_t index) {
    return index < parameterValues.size() ? parameterValues[index] : 0.0f;
}

int FxPlugin::setText(std::uint32_t index, const char* text) {
    if (index >= parameterTexts.size() || parameterDescriptors[index].kind != ParameterKind::Text)
        return -1;
    std::string incoming = text ? text : "";
    if (incoming.size() > kMaxTextLength) incoming.resize(kMaxTextLength);
    // Only a real change counts as a revision, so sending the same text again bumps nothing.
    if (incoming != parameterTexts[index]) {
        parameterTexts[index] = std::move(incoming);
        if (index < textRevisions.size()) textRevisions[index] += 1;
    }
    return 0;
}

const char* FxPlugin::readText(std::uint32_t index) {
    // The pointer stays usable until that parameter's text changes.
    return index < parameterTexts.size() ? parameterTexts[index].c_str() : nullptr;
}

const char* FxPlugin::displayText(std::uint32_t index) {
    if (index >= parameterValues.size() || index >= displayTexts.size()) return nullptr;
    const ParameterDescriptor& d = parameterDescriptors[index];
    const float value = parameterValues[index];
    // The text lives in a per-parameter string, so the returned pointer outlives the call until
    // the next displayText for that index.
    std::string& out = displayTexts[index];
    switch (d.kind) {
    case ParameterKind::Option: {
        // Rounds to the nearest option, e.g. 1.6 selects option 2.
        const int k = static_cast<int>(value + 0.5f);
        out = (k >= 0 && static_cast<std::size_t>(k) < d.optionTexts.size())
                  ? d.optionTexts[static_cast<std::size_t>(k)]
                  : std::string();
        break;
    }
    case ParameterKind::Toggle:
    case ParameterKind::Event:
        out = value > 0.5f ? "On" : "Off";
        break;
    case ParameterKind::Text:
        out = parameterTexts[index];
        break;
    default: {
        char buffer[64];
        // Two decimals, e.g. 0.333 shows as "0.33".
        std::snprintf(buffer, sizeof(buffer), "%.2f", static_cast<double>(value));
        out = buffer;
        break;
    }
    }
    return out.c_str();
}

}  // namespace fx
