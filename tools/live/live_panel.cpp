// The live program's panels (Dear ImGui): the plugin's parameters by
// section, a widget and a reset button each, with the presets; the host
// panel; and what they drew, as the scripted mode's report.
#include "tools/live/live_app_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "host/host.h"
#include "tools/kit/panel_model.h"
#include "tools/kit/preset.h"

namespace live {

namespace {

// Gives the words the host panel's input line shows for each input kind; the return after the
// switch covers a value outside the listed kinds.
const char* inputKindName(InputKind kind) {
    switch (kind) {
    case InputKind::Demo: return "demo scene";
    case InputKind::Still: return "picture";
    case InputKind::Sequence: return "sequence";
    case InputKind::Video: return "video (loops)";
    case InputKind::Camera: return "camera";
    case InputKind::Stream: return "stream";
    }
    return "input";
}

// The key legend drawn in the host panel's second column; drawHostPanel swaps the B and C lines
// for the names of the event parameters, matching them by the first character of the key text.
const char* kKeys[][2] = {
    {"Space", "pause / play"},
    {"F", "fullscreen output"},
    {"Esc", "leave fullscreen"},
    {"S", "screenshot (PNG)"},
    {"R", "record / stop"},
    {"B", "first event"},
    {"C", "second event"},
};
// The host panel's first column takes the rest of the width but never less than 200 pixels: a
// 400-pixel panel gives 225 for the main column and 175 for the keys.
constexpr float kKeysColumn = 175.0f;  // wide enough for the longest key line

// The panel's values are the instance's, with the edit buffers of text fields.
class InstanceValues : public kit::PanelValues {
public:
    // Holds references only, so the instance and the text buffers must outlive it; LiveApp builds
    // one for the length of a single reset call.
    InstanceValues(fxhost::Instance& running, std::vector<std::string>& fields)
        : instance(running), textFields(fields) {}
    // `position` indexes the library's parameter list, and that entry's own `index` is what
    // setIndex takes; numbers go by index, texts by name.
    void setNumber(std::size_t position, float value) override {
        instance.setIndex(instance.library().parameters()[position].index, value);
    }
    // The panel's edit buffer is set as well, so a text field shows the reset text instead of
    // whatever was last typed into it.
    void setText(std::size_t position, const std::string& text) override {
        instance.set(instance.library().parameters()[position].name, text);
        textFields[position] = text;
    }

private:
    fxhost::Instance& instance;
    std::vector<std::string>& textFields;
};

}  // namespace

// Draws one parameter row (reset button or spacer, then the widget its kind chooses) and appends a
// DrawnWidget with label, kind, value, display text and visibility for the scripted report. PushID
// on the position keeps ImGui's IDs apart, since every row has a button labelled "R".
void LiveApp::drawParameter(std::size_t position, DrawnSection& section) {
    const fxhost::ParameterInfo& p = plugin.parameters()[position];
    const kit::WidgetKind kind = kit::widgetFor(p);
    DrawnWidget record;
    record.label = p.name;
    record.kind = kit::widgetKindName(kind);
    ImGui::PushID(static_cast<int>(position));
    // The reset button first, so every widget lines up after it.
    if (kind == kit::WidgetKind::Button || kind == kit::WidgetKind::NotShown) {
        // Buttons and parameters that are not shown get an empty square the size of the reset
        // button, so their widget starts in the same column as the others.
        ImGui::Dummy(ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    } else if (ImGui::Button("R", ImVec2(ImGui::GetFrameHeight(), 0.0f))) {
        resetParameter(position);
    }
    if (ImGui::IsItemHovered() && kind != kit::WidgetKind::Button) ImGui::SetTooltip("Back to the default");
    ImGui::SameLine();
    // Text parameters are drawn from their edit buffer below, so no number is read for them.
    const float value = p.isText() ? 0.0f : panelValue(position);
    // The plugin's display text describes the value it holds; for a
    // parameter the sound moves that is not the panel's value: show the base.
    const bool moved = modulatedBase.count(position) > 0;
    // For a parameter the sound moves, the plugin's text is replaced by the base value at two
    // decimals: a base of 0.5 shows "0.50" even while the plugin holds 0.8.
    std::string display = instance->display(p.name);
    if (moved) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.2f", value);
        display = text;
    }
    switch (kind) {
    case kit::WidgetKind::Slider: {
        float v = value;
        // kit::sliderFormat turns the plugin's display text into the slider's format; with no
        // display text the slider shows three decimals.
        const std::string format = display.empty() ? "%.3f" : kit::sliderFormat(display);
        // Only a changed slider writes back, so an untouched slider leaves a value the sound moves
        // alone.
        if (ImGui::SliderFloat(p.name.c_str(), &v, p.minimum, p.maximum, format.c_str())) instance->setIndex(p.index, v);
        if (moved && ImGui::IsItemHovered())
            ImGui::SetTooltip("Moved by the sound: now %.2f", static_cast<double>(instance->get(p.name)));
        record.value = value;
        break;
    }
    case kit::WidgetKind::WholeSlider: {
        // The value rounds to the nearest whole number and the range shrinks to the whole numbers
        // inside the bounds: minimum 0.5 and maximum 9.7 give a slider from 1 to 9.
        int v = static_cast<int>(std::lround(value));
        const std::string format = display.empty() ? "%d" : kit::sliderFormat(display);
        if (ImGui::SliderInt(p.name.c_str(), &v, static_cast<int>(std::ceil(p.minimum)),
                             static_cast<int>(std::floor(p.maximum)), format.c_str()))
            instance->setIndex(p.index, static_cast<float>(v));
        record.value = v;
        break;
    }
    case kit::WidgetKind::Checkbox: {
        // Any value above 0.5 counts as on; a click writes exactly 1 or 0.
        bool on = value > 0.5f;
        if (ImGui::Checkbox(p.name.c_str(), &on)) instance->setIndex(p.index, on ? 1.0f : 0.0f);
        record.value = on;
        break;
    }
    case kit::WidgetKind::Combo: {
        // The entry kit::nearestOption picks for the current value is the one shown; choosing an
        // entry writes the matching element of optionValues, which runs parallel to options.
        const std::size_t current = kit::nearestOption(p, value);
        if (ImGui::BeginCombo(p.name.c_str(), p.options[current].c_str())) {
            for (std::size_t e = 0; e < p.options.size(); ++e) {
                if (ImGui::Selectable(p.options[e].c_str(), e == current)) instance->setIndex(p.index, p.optionValues[e]);
                // When the list opens, keyboard focus starts on the current entry.
                if (e == current) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        record.value = p.options[current];
        break;
    }
    case kit::WidgetKind::Button:
        // The button spans the pushed item width so it lines up with the other widgets; a click
        // calls the plugin's press for that parameter.
        if (ImGui::Button(p.name.c_str(), ImVec2(ImGui::CalcItemWidth(), 0.0f))) instance->press(p.name);
        // Buttons and unshown parameters report a null value.
        record.value = nullptr;
        break;
    case kit::WidgetKind::TextField: {
        std::string& buffer = textFields[position];
        // An empty buffer is filled from the instance's current text each frame, so a field
        // emptied by loadPreset, or by the person, shows the plugin's text again.
        if (buffer.empty()) {
            for (const kit::ParameterSetting& s : kit::currentSettings(*instance))
                if (s.index == p.index) buffer = s.text;
        }
        // Typing edits the buffer only; Enter commits it to the instance.
        if (ImGui::InputText(p.name.c_str(), &buffer, ImGuiInputTextFlags_EnterReturnsTrue))
            instance->set(p.name, buffer);
        record.value = buffer;
        break;
    }
    case kit::WidgetKind::NotShown:
        ImGui::TextDisabled("%s (%s: not editable here)", p.name.c_str(), fxhost::parameterTypeName(p.type));
        record.value = nullptr;
        break;
    }
    // Asks about the last item drawn, the widget, so the report tells whether it was scrolled into
    // view; `display` is the text chosen above, the base value for a moved parameter.
    record.visible = ImGui::IsItemVisible();
    record.display = display;
    ImGui::PopID();
    section.widgets.push_back(std::move(record));
}

// Draws the fixed parameter window at `x`, then the sound panel inside it. `drawn` is rebuilt on
// each call, so the report always holds the last frame's widgets.
void LiveApp::drawParameterPanel(float x, float panelWidth, float panelHeight) {
    ImGui::SetNextWindowPos(ImVec2(x, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(panelWidth, panelHeight));
    // ImGui takes the window's ID from the part after "###", so the title can show the plugin's
    // name while the window stays the same one.
    const std::string title = plugin.info().name + " (" + plugin.info().uniqueId + ")###parameters";
    ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    if (ImGui::Button("Reset all")) resetAll();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Every parameter back to its default");
    ImGui::SameLine();
    ImGui::TextDisabled("R: one back to its default");
    // Widgets take 52% of the panel's width, leaving the rest for labels; the width stays pushed
    // through drawSoundPanel so the sound widgets match.
    ImGui::PushItemWidth(panelWidth * 0.52f);
    drawn.clear();
    for (const kit::PanelSection& section : sections) {
        DrawnSection record;
        record.title = section.title;
        // A collapsed section still goes into the report, with no widgets.
        if (ImGui::CollapsingHeader(section.title.c_str(), ImGuiTreeNodeFlags_DefaultOpen))
            for (std::size_t position : section.parameters) drawParameter(position, record);
        drawn.push_back(std::move(record));
    }
    drawSoundPanel();
    ImGui::PopItemWidth();
    ImGui::End();
}

// Draws the host window in two columns and collects the text of each line and the label of each
// control in hostLabels for the report.
void LiveApp::drawHostPanel(float x, float y, float panelWidth, float panelHeight) {
    hostLabels.clear();
    auto label = [&](const std::string& text) { hostLabels.push_back(text); };
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(panelWidth, panelHeight));
    ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    ImGui::Columns(2, "host", false);
    const float mainColumn = std::max(200.0f, panelWidth - kKeysColumn);
    ImGui::SetColumnWidth(0, mainColumn);

    char line[256];
    // A frame time of 0.02 s prints "Frame 20.0 ms (50 fps)"; a zero frame time shows 0 fps
    // instead of dividing by zero.
    std::snprintf(line, sizeof(line), "Frame %.1f ms (%.0f fps)%s", frameSeconds * 1000.0,
                  frameSeconds > 0.0 ? 1.0 / frameSeconds : 0.0, paused ? "  PAUSED" : "");
    ImGui::TextUnformatted(line);
    label(line);
    const std::string gl = "GL: " + renderer;
    ImGui::TextUnformatted(gl.c_str());
    label(gl);
    std::snprintf(line, sizeof(line), "Input: %s%s%s, %dx%d", inputKindName(inputIdentity.kind),
                  inputIdentity.path.empty() ? "" : " ", inputIdentity.path.c_str(), width, height);
    ImGui::TextUnformatted(line);
    label(line);
    if (input->lost()) {
        const std::string lost = "Input lost: " + input->lostMessage() + ". Showing the last picture.";
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1.0f), "%s", lost.c_str());
        label(lost);
    }

    ImGui::SetNextItemWidth(90.0f);
    // Reloaded from the tempo every frame so taps and scripted changes show; only Enter commits a
    // typed value.
    bpmField = tempo.bpm();
    if (ImGui::InputDouble("BPM", &bpmField, 0.0, 0.0, "%.1f", ImGuiInputTextFlags_EnterReturnsTrue))
        tempo.setBpm(bpmField);
    ImGui::SameLine();
    // Taps are timed with GLFW's clock, in seconds.
    if (ImGui::Button("Tap")) tempo.tap(glfwGetTime());
    ImGui::SameLine();
    std::snprintf(line, sizeof(line), "bar %.2f", tempo.barPhase());
    ImGui::TextUnformatted(line);
    // The report lists the fixed names of these controls, not the numbers shown beside them.
    label("BPM");
    label("Tap");

    ImGui::SetNextItemWidth(std::max(100.0f, mainColumn - 200.0f));
    ImGui::InputText("##preset", &presetPath);
    ImGui::SameLine();
    if (ImGui::Button("Save preset")) savePreset(presetPath);
    ImGui::SameLine();
    if (ImGui::Button("Load preset")) loadPreset(presetPath);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Another plugin's preset loads the names that match");
    label("Save preset");
    label("Load preset");

    // The buttons go through key(), so a click and the keyboard shortcut take the same path.
    if (ImGui::Button(recorder ? "Stop recording (R)" : "Record (R)")) key(GLFW_KEY_R);
    label(recorder ? "Stop recording (R)" : "Record (R)");
    ImGui::SameLine();
    if (ImGui::Button("Screenshot (S)")) key(GLFW_KEY_S);
    label("Screenshot (S)");
    ImGui::SameLine();
    if (ImGui::Button(outputWindow ? "Windowed (Esc)" : "Fullscreen (F)")) key(GLFW_KEY_F);
    label(outputWindow ? "Windowed (Esc)" : "Fullscreen (F)");
    // The monitor choice appears only with more than one monitor; chosenMonitor is 1-based and 0
    // means the last monitor.
    int monitorCount = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&monitorCount);
    if (monitorCount > 1) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(110.0f);
        const std::string current = chosenMonitor > 0 ? "Monitor " + std::to_string(chosenMonitor) : "Last monitor";
        if (ImGui::BeginCombo("##monitor", current.c_str())) {
            for (int m = 0; m < monitorCount; ++m) {
                const std::string name = "Monitor " + std::to_string(m + 1) + ": " +
                                         (glfwGetMonitorName(monitors[m]) ? glfwGetMonitorName(monitors[m]) : "");
                // Entries read "Monitor 2: name"; a monitor with no name leaves the text after the
                // colon empty.
                if (ImGui::Selectable(name.c_str(), chosenMonitor == m + 1)) chosenMonitor = m + 1;
            }
            ImGui::EndCombo();
        }
    }
    if (recorder) {
        std::snprintf(line, sizeof(line), "Recording %s: %ld frames", recorder->path().c_str(), recorder->framesWritten());
        ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.3f, 1.0f), "%s", line);
        label(line);
    }
    // Shows at most the three newest messages, newest first.
    for (auto it = messages.rbegin(); it != messages.rend() && it - messages.rbegin() < 3; ++it)
        ImGui::TextDisabled("%s", it->c_str());

    ImGui::NextColumn();
    ImGui::TextUnformatted("Keys");
    label("Keys");
    for (const auto& entry : kKeys) {
        std::string text = std::string(entry[0]) + "  " + entry[1];
        // firstEvent and secondEvent index the plugin's parameters; a negative value keeps the
        // legend's own text.
        if (entry[0][0] == 'B' && firstEvent >= 0)
            text = std::string("B  \"") + plugin.parameters()[static_cast<std::size_t>(firstEvent)].name + "\"";
        if (entry[0][0] == 'C' && secondEvent >= 0)
            text = std::string("C  \"") + plugin.parameters()[static_cast<std::size_t>(secondEvent)].name + "\"";
        ImGui::TextUnformatted(text.c_str());
        label(text);
    }
    // Ends the two-column layout before the window closes.
    ImGui::Columns(1);
    ImGui::End();
}

