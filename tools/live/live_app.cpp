#include "tools/live/live_app.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include "gl/gl_api.h"
#include "host/host.h"
#include "host/host_gl.h"
#include "imageio/png_io.h"
#include "tools/kit/media.h"
#include "tools/kit/panel_model.h"
#include "tools/kit/plugin_location.h"
#include "tools/kit/preset.h"
#include "tools/live/live_input.h"
#include "tools/live/picture_view.h"
#include "tools/live/recorder.h"
#include "tools/live/tempo.h"

namespace live {

std::atomic<bool> stopRequested{false};

namespace {

using Json = nlohmann::ordered_json;

std::string glfwFailure;
void onGlfwError(int, const char* text) { glfwFailure = text ? text : "unknown error"; }

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// caldrift-live-20261213-170512 (local time), for files the keys write.
std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof(text), "caldrift-live-%Y%m%d-%H%M%S", &local);
    return text;
}

// A name in `folder` that no file has yet: stamp.ext, stamp-2.ext, ...
std::string freshName(const std::string& folder, const std::string& extension) {
    const std::string stamp = folder + "/" + timeStamp();
    std::string name = stamp + extension;
    for (int n = 2; fileExists(name); ++n) name = stamp + "-" + std::to_string(n) + extension;
    return name;
}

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

// What the panel drew, for the scripted mode's report.
struct DrawnWidget {
    std::string label;
    std::string kind;
    Json value;
    std::string display;
    bool visible = false;
};
struct DrawnSection {
    std::string title;
    std::vector<DrawnWidget> widgets;
};

const char* kKeys[][2] = {
    {"Space", "pause / play"},
    {"F", "fullscreen output"},
    {"Esc", "leave fullscreen"},
    {"S", "screenshot (PNG)"},
    {"R", "record / stop"},
    {"B", "first event"},
    {"C", "second event"},
};
constexpr float kKeysColumn = 175.0f;  // wide enough for the longest key line

class LiveApp {
public:
    explicit LiveApp(const LiveOptions& options);
    ~LiveApp();
    int run();

private:
    // ---- set-up and tear-down ----
    void openWindow();
    void openOutputWindow(int monitorNumber);
    void closeOutputWindow();

    // ---- per frame ----
    void applyActions(long frame);
    void renderPlugin(double step);
    void handBackDefaultState();
    void drawParameterPanel(float x, float width, float height);
    void drawHostPanel(float x, float y, float width, float height);
    void drawParameter(std::size_t position, DrawnSection& drawn);
    void handleKeys();
    void drawOutputWindow();
    fxhost::Image readWindow(int width, int height);

    // ---- what people do ----
    void key(int glfwKey);
    void pressEvent(int position);
    void resetParameter(std::size_t position);
    void resetAll();
    void loadPreset(const std::string& path);
    void savePreset(const std::string& path);
    void startRecording(const std::string& path);
    bool stopRecording();  // false when the file could not be finished
    void screenshotOutput(const std::string& path);
    void say(const std::string& message);
    void writeReport(const std::string& path);

    static void onOutputKey(GLFWwindow* window, int key, int scancode, int action, int mods);

    const LiveOptions& options;
    bool scripted;
    fxhost::PluginLibrary plugin;
    InputIdentity inputIdentity;
    int width = 0, height = 0;

    GLFWwindow* window = nullptr;
    GLFWwindow* outputWindow = nullptr;
    int outputMonitor = 0;  // 1-based, of the open output window
    bool imguiReady = false;
    std::string renderer;

    std::unique_ptr<fxhost::InputTexture> inputTexture;
    std::unique_ptr<fxhost::OutputTarget> output;
    std::unique_ptr<fxhost::Instance> instance;
    std::unique_ptr<LiveInput> input;
    std::unique_ptr<PictureView> view;
    std::unique_ptr<PictureView> outputView;  // in the output window's context
    std::unique_ptr<Recorder> recorder;

    std::vector<kit::PanelSection> sections;
    std::vector<std::string> textFields;  // edit buffers of text parameters
    int firstEvent = -1, secondEvent = -1;
    Tempo tempo;
    double bpmField = 120.0;
    bool paused = false;
    double hostTime = 0.0;
    long frameNumber = 0;
    double frameSeconds = 0.0;  // smoothed wall time per frame
    std::string presetPath;
    int chosenMonitor = 0;
    std::deque<std::string> messages;
    std::string pluginFailure;
    bool lostReported = false;
    std::string pendingScreenshot;

