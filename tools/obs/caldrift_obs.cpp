// caldrift-obs.so: the OBS Studio module. It loads the FFGL plugin (the
// Caldrift.so beside it, or CALDRIFT_PLUGIN) when OBS loads the module and
// registers the video filter "Caldrift Fire", which runs the plugin inside
// OBS's OpenGL context.
#include <cstdlib>
#include <memory>
#include <string>

#include <obs-module.h>

#include "tools/kit/frame_clock_hook.h"
#include "tools/obs/obs_filter.h"
#include "tools/obs/obs_preset.h"
#include "tools/obs/obs_properties.h"
#include "tools/obs/obs_sound.h"

// The plugin path is chosen by pluginPath below: CALDRIFT_PLUGIN wins when it is set and not
// empty, otherwise Caldrift.so is taken from the folder that holds this module's own binary.
OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("caldrift-obs", "en-US")

MODULE_EXPORT const char* obs_module_name(void) { return "Caldrift"; }
MODULE_EXPORT const char* obs_module_description(void) {
    return "Caldrift Fire: a real-time fire effect (an FFGL plugin) as a video filter";
}

namespace {

using obsfilter::Filter;
using obsfilter::shared;

// The plugin's clock follows OBS's frame times while a filter draws.
std::unique_ptr<kit::FrameClockHook> clockHook;

// A module binary at "/a/b/caldrift-obs.so" gives "/a/b/Caldrift.so". A module path with no slash
// gives "./Caldrift.so".
std::string pluginPath() {
    if (const char* path = std::getenv("CALDRIFT_PLUGIN"); path && *path) return path;
    std::string module = obs_get_module_binary_path(obs_current_module());
    const std::size_t slash = module.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : module.substr(0, slash)) + "/Caldrift.so";
}

const char* filterName(void*) { return obs_module_text("CaldriftFire"); }

// The Filter is created here and handed to OBS as the data pointer that every other callback casts
// back. filterDestroy is the only place it is deleted.
void* filterCreate(obs_data_t* settings, obs_source_t* source) { return new Filter(source, settings); }

void filterDestroy(void* data) { delete static_cast<Filter*>(data); }

// Defaults come from the plugin's parameter list, so none are set when the library failed to load.
void filterDefaults(obs_data_t* settings) {
    if (!shared().library) return;
    obsfilter::setDefaults(settings, shared().library->parameters());
    obsfilter::setSoundDefaults(settings);
}

// Passed to makeProperties as the button callback. The position it receives goes unchanged to
// Filter::press on the filter behind data.
void pressed(void* data, std::size_t position) { static_cast<Filter*>(data)->press(position); }

// Without a library, the panel shows only a notice: the localized "PluginMissing" text followed by
// the reason recorded in shared().problem.
obs_properties_t* filterProperties(void* data) {
    if (!shared().library) {
        obs_properties_t* properties = obs_properties_create();
        const std::string text = std::string(obs_module_text("PluginMissing")) + " " + shared().problem;
        obs_properties_add_text(properties, "problem", text.c_str(), OBS_TEXT_INFO);
        return properties;
    }
    obs_properties_t* properties = obsfilter::makeProperties(shared().library->parameters(), pressed, data);
    obsfilter::addSoundProperties(properties, shared().library->parameters());
    // data can be null here, so preset properties are added only when there is a live filter whose
    // source they can use.
    if (data) obsfilter::addPresetProperties(properties, static_cast<Filter*>(data)->source());
    return properties;
}

void filterUpdate(void* data, obs_data_t* settings) { static_cast<Filter*>(data)->update(settings); }

void filterTick(void* data, float seconds) { static_cast<Filter*>(data)->tick(seconds); }

void filterRender(void* data, gs_effect_t*) { static_cast<Filter*>(data)->render(); }

}  // namespace

// The filter is registered even when loading fails, so its properties panel can show the reason.
bool obs_module_load(void) {
    obsfilter::Shared& s = shared();
    s.pluginPath = pluginPath();
    try {
        s.library = std::make_unique<fxhost::PluginLibrary>(s.pluginPath);
        // Any plugin type other than 0 is refused, and the library is dropped again.
        if (s.library->info().pluginType != 0) {
            s.problem = "'" + s.pluginPath + "' is not an FFGL effect plugin";
            s.library.reset();
        }
    } catch (const std::exception& e) {
        // A load failure is kept as text in shared().problem instead of failing the module load.
        s.problem = "the FFGL plugin '" + s.pluginPath + "' cannot be loaded: " + e.what();
        s.library.reset();
    }
    if (s.library) {
        // The clock hook is built only for a loaded plugin. If it cannot install, that is logged
        // and the filter still works.
        clockHook = std::make_unique<kit::FrameClockHook>(s.pluginPath);
        if (!clockHook->installed())
            obsfilter::say(LOG_INFO, "the plugin's clock cannot follow OBS's frame times (" + clockHook->problem() +
                                         "): it measures its own");
    }

    obs_source_info info = {};
    info.id = "caldrift_fire_filter";
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = filterName;
    info.create = filterCreate;
    info.destroy = filterDestroy;
    info.get_defaults = filterDefaults;
    info.get_properties = filterProperties;
    info.update = filterUpdate;
    info.video_tick = filterTick;
    info.video_render = filterRender;
    obs_register_source(&info);
    return true;
}

void obs_module_unload(void) {
    // The hook is reset first, while the library it was installed for is still loaded.
    clockHook.reset();
    shared().library.reset();
}
