// The live program's keys, in either window, and the scripted actions of
// --at, which press the same keys and the panel's buttons on a given frame;
// with what the keys start: events, recordings and screenshots.
#include "tools/live/live_app_parts.h"

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "host/host.h"
#include "tools/kit/media.h"

namespace live {

namespace {

// True whenever stat succeeds, whatever kind of entry the path names; callers use it to avoid
// writing over anything already there.
bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// caldrift-live-20261213-170512 (local time), for files the keys write.
std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    // The formatted name is under 30 characters, well within the 64-byte buffer.
    char text[64];
    std::strftime(text, sizeof(text), "caldrift-live-%Y%m%d-%H%M%S", &local);
    return text;
}

// A name in `folder` that no file has yet: stamp.ext, stamp-2.ext, ...
std::string freshName(const std::string& folder, const std::string& extension) {
    // If stamp.png and stamp-2.png both exist, the loop tries stamp-3.png and returns it, so two
    // presses within one second still get different names.
    const std::string stamp = folder + "/" + timeStamp();
    std::string name = stamp + extension;
    for (int n = 2; fileExists(name); ++n) name = stamp + "-" + std::to_string(n) + extension;
    return name;
}

}  // namespace

// Polled each frame for the panel window. It does nothing while an ImGui text field takes input or
// while Ctrl, Alt or Super is held, so typing a value never triggers actions. Repeat is off, so a
// held key fires once.
void LiveApp::handleKeys() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || io.KeyCtrl || io.KeyAlt || io.KeySuper) return;
    for (int k : {GLFW_KEY_SPACE, GLFW_KEY_F, GLFW_KEY_ESCAPE, GLFW_KEY_S, GLFW_KEY_R, GLFW_KEY_B, GLFW_KEY_C})
        if (ImGui::IsKeyPressed(k, false)) key(k);
}

// The output window's GLFW callback. Its user pointer must hold the LiveApp, and only presses
// reach key(), never repeats or releases.
void LiveApp::onOutputKey(GLFWwindow* w, int keyCode, int, int action, int) {
    if (action != GLFW_PRESS) return;
    static_cast<LiveApp*>(glfwGetWindowUserPointer(w))->key(keyCode);
}

// The single dispatcher for both windows and for --at key actions; codes it does not list are
// ignored.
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
    // S and R write to fresh names in options.saveFolder, so they never replace an earlier file.
    case GLFW_KEY_S: screenshotOutput(freshName(options.saveFolder, ".png")); break;
    case GLFW_KEY_R:
        if (recorder)
            stopRecording();
        else
            startRecording(freshName(options.saveFolder, "." + options.recordFormat));
        break;
    // B and C press the parameters at firstEvent and secondEvent; pressEvent ignores a negative
    // position.
    case GLFW_KEY_B: pressEvent(firstEvent); break;
    case GLFW_KEY_C: pressEvent(secondEvent); break;
    default: break;
    }
}

void LiveApp::pressEvent(int position) {
    if (position < 0) return;
    instance->press(plugin.parameters()[static_cast<std::size_t>(position)].name);
}

// A second start while recording is ignored, and an existing path is refused. If the Recorder
// constructor throws, recorder stays null and the failure is only reported.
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
    // Moved out first so that recorder is null even if finish() throws, and the next R starts a
    // new recording. False only when finish() throws.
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

// Reads the output's pixels and writes them as a width-by-height PNG; any failure is reported, not
// thrown.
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

// Runs every --at action for this frame in command-line order. An exception from one action is
// reported with its text, and the rest still run.
void LiveApp::applyActions(long frame) {
    using K = Action::Kind;
    for (const Action& a : options.actions) {
        if (a.frame != frame) continue;
        try {
            switch (a.kind) {
            case K::Set: instance->set(a.name, a.value); break;
            case K::Press: instance->press(a.name); break;
            case K::Key: {
                // parseAction lets through only space, escape and the letters f, s, r, b and c.
                // GLFW letter codes are consecutive, so "s" gives GLFW_KEY_A + 18, which is
                // GLFW_KEY_S.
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
            // Only the file name is stored here; the capture is not made in this call.
            case K::Screenshot: pendingScreenshot = a.name; break;
            case K::Reset: resetParameter(static_cast<std::size_t>(plugin.parameterIndex(a.name))); break;
            case K::ResetAll: resetAll(); break;
            case K::Bpm: {
                double bpm = 120.0;
                // The parse result is ignored, which is possible because parseAction already
                // checked 20 to 300.
                fxhost::parseNumber(a.value, bpm);
                tempo.setBpm(bpm);
                break;
            }
            case K::Tap: tempo.tap(hostTime); break;
            case K::Sound: startSound(a.value); break;
            case K::Tempo:
                followTempo = a.value == "follow";
                say(followTempo ? "tempo: follow the sound" : "tempo: tap");
                break;
            case K::Modulate: {
                // An empty note means the row was added, and the new row count numbers it.
                // Otherwise the note is shown instead.
                const std::string note = addModulation(a.row);
                say(note.empty() ? "modulation " + std::to_string(modulations.rows().size()) + ": " + a.row.source +
                                       " moves \"" + a.row.parameter + "\""
                                 : note);
                break;
            }
            case K::Unmodulate: {
                // Rows count from 1 for the user. With three rows, "unmodulate:2" removes index 1;
                // with one row, it reports that there is no row 2.
                const std::size_t row = static_cast<std::size_t>(std::stol(a.value));
                if (row > modulations.rows().size()) {
                    say("--at " + a.text + ": there is no modulation row " + a.value);
                } else {
                    modulations.remove(row - 1);
                    say("modulation row " + a.value + " removed");
                }
                break;
            }
            }
        } catch (const std::exception& e) {
            say("--at " + a.text + ": " + e.what());
        }
    }
}

}  // namespace live