    std::vector<DrawnSection> drawn;
    std::vector<std::string> hostLabels;
    int outputRect[4] = {0, 0, 0, 0};  // x, y from the top left, width, height in window pixels
};

LiveApp::LiveApp(const LiveOptions& o)
    : options(o),
      scripted(o.frames > 0),
      plugin(o.plugin.empty() ? kit::defaultPluginPath() : o.plugin),
      inputIdentity(identifyInput(o.input)),
      presetPath(o.preset.empty() ? "caldrift-live-preset.json" : o.preset),
      chosenMonitor(o.monitor) {
    width = o.width > 0 ? o.width : inputIdentity.width;
    height = o.height > 0 ? o.height : inputIdentity.height;
    sections = kit::panelSections(plugin.parameters());
    kit::eventKeys(plugin.parameters(), firstEvent, secondEvent);
    textFields.resize(plugin.parameters().size());

    // Scripted actions name parameters that must exist, as --set does.
    for (const Action& a : options.actions) {
        if (a.kind != Action::Kind::Set && a.kind != Action::Kind::Press && a.kind != Action::Kind::Reset) continue;
        try {
            const fxhost::ParameterInfo& p = plugin.parameter(a.name);
            if (a.kind == Action::Kind::Press && !p.isEvent())
                throw fxhost::HostError("'" + a.name + "' is not an event parameter");
        } catch (const fxhost::HostError& e) {
            throw fxhost::HostError("--at " + a.text + ": " + e.what());
        }
    }

    openWindow();
    inputTexture = std::make_unique<fxhost::InputTexture>(width, height);
    output = std::make_unique<fxhost::OutputTarget>(width, height);
    instance = std::make_unique<fxhost::Instance>(plugin, width, height);
    if (!o.preset.empty())
        for (const std::string& note : kit::loadPresetFile(o.preset, *instance).notes) say(note);
    for (const auto& [name, value] : o.sets) {
        try {
            instance->set(name, value);
        } catch (const fxhost::HostError& e) {
            throw fxhost::HostError("--set " + name + "=" + value + ": " + e.what());
        }
    }
    input = std::make_unique<LiveInput>(inputIdentity, width, height, o.fps, scripted);
    view = std::make_unique<PictureView>();
    handBackDefaultState();
    if (o.fullscreen) openOutputWindow(o.monitor);
}

void LiveApp::openWindow() {
    glfwSetErrorCallback(&onGlfwError);
    if (!glfwInit())
        throw fxhost::HostError("cannot open a window: " + (glfwFailure.empty() ? std::string("no display") : glfwFailure) +
                                " (is DISPLAY set? Under no X server: xvfb-run caldrift-live ...)");
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    const std::string title = "caldrift-live: " + plugin.info().name;
    window = glfwCreateWindow(options.windowWidth, options.windowHeight, title.c_str(), nullptr, nullptr);
    if (!window)
        throw fxhost::HostError("cannot open an OpenGL 4.1 core window: " +
                                (glfwFailure.empty() ? std::string("unknown reason") : glfwFailure));
    glfwMakeContextCurrent(window);
    glfwSwapInterval(scripted ? 0 : 1);
    if (!gl::ensureGlApi()) throw fxhost::HostError("the window's OpenGL lacks entry points the host needs");
    const GLubyte* name = glGetString(GL_RENDERER);
    renderer = name ? reinterpret_cast<const char*>(name) : "unknown";

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini left in the working folder
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.ItemSpacing.y = 3.0f;
    style.FramePadding.y = 2.0f;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 410 core");
    imguiReady = true;
}

LiveApp::~LiveApp() {
    // GL objects go while their context is current, the plugin first.
    if (window) glfwMakeContextCurrent(window);
    recorder.reset();
    input.reset();
    instance.reset();
    output.reset();
    inputTexture.reset();
    view.reset();
    closeOutputWindow();
    if (imguiReady) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
}

void LiveApp::say(const std::string& message) {
    std::fprintf(stderr, "caldrift-live: %s\n", message.c_str());
    messages.push_back(message);
    while (messages.size() > 8) messages.pop_front();
}

