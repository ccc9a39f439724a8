// Windows: the one GL the system gives; Mesa's implementations are picked
// by name on Linux only.
#include "host/gl_implementation.h"

#include "host/host.h"

namespace fxhost {

namespace {
// The single reason given for every request other than "default", used both by
// glImplementationMissing and by the constructors that throw.
const char* const kLinuxOnly = "Mesa's implementations are picked by name on Linux only";
}

// Does nothing on Windows: no state is kept about made contexts.
void noteGlContextMade() {}

// No environment variables are needed for any name here, so the list is always empty.
std::vector<std::pair<std::string, std::string>> glImplementationEnvironment(const std::string&) { return {}; }

// "default" gives "" (nothing missing); any other name, known or not, gives the Linux-only reason.
std::string glImplementationMissing(const std::string& name) { return name == "default" ? "" : kLinuxOnly; }

const char* VirglServer::socketPath() { return ""; }
// Construction always throws, so no server object ever exists here; the destructor and stop have
// nothing to release.
VirglServer::VirglServer() { throw HostError(kLinuxOnly); }
VirglServer::~VirglServer() = default;
void VirglServer::stop() {}

// Unknown names are rejected first, naming the choices; a known name other than "default" then
// gets the Linux-only reason.
GlSelection::GlSelection(const std::string& name) : chosen(name) {
    if (!isGlImplementationName(name))
        throw HostError("unknown GL implementation '" + name + "'; choose " + glImplementationChoices());
    if (name != "default") throw HostError(kLinuxOnly);
}
GlSelection::~GlSelection() = default;

// The report is usable only when the name is available and a GlContext can really be made. A
// construction failure's message becomes the problem, and renderer and version then stay empty.
GlImplementationReport probeGlImplementation(const std::string& name) {
    GlImplementationReport report;
    report.name = name;
    report.problem = glImplementationMissing(name);
    if (report.problem.empty()) {
        try {
            GlContext context;
            report.renderer = context.renderer();
            report.version = context.version();
            report.usable = true;
        } catch (const std::exception& e) {
            report.problem = e.what();
        }
    }
    return report;
}

}  // namespace fxhost
