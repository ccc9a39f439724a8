/*
 * Picks the plugin a tool loads by default: the file named like the built plugin in the
 * executable's own folder if it exists there, otherwise the built path.
 */
#include "tools/kit/plugin_location.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace kit {
namespace {

bool isFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the length it returns bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return {};
    const std::string self(buffer, static_cast<std::size_t>(n));
    return self.substr(0, self.find_last_of('/'));
}

}  // namespace

std::string defaultPluginPath() {
    const std::string built = CALDRIFT_PLUGIN_PATH;
    const std::string folder = executableFolder();
    if (!folder.empty()) {
        // If the built path has no '/', find_last_of gives npos and the +1 wraps to 0, so the
        // whole text is the name.
        const std::string beside = folder + "/" + built.substr(built.find_last_of('/') + 1);
        if (isFile(beside)) return beside;
    }
    return built;
}

}  // namespace kit