// ---- the output window ----

void LiveApp::openOutputWindow(int monitorNumber) {
    if (outputWindow) return;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    if (count <= 0 || !monitors) {
        say("no monitor found for fullscreen output");
        return;
    }
    int index = monitorNumber > 0 ? monitorNumber - 1 : count - 1;
    if (index >= count) {
        say("there is no monitor " + std::to_string(monitorNumber) + " (" + std::to_string(count) +
            " found); using monitor " + std::to_string(count));
        index = count - 1;
    }
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[index]);
    glfwWindowHint(GLFW_REFRESH_RATE, mode ? mode->refreshRate : GLFW_DONT_CARE);
    outputWindow = glfwCreateWindow(mode ? mode->width : width, mode ? mode->height : height, "caldrift-live output",
                                    monitors[index], window);
    if (!outputWindow) {
        say("cannot open the fullscreen output: " + glfwFailure);
        return;
    }
    outputMonitor = index + 1;
    glfwSetWindowUserPointer(outputWindow, this);
    glfwSetKeyCallback(outputWindow, &LiveApp::onOutputKey);
    glfwMakeContextCurrent(outputWindow);
    glfwSwapInterval(scripted ? 0 : 1);  // the audience's picture keeps the monitor's pace
    outputView = std::make_unique<PictureView>();
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    say("output fullscreen on monitor " + std::to_string(outputMonitor) + " (" +
        (glfwGetMonitorName(monitors[index]) ? glfwGetMonitorName(monitors[index]) : "unnamed") + ")");
}

void LiveApp::closeOutputWindow() {
    if (!outputWindow) return;
    glfwMakeContextCurrent(outputWindow);
    outputView.reset();
    glfwMakeContextCurrent(window);
    glfwDestroyWindow(outputWindow);
    outputWindow = nullptr;
    outputMonitor = 0;
    if (window) glfwSwapInterval(scripted ? 0 : 1);
}

void LiveApp::onOutputKey(GLFWwindow* w, int keyCode, int, int action, int) {
    if (action != GLFW_PRESS) return;
    static_cast<LiveApp*>(glfwGetWindowUserPointer(w))->key(keyCode);
}

void LiveApp::drawOutputWindow() {
    if (!outputWindow) return;
    if (glfwWindowShouldClose(outputWindow)) {
        closeOutputWindow();
        return;
    }
    glFlush();  // the output texture is read by the other context
    glfwMakeContextCurrent(outputWindow);
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(outputWindow, &fw, &fh);
    glViewport(0, 0, fw, fh);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    int x, y, w, h;
    fitRect(width, height, 0, 0, fw, fh, x, y, w, h);
    outputView->draw(output->texture(), x, y, w, h, fw, fh);
    glfwSwapBuffers(outputWindow);
    glfwMakeContextCurrent(window);
}

// ---- what people do ----

void LiveApp::key(int glfwKey) {
    switch (glfwKey) {
    case GLFW_KEY_SPACE:
        paused = !paused;
        say(paused ? "paused" : "playing");
        break;
    case GLFW_KEY_F:
        if (outputWindow)
            closeOutputWindow();
        else
            openOutputWindow(chosenMonitor);
        break;
    case GLFW_KEY_ESCAPE: closeOutputWindow(); break;
    case GLFW_KEY_S: screenshotOutput(freshName(options.saveFolder, ".png")); break;
    case GLFW_KEY_R:
        if (recorder)
            stopRecording();
        else
            startRecording(freshName(options.saveFolder, "." + options.recordFormat));
        break;
    case GLFW_KEY_B: pressEvent(firstEvent); break;
    case GLFW_KEY_C: pressEvent(secondEvent); break;
    default: break;
    }
}

void LiveApp::pressEvent(int position) {
    if (position < 0) return;
    instance->press(plugin.parameters()[static_cast<std::size_t>(position)].name);
}

// The panel's values are the instance's, with the edit buffers of text fields.
class InstanceValues : public kit::PanelValues {
public:
    InstanceValues(fxhost::Instance& running, std::vector<std::string>& fields)
        : instance(running), textFields(fields) {}
    void setNumber(std::size_t position, float value) override {
        instance.setIndex(instance.library().parameters()[position].index, value);
    }
    void setText(std::size_t position, const std::string& text) override {
        instance.set(instance.library().parameters()[position].name, text);
        textFields[position] = text;
    }

private:
    fxhost::Instance& instance;
    std::vector<std::string>& textFields;
};

