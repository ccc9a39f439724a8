// caldrift.so: Caldrift as a frei0r filter, for ffmpeg's frei0r filter,
// MLT (Kdenlive, Shotcut, melt) and GStreamer's frei0r elements. Each
// instance runs the FFGL plugin beside this library (or CALDRIFT_PLUGIN) in
// its own headless GL context on the host library: the host's straight
// RGBA frame goes up premultiplied, the plugin draws one frame, and the
// result comes back with the renderer's alpha rule.
//
// The same source makes caldrift.dll on Windows (mingw-w64): a Windows file
// system cannot tell caldrift.dll from Caldrift.dll, so there the plugin is
// Caldrift\Caldrift.dll, in a folder beside the filter.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Puts each f0r_ entry point into the DLL's export table, so the host can find it by name.
#define CALDRIFT_F0R_EXPORT __declspec(dllexport)
#else
#include <dlfcn.h>
#define CALDRIFT_F0R_EXPORT __attribute__((visibility("default")))
#endif
extern "C" {
#include <frei0r.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <memory>
#ifndef _WIN32
#include <mutex>
#endif
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/frei0r/filter.h"
#include "tools/frei0r/parameters.h"
#include "tools/frei0r/timeline.h"
#include "tools/kit/frame_clock_hook.h"

namespace frei0r {
namespace {

// The plugin is written for one host thread; hosts such as MLT call from
// several. Every call into the plugin or GL goes through this lock.
#ifdef _WIN32
// (mingw-w64's win32 thread model has no std::mutex.)
class Lock {
public:
    void lock() { AcquireSRWLockExclusive(&srw); }
    void unlock() { ReleaseSRWLockExclusive(&srw); }

private:
    SRWLOCK srw = SRWLOCK_INIT;
};
// Appended to the folder from folderOfThisLibrary, which has no trailing separator; hence the
// leading separator here.
const char* const kPluginBeside = "\\Caldrift\\Caldrift.dll";
const char* const kPluginWhere = "Caldrift\\Caldrift.dll belongs in a folder beside caldrift.dll";
#else
using Lock = std::mutex;
const char* const kPluginBeside = "/Caldrift.so";
const char* const kPluginWhere = "Caldrift.so belongs beside caldrift.so";
#endif
// One lock for every instance and for init and deinit. It is not recursive, so nothing called
// while it is held may take it again.
Lock lock;

// Takes the lock on construction and releases it when the scope ends, including when an exception
// leaves the scope.
class Guard {
public:
    explicit Guard(Lock& l) : held(l) { held.lock(); }
    ~Guard() { held.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Lock& held;
};

// Process-wide state built by the first f0r_init and freed by the last f0r_deinit. Each Filter
// keeps references to plugin and parameters, so both must outlive every instance.
struct Module {
    std::string pluginPath;
    std::unique_ptr<fxhost::PluginLibrary> plugin;
    std::unique_ptr<kit::FrameClockHook> clockHook;
    std::vector<Parameter> parameters;
    std::string problem;  // why there is no plugin
    // Set after the clock-hook problem has been reported, so that note appears once per module.
    bool clockNoted = false;
    // f0r_init calls not yet ended by f0r_deinit: ffmpeg opens the library
    // once and calls both once per filter in a graph, so the plugin stays
    // until the last one ends.
    int users = 1;
    std::set<std::string> said;  // construction failures, said once: MLT retries every frame
};
// Null before f0r_init and after the last f0r_deinit; the entry points test it before use.
Module* module = nullptr;

#ifdef _WIN32
// UNCHANGED_REFCOUNT looks the module up without pinning it, so the handle needs no freeing. A
// null address, or an address in no module, gives nullptr.
HMODULE moduleAt(const void* address) {
    HMODULE m = nullptr;
    if (!address || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<const char*>(address), &m))
        return nullptr;
    return m;
}

std::string moduleFile(HMODULE m) {
    char path[MAX_PATH * 2];
    const DWORD n = m ? GetModuleFileNameA(m, path, sizeof(path)) : 0;
    // A length equal to the buffer size means the path was cut short, so it counts as a failure
    // and gives an empty string.
    return n > 0 && n < sizeof(path) ? std::string(path, n) : std::string();
}

std::string folderOfThisLibrary() {
    // Finds this library through the address of one of its own functions. An empty path has no
    // slash and gives ".".
    const std::string self = moduleFile(moduleAt(reinterpret_cast<const void*>(&say)));
    const std::size_t slash = self.find_last_of("\\/");
    return slash == std::string::npos ? "." : self.substr(0, slash);
}
#else
std::string folderOfThisLibrary() {
    Dl_info info{};
    // dladdr names the object file that holds say, which is this library. On failure the current
    // folder is used.
    if (!::dladdr(reinterpret_cast<void*>(&say), &info) || !info.dli_fname) return ".";
    const std::string self = info.dli_fname;
    const std::size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}
#endif

// Drops any text already said; module must be non-null.
void sayOnce(const std::string& text) {
    if (module->said.insert(text).second) say(text);
}

// Gives how many seconds one unit of the host's time value is, cached per caller address. The
// first call from a new return address names the caller's object file, finds whether that object
// defines libavfilter, and asks secondsPerHostUnit. Later calls from the same address reuse the
// cached value.
double hostUnit(Filter& filter, const void* caller) {
    if (caller == filter.unitCaller) return filter.secondsPerUnit;
#ifdef _WIN32
    // ffmpeg.exe (libavfilter linked in), or avfilter-N.dll of a shared build:
    // the name without folder and ".exe"/".dll" in lower case, as on Linux.
    std::string file;
    bool definesAvfilter = false;
    if (HMODULE m = moduleAt(caller)) {
        file = moduleFile(m);
        const std::size_t slash = file.find_last_of("\\/");
        if (slash != std::string::npos) file = file.substr(slash + 1);
        for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t dot = file.rfind('.');
        if (dot != std::string::npos && (file.compare(dot, 4, ".exe") == 0 || file.compare(dot, 4, ".dll") == 0))
            file.resize(dot);
        // Counts as libavfilter by name prefix or by exporting avfilter_version. For example,
        // "C:\bin\AVFILTER-9.DLL" becomes "avfilter-9" and matches the prefix.
        definesAvfilter = file.rfind("avfilter", 0) == 0 || GetProcAddress(m, "avfilter_version") != nullptr;
    }
#else
    Dl_info info{};
    std::string file;
    bool definesAvfilter = false;
    if (caller && ::dladdr(caller, &info) && info.dli_fname) {
        file = info.dli_fname;
        // RTLD_NOLOAD only finds an object that is already loaded, so nothing new is loaded. An
        // empty dli_fname means the main program, which dlopen opens through a null name.
        if (void* object = ::dlopen(info.dli_fname[0] ? info.dli_fname : nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
            void* symbol = ::dlsym(object, "avfilter_version");
            Dl_info where{};
            // The symbol must lie in the caller's own object (same base address), not merely be
            // reachable through its dependencies.
            definesAvfilter = symbol && ::dladdr(symbol, &where) && where.dli_fbase == info.dli_fbase;
            ::dlclose(object);
        }
    }
#endif
    filter.unitCaller = caller;
    // file stays empty when the caller could not be resolved; secondsPerHostUnit decides what that
    // means.
    filter.secondsPerUnit = secondsPerHostUnit(file, definesAvfilter);
    return filter.secondsPerUnit;
}

// Shared body of both update entry points. It returns without touching out when a pointer is null.
// On an exception the frame passes through: out gets a copy of in, and is left alone when the host
// passes the same buffer for both.
void update(f0r_instance_t instance, double time, const std::uint32_t* in, std::uint32_t* out, const void* caller) {
    if (!instance || !in || !out) return;
    auto* filter = static_cast<Filter*>(instance);
    Guard guard(lock);
    // Declared after the guard, so the caller's GL context is restored before the lock is
    // released.
    KeepCurrent keep;
    try {
        filter->update(time * hostUnit(*filter, caller), in, out);
    } catch (const std::exception& e) {
        filter->note(std::string("frame failed, passed through unchanged: ") + e.what());
        if (in != out) std::memcpy(out, in, filter->bytes());
    }
}

}  // namespace
}  // namespace frei0r

using frei0r::module;

// The frei0r entry points, the only symbols this library shows.
extern "C" {

// Counted: only the first call loads the plugin, and later calls only raise users. It returns 1
// even when loading fails; the reason is kept in problem and reported by f0r_construct, while the
// info queries still answer.
CALDRIFT_F0R_EXPORT int f0r_init() {
    frei0r::Guard guard(frei0r::lock);
    if (module) {
        ++module->users;
        return 1;
    }
    module = new frei0r::Module;
    const char* chosen = std::getenv("CALDRIFT_PLUGIN");
    // An empty CALDRIFT_PLUGIN counts as unset.
    module->pluginPath = chosen && *chosen ? chosen : frei0r::folderOfThisLibrary() + frei0r::kPluginBeside;
    try {
        // If anything here throws, the catch resets plugin. So a non-null plugin always comes with
        // a clock hook, which f0r_construct relies on when it dereferences clockHook.
        module->plugin = std::make_unique<fxhost::PluginLibrary>(module->pluginPath);
        module->parameters = frei0r::describe(module->plugin->parameters());
        module->clockHook = std::make_unique<kit::FrameClockHook>(module->pluginPath);
    } catch (const std::exception& e) {
        module->plugin.reset();
        module->parameters.clear();
        module->problem = std::string("no FFGL plugin: ") + e.what() +
                          (chosen && *chosen ? std::string(" (CALDRIFT_PLUGIN)")
                                             : std::string(" (") + frei0r::kPluginWhere +
                                                   "; CALDRIFT_PLUGIN=PATH names another)");
    }
    return 1;
}

CALDRIFT_F0R_EXPORT void f0r_deinit() {
    frei0r::Guard guard(frei0r::lock);
    // Only the call that ends the last user frees anything. A deinit with no module is ignored.
    if (!module || --module->users > 0) return;
    module->clockHook.reset();
    module->plugin.reset();
    delete module;
    module = nullptr;
}

// Reads module without the lock. With no plugin it reports version 1.0, and with no module it
// reports zero parameters.
CALDRIFT_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) return;
    info->name = "caldrift";
    info->author = "ZEV FX";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = module && module->plugin ? static_cast<int>(module->plugin->info().pluginMajor) : 1;
    info->minor_version = module && module->plugin ? static_cast<int>(module->plugin->info().pluginMinor) : 0;
    info->num_params = module ? static_cast<int>(module->parameters.size()) : 0;
    info->explanation =
#ifdef _WIN32
        "Fire rising out of the picture, simulated on the GPU: runs the FFGL plugin Caldrift\\Caldrift.dll beside "
        "this filter (CALDRIFT_PLUGIN=PATH for another, CALDRIFT_GPU=N for the GPU). Shows the fire built up since "
        "the start or the last seek.";
#else
        "Fire rising out of the picture, simulated on the GPU: runs the FFGL plugin Caldrift.so beside this "
        "filter (CALDRIFT_PLUGIN=PATH for another, CALDRIFT_GPU=N for the GPU). Shows the fire built up since "
        "the start or the last seek.";
#endif
}

CALDRIFT_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    // An index out of range leaves info unchanged. The returned strings point into
    // module->parameters, which lives until the last f0r_deinit.
    if (!info || !module || index < 0 || static_cast<std::size_t>(index) >= module->parameters.size()) return;
    const frei0r::Parameter& p = module->parameters[static_cast<std::size_t>(index)];
    info->name = p.name.c_str();
    info->type = p.frei0rType;
    info->explanation = p.explanation.c_str();
}

