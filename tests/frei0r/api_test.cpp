// The filter library in this process, called as a frei0r host calls it:
// exact pixels through a pass-through plugin, the parameter interface, two
// instances on two threads, the caller's GL context left alone, and GL
// objects counted across a seek.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <frei0r.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "support/gl_test.h"
#include "tools/frei0r/filter.h"
#include "tools/frei0r/parameters.h"
#include "tools/kit/frame_clock_hook.h"

namespace {

// The entry points of caldrift.so, loaded as hosts load it.
struct Library {
    // The variable is set, or removed when plugin is null, before dlopen and f0r_init, so the
    // library sees it whenever it reads it. An earlier Library's value cannot carry over.
    explicit Library(const char* plugin) {
        if (plugin)
            ::setenv("CALDRIFT_PLUGIN", plugin, 1);
        else
            ::unsetenv("CALDRIFT_PLUGIN");
        // RTLD_NOW resolves every symbol at load, so a missing one fails here. RTLD_LOCAL keeps
        // the library's symbols out of the global namespace.
        handle = ::dlopen((std::string(CALDRIFT_FREI0R_DIR) + "/caldrift.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            ADD_FAILURE() << ::dlerror();
            // On failure every entry point stays null, and the destructor then does nothing.
            return;
        }
        resolve(init, "f0r_init");
        resolve(deinit, "f0r_deinit");
        resolve(pluginInfo, "f0r_get_plugin_info");
        resolve(paramInfo, "f0r_get_param_info");
        resolve(construct, "f0r_construct");
        resolve(destruct, "f0r_destruct");
        resolve(setValue, "f0r_set_param_value");
        resolve(getValue, "f0r_get_param_value");
        resolve(update, "f0r_update");
        // f0r_init must answer 1 before any other entry point is used.
        EXPECT_EQ(init(), 1);
    }
    // deinit runs before dlclose while the library's code is still mapped. The variable is removed
    // so the next Library starts only from its own choice.
    ~Library() {
        if (!handle) return;
        deinit();
        ::dlclose(handle);
        ::unsetenv("CALDRIFT_PLUGIN");
    }
    // A template on the pointer type, so each member gets the cast to its own signature.
    template <typename F>
    void resolve(F& f, const char* name) {
        f = reinterpret_cast<F>(::dlsym(handle, name));
        ASSERT_NE(f, nullptr) << name;
    }
    void setText(f0r_instance_t instance, int index, const char* text) {
        // frei0r passes a string parameter as the address of a char pointer. The const_cast is
        // needed because f0r_param_string is a non-const char*.
        f0r_param_string value = const_cast<char*>(text);
        setValue(instance, &value, index);
    }
    void setNumber(f0r_instance_t instance, int index, double number) { setValue(instance, &number, index); }

    void* handle = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
    void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setValue)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*getValue)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*) = nullptr;
};

// Straight RGBA, rows top-down; every row and column differs, alpha too.
std::vector<std::uint32_t> picture(int w, int h, int frame) {
    // The buffer holds w*h packed pixels, written byte by byte as R, G, B, A in memory order. Only
    // red depends on frame, so consecutive frames differ.
    std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
    auto* bytes = reinterpret_cast<std::uint8_t*>(p.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = bytes + (static_cast<std::size_t>(y) * w + x) * 4;
            q[0] = static_cast<std::uint8_t>(x * 37 + frame * 11);
            q[1] = static_cast<std::uint8_t>(y * 53 + 7);
            q[2] = static_cast<std::uint8_t>((x ^ y) * 29);
            // Alpha is 255 where (x + 2y) % 4 is 0 and varies elsewhere: at (0,0) it is 255, at
            // (1,0) it is 71.
            q[3] = static_cast<std::uint8_t>((x + 2 * y) % 4 == 0 ? 255 : (x * 71 + y * 13) % 256);
        }
    return p;
}

