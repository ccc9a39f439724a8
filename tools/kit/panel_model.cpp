/*
 * Turns a plugin's parameter descriptions into panel decisions: the widget for each parameter, the
 * grouping into sections, the option an imprecise value means, the slider format for a display
 * text, and the events that the B and C keys fire. Resets write through the PanelValues interface,
 * so this logic is not tied to any one instance.
 */
#include "tools/kit/panel_model.h"

#include <cmath>

namespace kit {

WidgetKind widgetFor(const fxhost::ParameterInfo& p) {
    switch (p.type) {
    case ffgl::kTypeBoolean: return WidgetKind::Checkbox;
    case ffgl::kTypeEvent: return WidgetKind::Button;
    // An option list with no texts gives a combo nothing to show, so the parameter is hidden.
    case ffgl::kTypeOption: return p.options.empty() ? WidgetKind::NotShown : WidgetKind::Combo;
    case ffgl::kTypeInteger: return WidgetKind::WholeSlider;
    case ffgl::kTypeText:
    case ffgl::kTypeFile: return WidgetKind::TextField;
    case ffgl::kTypeBuffer: return WidgetKind::NotShown;
    default:
        // Standard, colour, position and HSBA parameters are all plain ranges.
        return WidgetKind::Slider;
    }
}

const char* widgetKindName(WidgetKind kind) {
    switch (kind) {
    case WidgetKind::Slider: return "slider";
    case WidgetKind::WholeSlider: return "whole slider";
    case WidgetKind::Checkbox: return "checkbox";
    case WidgetKind::Combo: return "combo";
    case WidgetKind::Button: return "button";
    case WidgetKind::TextField: return "text field";
    case WidgetKind::NotShown: return "not shown";
    }
    // This is reached only for a value that is none of the enumerators, since every case above
    // returns.
    return "not shown";
}

std::vector<PanelSection> panelSections(const std::vector<fxhost::ParameterInfo>& parameters) {
    std::vector<PanelSection> sections;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // Sections are matched by title, so a group's parameters stay together even when the
        // plugin lists them apart. For example, groups A, none, A give section A holding [0, 2],
        // then section Parameters holding [1].
        const std::string title = parameters[i].group.empty() ? "Parameters" : parameters[i].group;
        PanelSection* section = nullptr;
        for (PanelSection& s : sections)
            if (s.title == title) section = &s;
        if (!section) {
            sections.push_back({title, {}});
            // The pointer is taken after push_back and is used before the next push, so growth of
            // `sections` cannot leave it dangling.
            section = &sections.back();
        }
        section->parameters.push_back(i);
    }
    return sections;
}

std::size_t nearestOption(const fxhost::ParameterInfo& p, float value) {
    // An empty value list gives 0, and the strict comparison keeps the earlier of two equal
    // distances. For example, values 0, 1, 2 with 2.0001 give 2.
    std::size_t best = 0;
    for (std::size_t e = 1; e < p.optionValues.size(); ++e)
        if (std::fabs(p.optionValues[e] - value) < std::fabs(p.optionValues[best] - value)) best = e;
    return best;
}

std::string sliderFormat(const std::string& displayText) {
    std::string format;
    for (char c : displayText) {
        format += c;
        // A lone '%' would start a conversion, so "50%" becomes "50%%", which prints as 50%.
        if (c == '%') format += '%';
    }
    return format;
}

void resetParameter(const std::vector<fxhost::ParameterInfo>& parameters, std::size_t position, PanelValues& values) {
    const fxhost::ParameterInfo& p = parameters[position];
    if (p.isEvent()) return;
    if (p.isText())
        values.setText(position, p.defaultText);
    else
        values.setNumber(position, p.defaultValue);
}

void resetAllParameters(const std::vector<fxhost::ParameterInfo>& parameters, PanelValues& values) {
    for (std::size_t i = 0; i < parameters.size(); ++i) resetParameter(parameters, i, values);
}

void eventKeys(const std::vector<fxhost::ParameterInfo>& parameters, int& first, int& second) {
    first = second = -1;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (!parameters[i].isEvent()) continue;
        // Events after the second are ignored.
        if (first < 0)
            first = static_cast<int>(i);
        else if (second < 0)
            second = static_cast<int>(i);
    }
}

}  // namespace kit
