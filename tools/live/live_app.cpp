// The live program's centre: the plugin's instance and its frame, and the
// frame loop that draws the picture with the panels over it, every frame.
#include "tools/live/live_app.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "gl/gl_api.h"
#include "host/host.h"
#include "host/host_gl.h"
#include "tools/kit/media.h"
#include "tools/kit/panel_model.h"
#include "tools/kit/plugin_location.h"
#include "tools/kit/preset.h"
#include "tools/live/live_app_parts.h"

namespace live {

// Read once per frame in run, after events are polled.
std::atomic<bool> stopRequested{false};

// options is kept by reference and must outlive the app. A preset path is only a save target when
// none is given.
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
        // Only Set, Press and Reset name a parameter. They are checked before any window opens, so
        // a wrong name fails at start.
        if (a.kind != Action::Kind::Set && a.kind != Action::Kind::Press && a.kind != Action::Kind::Reset) continue;
        try {
            const fxhost::ParameterInfo& p = plugin.parameter(a.name);
            if (a.kind == Action::Kind::Press && !p.isEvent())
                throw fxhost::HostError("'" + a.name + "' is not an event parameter");
        } catch (const fxhost::HostError& e) {
            throw fxhost::HostError("--at " + a.text + ": " + e.what());
        }
    }

    // The window comes first; the texture, target and instance below are GL objects made in its
    // context.
    openWindow();
    inputTexture = std::make_unique<fxhost::InputTexture>(width, height);
    output = std::make_unique<fxhost::OutputTarget>(width, height);
    instance = std::make_unique<fxhost::Instance>(plugin, width, height);
    followTempo = o.tempo == "follow";
    // The preset is applied before --modulate and --set, so the command line overrides it.
    if (!o.preset.empty()) {
        const kit::PresetContents contents = kit::loadPresetFile(o.preset, *instance);
        for (const std::string& note : contents.notes) say(note);
        useSoundPreset(contents.sound);
    }
    for (const kit::Modulation& row : o.modulations) {
        const std::string note = addModulation(row);
        // A non-empty note means the row was refused, which is fatal at start.
        if (!note.empty()) throw fxhost::HostError("--modulate " + row.source + ":" + row.parameter + ": " + note);
    }
    for (const auto& [name, value] : o.sets) {
        try {
            instance->set(name, value);
        } catch (const fxhost::HostError& e) {
            throw fxhost::HostError("--set " + name + "=" + value + ": " + e.what());
        }
    }
    input = std::make_unique<LiveInput>(inputIdentity, width, height, o.fps, scripted);
    // With "auto", sound comes from the video only when the input is a video with a sound track;
    // otherwise there is none.
    if (o.sound == "auto")
        startSound(inputIdentity.kind == InputKind::Video && hasSoundTrack(inputIdentity.path) ? "video" : "none");
    else
        startSound(o.sound);
    startOsc();
    view = std::make_unique<PictureView>();
    // Leaves a known GL state before the first frame.
    handBackDefaultState();
    if (o.fullscreen) openOutputWindow(o.monitor);
}