void LiveApp::resetParameter(std::size_t position) {
    InstanceValues values(*instance, textFields);
    kit::resetParameter(plugin.parameters(), position, values);
}

void LiveApp::resetAll() {
    InstanceValues values(*instance, textFields);
    kit::resetAllParameters(plugin.parameters(), values);
    say("every parameter back to its default");
}

void LiveApp::loadPreset(const std::string& path) {
    try {
        const kit::PresetContents contents = kit::loadPresetFile(path, *instance);
        for (std::size_t i = 0; i < plugin.parameters().size(); ++i)
            if (plugin.parameters()[i].isText()) textFields[i].clear();
        say("loaded preset '" + path + "': " + std::to_string(contents.settings.size()) + " values" +
            (contents.notes.empty() ? std::string() : ", " + std::to_string(contents.notes.size()) + " notes"));
        for (const std::string& note : contents.notes) say(note);
    } catch (const std::exception& e) {
        say(std::string(e.what()) + "; nothing changed");
    }
}

void LiveApp::savePreset(const std::string& path) {
    try {
        kit::savePresetFile(path, *instance);
        say("saved preset '" + path + "'");
    } catch (const std::exception& e) {
        say(e.what());
    }
}

void LiveApp::startRecording(const std::string& path) {
    if (recorder) return;
    if (fileExists(path)) {
        say("'" + path + "' exists; not recording over it");
        return;
    }
    try {
        recorder = std::make_unique<Recorder>(path, width, height, options.fps);
        say("recording to '" + path + "'" + (recorder->keepsAlpha() ? " (with alpha)" : ""));
    } catch (const std::exception& e) {
        say(std::string("cannot record: ") + e.what());
    }
}

bool LiveApp::stopRecording() {
    if (!recorder) return true;
    std::unique_ptr<Recorder> finishing = std::move(recorder);
    try {
        finishing->finish();
        say("recorded '" + finishing->path() + "': " + std::to_string(finishing->framesWritten()) + " frames");
        return true;
    } catch (const std::exception& e) {
        say("recording '" + finishing->path() + "' failed: " + e.what());
        return false;
    }
}

void LiveApp::screenshotOutput(const std::string& path) {
    try {
        const fxhost::Image picture = output->read();
        kit::PngSink sink(width, height, path, true);
        sink.write(picture.rgba);
        sink.finish();
        say("screenshot '" + path + "'");
    } catch (const std::exception& e) {
        say(std::string("cannot write the screenshot: ") + e.what());
    }
}

void LiveApp::applyActions(long frame) {
    using K = Action::Kind;
    for (const Action& a : options.actions) {
        if (a.frame != frame) continue;
        try {
            switch (a.kind) {
            case K::Set: instance->set(a.name, a.value); break;
            case K::Press: instance->press(a.name); break;
            case K::Key: {
                const int code = a.name == "space" ? GLFW_KEY_SPACE
                                 : a.name == "escape" ? GLFW_KEY_ESCAPE
                                                      : GLFW_KEY_A + (a.name[0] - 'a');
                key(code);
                break;
            }
            case K::Load: loadPreset(a.name); break;
            case K::Save: savePreset(a.name); break;
            case K::Record: startRecording(a.name); break;
            case K::Stop: stopRecording(); break;
            case K::Screenshot: pendingScreenshot = a.name; break;
            case K::Reset: resetParameter(static_cast<std::size_t>(plugin.parameterIndex(a.name))); break;
            case K::ResetAll: resetAll(); break;
            case K::Bpm: {
                double bpm = 120.0;
                fxhost::parseNumber(a.value, bpm);
                tempo.setBpm(bpm);
                break;
            }
            case K::Tap: tempo.tap(hostTime); break;
            }
        } catch (const std::exception& e) {
            say("--at " + a.text + ": " + e.what());
        }
    }
}

// ---- the plugin's frame ----

