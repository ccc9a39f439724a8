// The live program's sound and remote control: the sound source, its meter
// and the modulation rows in the panel's "Sound" part, the frame's
// modulation (the panel keeps each parameter's own value as the base the
// sound moves around), "follow the sound" for the tempo, and OSC messages
// applied at the start of each frame.
#include "tools/live/live_app_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "host/host.h"
#include "tools/kit/preset.h"

namespace live {

namespace {

// The shown texts and the stored names go by the same index; sourceNumber maps an unknown name to
// 0, "none".
const char* kSourceTexts[] = {"None", "Video's sound", "Capture device"};
const char* kSourceNames[] = {"none", "video", "capture"};

int sourceNumber(const std::string& name) {
    for (int i = 0; i < 3; ++i)
        if (name == kSourceNames[i]) return i;
    return 0;
}

// The text shows the raw value while the bar's fill is clamped to 0..1; the label is also
// collected for the panel report.
void meter(const char* label, double value, std::vector<std::string>& labels) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s %.2f", label, value);
    ImGui::ProgressBar(static_cast<float>(std::clamp(value, 0.0, 1.0)), ImVec2(-1.0f, 0.0f), text);
    labels.push_back(label);
}

}  // namespace

// ---- the sound's source ----

void LiveApp::startSound(const std::string& requested) {
    // The old sound goes first, so any failure below leaves no sound and the source "none".
    sound.reset();
    // The new source may report its loss once more.
    soundLostReported = false;
    soundSource = "none";
    if (requested == "none") return;
    // The video's sound is available only when the input is a video file.
    if (requested == "video" && inputIdentity.kind != InputKind::Video) {
        say("no video's sound: the input is not a video file; no sound");
        return;
    }
    try {
        sound = std::make_unique<LiveSound>(requested, inputIdentity.path, scripted, soundSettings);
        soundSource = requested;
        // Scripted runs start the sound where the picture is.
        sound->advanceTo(hostTime);
        say("sound from " + sound->description());
    } catch (const std::exception& e) {
        say(std::string(e.what()) + "; no sound");
    }
}

// ---- OSC ----

void LiveApp::startOsc() {
    // A negative port leaves OSC off; port 0 binds any free port.
    if (options.oscPort < 0) return;
    try {
        osc = std::make_unique<OscReceiver>(options.oscHost, options.oscPort);
        say("OSC: listening on " + osc->host() + " port " + std::to_string(osc->port()) + " (UDP)");
    } catch (const std::exception& e) {
        // A failure to bind is reported and OSC stays off.
        say(std::string(e.what()) + "; no OSC");
    }
}

void LiveApp::applyOsc() {
    if (!osc) return;
    const std::vector<fxhost::ParameterInfo>& parameters = plugin.parameters();
    // Every message queued since the last frame is applied in arrival order, so within one frame
    // the last value sent for a parameter wins.
    for (const OscMessage& message : osc->take()) {
        const OscCommand command = interpretOsc(message, parameters);
        if (command.kind == OscCommand::Kind::Refused) {
            ++oscRefused;
            // Each fault of each address once: a controller sending a bad
            // value sixty times a second is said once, not sixty.
            if (oscSaid.insert(message.address + "\n" + command.fault).second)
                say("OSC " + command.reason + "; ignored");
            continue;
        }
        const fxhost::ParameterInfo& p = parameters[command.position];
        try {
            switch (command.kind) {
            case OscCommand::Kind::Set: instance->setIndex(p.index, command.value); break;
            case OscCommand::Kind::SetText:
                instance->set(p.name, command.text);
                // The panel's text field is updated too, so it shows the text OSC set.
                textFields[command.position] = command.text;
                break;
            case OscCommand::Kind::Press: instance->press(p.name); break;
            case OscCommand::Kind::Refused: break;
            }
            ++oscApplied;
        } catch (const std::exception& e) {
            ++oscRefused;
            if (oscSaid.insert(message.address + "\nplugin").second) say("OSC " + message.address + ": " + e.what());
        }
    }
    // The dropped count only grows, so a message appears only when more were lost since the last
    // one.
    if (osc->dropped() > oscDroppedSaid) {
        oscDroppedSaid = osc->dropped();
        say("OSC: " + std::to_string(oscDroppedSaid) + " messages dropped (more than a frame can take)");
    }
}

// ---- modulation ----

std::vector<kit::ModulationTarget> LiveApp::modulationTargets() {
    std::vector<kit::ModulationTarget> targets;
    const std::vector<fxhost::ParameterInfo>& parameters = plugin.parameters();
    // One target per parameter in the plugin's order, so targets[i] belongs to parameters[i];
    // applySound and the Add button index by this.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const fxhost::ParameterInfo& p = parameters[i];
        kit::ModulationTarget t;
        t.name = p.name;
        t.kind = kit::modulationKind(p);
        t.minimum = std::min(p.minimum, p.maximum);
        t.maximum = std::max(p.minimum, p.maximum);
        // Only range targets carry a base, the value modulation moves around.
        if (t.kind == "range") t.base = panelValue(i);
        targets.push_back(std::move(t));
    }
    return targets;
}

