// The child side of a run: the harness made in this process and the one
// group the supervisor named run in it, every finding in the journal.
#include <exception>
#include <memory>
#include <string>

#include "host/gl_implementation.h"
#include "tools/check/child_process.h"
#include "tools/check/harness.h"

namespace ffglcheck {

int childMain(const Options& options) {
    prepareChildProcess();
    Journal journal(options.childOut);
    std::unique_ptr<Harness> harness;
    // The implementation the supervisor named, chosen before the first
    // context (a virgl server is the supervisor's, found on its socket).
    std::unique_ptr<fxhost::GlSelection> implementation;
    try {
        if (!options.gl.empty()) implementation = std::make_unique<fxhost::GlSelection>(options.gl.front());
    } catch (const std::exception& e) {
        journal.note("nocontext", "--gl " + options.gl.front() + ": " + e.what());
        journal.done();
        return 3;
    }
    try {
        harness = std::make_unique<Harness>(options, journal);
    } catch (const NoGlContext& e) {
        journal.note("nocontext", e.what());
        journal.done();
        return 3;
    } catch (const UnfitPlugin& e) {
        journal.note("unloadable", std::string("the plugin does not fit: ") + e.what());
        journal.done();
        return 3;
    } catch (const std::exception& e) {
        journal.note("unloadable", e.what());
        journal.done();
        return 3;
    }
    try {
        const std::string& g = options.childGroup;
        if (g == "description") runDescription(*harness);
        else if (g.rfind("profile-", 0) == 0) runProfile(*harness, g.substr(8));
        else if (g == "lifecycle") runLifecycle(*harness);
        else if (g == "bad-input") runBadInput(*harness, options.childCase);
        else if (g == "picture") runPicture(*harness);
        else if (g == "fuzz") runFuzzSequence(*harness, options.seed);
        else if (g == "repeat") runRepeat(*harness);
        else runProtocolGroup(*harness, g);
    } catch (const std::exception& e) {
        journal.fail(journal.lastCall().empty() ? options.childGroup : journal.lastCall(),
                     std::string("the check stopped: ") + e.what(), "the group to run to its end");
    }
    journal.done();
    return 0;
}

}  // namespace ffglcheck