// The contract's state for whoever draws next (the plugin, the picture view
// or ImGui), set whatever the last call left: a plugin that breaks the
// contract cannot disturb the panel.
void LiveApp::handBackDefaultState() {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glApi.glUseProgram(0);
    glApi.glBindVertexArray(0);
    glApi.glBindBuffer(GL_ARRAY_BUFFER, 0);
    glApi.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void LiveApp::renderPlugin(double step) {
    fxhost::Image frame;
    if (input->take(frame)) inputTexture->upload(frame);
    if (input->lost() && !lostReported) {
        lostReported = true;
        say("input lost: " + input->lostMessage() + "; showing the last picture");
    }
    if (paused) return;
    hostTime += step;
    tempo.advance(step);
    try {
        instance->setTime(hostTime);
        instance->setBeat(static_cast<float>(tempo.bpm()), static_cast<float>(tempo.barPhase()));
        instance->process(*inputTexture, *output);
        pluginFailure.clear();
    } catch (const std::exception& e) {
        if (pluginFailure.empty()) say(e.what());
        pluginFailure = e.what();
    }
    handBackDefaultState();
    if (recorder) {
        try {
            recorder->frame(*output, hostTime);
        } catch (const std::exception& e) {
            say("recording '" + recorder->path() + "' stopped: " + e.what());
            recorder.reset();
        }
    }
}

// ---- the panels ----

void LiveApp::drawParameter(std::size_t position, DrawnSection& section) {
    const fxhost::ParameterInfo& p = plugin.parameters()[position];
    const kit::WidgetKind kind = kit::widgetFor(p);
    DrawnWidget record;
    record.label = p.name;
    record.kind = kit::widgetKindName(kind);
    ImGui::PushID(static_cast<int>(position));
    // The reset button first, so every widget lines up after it.
    if (kind == kit::WidgetKind::Button || kind == kit::WidgetKind::NotShown) {
        ImGui::Dummy(ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
    } else if (ImGui::Button("R", ImVec2(ImGui::GetFrameHeight(), 0.0f))) {
        resetParameter(position);
    }
    if (ImGui::IsItemHovered() && kind != kit::WidgetKind::Button) ImGui::SetTooltip("Back to the default");
    ImGui::SameLine();
    const std::string display = instance->display(p.name);
    const float value = p.isText() ? 0.0f : instance->get(p.name);
    switch (kind) {
    case kit::WidgetKind::Slider: {
        float v = value;
        const std::string format = display.empty() ? "%.3f" : kit::sliderFormat(display);
        if (ImGui::SliderFloat(p.name.c_str(), &v, p.minimum, p.maximum, format.c_str())) instance->setIndex(p.index, v);
        record.value = value;
        break;
    }
    case kit::WidgetKind::WholeSlider: {
        int v = static_cast<int>(std::lround(value));
        const std::string format = display.empty() ? "%d" : kit::sliderFormat(display);
        if (ImGui::SliderInt(p.name.c_str(), &v, static_cast<int>(std::ceil(p.minimum)),
                             static_cast<int>(std::floor(p.maximum)), format.c_str()))
            instance->setIndex(p.index, static_cast<float>(v));
        record.value = v;
        break;
    }
    case kit::WidgetKind::Checkbox: {
        bool on = value > 0.5f;
        if (ImGui::Checkbox(p.name.c_str(), &on)) instance->setIndex(p.index, on ? 1.0f : 0.0f);
        record.value = on;
        break;
    }
    case kit::WidgetKind::Combo: {
        const std::size_t current = kit::nearestOption(p, value);
        if (ImGui::BeginCombo(p.name.c_str(), p.options[current].c_str())) {
            for (std::size_t e = 0; e < p.options.size(); ++e) {
                if (ImGui::Selectable(p.options[e].c_str(), e == current)) instance->setIndex(p.index, p.optionValues[e]);
                if (e == current) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        record.value = p.options[current];
        break;
    }
    case kit::WidgetKind::Button:
        if (ImGui::Button(p.name.c_str(), ImVec2(ImGui::CalcItemWidth(), 0.0f))) instance->press(p.name);
        record.value = nullptr;
        break;
    case kit::WidgetKind::TextField: {
        std::string& buffer = textFields[position];
        if (buffer.empty()) {
            for (const kit::ParameterSetting& s : kit::currentSettings(*instance))
                if (s.index == p.index) buffer = s.text;
        }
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
    record.visible = ImGui::IsItemVisible();
    record.display = display;
    ImGui::PopID();
    section.widgets.push_back(std::move(record));
}

void LiveApp::drawParameterPanel(float x, float panelWidth, float panelHeight) {
    ImGui::SetNextWindowPos(ImVec2(x, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(panelWidth, panelHeight));
    const std::string title = plugin.info().name + " (" + plugin.info().uniqueId + ")###parameters";
    ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    if (ImGui::Button("Reset all")) resetAll();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Every parameter back to its default");
    ImGui::SameLine();
    ImGui::TextDisabled("R: one back to its default");
    ImGui::PushItemWidth(panelWidth * 0.52f);
    drawn.clear();
    for (const kit::PanelSection& section : sections) {
        DrawnSection record;
        record.title = section.title;
        if (ImGui::CollapsingHeader(section.title.c_str(), ImGuiTreeNodeFlags_DefaultOpen))
            for (std::size_t position : section.parameters) drawParameter(position, record);
        drawn.push_back(std::move(record));
    }
    ImGui::PopItemWidth();
    ImGui::End();
}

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
    bpmField = tempo.bpm();
    if (ImGui::InputDouble("BPM", &bpmField, 0.0, 0.0, "%.1f", ImGuiInputTextFlags_EnterReturnsTrue))
        tempo.setBpm(bpmField);
    ImGui::SameLine();
    if (ImGui::Button("Tap")) tempo.tap(glfwGetTime());
    ImGui::SameLine();
    std::snprintf(line, sizeof(line), "bar %.2f", tempo.barPhase());
    ImGui::TextUnformatted(line);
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

    if (ImGui::Button(recorder ? "Stop recording (R)" : "Record (R)")) key(GLFW_KEY_R);
    label(recorder ? "Stop recording (R)" : "Record (R)");
    ImGui::SameLine();
    if (ImGui::Button("Screenshot (S)")) key(GLFW_KEY_S);
    label("Screenshot (S)");
    ImGui::SameLine();
    if (ImGui::Button(outputWindow ? "Windowed (Esc)" : "Fullscreen (F)")) key(GLFW_KEY_F);
    label(outputWindow ? "Windowed (Esc)" : "Fullscreen (F)");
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
    for (auto it = messages.rbegin(); it != messages.rend() && it - messages.rbegin() < 3; ++it)
        ImGui::TextDisabled("%s", it->c_str());

    ImGui::NextColumn();
    ImGui::TextUnformatted("Keys");
    label("Keys");
    for (const auto& entry : kKeys) {
        std::string text = std::string(entry[0]) + "  " + entry[1];
        if (entry[0][0] == 'B' && firstEvent >= 0)
            text = std::string("B  \"") + plugin.parameters()[static_cast<std::size_t>(firstEvent)].name + "\"";
        if (entry[0][0] == 'C' && secondEvent >= 0)
            text = std::string("C  \"") + plugin.parameters()[static_cast<std::size_t>(secondEvent)].name + "\"";
        ImGui::TextUnformatted(text.c_str());
        label(text);
    }
    ImGui::Columns(1);
    ImGui::End();
}

void LiveApp::handleKeys() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || io.KeyCtrl || io.KeyAlt || io.KeySuper) return;
    for (int k : {GLFW_KEY_SPACE, GLFW_KEY_F, GLFW_KEY_ESCAPE, GLFW_KEY_S, GLFW_KEY_R, GLFW_KEY_B, GLFW_KEY_C})
        if (ImGui::IsKeyPressed(k, false)) key(k);
}

fxhost::Image LiveApp::readWindow(int fw, int fh) {
    fxhost::Image image;
    image.width = fw;
    image.height = fh;
    image.rgba.resize(static_cast<std::size_t>(fw) * fh * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;  // the window is opaque
    return image;
}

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
    std::ofstream file(path);
    file << report.dump(2) << "\n";
    if (!file) throw fxhost::HostError("cannot write the panel report '" + path + "'");
}

int LiveApp::run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    Clock::time_point last = begin;
    double lastSeconds = 0.0;
    for (;;) {
        glfwPollEvents();
        if (glfwWindowShouldClose(window) || stopRequested) break;
        if (scripted && frameNumber >= options.frames) break;

        if (scripted) applyActions(frameNumber);
        const double now = scripted ? static_cast<double>(frameNumber) / options.fps
                                    : std::chrono::duration<double>(Clock::now() - begin).count();
        const double step = frameNumber == 0 ? 0.0 : now - lastSeconds;
        lastSeconds = now;
        renderPlugin(step);

        // ---- the window: picture, then the panels over it ----
        int ww = 0, wh = 0, fw = 0, fh = 0;
        glfwGetWindowSize(window, &ww, &wh);
        glfwGetFramebufferSize(window, &fw, &fh);
        const float panelWidth = std::min(420.0f, std::max(300.0f, ww * 0.36f));
        const float areaWidth = static_cast<float>(ww) - panelWidth;
        const float hostHeight = std::min(static_cast<float>(wh) * 0.4f, 210.0f);
        const float areaHeight = static_cast<float>(wh) - hostHeight;
        int px, py, pw, ph;  // window units, from the top left
        fitRect(width, height, static_cast<int>(panelWidth), 0, static_cast<int>(areaWidth),
                static_cast<int>(areaHeight), px, py, pw, ph);
        outputRect[0] = px;
        outputRect[1] = py;
        outputRect[2] = pw;
        outputRect[3] = ph;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        drawParameterPanel(0.0f, panelWidth, static_cast<float>(wh));
        drawHostPanel(panelWidth, areaHeight, areaWidth, hostHeight);
        if (input->lost()) {
            const std::string text = "Input lost: " + input->lostMessage() + "\nShowing the last picture.";
            ImDrawList* overlay = ImGui::GetForegroundDrawList();
            const ImVec2 at(static_cast<float>(px) + 12.0f, static_cast<float>(py) + 12.0f);
            const ImVec2 size = ImGui::CalcTextSize(text.c_str());
            overlay->AddRectFilled(ImVec2(at.x - 6, at.y - 4), ImVec2(at.x + size.x + 6, at.y + size.y + 4),
                                   IM_COL32(0, 0, 0, 190));
            overlay->AddText(at, IM_COL32(255, 120, 100, 255), text.c_str());
        }
        if (!scripted) handleKeys();
        ImGui::Render();

        const double sx = ww > 0 ? static_cast<double>(fw) / ww : 1.0;
        const double sy = wh > 0 ? static_cast<double>(fh) / wh : 1.0;
        glViewport(0, 0, fw, fh);
        glClearColor(0.08f, 0.08f, 0.09f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        view->draw(output->texture(), static_cast<int>(px * sx), static_cast<int>(fh - (py + ph) * sy),
                   static_cast<int>(pw * sx), static_cast<int>(ph * sy), fw, fh);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        handBackDefaultState();

        const bool lastFrame = scripted && frameNumber + 1 == options.frames;
        if (!pendingScreenshot.empty() || (lastFrame && !options.screenshot.empty())) {
            const fxhost::Image picture = readWindow(fw, fh);
            for (const std::string& name : {pendingScreenshot, lastFrame ? options.screenshot : std::string()}) {
                if (name.empty()) continue;
                kit::PngSink sink(fw, fh, name, true);
                sink.write(picture.rgba);
                sink.finish();
            }
            pendingScreenshot.clear();
        }
        glfwSwapBuffers(window);
        drawOutputWindow();

        const Clock::time_point tick = Clock::now();
        const double spent = std::chrono::duration<double>(tick - last).count();
        last = tick;
        frameSeconds = frameNumber == 0 ? spent : frameSeconds * 0.9 + spent * 0.1;
        ++frameNumber;
    }

    // However the run ends, a recording in progress is finished playable.
    const int status = stopRecording() ? 0 : 1;
    if (!options.panelReport.empty()) writeReport(options.panelReport);
    if (stopRequested) say("stopped");
    return status;
}

}  // namespace

int runLive(const LiveOptions& options) {
    if (options.frames > 0 && !std::getenv("FXZEV_FIXED_DT")) {
        // A scripted run is the same every time: the plugin steps exactly
        // 1/fps per frame, as the host's clock does.
        char step[64];
        std::snprintf(step, sizeof(step), "%.17g", 1.0 / options.fps);
        ::setenv("FXZEV_FIXED_DT", step, 1);
    }
    LiveApp app(options);
    return app.run();
}

}  // namespace live