// What a pixel becomes on the way: premultiplied for the plugin (rounded),
// back to straight with alpha raised to the brightest channel (rounded).
void roundTrip(const std::uint8_t* in, std::uint8_t* out) {
    unsigned pre[4];
    // Premultiplication rounds to nearest. Example: in (200,100,50,128) gives pre (100,50,25,128).
    for (int c = 0; c < 3; ++c) pre[c] = (in[c] * in[3] + 127u) / 255u;
    pre[3] = in[3];
    unsigned a = pre[3];
    for (int c = 0; c < 3; ++c) a = pre[c] > a ? pre[c] : a;
    // Continuing the example: a is max(128,100,50,25) = 128, so out is ((100*255+64)/128, …) =
    // (199,100,50,128). When a is 0 every channel is 0, which avoids division by zero.
    for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(a ? (pre[c] * 255u + a / 2) / a : 0u);
    out[3] = static_cast<std::uint8_t>(a);
}

TEST(Frei0rApi, PixelsComeBackExactlyUprightAtAnySize) {
    Library lib(CALDRIFT_PASSTHROUGH_PLUGIN);
    // The sizes include 1x1, odd widths and a height of 3. Pixel i is read back at column i % w
    // and row i / w, so a flipped or shifted picture fails.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{13, 7}, std::pair{64, 48}, std::pair{101, 3}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        f0r_instance_t instance = lib.construct(static_cast<unsigned>(w), static_cast<unsigned>(h));
        ASSERT_NE(instance, nullptr);
        for (int frame = 0; frame < 2; ++frame) {
            const std::vector<std::uint32_t> in = picture(w, h, frame);
            // out is prefilled with a fixed pattern, so any pixel the update never writes shows up
            // as a mismatch.
            std::vector<std::uint32_t> out(in.size(), 0xDEADBEEFu);
            lib.update(instance, frame / 30.0, in.data(), out.data());
            const auto* a = reinterpret_cast<const std::uint8_t*>(in.data());
            const auto* b = reinterpret_cast<const std::uint8_t*>(out.data());
            int wrong = 0;
            for (std::size_t i = 0; i < in.size(); ++i) {
                std::uint8_t want[4];
                roundTrip(a + i * 4, want);
                // Every wrong pixel is counted, but only the first three per frame are printed.
                if (std::memcmp(want, b + i * 4, 4) != 0 && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << i % w << "," << i / w << ": got " << int(b[i * 4]) << ","
                                  << int(b[i * 4 + 1]) << "," << int(b[i * 4 + 2]) << "," << int(b[i * 4 + 3])
                                  << " want " << int(want[0]) << "," << int(want[1]) << "," << int(want[2]) << ","
                                  << int(want[3]);
            }
            EXPECT_EQ(wrong, 0);
        }
        lib.destruct(instance);
    }
}

