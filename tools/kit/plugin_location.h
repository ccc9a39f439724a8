#pragma once
// Where the tools find the plugin when none is named on the command line.
#include <string>

namespace kit {

// A plugin file beside the running executable (the layout of an unpacked
// release) comes first, so a packed tool never picks up a build folder that
// happens to still exist; the plugin built with the tool is the fallback.
std::string defaultPluginPath();

}  // namespace kit