CALDRIFT_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    frei0r::Guard guard(frei0r::lock);
    if (!module) {
        frei0r::say("f0r_init was not called");
        return nullptr;
    }
    if (!module->plugin) {
        frei0r::sayOnce(module->problem);
        return nullptr;
    }
    // Either side outside 1..16384 is refused: 1920x1080 passes, while 0x1080 and 20000x100 do
    // not.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
        frei0r::say("cannot work on " + std::to_string(width) + "x" + std::to_string(height) + " frames");
        return nullptr;
    }
    // Reported once per module; the instance is still made and the plugin times itself.
    if (!module->clockHook->installed() && !module->clockNoted) {
        module->clockNoted = true;
        frei0r::say("the plugin's clock cannot follow the frame times (" + module->clockHook->problem() +
                    "); it measures its own; FXZEV_FIXED_DT=SECONDS fixes its step");
    }
    // The GL setup in the Filter constructor runs between saving and restoring the caller's
    // context.
    frei0r::KeepCurrent keep;
    try {
        const char* gpuText = std::getenv("CALDRIFT_GPU");
        int gpu = -1;
        if (gpuText && *gpuText) {
            double number = 0.0;
            // Only whole numbers from 0 to a million are accepted: "1" selects GPU 1, while "1.5",
            // "-1" or "two" throw and no instance is made. Unset or empty leaves -1, the first GPU
            // that works.
            if (!fxhost::parseNumber(gpuText, number) || number < 0 || number != std::floor(number) || number > 1e6)
                throw fxhost::HostError("CALDRIFT_GPU=" + std::string(gpuText) + " is not a GPU number (0, 1, ...)");
            gpu = static_cast<int>(number);
        }
        return new frei0r::Filter(*module->plugin, module->parameters, static_cast<int>(width),
                                  static_cast<int>(height), gpu);
    } catch (const std::exception& e) {
        // Null tells the host that no instance was made; the message text is what sayOnce
        // deduplicates on.
        frei0r::sayOnce(e.what());
        return nullptr;
    }
}