// A modulated parameter's value as the panel shows it: its base, unless
// something (the panel, a preset, OSC, a scripted action) set the plugin's
// value since the last frame, which makes that the new base.
float LiveApp::panelValue(std::size_t position) {
    const fxhost::ParameterInfo& p = plugin.parameters()[position];
    const float now = instance->get(p.name);
    const auto sent = lastSent.find(position);
    // Exact comparison works because lastSent holds the value read back from the plugin after it
    // was modulated.
    if (sent != lastSent.end() && sent->second == now) return modulatedBase[position];
    return now;
}

std::string LiveApp::addModulation(const kit::Modulation& row) { return modulations.add(row, modulationTargets()); }

void LiveApp::applySound(double step) {
    if (sound) {
        sound->advanceTo(hostTime);
        if (sound->lost()) {
            // Said once, until startSound clears the flag.
            if (!soundLostReported) say("sound lost: " + sound->lostMessage());
            soundLostReported = true;
        }
    }
    // With no sound, or a lost one, silentFeatures is given the previous features.
    features = sound && !sound->lost() ? sound->features() : kit::silentFeatures(features);

    const std::vector<kit::ModulationTarget> targets = modulationTargets();
    const kit::ModulationOutput out = modulations.apply(targets, features, step);
    // bases and sent are built afresh each frame from the rows that produced a value.
    std::map<std::size_t, float> bases, sent;
    for (const kit::ModulatedValue& v : out.values) {
        // Rows name parameters by name; a name the plugin does not know is skipped.
        const int position = plugin.parameterIndex(v.parameter);
        if (position < 0) continue;
        const std::size_t at = static_cast<std::size_t>(position);
        bases[at] = static_cast<float>(targets[at].base);
        // setIndex takes the plugin's own parameter index, not the position in the list.
        instance->setIndex(plugin.parameters()[at].index, static_cast<float>(v.value));
        // What the plugin kept (it may round or clamp): a later difference
        // from this means someone else set the parameter.
        sent[at] = instance->get(v.parameter);
    }
    // A parameter no row drives any more goes back to the panel's value.
    for (const auto& [position, base] : modulatedBase)
        if (!bases.count(position)) instance->setIndex(plugin.parameters()[position].index, panelValue(position));
    // modulatedBase and lastSent are replaced only after that loop, because panelValue must still
    // read last frame's entries to find each released parameter's base.
    modulatedBase = std::move(bases);
    lastSent = std::move(sent);
    // Event rows press their parameters after the values are set.
    for (const std::string& name : out.events) instance->press(name);

    // A count lower than the last one seen is taken as a new start; the tempo gets a beat only
    // when the count rose since the last frame, and only when following the sound.
    if (features.onsets < followedOnsets) followedOnsets = features.onsets;
    if (followTempo && features.onsets > followedOnsets) tempo.soundBeat(features.bpm);
    followedOnsets = features.onsets;

    // Scripted runs with a panel report add one trace entry per frame, holding each modulated
    // parameter's plugin value and base; soundReport writes out the trace.
    if (scripted && !options.panelReport.empty()) {
        Json values = Json::object();
        for (const auto& [position, value] : lastSent) {
            const std::string& name = plugin.parameters()[position].name;
            values[name] = {{"plugin", instance->get(name)}, {"base", modulatedBase[position]}};
        }
        soundTrace.push_back({{"frame", frameNumber},
                              {"time", hostTime},
                              {"level", features.level},
                              {"low", features.low},
                              {"mid", features.mid},
                              {"high", features.high},
                              {"onsets", features.onsets},
                              {"sound_bpm", features.bpm},
                              {"host_bpm", tempo.bpm()},
                              {"values", values},
                              {"pressed", out.events}});
    }
}

// ---- presets ----

kit::SoundPreset LiveApp::soundPreset() const {
    // A preset from here always carries both the modulations and the sound settings, with the
    // tempo stored as "follow" or "tap".
    kit::SoundPreset preset;
    preset.hasModulations = true;
    preset.modulations = modulations.rows();
    preset.hasSound = true;
    preset.settings = soundSettings;
    preset.tempo = followTempo ? "follow" : "tap";
    return preset;
}

