#pragma once
// What the control panel draws for a plugin, decided from the plugin's own
// parameter descriptions alone: one section per parameter group in the
// order the plugin lists them, and one widget per parameter by its type.
#include <cstddef>
#include <string>
#include <vector>

#include "host/host.h"

namespace kit {

enum class WidgetKind {
    Slider,         // a value in a range, in the parameter's own units
    WholeSlider,    // integer parameters: whole numbers only
    Checkbox,       // boolean parameters
    Combo,          // option lists, by their texts
    Button,         // events
    TextField,      // text and file parameters
    NotShown,       // buffers and types a panel cannot edit
};

WidgetKind widgetFor(const fxhost::ParameterInfo& parameter);
const char* widgetKindName(WidgetKind kind);

struct PanelSection {
    std::string title;                   // the group's name; "Parameters" for those without one
    std::vector<std::size_t> parameters; // positions in the plugin's list, in its order
};

std::vector<PanelSection> panelSections(const std::vector<fxhost::ParameterInfo>& parameters);

// The element of an option list nearest to a value (hosts may hold 2.0001).
std::size_t nearestOption(const fxhost::ParameterInfo& parameter, float value);

// ImGui takes a slider's text as a printf format: a plugin's display text
// is shown as it is, with every '%' doubled.
std::string sliderFormat(const std::string& displayText);

// Where the panel's values go: the running instance in caldrift-live. By
// position in the plugin's parameter list.
class PanelValues {
public:
    virtual ~PanelValues() = default;
    virtual void setNumber(std::size_t position, float value) = 0;
    virtual void setText(std::size_t position, const std::string& text) = 0;
};

// The panel's "R" (one parameter) and "Reset all": every parameter back to
// its default, text parameters to their default text; events hold no value.
void resetParameter(const std::vector<fxhost::ParameterInfo>& parameters, std::size_t position, PanelValues& values);
void resetAllParameters(const std::vector<fxhost::ParameterInfo>& parameters, PanelValues& values);

// The plugin's first two events, for the B and C keys; -1 where absent.
void eventKeys(const std::vector<fxhost::ParameterInfo>& parameters, int& first, int& second);

}  // namespace kit