LiveApp::~LiveApp() {
    // GL objects go while their context is current, the plugin first.
    if (window) glfwMakeContextCurrent(window);
    recorder.reset();
    osc.reset();
    sound.reset();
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
    // Only the last eight messages are kept for the panel.
    messages.push_back(message);
    while (messages.size() > 8) messages.pop_front();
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
    // Without a new frame the texture keeps the previous picture.
    if (input->take(frame)) inputTexture->upload(frame);
    // lostReported makes this message appear only once.
    if (input->lost() && !lostReported) {
        lostReported = true;
        say("input lost: " + input->lostMessage() + "; showing the last picture");
    }
    // OSC still applies while paused. The return that follows skips time, tempo, processing and
    // recording, so the output holds its last frame.
    applyOsc();
    if (paused) return;
    hostTime += step;
    tempo.advance(step);
    try {
        applySound(step);
        instance->setTime(hostTime);
        instance->setBeat(static_cast<float>(tempo.bpm()), static_cast<float>(tempo.barPhase()));
        instance->process(*inputTexture, *output);
        pluginFailure.clear();
    } catch (const std::exception& e) {
        // Said only on the first failure of a series; a success clears it, so a later failure is
        // said again.
        if (pluginFailure.empty()) say(e.what());
        pluginFailure = e.what();
    }
    // Runs whether or not process threw.
    handBackDefaultState();
    if (recorder) {
        try {
            recorder->frame(*output, hostTime);
        } catch (const std::exception& e) {
            // A failing recorder is dropped and the program goes on.
            say("recording '" + recorder->path() + "' stopped: " + e.what());
            recorder.reset();
        }
    }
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
        // Scripted runs use frame / fps, so frame 45 at 30 fps is 1.5 s. Live runs use wall time
        // since start.
        const double now = scripted ? static_cast<double>(frameNumber) / options.fps
                                    : std::chrono::duration<double>(Clock::now() - begin).count();
        // The first frame steps zero seconds.
        const double step = frameNumber == 0 ? 0.0 : now - lastSeconds;
        lastSeconds = now;
        renderPlugin(step);

        // ---- the window: picture, then the panels over it ----
        int ww = 0, wh = 0, fw = 0, fh = 0;
        glfwGetWindowSize(window, &ww, &wh);
        glfwGetFramebufferSize(window, &fw, &fh);
        // 36% of the window width, clamped to 300..420: 1000 gives 360, 1600 gives 420, 700 gives
        // 300.
        const float panelWidth = std::min(420.0f, std::max(300.0f, ww * 0.36f));
        const float areaWidth = static_cast<float>(ww) - panelWidth;
        // 40% of the height, capped at 210: a 720-high window gives 210.
        const float hostHeight = std::min(static_cast<float>(wh) * 0.4f, 210.0f);
        const float areaHeight = static_cast<float>(wh) - hostHeight;
        int px, py, pw, ph;  // window units, from the top left
        // The picture's rectangle in the area right of the parameter panel and above the host
        // panel, in window units.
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
            // The foreground list draws over the panels.
            ImDrawList* overlay = ImGui::GetForegroundDrawList();
            const ImVec2 at(static_cast<float>(px) + 12.0f, static_cast<float>(py) + 12.0f);
            const ImVec2 size = ImGui::CalcTextSize(text.c_str());
            overlay->AddRectFilled(ImVec2(at.x - 6, at.y - 4), ImVec2(at.x + size.x + 6, at.y + size.y + 4),
                                   IM_COL32(0, 0, 0, 190));
            overlay->AddText(at, IM_COL32(255, 120, 100, 255), text.c_str());
        }
        // Scripted runs take no keys; their actions come from applyActions.
        if (!scripted) handleKeys();
        ImGui::Render();

        // Framebuffer pixels per window unit, such as 2 on a doubled display; a zero-sized window
        // falls back to 1.
        const double sx = ww > 0 ? static_cast<double>(fw) / ww : 1.0;
        const double sy = wh > 0 ? static_cast<double>(fh) / wh : 1.0;
        glViewport(0, 0, fw, fh);
        glClearColor(0.08f, 0.08f, 0.09f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // GL counts y from the bottom: with fh 1440, py 0, ph 600 and sy 2, y is 1440 - 1200 =
        // 240.
        view->draw(output->texture(), static_cast<int>(px * sx), static_cast<int>(fh - (py + ph) * sy),
                   static_cast<int>(pw * sx), static_cast<int>(ph * sy), fw, fh);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // ImGui's state is undone too, before any screenshot is read.
        handBackDefaultState();

        const bool lastFrame = scripted && frameNumber + 1 == options.frames;
        if (!pendingScreenshot.empty() || (lastFrame && !options.screenshot.empty())) {
            // One read serves both the pending screenshot and the final one; names left empty are
            // skipped.
            const fxhost::Image picture = readWindow(fw, fh);
            for (const std::string& name : {pendingScreenshot, lastFrame ? options.screenshot : std::string()}) {
                if (name.empty()) continue;
                kit::PngSink sink(fw, fh, name, true);
                sink.write(picture.rgba);
                sink.finish();
            }
            pendingScreenshot.clear();
        }
        // Screenshots are read before the swap, from the frame just drawn.
        glfwSwapBuffers(window);
        // The output window is drawn after the main window has been swapped.
        drawOutputWindow();

        const Clock::time_point tick = Clock::now();
        const double spent = std::chrono::duration<double>(tick - last).count();
        last = tick;
        // Exponential smoothing: from 0.016 s, a 0.026 s frame gives 0.9 x 0.016 + 0.1 x 0.026 =
        // 0.017 s.
        frameSeconds = frameNumber == 0 ? spent : frameSeconds * 0.9 + spent * 0.1;
        ++frameNumber;
    }

    // However the run ends, a recording in progress is finished playable.
    const int status = stopRecording() ? 0 : 1;
    if (!options.panelReport.empty()) writeReport(options.panelReport);
    if (stopRequested) say("stopped");
    return status;
}

int runLive(const LiveOptions& options) {
    // Set only when absent, so a value already in the environment wins.
    if (options.frames > 0 && !std::getenv("FXZEV_FIXED_DT")) {
        // A scripted run is the same every time: the plugin steps exactly
        // 1/fps per frame, as the host's clock does.
        char step[64];
        // %.17g round-trips a double: at 30 fps this is 0.033333333333333333.
        std::snprintf(step, sizeof(step), "%.17g", 1.0 / options.fps);
        ::setenv("FXZEV_FIXED_DT", step, 1);
    }
    // The app lives on the stack, so its destructor runs when run returns or throws.
    LiveApp app(options);
    return app.run();
}

}  // namespace live
