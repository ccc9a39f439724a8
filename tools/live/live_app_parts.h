#pragma once
// The live program's class, shared by the files it is made of: the instance
// and the frame loop (live_app.cpp), the windows (live_window.cpp), the
// panels (live_panel.cpp), and the keys and scripted actions (live_keys.cpp).
// Only those files include it; main.cpp sees live_app.h.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.h"
#include "tools/kit/modulation.h"
#include "tools/kit/panel_model.h"
#include "tools/kit/preset.h"
#include "tools/kit/sound_analysis.h"
#include "tools/live/live_input.h"
#include "tools/live/live_options.h"
#include "tools/live/live_sound.h"
#include "tools/live/osc_receiver.h"
#include "tools/live/picture_view.h"
#include "tools/live/recorder.h"
#include "tools/kit/tempo.h"

struct GLFWwindow;

namespace live {

using Json = nlohmann::ordered_json;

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

class LiveApp {
public:
    explicit LiveApp(const LiveOptions& options);
    ~LiveApp();
    int run();

private:
    // ---- the plugin's frame (live_app.cpp) ----
    void renderPlugin(double step);
    void handBackDefaultState();
    void say(const std::string& message);

    // ---- the windows (live_window.cpp) ----
    void openWindow();
    void openOutputWindow(int monitorNumber);
    void closeOutputWindow();
    void drawOutputWindow();
    fxhost::Image readWindow(int width, int height);

    // ---- the panels (live_panel.cpp) ----
    void drawParameterPanel(float x, float width, float height);
    void drawHostPanel(float x, float y, float width, float height);
    void drawParameter(std::size_t position, DrawnSection& drawn);
    void resetParameter(std::size_t position);
    void resetAll();
    void loadPreset(const std::string& path);
    void savePreset(const std::string& path);
    void writeReport(const std::string& path);

    // ---- sound, modulation rows and OSC (sound_panel.cpp) ----
    void startSound(const std::string& source);  // "none", "video" or "capture"
    void startOsc();
    void applyOsc();
    void applySound(double step);
    void drawSoundPanel();
    std::vector<kit::ModulationTarget> modulationTargets();
    std::string addModulation(const kit::Modulation& row);
    float panelValue(std::size_t position);  // the base of a modulated parameter
    kit::SoundPreset soundPreset() const;
    void useSoundPreset(const kit::SoundPreset& preset);
    Json soundReport() const;

    // ---- keys and scripted actions (live_keys.cpp) ----
    void handleKeys();
    void applyActions(long frame);
    void key(int glfwKey);
    void pressEvent(int position);
    void startRecording(const std::string& path);
    bool stopRecording();  // false when the file could not be finished
    void screenshotOutput(const std::string& path);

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
    kit::Tempo tempo;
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

    // Sound: where it comes from, its analysis, the rows it drives.
    std::unique_ptr<LiveSound> sound;
    std::string soundSource = "none";
    kit::SoundSettings soundSettings;
    bool followTempo = false;
    int followedOnsets = 0;
    kit::ModulationSet modulations;
    kit::SoundFeatures features;
    std::map<std::size_t, float> modulatedBase;  // by position: the panel's value
    std::map<std::size_t, float> lastSent;       // by position: what the plugin was given
    bool soundLostReported = false;
    Json soundTrace = Json::array();  // scripted runs with a report: one entry a frame
    std::vector<std::string> soundLabels;
    // OSC: the receiver, what was applied and refused, faults said once.
    std::unique_ptr<OscReceiver> osc;
    long oscApplied = 0, oscRefused = 0, oscDroppedSaid = 0;
    std::set<std::string> oscSaid;

    std::vector<DrawnSection> drawn;
    std::vector<std::string> hostLabels;
    int outputRect[4] = {0, 0, 0, 0};  // x, y from the top left, width, height in window pixels
};

}  // namespace live
