// Choosing the GPU: Mesa lists llvmpipe as an EGL device, so the device
// platform, the pick by number and the listing are all exercised here.
#include <EGL/egl.h>

#include "host/egl_devices.h"
#include "host/host_gl.h"
#include "support/gl_test.h"

namespace {

// Draws nothing, just clears: proves the context renders, not only exists.
void expectClearReadsBack(float red) {
    fxhost::OutputTarget target(8, 4);
    target.clear(red, 0.0f, 0.0f, 1.0f);
    const fxhost::Image image = target.read();
    EXPECT_EQ(image.pixel(3, 2)[0], static_cast<int>(red * 255.0f + 0.5f));
    EXPECT_EQ(image.pixel(3, 2)[3], 255);
}

TEST(GpuChoice, MesaListsADeviceThatGivesACoreContext) {
    const std::vector<fxhost::GpuDevice> devices = fxhost::GlContext::devices();
    ASSERT_FALSE(devices.empty()) << "Mesa lists llvmpipe as an EGL device";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].index, static_cast<int>(i));
        EXPECT_EQ(devices[i].usable, devices[i].problem.empty()) << devices[i].problem;
    }
    bool sawLlvmpipe = false;
    for (const fxhost::GpuDevice& d : devices) sawLlvmpipe |= d.usable && d.renderer.find("llvmpipe") != std::string::npos;
    EXPECT_TRUE(sawLlvmpipe);

    // Each usable device, picked by number, gives the renderer it was listed with.
    for (const fxhost::GpuDevice& d : devices) {
        if (!d.usable) continue;
        SCOPED_TRACE(d.index);
        fxhost::GlContext context(d.index);
        EXPECT_EQ(context.renderer(), d.renderer);
        EXPECT_EQ(context.platform(), "EGL device " + std::to_string(d.index));
        EXPECT_GE(context.majorVersion() * 10 + context.minorVersion(), 41);
        EXPECT_TRUE(context.coreProfile());
        expectClearReadsBack(0.4f);
    }
}

TEST(GpuChoice, DefaultContextTakesTheFirstWorkingDevice) {
    const std::vector<fxhost::GpuDevice> devices = fxhost::GlContext::devices();
    int first = -1;
    for (const fxhost::GpuDevice& d : devices)
        if (d.usable && first < 0) first = d.index;
    fxhost::GlContext context;
    if (first >= 0)
        EXPECT_EQ(context.platform(), "EGL device " + std::to_string(first));
    else
        EXPECT_EQ(context.platform(), "Mesa's surfaceless EGL platform");
    expectClearReadsBack(0.8f);
}

TEST(GpuChoice, ADeviceNumberPastTheListIsRefusedNamingTheCount) {
    const std::size_t count = fxhost::GlContext::devices().size();
    try {
        fxhost::GlContext context(static_cast<int>(count) + 3);
        FAIL() << "no error for a device that does not exist";
    } catch (const fxhost::HostError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("no EGL device " + std::to_string(count + 3)), std::string::npos) << message;
        EXPECT_NE(message.find("lists " + std::to_string(count)), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    EXPECT_THROW(fxhost::GlContext(-1), fxhost::HostError);
}

// With one EGL device here, a choice that ignored its number would still
// render. Handed a list of a device that cannot give a context, then the real
// one, the number has to pick: 1 renders on the real device, 0 fails naming
// device 0.
TEST(GpuChoice, TheNumberPicksThatDeviceOfTheList) {
    std::string why;
    const std::vector<EGLDeviceEXT> real = fxhost::egl::driverDevices(why);
    ASSERT_FALSE(real.empty()) << why;
    const std::vector<fxhost::GpuDevice> listed = fxhost::GlContext::devices();
    ASSERT_TRUE(listed[0].usable) << listed[0].problem;
    static int notADevice = 0;
    const std::vector<EGLDeviceEXT> handed = {reinterpret_cast<EGLDeviceEXT>(&notADevice), real[0]};
    fxhost::egl::setDeviceList([&](std::string&) { return handed; });
    struct Restore {
        ~Restore() { fxhost::egl::setDeviceList(nullptr); }
    } restore;

    {
        fxhost::GlContext second(1);
        EXPECT_EQ(second.platform(), "EGL device 1");
        EXPECT_EQ(second.renderer(), listed[0].renderer);
        expectClearReadsBack(0.6f);
    }
    try {
        fxhost::GlContext first(0);
        ADD_FAILURE() << "a context on a device that cannot give one";
    } catch (const fxhost::HostError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("no OpenGL 4.1 core context on EGL device 0: ", 0), 0u) << message;
    }
}

TEST(GpuChoice, ListingLeavesTheCurrentContextCurrent) {
    fxhost::GlContext& shared = testsupport::glContext();
    shared.makeCurrent();
    const EGLContext before = eglGetCurrentContext();
    fxhost::GlContext::devices();
    EXPECT_EQ(eglGetCurrentContext(), before);
    expectClearReadsBack(0.2f);
}

}  // namespace