CALDRIFT_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
    // A null instance returns before the lock is taken.
    if (!instance) return;
    frei0r::Guard guard(frei0r::lock);
    frei0r::KeepCurrent keep;
    delete static_cast<frei0r::Filter*>(instance);
}

CALDRIFT_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    // The index is checked against module before the lock is taken. String parameters take an
    // f0r_param_string and all others a double.
    if (!instance || !param || !module || index < 0 || static_cast<std::size_t>(index) >= module->parameters.size())
        return;
    frei0r::Guard guard(frei0r::lock);
    auto* filter = static_cast<frei0r::Filter*>(instance);
    const auto i = static_cast<std::size_t>(index);
    std::string note;
    if (module->parameters[i].frei0rType == F0R_PARAM_STRING) {
        const char* text = *static_cast<f0r_param_string*>(param);
        // A null string is stored as empty text.
        filter->parameters().setText(i, text ? text : "", note);
    } else {
        filter->parameters().setNumber(i, *static_cast<double*>(param), note);
    }
    // note stays empty on success, and Filter::note ignores empty text, so only problems are
    // printed.
    filter->note(note);
}

CALDRIFT_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param || !module || index < 0 || static_cast<std::size_t>(index) >= module->parameters.size())
        return;
    frei0r::Guard guard(frei0r::lock);
    auto* filter = static_cast<frei0r::Filter*>(instance);
    const auto i = static_cast<std::size_t>(index);
    if (module->parameters[i].frei0rType == F0R_PARAM_STRING)
        *static_cast<f0r_param_string*>(param) = const_cast<char*>(filter->parameters().text(i).c_str());
    else
        *static_cast<double*>(param) = filter->parameters().number(i);
}

CALDRIFT_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const std::uint32_t* inframe, std::uint32_t* outframe) {
    // The return address is the host code that called this entry point; hostUnit classifies the
    // object that holds it to pick the time unit.
    frei0r::update(instance, time, inframe, outframe, __builtin_return_address(0));
}

CALDRIFT_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const std::uint32_t* inframe1, const std::uint32_t*,
                 const std::uint32_t*, std::uint32_t* outframe) {
    // Only the first input is used; the other two are ignored.
    frei0r::update(instance, time, inframe1, outframe, __builtin_return_address(0));
}

}  // extern "C"