TEST(Frei0rApi, DescribesItselfAndAnswersValuesExactly) {
    Library lib(nullptr);  // the plugin beside the filter
    f0r_plugin_info_t info{};
    lib.pluginInfo(&info);
    EXPECT_STREQ(info.name, "caldrift");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.major_version, 1);
    // Twenty parameters, so valid indices run from 0 to 19. The calls with 20 and -1 further down
    // fall outside them.
    ASSERT_EQ(info.num_params, 20);
    f0r_param_info_t p{};
    lib.paramInfo(&p, 4);
    EXPECT_STREQ(p.name, "Flame Height");
    EXPECT_EQ(p.type, F0R_PARAM_DOUBLE);

    f0r_instance_t instance = lib.construct(32, 18);
    ASSERT_NE(instance, nullptr);
    double number = -1.0;
    lib.getValue(instance, &number, 4);
    const double low = 0.2f, high = 3.0f;  // the range as the plugin states it
    // Worked: (1 - 0.2) / (3 - 0.2) = 0.8 / 2.8, about 0.2857. low and high are float literals
    // widened to double, so they equal the plugin's float range exactly.
    EXPECT_DOUBLE_EQ(number, (1.0 - low) / (high - low));  // the default, 1, in frei0r units
    lib.setNumber(instance, 4, 0.125);
    lib.getValue(instance, &number, 4);
    EXPECT_NEAR(number, 0.125, 1e-7);
    f0r_param_string text = nullptr;
    lib.getValue(instance, &text, 0);
    EXPECT_STREQ(text, "Classic Fire");
    // Text given in another case is accepted and answered with the choice's own spelling.
    lib.setText(instance, 0, "ICE FIRE");
    lib.getValue(instance, &text, 0);
    EXPECT_STREQ(text, "Ice Fire");
    // A digit string is accepted for this choice parameter and answered with the choice's name.
    lib.setText(instance, 17, "3");
    lib.getValue(instance, &text, 17);
    EXPECT_STREQ(text, "Ultra");
    double pressed = -1.0;
    lib.getValue(instance, &pressed, 18);
    EXPECT_EQ(pressed, 0.0);
    lib.setNumber(instance, 18, 1.0);
    lib.getValue(instance, &pressed, 18);
    EXPECT_EQ(pressed, 1.0);
    // Out of range and out of bounds: clamped, ignored.
    lib.setNumber(instance, 9, -3.0);
    lib.getValue(instance, &number, 9);
    // -3.0 is clamped to 0.
    EXPECT_EQ(number, 0.0);
    // Out-of-bounds indices must simply be survived; nothing reads them back.
    lib.setNumber(instance, 20, 0.5);
    lib.setNumber(instance, -1, 0.5);
    lib.destruct(instance);
}

// Two instances, each its own context: run side by side on two threads,
// each gives what it gives alone. The caller's own context stays current.
TEST(Frei0rApi, TwoInstancesOnTwoThreadsAreIndependent) {
    Library lib(nullptr);
    constexpr int w = 64, h = 36, frames = 8;
    // An ASSERT inside this lambda returns only from the lambda and leaves outputs short, which
    // the size checks below catch.
    auto run = [&](const char* style, std::vector<std::vector<std::uint32_t>>& outputs) {
        f0r_instance_t instance = lib.construct(w, h);
        ASSERT_NE(instance, nullptr);
        lib.setText(instance, 0, style);
        lib.setText(instance, 1, "Whole Picture");
        for (int f = 0; f < frames; ++f) {
            const std::vector<std::uint32_t> in = picture(w, h, f);
            outputs.emplace_back(in.size());
            lib.update(instance, f / 30.0, in.data(), outputs.back().data());
        }
        lib.destruct(instance);
    };
    std::vector<std::vector<std::uint32_t>> aloneA, aloneB, sideA, sideB;
    // Runs one at a time give the reference output for each style.
    run("Blue Gas", aloneA);
    run("Classic Fire", aloneB);
    std::thread a([&] { run("Blue Gas", sideA); });
    std::thread b([&] { run("Classic Fire", sideB); });
    a.join();
    b.join();
    ASSERT_EQ(sideA.size(), static_cast<std::size_t>(frames));
    ASSERT_EQ(sideB.size(), static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(sideA[f], aloneA[f]) << "frame " << f;
        EXPECT_EQ(sideB[f], aloneB[f]) << "frame " << f;
    }
    // The styles must give different pictures, or the equality checks could not reveal two
    // instances mixing their output.
    EXPECT_NE(aloneA.back(), aloneB.back());

    // A host with its own GL on the calling thread keeps it.
    fxhost::GlContext& own = testsupport::glContext();
    // The test's own context is made current on the calling thread. After a full run it must still
    // be current, and the output must match the solo run.
    own.makeCurrent();
    const EGLContext before = eglGetCurrentContext();
    std::vector<std::vector<std::uint32_t>> again;
    run("Blue Gas", again);
    EXPECT_EQ(eglGetCurrentContext(), before);
    EXPECT_EQ(again, aloneA);
}

