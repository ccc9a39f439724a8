// Saving a preset over an older one, with the plugin running: a save whose
// write fails (here a file-size limit in a child process) leaves the older
// preset byte for byte as it was and nothing else in the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/gl_test.h"
#include "tools/kit/preset.h"

namespace fs = std::filesystem;

namespace {

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PresetSave : public testsupport::GlTest {};

TEST_F(PresetSave, AFailedWriteLeavesTheOlderPresetAsItWasAndNoTemporaryFile) {
    char name[] = "/tmp/caldrift-preset-save-XXXXXX";
    const std::string folder = ::mkdtemp(name);
    const std::string path = folder + "/look.json";

    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    fxhost::Instance instance(plugin, 32, 18);
    instance.set("Style", "Blue Gas");
    kit::savePresetFile(path, instance);
    const std::string older = readBytes(path);
    ASSERT_NE(older.find("Blue Gas"), std::string::npos) << older;
    instance.set("Style", "Classic Fire");

    // The child may write files of 64 bytes at most: the save's write fails
    // with EFBIG (SIGXFSZ ignored) once past that size.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        try {
            kit::savePresetFile(path, instance);
        } catch (const kit::PresetError&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save did not fail; 2: not a PresetError; 3: no limit";

    EXPECT_EQ(readBytes(path), older);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"look.json"});
    fs::remove_all(folder);
}

}  // namespace