void LiveApp::useSoundPreset(const kit::SoundPreset& preset) {
    // Each part of a preset replaces the current one only when the preset has that part.
    if (preset.hasModulations) {
        modulations.clear();
        // Rows are checked one by one against the current plugin's targets, and each note
        // addModulation returns is said.
        for (const kit::Modulation& row : preset.modulations) {
            const std::string note = addModulation(row);
            if (!note.empty()) say(note);
        }
    }
    if (preset.hasSound) {
        soundSettings = preset.settings;
        // A running sound takes the new settings at once.
        if (sound) sound->setSettings(soundSettings);
        followTempo = preset.tempo == "follow";
    }
}

// ---- the panel ----

void LiveApp::drawSoundPanel() {
    // Labels are collected afresh on every draw; with the header closed there are none.
    soundLabels.clear();
    if (!ImGui::CollapsingHeader("Sound", ImGuiTreeNodeFlags_DefaultOpen)) return;
    // The "sound" ID scope keeps these widget names apart from the rest of the panel.
    ImGui::PushID("sound");
    int source = sourceNumber(soundSource);
    // Choosing a source restarts the sound at once.
    if (ImGui::Combo("Source", &source, kSourceTexts, 3)) startSound(kSourceNames[source]);
    soundLabels.push_back("Source");
    if (sound && sound->lost()) {
        const std::string text = "Sound lost: " + sound->lostMessage();
        ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.35f, 1.0f), "%s", text.c_str());
        soundLabels.push_back(text);
    }

    meter("Level", features.level, soundLabels);
    meter("Low", features.low, soundLabels);
    meter("Mid", features.mid, soundLabels);
    meter("High", features.high, soundLabels);
    // The beat lamp: lit for a moment after each onset.
    const double pulse = kit::modulationSignal("beat", features);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float r = ImGui::GetTextLineHeight() * 0.45f;
    ImGui::GetWindowDrawList()->AddCircleFilled(
        ImVec2(at.x + r + 2.0f, at.y + ImGui::GetTextLineHeight() * 0.5f), r,
        IM_COL32(255, static_cast<int>(90 + 120 * (1.0 - pulse)), 40, static_cast<int>(60 + 195 * pulse)));
    // The circle is drawn straight onto the window's draw list, which does not move the cursor, so
    // the Dummy takes its room and the text follows beside it.
    ImGui::Dummy(ImVec2(2.0f * r + 6.0f, ImGui::GetTextLineHeight()));
    ImGui::SameLine();
    char line[128];
    // Until the tempo is known features.bpm is zero or less, and the line says so.
    if (features.bpm > 0.0)
        std::snprintf(line, sizeof(line), "Beats %d, sound's tempo %.1f BPM", features.onsets, features.bpm);
    else
        std::snprintf(line, sizeof(line), "Beats %d, sound's tempo not yet known", features.onsets);
    ImGui::TextUnformatted(line);
    soundLabels.push_back("Beats");

    int tempoChoice = followTempo ? 1 : 0;
    const char* tempoTexts[] = {"Tap", "Follow the sound"};
    // The choice only sets followTempo; applySound reads it.
    if (ImGui::Combo("Tempo", &tempoChoice, tempoTexts, 2)) followTempo = tempoChoice == 1;
    soundLabels.push_back("Tempo");

    // Attack and release are shown in milliseconds on logarithmic sliders and kept in seconds.
    float attack = static_cast<float>(soundSettings.attack * 1000.0);
    float release = static_cast<float>(soundSettings.release * 1000.0);
    float gain = static_cast<float>(soundSettings.gain);
    bool changed = ImGui::SliderFloat("Attack", &attack, 1.0f, 500.0f, "%.0f ms", ImGuiSliderFlags_Logarithmic);
    changed |= ImGui::SliderFloat("Release", &release, 10.0f, 3000.0f, "%.0f ms", ImGuiSliderFlags_Logarithmic);
    changed |= ImGui::SliderFloat("Gain", &gain, 0.1f, 20.0f, "%.2f", ImGuiSliderFlags_Logarithmic);
    if (changed) {
        // Each value is kept above a small floor (1 ms, 10 ms, gain 0.01), whatever number the
        // slider gives.
        soundSettings = {std::max(0.001, attack / 1000.0), std::max(0.01, release / 1000.0), std::max(0.01, double(gain))};
        if (sound) sound->setSettings(soundSettings);
    }
    for (const char* l : {"Attack", "Release", "Gain"}) soundLabels.push_back(l);

    // The rows: source, parameter, amount, smoothing, and a button to remove.
    ImGui::Separator();
    ImGui::TextUnformatted("Modulations");
    soundLabels.push_back("Modulations");
    const std::vector<fxhost::ParameterInfo>& parameters = plugin.parameters();
    const std::vector<kit::ModulationTarget> targets = modulationTargets();
    // removeRow stays at the row count unless X was pressed; the removal waits until after the
    // loop so the rows keep their indices while they are drawn.
    std::size_t removeRow = modulations.rows().size();
    for (std::size_t i = 0; i < modulations.rows().size(); ++i) {
        // Each row is edited as a copy and given back through replace, which checks it against the
        // targets and may return a note.
        kit::Modulation row = modulations.rows()[i];
        // Per-row IDs keep the "##source", "##parameter" and slider widgets of different rows
        // apart.
        ImGui::PushID(static_cast<int>(i));
        bool edited = false;
        ImGui::SetNextItemWidth(70.0f);
        if (ImGui::BeginCombo("##source", row.source.c_str())) {
            for (const std::string& s : kit::modulationSources())
                if (ImGui::Selectable(s.c_str(), s == row.source)) {
                    row.source = s;
                    edited = true;
                }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 30.0f));
        if (ImGui::BeginCombo("##parameter", row.parameter.c_str())) {
            for (const kit::ModulationTarget& t : targets) {
                // Only range and event parameters can be driven; choosing an event makes the row's
                // source "beat".
                if (t.kind != "range" && t.kind != "event") continue;
                if (ImGui::Selectable(t.name.c_str(), t.name == row.parameter)) {
                    row.parameter = t.name;
                    if (t.kind == "event") row.source = "beat";
                    edited = true;
                }
            }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        if (ImGui::Button("X")) removeRow = i;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove this row");
        const int position = plugin.parameterIndex(row.parameter);
        const bool event = position >= 0 && parameters[static_cast<std::size_t>(position)].isEvent();
        if (!event && position >= 0) {
            const fxhost::ParameterInfo& p = parameters[static_cast<std::size_t>(position)];
            // The amount may move the parameter by up to its whole span either way.
            const float span = std::fabs(p.maximum - p.minimum);
            float amount = static_cast<float>(row.amount);
            float smoothing = static_cast<float>(row.smoothing);
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.5f - 4.0f);
            edited |= ImGui::SliderFloat("##amount", &amount, -span, span, "amount %.2f");
            ImGui::SameLine();
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
            edited |= ImGui::SliderFloat("##smoothing", &smoothing, 0.0f, 2.0f, "smooth %.2f s");
            row.amount = amount;
            row.smoothing = smoothing;
        } else if (event) {
            ImGui::TextDisabled("pressed on each beat");
        }
        if (edited) {
            const std::string note = modulations.replace(i, row, targets);
            if (!note.empty()) say(note);
        }
        ImGui::PopID();
    }
    if (removeRow < modulations.rows().size()) modulations.remove(removeRow);
    if (ImGui::Button("Add modulation")) {
        // A useful first row: the level on the first range parameter named
        // "Intensity" if there is one, moving it by a quarter of its range.
        std::string name;
        for (const kit::ModulationTarget& t : targets)
            if (t.kind == "range" && (name.empty() || t.name == "Intensity")) name = t.name;
        if (!name.empty()) {
            // targets is indexed like the plugin's parameters, so parameterIndex finds the target;
            // on a 0 to 1 range the new row's amount is 0.25, with 0.1 s smoothing.
            const kit::ModulationTarget& t = targets[static_cast<std::size_t>(plugin.parameterIndex(name))];
            const std::string note = addModulation({"level", name, (t.maximum - t.minimum) / 4.0, 0.1});
            if (!note.empty()) say(note);
        }
    }
    soundLabels.push_back("Add modulation");
    // The OSC line shows the receiver's bound address and the running counts.
    if (osc) {
        std::snprintf(line, sizeof(line), "OSC %s:%d, %ld applied, %ld refused", osc->host().c_str(), osc->port(),
                      oscApplied, oscRefused);
        ImGui::TextDisabled("%s", line);
        soundLabels.push_back(line);
    }
    ImGui::PopID();
}

// Absent parts, such as a sound that is not lost or OSC that is off, are written as JSON null.
Json LiveApp::soundReport() const {
    Json rows = Json::array();
    for (const kit::Modulation& row : modulations.rows())
        rows.push_back({{"source", row.source}, {"parameter", row.parameter}, {"amount", row.amount},
                        {"smoothing", row.smoothing}});
    Json report = {{"source", soundSource},
                   {"lost", sound && sound->lost() ? Json(sound->lostMessage()) : Json(nullptr)},
                   {"settings", {{"attack", soundSettings.attack}, {"release", soundSettings.release},
                                 {"gain", soundSettings.gain}}},
                   {"tempo", followTempo ? "follow" : "tap"},
                   {"features", {{"time", features.time}, {"level", features.level}, {"low", features.low},
                                 {"mid", features.mid}, {"high", features.high}, {"onsets", features.onsets},
                                 {"bpm", features.bpm}}},
                   {"rows", rows},
                   {"labels", soundLabels},
                   {"trace", soundTrace}};
    report["osc"] = osc ? Json{{"host", osc->host()}, {"port", osc->port()}, {"applied", oscApplied},
                               {"refused", oscRefused}}
                        : Json(nullptr);
    return report;
}

}  // namespace live
