// The live program's windows: the main window with its OpenGL 4.1 core
// context and ImGui, reading that window back, and the fullscreen output
// window on a monitor of its own, which shares the main context's objects.
#include "tools/live/live_app_parts.h"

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

namespace live {

namespace {

// Holds the text of the latest GLFW error, set by onGlfwError and quoted when glfwInit or
// glfwCreateWindow fails; a null text from GLFW is kept as "unknown error".
std::string glfwFailure;
void onGlfwError(int, const char* text) { glfwFailure = text ? text : "unknown error"; }

}  // namespace

void LiveApp::openWindow() {
    // The callback goes in before glfwInit, so that a failed init also leaves its reason in
    // glfwFailure.
    glfwSetErrorCallback(&onGlfwError);
    if (!glfwInit())
        throw fxhost::HostError("cannot open a window: " + (glfwFailure.empty() ? std::string("no display") : glfwFailure) +
                                " (is DISPLAY set? Under no X server: xvfb-run caldrift-live ...)");
    // These hints ask for a 4.1 core, forward-compatible context; the ImGui renderer below is
    // started with the matching GLSL "#version 410 core".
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
    // Scripted runs do not wait for the display's refresh when swapping; interactive runs swap
    // once per refresh.
    glfwSwapInterval(scripted ? 0 : 1);
    // Checked only once the context is current; renderer keeps GL_RENDERER's text, or "unknown"
    // when GL gives none.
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
    // The GLFW backend installs its own input callbacks on the main window (true); imguiReady
    // records that ImGui has been set up.
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 410 core");
    imguiReady = true;
}

// Reads fw x fh pixels from the lower left of the current read framebuffer into a new image, rows
// bottom first as GL returns them. Pack alignment 1 keeps rows tightly packed during the read, and
// 4, GL's default, is put back afterwards.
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

// ---- the output window ----

void LiveApp::openOutputWindow(int monitorNumber) {
    // Asking again while the output is open does nothing; closeOutputWindow has to run first to
    // move it to another monitor.
    if (outputWindow) return;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    if (count <= 0 || !monitors) {
        say("no monitor found for fullscreen output");
        return;
    }
    // monitorNumber counts from 1, and 0 or less picks the last monitor. With two monitors, 0
    // gives index 1 (monitor 2), and 5 is reported and also falls back to index 1.
    int index = monitorNumber > 0 ? monitorNumber - 1 : count - 1;
    if (index >= count) {
        say("there is no monitor " + std::to_string(monitorNumber) + " (" + std::to_string(count) +
            " found); using monitor " + std::to_string(count));
        index = count - 1;
    }
    // The window takes the monitor's current mode for its size and refresh rate; without a mode it
    // falls back to the picture's width and height.
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[index]);
    glfwWindowHint(GLFW_REFRESH_RATE, mode ? mode->refreshRate : GLFW_DONT_CARE);
    // Passing window as the share target lets this context use the main context's textures, which
    // is how drawOutputWindow can draw output->texture() here.
    outputWindow = glfwCreateWindow(mode ? mode->width : width, mode ? mode->height : height, "caldrift-live output",
                                    monitors[index], window);
    if (!outputWindow) {
        say("cannot open the fullscreen output: " + glfwFailure);
        return;
    }
    outputMonitor = index + 1;
    // The user pointer is how the static onOutputKey finds this LiveApp.
    glfwSetWindowUserPointer(outputWindow, this);
    glfwSetKeyCallback(outputWindow, &LiveApp::onOutputKey);
    glfwMakeContextCurrent(outputWindow);
    glfwSwapInterval(scripted ? 0 : 1);  // the audience's picture keeps the monitor's pace
    // The PictureView is built while the output context is current, because its vertex array
    // belongs to the context it was made in.
    outputView = std::make_unique<PictureView>();
    // Back to the main context; from now on its swap does not wait, leaving only the output
    // window's swap to follow the display.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    say("output fullscreen on monitor " + std::to_string(outputMonitor) + " (" +
        (glfwGetMonitorName(monitors[index]) ? glfwGetMonitorName(monitors[index]) : "unnamed") + ")");
}

// Deletes the output's PictureView with the output context current, since its objects belong to
// that context, then destroys the window with the main context current again and gives the main
// window back its swap interval.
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

void LiveApp::drawOutputWindow() {
    if (!outputWindow) return;
    // A close request on the output window is noticed here, once per frame, and closes it.
    if (glfwWindowShouldClose(outputWindow)) {
        closeOutputWindow();
        return;
    }
    glFlush();  // the output texture is read by the other context
    glfwMakeContextCurrent(outputWindow);
    int fw = 0, fh = 0;
    // The framebuffer size, which can differ from the window's size in screen coordinates, sets
    // both the viewport and the area the picture is fitted into.
    glfwGetFramebufferSize(outputWindow, &fw, &fh);
    glViewport(0, 0, fw, fh);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    int x, y, w, h;
    // The picture keeps its aspect, centred, with the cleared black around it; for example a
    // 1280x720 picture on a 1920x1200 framebuffer scales by 1.5 to 1920x1080 at y 60.
    fitRect(width, height, 0, 0, fw, fh, x, y, w, h);
    outputView->draw(output->texture(), x, y, w, h, fw, fh);
    glfwSwapBuffers(outputWindow);
    // Returns with the main context current again.
    glfwMakeContextCurrent(window);
}

}  // namespace live