// GL objects alive in the current context, probed by name.
int liveObjects() {
    using IsFn = unsigned char (*)(unsigned);
    // Names are probed in the current context only. For each kind the scan goes on until 512 names
    // past the last live one. Example: live names 1, 2 and 700 — the scan stops at 513, so 700 is
    // not counted.
    int live = 0;
    for (const char* name : {"glIsTexture", "glIsBuffer", "glIsFramebuffer", "glIsProgram", "glIsShader",
                             "glIsVertexArray", "glIsRenderbuffer"}) {
        auto is = reinterpret_cast<IsFn>(eglGetProcAddress(name));
        // A probe that eglGetProcAddress cannot resolve is skipped.
        if (!is) continue;
        unsigned last = 0;
        for (unsigned n = 1; n < last + 512; ++n)
            if (is(n)) {
                ++live;
                last = n;
            }
    }
    return live;
}

TEST(Frei0rApi, ASeekReleasesThePluginsObjectsBeforeItStartsAgain) {
    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    const std::vector<frei0r::Parameter> parameters = frei0r::describe(plugin.parameters());
    const kit::FrameClockHook clock(testsupport::pluginPath());
    ASSERT_TRUE(clock.installed()) << clock.problem();
    frei0r::KeepCurrent keep;
    frei0r::Filter filter(plugin, parameters, 48, 32, -1);
    std::vector<std::uint32_t> out(48 * 32);
    const std::vector<std::uint32_t> in = picture(48, 32, 0);
    for (int f = 0; f < 3; ++f) filter.update(f / 30.0, in.data(), out.data());
    // Object names belong to a context, so the filter's context must be current before probing.
    filter.glContext().makeCurrent();
    const int running = liveObjects();
    // More than ten objects shows the probe really sees the plugin's objects.
    EXPECT_GT(running, 10);
    for (int seek = 0; seek < 3; ++seek)
        for (int f = 0; f < 3; ++f) filter.update(f / 30.0, in.data(), out.data());  // back to 0 each time
    filter.glContext().makeCurrent();
    EXPECT_EQ(liveObjects(), running);
}

// What one instance takes from the process (a GL context, its driver's
// threads and files) goes back with it: many instances made and destroyed
// in turn leave the process as one did.
TEST(Frei0rApi, InstancesMadeAndDestroyedLeaveNothingBehind) {
    Library lib(nullptr);
    auto count = [](const char* folder) {
        int n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
        return n;
    };
    // The second field of /proc/self/statm is resident pages, converted to KiB with the page size.
    // If reading fails the result is 0.
    auto residentKiB = [] {
        long pages = 0, resident = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(statm);
        }
        return resident * (::sysconf(_SC_PAGESIZE) / 1024);
    };
    // An instance this size holds about 20 MB (its context, the plugin's
    // targets and particles): a lost one shows.
    const std::vector<std::uint32_t> in = picture(320, 180, 0);
    std::vector<std::uint32_t> out(in.size());
    auto cycle = [&] {
        f0r_instance_t instance = lib.construct(320, 180);
        ASSERT_NE(instance, nullptr);
        for (int f = 0; f < 3; ++f) lib.update(instance, f / 30.0, in.data(), out.data());
        lib.destruct(instance);
    };
    // Two warm-up cycles come before the baseline, so one-time costs of the first instances are
    // already counted in it.
    cycle();
    cycle();
    const int files = count("/proc/self/fd"), threads = count("/proc/self/task");
    const long resident = residentKiB();
    for (int i = 0; i < 6; ++i) cycle();
    // Six further cycles may add under 8 MiB, less than one instance's size. File descriptors and
    // threads must match exactly.
    EXPECT_LT(residentKiB() - resident, 8 * 1024);
    EXPECT_EQ(count("/proc/self/fd"), files);
    EXPECT_EQ(count("/proc/self/task"), threads);
}

}  // namespace