// Resets through InstanceValues so the edit buffers of text parameters follow the instance.
void LiveApp::resetParameter(std::size_t position) {
    InstanceValues values(*instance, textFields);
    kit::resetParameter(plugin.parameters(), position, values);
}

void LiveApp::resetAll() {
    InstanceValues values(*instance, textFields);
    kit::resetAllParameters(plugin.parameters(), values);
    say("every parameter back to its default");
}

// kit::loadPresetFile applies the values to the instance; when it throws, the message says nothing
// changed, and the text buffers and sound settings are untouched because those steps come after
// it.
void LiveApp::loadPreset(const std::string& path) {
    try {
        const kit::PresetContents contents = kit::loadPresetFile(path, *instance);
        for (std::size_t i = 0; i < plugin.parameters().size(); ++i)
            if (plugin.parameters()[i].isText()) textFields[i].clear();
        // Reads like "loaded preset 'a.preset': 12 values, 2 modulations, 1 notes"; the modulation
        // part appears only when the preset has a sound section with modulations.
        say("loaded preset '" + path + "': " + std::to_string(contents.settings.size()) + " values" +
            (contents.sound.hasModulations ? ", " + std::to_string(contents.sound.modulations.size()) + " modulations"
                                           : std::string()) +
            (contents.notes.empty() ? std::string() : ", " + std::to_string(contents.notes.size()) + " notes"));
        for (const std::string& note : contents.notes) say(note);
        // The preset's sound section is applied last, after the values and notes.
        useSoundPreset(contents.sound);
    } catch (const std::exception& e) {
        say(std::string(e.what()) + "; nothing changed");
    }
}

