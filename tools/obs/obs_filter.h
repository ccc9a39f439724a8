#pragma once
// One "Caldrift Fire" filter on an OBS source. Everything GL happens in
// OBS's graphics thread with OBS's context current: the parent source is
// drawn into a texture of the filter's own, that texture is the plugin's
// input, the plugin draws into a framebuffer around a second texture, and
// that texture is drawn with OBS's default effect. The fire advances once
// per OBS frame (video_tick); further renders in the same frame (preview,
// program, projectors) draw the frame already made.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <obs-module.h>

#include "host/host.h"
#include "tools/kit/modulation.h"
#include "tools/kit/tempo.h"
#include "tools/obs/obs_properties.h"
#include "tools/obs/obs_sound.h"
#include "tools/obs/sound_input.h"

namespace obsfilter {

// What all filters of the process share: the plugin, and why the fire
// cannot run (an empty problem means it can).
struct Shared {
    std::string pluginPath;
    std::unique_ptr<fxhost::PluginLibrary> library;
    std::string problem;
    // Checked once, in the graphics thread: OpenGL 4.1 core and the
    // entry points the filter needs.
    bool glChecked = false;
    std::string glProblem;
};
Shared& shared();

// "[caldrift-obs] ..." in OBS's log.
void say(int level, const std::string& text);
// The reason the filter passes its source through, said once per process.
void sayPassThrough(const std::string& why);

class Filter {
public:
    Filter(obs_source_t* self, obs_data_t* settings);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    void update(obs_data_t* settings);
    void press(std::size_t position);
    obs_source_t* source() const { return self; }
    // The plugin's own value of a parameter as of its last frame (base
    // plus modulation), read back from the instance; false before the
    // first frame or for a name it does not have.
    bool valueOf(const std::string& name, float& value) const;
    // What the sound looked like in the last frame.
    struct Heard {
        bool hearing = false;
        double level = 0.0;
        int onsets = 0;
        double bpm = 0.0;
    };
    Heard heard() const;
    // How many times the filter pressed an event (a button, or a beat),
    // and the OBS frame time (ns) of the frame of the last press.
    int pressesOf(const std::string& name, std::uint64_t* lastFrameTime = nullptr) const;
    void tick(float seconds);
    void render();

private:
    static void sourceRenamed(void* data, calldata_t* call);
    bool ready();
    bool drawInput(obs_source_t* target, obs_source_t* parent, std::uint32_t width, std::uint32_t height);
    bool prepareOutput(std::uint32_t width, std::uint32_t height);
    bool runPlugin();
    void draw(gs_texture_t* texture);
    void releaseGl();
    void setRows(const std::vector<kit::Modulation>& rows);
    void modulate(const std::vector<fxhost::ParameterInfo>& parameters, std::vector<float>& values,
                  std::vector<bool>& pressed);

    obs_source_t* self;

    // From the UI thread (update, buttons) to the graphics thread.
    std::mutex lock;
    Values pending;
    bool changed = true;
    std::vector<bool> presses;
    std::vector<kit::Modulation> pendingRows;
    bool rowsChanged = true;
    bool pendingFollowTempo = false;

    // The sound: its audio side runs in the source's audio thread.
    SoundInput sound;

    // Graphics thread only.
    gs_texrender_t* input = nullptr;
    gs_texture_t* output = nullptr;
    std::uint32_t outputFramebuffer = 0;
    std::unique_ptr<fxhost::Instance> instance;
    std::uint32_t width = 0, height = 0;
    std::vector<float> applied;
    std::vector<float> base;  // the panel's values: what modulation moves around
    kit::ModulationSet modulation;
    std::vector<kit::ModulationTarget> targets;  // by position in the plugin's list
    std::vector<kit::Modulation> requestedRows;  // as the settings had them
    std::vector<int> rowInSet;                   // each requested row's place in `modulation`, -1 if refused
    double frameSeconds = 0.0;  // OBS's time since the last frame the plugin made
    // "Follow the sound": the tempo sent with every frame, and the onsets
    // it has seen (a new one is a beat).
    bool followTempo = false;
    kit::Tempo tempo;
    int followedOnsets = 0;
    std::vector<std::string> appliedText;
    std::vector<std::uint32_t> releases;
    std::uint64_t ticks = 0;
    std::uint64_t renderedTick = ~std::uint64_t(0);
    std::int64_t clockNanoseconds = 0;
    bool failed = false;  // the plugin refused: pass the source through from now on

    // Read by anyone (the filter's procedures), written by the graphics thread.
    std::unique_ptr<std::atomic<float>[]> readBack;
    std::unique_ptr<std::atomic<int>[]> pressCount;
    std::unique_ptr<std::atomic<std::uint64_t>[]> pressTime;
    std::atomic<bool> readBackValid{false};
    std::atomic<bool> hearing{false};
    std::atomic<double> level{0.0}, bpm{0.0};
    std::atomic<int> onsets{0};
};

}  // namespace obsfilter
