// frei0r\caldrift.dll called as multi-threaded clients call it (MLT renders
// on worker threads, and a thread may hold a GL context of its own): an
// instance updated from a new thread each frame, and two instances updated
// at the same time from two threads, give the frames of an instance updated
// on the first thread, byte for byte; every call gives back the context
// that was current on its thread. Run under Wine by scripts/test-windows.sh
// from the build folder (it loads frei0r\caldrift.dll, which runs
// frei0r\Caldrift\Caldrift.dll).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/windows/check.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFrames = 12;

using Instance = void*;
struct Api {
    int (*init)();
    void (*deinit)();
    Instance (*construct)(unsigned, unsigned);
    void (*destruct)(Instance);
    void (*setParam)(Instance, void*, int);
    void (*update)(Instance, double, const std::uint32_t*, std::uint32_t*);
};

template <typename F>
bool find(HMODULE m, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    return out != nullptr;
}

// A bright bar sliding over a dark gradient, straight RGBA, top row first.
std::vector<std::uint32_t> inputFrame(int k) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool bar = x >= 10 + 5 * k && x < 30 + 5 * k && y > kHeight / 2;
            const std::uint32_t v = bar ? 250u : static_cast<std::uint32_t>(20 + x / 4);
            px[static_cast<std::size_t>(y) * kWidth + x] = v | (v << 8) | ((bar ? 200u : v) << 16) | 0xFF000000u;
        }
    return px;
}

using Frames = std::vector<std::vector<std::uint32_t>>;

// Runs `body` on a new thread and waits for it; what it throws is thrown
// again here.
void onNewThread(const std::function<void()>& body) {
    struct Job {
        std::function<void()> body;
        std::string error;
    } job{body, {}};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* j = static_cast<Job*>(p);
            try {
                j->body();
            } catch (const std::exception& e) {
                j->error = e.what();
            }
            return 0;
        },
        &job, 0, nullptr);
    if (!thread) throw fxhost::HostError("CreateThread failed");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (!job.error.empty()) throw fxhost::HostError("on a new thread: " + job.error);
}

void updateFrame(const Api& api, Instance instance, int k, Frames& out) {
    const std::vector<std::uint32_t> in = inputFrame(k);
    out[static_cast<std::size_t>(k)].assign(in.size(), 0);
    api.update(instance, k / 30.0, in.data(), out[static_cast<std::size_t>(k)].data());
}

int maxDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int s = 0; s < 32; s += 8) {
            const int d = std::abs(static_cast<int>((a[i] >> s) & 255u) - static_cast<int>((b[i] >> s) & 255u));
            if (d > most) most = d;
        }
    return a.size() == b.size() ? most : 256;
}

}  // namespace

int main() {
    wintest::Checks checks;
    // A fixed step: the frames then depend on nothing but the calls, and
    // instances started at different moments compare byte for byte (the
    // frame clock itself is tested through ffmpeg.exe).
    _putenv("FXZEV_FIXED_DT=0.0333333333");
    HMODULE filter = LoadLibraryA("frei0r\\caldrift.dll");
    if (!checks.check(filter != nullptr, "frei0r\\caldrift.dll loads")) return checks.finish();
    Api api{};
    const bool all = find(filter, "f0r_init", api.init) && find(filter, "f0r_deinit", api.deinit) &&
                     find(filter, "f0r_construct", api.construct) && find(filter, "f0r_destruct", api.destruct) &&
                     find(filter, "f0r_set_param_value", api.setParam) && find(filter, "f0r_update", api.update);
    if (!checks.check(all, "caldrift.dll exports the frei0r entry points")) return checks.finish();
    api.init();

    // Parameter 1 is "Source Mode": the whole picture burns.
    char mode[] = "Whole Picture";
    char* modeText = mode;
    auto make = [&] {
        Instance i = api.construct(kWidth, kHeight);
        if (i) api.setParam(i, &modeText, 1);
        return i;
    };

    Frames first(kFrames), moving(kFrames), parallelA(kFrames), parallelB(kFrames);
    checks.group("an instance on the first thread", [&] {
        Instance a = make();
        if (!checks.check(a != nullptr, "f0r_construct gives an instance")) return;
        for (int k = 0; k < kFrames; ++k) updateFrame(api, a, k, first);
        checks.check(wglGetCurrentContext() == nullptr, "no context is left current on a thread that had none");
        api.destruct(a);
        const int burned = maxDifference(first.back(), inputFrame(kFrames - 1));
        checks.check(burned > 40, "the fire changes the picture", wintest::describe(burned));
    });

    checks.group("one instance, a new thread with its own GL context every frame", [&] {
        Instance b = make();
        if (!checks.check(b != nullptr, "f0r_construct gives an instance")) return;
        int keptOwn = 0;
        for (int k = 0; k < kFrames; ++k)
            onNewThread([&] {
                fxhost::GlContext own;  // current on this thread
                const HGLRC mine = wglGetCurrentContext();
                const HDC myDc = wglGetCurrentDC();
                updateFrame(api, b, k, moving);
                keptOwn += wglGetCurrentContext() == mine && wglGetCurrentDC() == myDc && mine != nullptr;
            });
        checks.check(keptOwn == kFrames, "each call gives back the thread's own context",
                     std::to_string(keptOwn) + " of " + std::to_string(kFrames));
        onNewThread([&] { api.destruct(b); });
        int worst = 0;
        for (int k = 0; k < kFrames; ++k) worst = std::max(worst, maxDifference(moving[k], first[k]));
        checks.check(worst == 0, "its frames equal the first thread's, byte for byte", wintest::describe(worst));
    });

    checks.group("two instances updated at once from two threads", [&] {
        Instance c = make();
        Instance d = make();
        if (!checks.check(c != nullptr && d != nullptr, "f0r_construct gives two instances")) return;
        struct Job {
            const Api* api;
            Instance instance;
            Frames* out;
        };
        Job jobs[2] = {{&api, c, &parallelA}, {&api, d, &parallelB}};
        HANDLE threads[2];
        for (int j = 0; j < 2; ++j)
            threads[j] = CreateThread(
                nullptr, 0,
                [](void* p) -> DWORD {
                    auto* job = static_cast<Job*>(p);
                    for (int k = 0; k < kFrames; ++k) updateFrame(*job->api, job->instance, k, *job->out);
                    return 0;
                },
                &jobs[j], 0, nullptr);
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
        api.destruct(c);
        api.destruct(d);
        int worst = 0;
        for (int k = 0; k < kFrames; ++k)
            worst = std::max({worst, maxDifference(parallelA[k], first[k]), maxDifference(parallelB[k], first[k])});
        checks.check(worst == 0, "both give the first thread's frames, byte for byte", wintest::describe(worst));
    });

    api.deinit();
    FreeLibrary(filter);
    return checks.finish();
}
