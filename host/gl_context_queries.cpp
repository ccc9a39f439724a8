// What either context back end (EGL, WGL) reports about the current context.
#include "host/host.h"
#include "host/host_gl.h"

namespace fxhost {

std::string GlContext::renderer() const {
    const GLubyte* text = glGetString(GL_RENDERER);
    // glGetString gives null when no context is current or on error, so an empty string is
    // returned instead.
    return text ? reinterpret_cast<const char*>(text) : "";
}

std::string GlContext::version() const {
    const GLubyte* text = glGetString(GL_VERSION);
    return text ? reinterpret_cast<const char*>(text) : "";
}

int GlContext::majorVersion() const {
    // Starting at 0 means a context that rejects this query, leaving the value untouched, reports
    // version 0.
    GLint v = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &v);
    return v;
}

int GlContext::minorVersion() const {
    GLint v = 0;
    glGetIntegerv(GL_MINOR_VERSION, &v);
    return v;
}

bool GlContext::coreProfile() const {
    GLint mask = 0;
    // A compatibility-profile context leaves the core bit clear.
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    return (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
}

}  // namespace fxhost