void LiveApp::savePreset(const std::string& path) {
    try {
        // The panel's values: a parameter the sound moves is saved at its base.
        std::vector<kit::ParameterSetting> values = kit::currentSettings(*instance);
        for (kit::ParameterSetting& v : values)
            if (modulatedBase.count(v.index)) v.value = panelValue(v.index);
        // The sound section is saved together with the values, passed by pointer to
        // savePresetFile.
        const kit::SoundPreset section = soundPreset();
        kit::savePresetFile(path, plugin, values, &section);
        say("saved preset '" + path + "'");
    } catch (const std::exception& e) {
        // A failed save only becomes a panel message.
        say(e.what());
    }
}

// Writes the scripted run's JSON report from the state of the last drawn frame: window, plugin,
// output, tempo, recording, the drawn sections, the host labels, the messages and the sound.
// Throws HostError when the file cannot be written.
void LiveApp::writeReport(const std::string& path) {
    Json report;
    int ww = 0, wh = 0;
    glfwGetWindowSize(window, &ww, &wh);
    report["window"] = {{"width", ww}, {"height", wh}};
    report["plugin"] = {{"name", plugin.info().name}, {"id", plugin.info().uniqueId}};
    report["renderer"] = renderer;
    report["frames"] = frameNumber;
    report["output"] = {{"width", width}, {"height", height}};
    report["output_rect"] = {{"x", outputRect[0]}, {"y", outputRect[1]}, {"width", outputRect[2]}, {"height", outputRect[3]}};
    report["paused"] = paused;
    report["bpm"] = tempo.bpm();
    // Null while the input is working, otherwise the input's reason text.
    report["input_lost"] = input->lost() ? Json(input->lostMessage()) : Json(nullptr);
    report["output_window"] = outputWindow ? Json{{"monitor", outputMonitor}} : Json(nullptr);
    report["recording"] = recorder ? Json{{"file", recorder->path()}, {"frames", recorder->framesWritten()}} : Json(nullptr);
    Json sectionList = Json::array();
    for (const DrawnSection& s : drawn) {
        Json widgets = Json::array();
        for (const DrawnWidget& w : s.widgets)
            widgets.push_back({{"label", w.label}, {"kind", w.kind}, {"value", w.value}, {"display", w.display},
                               {"visible", w.visible}});
        sectionList.push_back({{"title", s.title}, {"widgets", widgets}});
    }
    report["sections"] = sectionList;
    report["host"] = hostLabels;
    report["messages"] = std::vector<std::string>(messages.begin(), messages.end());
    report["sound"] = soundReport();
    std::ofstream file(path);
    // The stream's state is checked after writing, so a file that failed to open and a failed
    // write both throw.
    file << report.dump(2) << "\n";
    if (!file) throw fxhost::HostError("cannot write the panel report '" + path + "'");
}

}  // namespace live
